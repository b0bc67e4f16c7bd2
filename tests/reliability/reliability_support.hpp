#pragma once
// Figures and checks shared by the fault storm and the crash soak.
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "kodo/encoding.hpp"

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
