#pragma once
#include <expected>
#include <string>
#include <string_view>

namespace tarnwick {

// A file descriptor closed when it goes.
class OwnedFd {
 public:
  OwnedFd() = default;
  explicit OwnedFd(int fd) : fd_(fd) {}
  OwnedFd(OwnedFd&& other) noexcept;
  OwnedFd& operator=(OwnedFd&& other) noexcept;
  ~OwnedFd();
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Why a file below a chosen folder could not be opened: `outside` when the path (or a link
// on it) leads out of the folder, else the system's reason.
struct BeneathError {
  bool outside = false;
  std::string reason;
};

// Opens `relative` (a "/"-separated path below the folder `rootFd`) for reading, following
// links only while they stay inside the folder; the folder cannot be left by "..", an absolute
// link or a link swapped in after the folder was walked. Uses openat2(RESOLVE_BENEATH) and,
// where the kernel has none, openBeneathByComponents.
std::expected<OwnedFd, BeneathError> openBeneath(int rootFd, std::string_view relative);

// The same, one path element at a time with O_NOFOLLOW, reading each link and resolving it
// against the elements walked so far.
std::expected<OwnedFd, BeneathError> openBeneathByComponents(int rootFd, std::string_view relative);

}  // namespace tarnwick
