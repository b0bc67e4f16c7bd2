/*
 * Creates the state folder and its parents if needed, then takes a non-blocking exclusive flock on
 * a file inside it and deliberately keeps the descriptor open on success.
 */
#include "platform/instance_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace tarnwick::platform {

std::expected<bool, std::string> lockStateFolder(const std::string& folder) {
  std::error_code ec;
  std::filesystem::path path(folder);
  // The error is ignored here because the mkdir below fails and reports it.
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return std::unexpected("cannot make " + folder + ": " + std::strerror(errno));
  const std::string file = (path / "instance.lock").string();
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected("cannot open " + file + ": " + std::strerror(errno));
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    // Saved first, since close may overwrite errno.
    int err = errno;
    ::close(fd);
    // Another open file description holds the lock, which is an answer and not an error.
    if (err == EWOULDBLOCK) return false;
    return std::unexpected("cannot lock " + file + ": " + std::strerror(err));
  }
  // The descriptor stays open, and with it the lock, until the process ends.
  return true;
}

}  // namespace tarnwick::platform
