#include "transfer/open_beneath.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <utility>
#include <vector>

namespace tarnwick {
namespace {

// O_NONBLOCK: a FIFO swapped in must not block the open; the caller checks for a plain file.
constexpr int kReadFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;
// The kernel's own bound on links followed in one lookup.
constexpr int kMaxLinks = 40;

std::expected<OwnedFd, BeneathError> failure(int err) {
  if (err == EXDEV) return std::unexpected(BeneathError{true, "路径指向所选文件夹之外"});
  return std::unexpected(BeneathError{false, std::strerror(err)});
}

void pushElements(std::string_view path, std::deque<std::string>& into, bool front) {
  std::vector<std::string> parts;
  while (!path.empty()) {
    auto slash = path.find('/');
    auto part = path.substr(0, slash);
    if (!part.empty() && part != ".") parts.emplace_back(part);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  if (front) into.insert(into.begin(), parts.begin(), parts.end());
  else into.insert(into.end(), parts.begin(), parts.end());
}

}  // namespace

OwnedFd::OwnedFd(OwnedFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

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

std::expected<OwnedFd, BeneathError> openBeneath(int rootFd, std::string_view relative) {
  open_how how{};
  how.flags = kReadFlags;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  const std::string path(relative);
  // EAGAIN: a rename elsewhere raced the lookup; a few more tries, not forever.
  long fd = -1;
  for (int tries = 0; tries < 64; ++tries) {
    fd = ::syscall(SYS_openat2, rootFd, path.c_str(), &how, sizeof how);
    if (fd >= 0 || (errno != EINTR && errno != EAGAIN)) break;
  }
  if (fd >= 0) return OwnedFd(static_cast<int>(fd));
  if (errno == ENOSYS || errno == EPERM) return openBeneathByComponents(rootFd, relative);
  return failure(errno);
}

std::expected<OwnedFd, BeneathError> openBeneathByComponents(int rootFd, std::string_view relative) {
  if (relative.starts_with('/')) return failure(EXDEV);
  // The folders walked so far; the first is the chosen folder itself, never closed here.
  std::vector<OwnedFd> walked;
  auto current = [&] { return walked.empty() ? rootFd : walked.back().get(); };
  std::deque<std::string> left;
  pushElements(relative, left, false);
  if (left.empty()) return failure(EISDIR);
  int links = 0;
  while (!left.empty()) {
    std::string name = std::move(left.front());
    left.pop_front();
    if (name == "..") {
      if (walked.empty()) return failure(EXDEV);
      walked.pop_back();
      continue;
    }
    const bool last = left.empty();
    int fd = ::openat(current(), name.c_str(),
                      (last ? kReadFlags : O_PATH | O_DIRECTORY | O_CLOEXEC) | O_NOFOLLOW);
    if (fd >= 0) {
      if (last) return OwnedFd(fd);
      walked.emplace_back(fd);
      continue;
    }
    // ELOOP for a link as the last element, ENOTDIR for a link where a folder is wanted.
    if (errno != ELOOP && errno != ENOTDIR) return failure(errno);
    char target[4096];
    ssize_t n = ::readlinkat(current(), name.c_str(), target, sizeof target - 1);
    if (n < 0) return failure(errno == EINVAL ? ENOTDIR : errno);
    if (++links > kMaxLinks) return failure(ELOOP);
    std::string_view to(target, static_cast<size_t>(n));
    if (to.starts_with('/')) return failure(EXDEV);  // absolute: the folder's own path is not known here
    pushElements(to, left, true);
  }
  return failure(EISDIR);
}

}  // namespace tarnwick
