/*
 * Walks a folder tree through open descriptors and lists what it finds in one flat vector that all
 * levels of the recursion share. walkLocalFolder opens the root and hands it to walkFolder, which
 * calls itself for each folder the filter does not exclude. A problem below the root becomes an
 * entry with its error set and the walk goes on; a stop or a failure of the root ends it.
 */
#include "sync/local_walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace tarnwick::sync {
namespace {

// closedir also closes the descriptor that fdopendir took over, so each return of walkFolder
// releases both.
struct CloseDir {
  void operator()(DIR* d) const { closedir(d); }
};
using Dir = std::unique_ptr<DIR, CloseDir>;

LocalEntry problem(std::string path, std::string text) {
  LocalEntry e;
  e.path = std::move(path);
  e.error = std::move(text);
  return e;
}

// Walks the open folder `dirFd` (taken over) whose relative path is `rel` ("" for the root).
kodo::Result<void> walkFolder(int dirFd, const std::string& rel, const PathFilter& filter,
                              std::vector<LocalEntry>& out, std::stop_token stop) {
  Dir dir(fdopendir(dirFd));
  if (!dir) {
    ::close(dirFd);
    return std::unexpected(kodo::Error::local(std::string("read folder: ") + std::strerror(errno)));
  }
  while (true) {
    if (stop.stop_requested()) return std::unexpected(kodo::Error::canceled());
    // readdir answers null at the end and on an error alike; only errno, cleared beforehand, tells
    // them apart.
    errno = 0;
    dirent* d = readdir(dir.get());
    if (!d) {
      if (errno != 0) return std::unexpected(kodo::Error::local(std::string("read folder: ") + std::strerror(errno)));
      return {};
    }
    std::string name = d->d_name;
    if (name == "." || name == "..") continue;
    std::string path = rel.empty() ? name : rel + "/" + name;
    struct stat st{};
    // Looked up relative to the open folder, so renaming a parent during the walk does not lead
    // elsewhere.
    if (fstatat(dirfd(dir.get()), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      out.push_back(problem(path, "stat " + path + ": " + std::strerror(errno)));
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      if (filter.excludesFolder(path)) {
        LocalEntry e;
        e.path = path;
        e.folder = true;
        out.push_back(std::move(e));
        continue;
      }
      // Fails if the folder was replaced by a link or a file since fstatat looked at it.
      int child = openat(dirfd(dir.get()), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      auto walked = child < 0 ? kodo::Result<void>(std::unexpected(kodo::Error::local(std::string("open: ") + std::strerror(errno))))
                              : walkFolder(child, path, filter, out, stop);
      // A stop has to end every level. Another error ends only this folder, and what it had
      // already listed stays in `out`.
      if (!walked && walked.error().isCanceled()) return walked;
      if (!walked) out.push_back(problem(path, path + ": " + walked.error().text));
    } else if (S_ISREG(st.st_mode)) {
      LocalEntry e;
      e.path = std::move(path);
      e.size = st.st_size;
      // Widened before multiplying, so a narrower time_t cannot overflow: 5 s and 20 ns give
      // 5'000'000'020.
      e.mtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
      e.ctimeNs = static_cast<int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
      e.inode = st.st_ino;
      e.device = st.st_dev;
      out.push_back(std::move(e));
    } else if (filter.admitsFile(path)) {
      // Only links and special files are put to admitsFile, so an excluded one raises no error;
      // regular files are listed whatever the filter says of them.
      out.push_back(problem(path, S_ISLNK(st.st_mode) ? path + ": symbolic links are not followed"
                                                      : path + ": not a regular file"));
    }
  }
}

}  // namespace

kodo::Result<std::vector<LocalEntry>> walkLocalFolder(const std::string& root, const PathFilter& filter,
                                                      std::stop_token stop) {
  // Without O_NOFOLLOW, so the root itself may be a link to a folder.
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(kodo::Error::local("open " + root + ": " + std::strerror(errno)));
  std::vector<LocalEntry> out;
  auto walked = walkFolder(fd, "", filter, out, stop);
  if (!walked) {
    // Passed on unchanged, so the caller can still recognize a stop with isCanceled().
    if (walked.error().isCanceled()) return std::unexpected(walked.error());
    return std::unexpected(kodo::Error::local(root + ": " + walked.error().text));
  }
  return out;
}

}  // namespace tarnwick::sync
