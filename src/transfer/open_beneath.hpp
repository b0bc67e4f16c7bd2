#pragma once
#include <expected>
#include <string>
#include <string_view>

#include "platform/owned_fd.hpp"

namespace tarnwick {

// Why a file below a chosen folder could not be opened: `outside` when the path leads out of the
// folder or through a link, else the system's reason.
struct BeneathError {
  bool outside = false;
  std::string reason;
};

// Opens `relative` (a "/"-separated path below the folder `rootFd`) for reading, following no
// link on any element: a link inside the folder may be swapped for one that leads out between
// the walk and the open, so none is taken. Uses openat2(RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS)
// and, where the kernel has none, openBeneathByComponents.
std::expected<OwnedFd, BeneathError> openBeneath(int rootFd, std::string_view relative);

// The same, one path element at a time with O_NOFOLLOW.
std::expected<OwnedFd, BeneathError> openBeneathByComponents(int rootFd, std::string_view relative);

}  // namespace tarnwick
