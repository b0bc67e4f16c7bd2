/*
 * Syncs and closes a sibling file before renaming it over the target; a failure after the open
 * unlinks the sibling and returns the system's error text.
 */
#include "transfer/atomic_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <cstdio>

namespace tarnwick {
namespace {

kodo::Error systemError(std::string_view what, const std::string& path, int code) {
  return kodo::Error::local(std::string(what) + " " + path + ": " + std::strerror(code));
}

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

kodo::Result<void> writeFileAtomically(const std::string& path, std::string_view bytes) {
  static std::atomic<unsigned> counter{0};
  // The pid separates processes and the counter separates calls within one, so concurrent writers
  // of one path get different temporaries.
  std::string temp = path + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
  Fd file{::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)};
  if (file.fd < 0) return std::unexpected(systemError("open", temp, errno));
  auto fail = [&](std::string_view what) -> kodo::Result<void> {
    // Saved first, since unlink may change errno.
    int code = errno;
    ::unlink(temp.c_str());
    return std::unexpected(systemError(what, temp, code));
  };
  while (!bytes.empty()) {
    ssize_t n = ::write(file.fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("write");
    }
    // A write may be short: 4 of 10 bytes taken leaves 6 for the next pass.
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  if (::fsync(file.fd) != 0) return fail("sync");
  if (::close(file.fd) != 0) {
    // Keeps the destructor from closing a descriptor number another thread may have reused.
    file.fd = -1;
    return fail("close");
  }
  file.fd = -1;
  if (std::rename(temp.c_str(), path.c_str()) != 0) return fail("rename");
  return {};
}

}  // namespace tarnwick
