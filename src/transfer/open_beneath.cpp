#include "transfer/open_beneath.hpp"

#include <fcntl.h>

#include "platform/local_door.hpp"

namespace tarnwick {
namespace {

// O_NONBLOCK: a FIFO swapped in must not block the open; the caller checks for a plain file.
constexpr int kReadFlags = O_RDONLY | O_NONBLOCK;

std::expected<OwnedFd, BeneathError> answer(platform::DoorResult<OwnedFd> opened) {
  if (opened) return std::move(*opened);
  const bool outside = opened.error().kind == platform::DoorError::Kind::link;
  return std::unexpected(BeneathError{outside, outside ? "路径指向所选文件夹之外" : opened.error().reason});
}

}  // namespace

std::expected<OwnedFd, BeneathError> openBeneath(int rootFd, std::string_view relative) {
  return answer(platform::openFileBeneath(rootFd, relative, kReadFlags));
}

std::expected<OwnedFd, BeneathError> openBeneathByComponents(int rootFd, std::string_view relative) {
  return answer(platform::openFileBeneathByComponents(rootFd, relative, kReadFlags));
}

}  // namespace tarnwick
