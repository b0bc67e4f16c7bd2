#pragma once
// Figures and checks shared by the fault storm and the crash soak.
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "kodo/encoding.hpp"
#include "transfer/partial_file.hpp"

namespace tarnwick::test {

constexpr int64_t MiB = 1024 * 1024;

// TARNWICK_STORM_SCALE shrinks or grows the sizes for a local try; 1 by default.
inline double stormScale() {
  const char* v = std::getenv("TARNWICK_STORM_SCALE");
  double scale = v && *v ? std::atof(v) : 1.0;
  return scale > 0 ? scale : 1.0;
}

inline std::string fileMd5(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "(missing)";
  kodo::Md5 md5;
  std::string buffer(1 << 20, '\0');
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    md5.update(std::string_view(buffer.data(), static_cast<size_t>(in.gcount())));
  }
  return md5.finishHex();
}

// Every entry under `folder`, by its path below it: a file's MD5 and
// modification time, a link's target. Taken before a run and compared after
// it, it shows that nothing outside the download folder changed.
inline std::map<std::string, std::string> treeState(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    auto rel = fs::relative(it->path(), folder).string();
    auto status = it->symlink_status();
    if (fs::is_symlink(status)) {
      out[rel] = "link " + fs::read_symlink(it->path()).string();
    } else if (fs::is_regular_file(status)) {
      struct stat info{};
      ::lstat(it->path().c_str(), &info);
      out[rel] = fileMd5(it->path()) + " " + std::to_string(info.st_mtim.tv_sec) + "." +
                 std::to_string(info.st_mtim.tv_nsec);
    } else {
      out[rel] = "folder";
    }
  }
  return out;
}

// What is wrong in a download folder after a run: every entry must be a
// partial file under its hidden name, or a name of `allowed` holding exactly
// what it says (a file's MD5, or "link <target>"). A half-written file under
// a final name, or a user's file changed, is listed.
inline std::vector<std::string> downloadFolderProblems(const std::filesystem::path& folder,
                                                       const std::map<std::string, std::string>& allowed) {
  namespace fs = std::filesystem;
  std::vector<std::string> problems;
  std::error_code ec;
  for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    auto name = it->path().filename().string();
    if (isPartialName(name)) continue;
    auto want = allowed.find(name);
    auto status = it->symlink_status();
    std::string got = fs::is_symlink(status) ? "link " + fs::read_symlink(it->path()).string()
                                             : fileMd5(it->path());
    if (want == allowed.end()) problems.push_back(name + " is not expected (" + got + ")");
    else if (got != want->second) problems.push_back(name + " holds " + got + ", not " + want->second);
  }
  return problems;
}

// Entries of a /proc folder, without "." and "..".
inline int procEntries(const char* folder) {
  int n = 0;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(folder, ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
    ++n;
  return n;
}

struct ProcessCounts {
  int threads = 0;
  int sockets = 0;  // open sockets (kept connections among them)
  int otherFds = 0;  // files, pipes and the rest
};

inline ProcessCounts processCounts() {
  ProcessCounts c;
  c.threads = procEntries("/proc/self/task");
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    struct stat st{};
    if (::stat(it->path().c_str(), &st) != 0) continue;  // the iterator's own, closed by now
    if (S_ISSOCK(st.st_mode)) ++c.sockets;
    else ++c.otherFds;
  }
  return c;
}

inline double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace tarnwick::test
