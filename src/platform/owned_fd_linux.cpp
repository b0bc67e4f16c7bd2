/*
 * Closes the held descriptor on destruction or reassignment; a moved-from object holds -1 and
 * closes nothing.
 */
#include "platform/owned_fd.hpp"

#include <unistd.h>

namespace tarnwick {

OwnedFd& OwnedFd::operator=(OwnedFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

OwnedFd::~OwnedFd() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace tarnwick
