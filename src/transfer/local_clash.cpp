/*
 * Tells whether a download's local name is free, already holds the object's content, or holds
 * something else, reading the file only when its size leaves the question open.
 */
#include "transfer/local_clash.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kodo/etag.hpp"

namespace tarnwick {

LocalFind findAtLocalName(const std::string& path, int64_t size, const std::string& hash) {
  struct stat info{};
  // anything but a plain file fails its download, or is passed by the free name, as before
  if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
  // Starts as other content, so each early return below reports a different file together with its
  // stamp; only a full match of the hash changes that.
  LocalFind found{LocalFind::Kind::otherContent,
                  {.device = static_cast<uint64_t>(info.st_dev),
                   .inode = static_cast<uint64_t>(info.st_ino),
                   .size = static_cast<int64_t>(info.st_size),
                   .mtimeNs = static_cast<int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec,
                   .ctimeNs = static_cast<int64_t>(info.st_ctim.tv_sec) * 1'000'000'000 + info.st_ctim.tv_nsec}};
  if (info.st_size != size || !kodo::isBlockEtag(hash)) return found;
  // The name may have changed hands since lstat: a link is refused, and a FIFO does not block the
  // open.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return found;
  kodo::Etag local;
  const bool read = kodo::etagFeedFile(local, fd).has_value();
  ::close(fd);
  // The size is compared again on the bytes really hashed, as the file may have changed since
  // lstat.
  if (read && local.size() == size && local.finish() == hash) found.kind = LocalFind::Kind::sameContent;
  return found;
}

}  // namespace tarnwick
