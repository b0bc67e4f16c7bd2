/*
 * Holds a download's bytes in a hidden file beside its final name until they can be moved there.
 * newName picks the name, create opens it, write and sync fill it, and moveIntoPlace gives it the
 * final name without replacing anything. For a download continued later, identity records which
 * file it was, and reopen and removeIfSame act only on a file that still matches that record. A
 * PartialFile owns its descriptor, not the file on disk, which outlives it.
 */
#include "transfer/partial_file.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>

#include "kodo/encoding.hpp"
#include "kodo/etag.hpp"
#include "transfer/local_name.hpp"

namespace tarnwick {
namespace {

constexpr std::string_view kPartialSuffix = ".tarnwick-part";
constexpr size_t kRandomHex = 16;
// Room for the dot, the random part and the suffix within a 255-byte name.
constexpr size_t kMaxNameInPartial = 200;
constexpr int kMaxNumberedNames = 10000;

kodo::Error fileError(std::string_view what, const std::string& path, int err) {
  return kodo::Error::local(std::string(what) + " " + path + ": " + std::strerror(err));
}

// The first `limit` bytes of `name`, not cutting a UTF-8 sequence in two.
std::string headOf(const std::string& name, size_t limit) {
  if (name.size() <= limit) return name;
  // name[end] is the first byte dropped. If it continues a sequence, the cut moves back to that
  // sequence's first byte: with a limit of 200 and a three-byte character at 199 to 201, 199 bytes
  // are kept.
  size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
  return name.substr(0, end);
}

}  // namespace

FileIdentity identityOf(const struct stat& info) {
  return {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino),
          static_cast<int64_t>(info.st_size),
          static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
}

bool sameFile(const struct stat& info, const FileIdentity& recorded, bool atRest) {
  auto now = identityOf(info);
  if (!S_ISREG(info.st_mode) || now.device != recorded.device || now.inode != recorded.inode) return false;
  // At rest nothing should have written to the file since the record, so size and time must match
  // exactly. Otherwise it may have grown: recorded at 4096 bytes, 6000 passes and 3000 does not,
  // and the time is ignored because later writes change it.
  if (atRest) return now.size == recorded.size && now.modifiedNs == recorded.modifiedNs;
  return now.size >= recorded.size;
}

bool isPartialName(std::string_view name) {
  if (!name.starts_with('.') || !name.ends_with(kPartialSuffix)) return false;
  name.remove_suffix(kPartialSuffix.size());
  // Undoes the pattern of newName: without the suffix there must be at least 19 characters, namely
  // the leading dot, one of the name, a dot and 16 random ones.
  return name.size() > kRandomHex + 2 && name[name.size() - kRandomHex - 1] == '.';
}

PartialFile::~PartialFile() { close(); }

// The source is left with -1, so that only one of the two objects closes the descriptor.
PartialFile::PartialFile(PartialFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

PartialFile& PartialFile::operator=(PartialFile&& other) noexcept {
  // Without this test a self-move would close the descriptor it is meant to keep.
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

kodo::Result<std::string> PartialFile::newName(const std::string& finalPath) {
  std::filesystem::path final(finalPath);
  auto random = kodo::randomHex(kRandomHex / 2);
  if (!random) return std::unexpected(random.error());
  // At most 1 + 200 + 1 + 16 + 14 = 232 bytes with the suffix.
  const std::string name = "." + headOf(final.filename().string(), kMaxNameInPartial) + "." + *random;
  // Kept in the final file's folder because neither a rename nor a hard link can cross file
  // systems.
  return (final.parent_path() / (name + std::string(kPartialSuffix))).string();
}

std::string nameIn(int dirFd, const std::string& path) {
  // With a folder descriptor only the last element is used, so `dirFd` must be the folder that
  // holds `path`.
  return dirFd == AT_FDCWD ? path : std::filesystem::path(path).filename().string();
}

kodo::Result<PartialFile> PartialFile::create(const std::string& path, int dirFd) {
  // O_EXCL makes the open fail if anything, even a link, has the name already, so a new partial
  // file never takes over an existing one.
  int fd = ::openat(dirFd, nameIn(dirFd, path).c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(fileError("open", path, errno));
  PartialFile file;
  file.fd_ = fd;
  file.path_ = path;
  return file;
}

namespace {

// Whether the open file `fd` is the one a record names (see reopen).
bool isRecordedFile(int fd, struct stat& info, const FileIdentity& recorded, bool atRest,
                    const std::string& etagSoFar) {
  if (::fstat(fd, &info) != 0 || !sameFile(info, recorded, atRest)) return false;
  if (atRest) return true;
  // A freed inode number can come back for a new file: the bytes decide.
  kodo::Etag etag;
  // Only the recorded length is hashed, as bytes written after the record are not covered by its
  // etag. The size test catches a file that ended early.
  return kodo::etagFeedFile(etag, fd, 0, recorded.size) && etag.size() == recorded.size &&
         etag.finish() == etagSoFar;
}

// O_NONBLOCK: a FIFO put in its place must not hold the run.
int openNoFollow(const std::string& path, int mode, int dirFd = AT_FDCWD) {
  return ::openat(dirFd, nameIn(dirFd, path).c_str(), mode | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
}

}  // namespace

std::optional<PartialFile> PartialFile::reopen(const std::string& path, const FileIdentity& recorded,
                                               bool atRest, const std::string& etagSoFar, int dirFd) {
  int fd = openNoFollow(path, O_RDWR, dirFd);
  if (fd < 0) return std::nullopt;
  struct stat info{};
  // Bytes beyond the record are cut off: of 5 MB found with 4 MB recorded, the last one is
  // dropped. F_SETFL with 0 then clears the O_NONBLOCK needed only for the open, and the seek
  // makes the next write append. If a step fails, the file stays on disk and the caller gets
  // nothing.
  if (!isRecordedFile(fd, info, recorded, atRest, etagSoFar) ||
      (info.st_size > recorded.size && ::ftruncate(fd, recorded.size) != 0) || ::fcntl(fd, F_SETFL, 0) != 0 ||
      ::lseek(fd, 0, SEEK_END) < 0) {
    ::close(fd);
    return std::nullopt;
  }
  PartialFile file;
  file.fd_ = fd;
  file.path_ = path;
  return file;
}

kodo::Result<FileIdentity> PartialFile::identity() const {
  struct stat info{};
  // Asks the descriptor, not the path, so the answer is about the file being written even if its
  // name now leads elsewhere.
  if (::fstat(fd_, &info) != 0) return std::unexpected(fileError("stat", path_, errno));
  return identityOf(info);
}

kodo::Result<void> PartialFile::write(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(fileError("write", path_, errno));
    }
    // write() may take fewer bytes than offered, so the loop goes on with the rest. After a
    // failure, the bytes already taken stay in the file.
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

kodo::Result<void> PartialFile::restart() {
  // Both steps are needed: truncating leaves the offset where it was, and the next write would put
  // a gap of zeros before it.
  if (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0)
    return std::unexpected(fileError("truncate", path_, errno));
  return {};
}

kodo::Result<void> PartialFile::sync() {
  if (::fdatasync(fd_) != 0) return std::unexpected(fileError("sync", path_, errno));
  return {};
}

void PartialFile::close() {
  if (fd_ >= 0) ::close(fd_);
  // Makes a second close harmless, such as the destructor's after an explicit one.
  fd_ = -1;
}

void removeIfSame(const std::string& path, const FileIdentity& recorded, bool atRest,
                  const std::string& etagSoFar) {
  if (path.empty()) return;
  int fd = openNoFollow(path, O_RDONLY);
  if (fd < 0) return;
  struct stat info{};
  // An inode of 0 stands for a file with no identity recorded; such a file is removed only while
  // it is plain and empty, so that no content is lost.
  bool ours = recorded.inode == 0 ? ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size == 0
                                  : isRecordedFile(fd, info, recorded, atRest, etagSoFar);
  ::close(fd);
  if (ours) ::unlink(path.c_str());
}

kodo::Result<std::string> moveIntoPlace(const std::string& partial, const std::string& wanted,
                                        const std::function<bool(const std::string&)>& skip, int dirFd) {
  const std::string from = nameIn(dirFd, partial);
  bool linkInstead = false;
  // The first round tries `wanted` itself, then "a (1).jpg", "a (2).jpg" and so on. The caller
  // must use the path returned, which may differ from the one asked for.
  for (int n = 0; n <= kMaxNumberedNames; ++n) {
    std::string path = n == 0 ? wanted : numberedPath(wanted, n);
    if (skip && skip(path)) continue;
    const std::string to = nameIn(dirFd, path);
    if (!linkInstead) {
      // RENAME_NOREPLACE checks and renames in one step, so a file created meanwhile is not
      // overwritten; it only sends the loop to the next number.
      if (::renameat2(dirFd, from.c_str(), dirFd, to.c_str(), RENAME_NOREPLACE) == 0) return path;
      if (errno == EEXIST) continue;
      if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return std::unexpected(fileError("rename", partial, errno));
      // These errors mean that the flag is not supported here. The same name is tried again with a
      // link at once, and later rounds skip the rename.
      linkInstead = true;
    }
    // link() never replaces either; the partial name goes once the final one holds the file.
    if (::linkat(dirFd, from.c_str(), dirFd, to.c_str(), 0) == 0) {
      ::unlinkat(dirFd, from.c_str(), 0);
      return path;
    }
    if (errno != EEXIST) return std::unexpected(fileError("link", partial, errno));
  }
  return std::unexpected(kodo::Error::local("no free file name for " + wanted));
}

}  // namespace tarnwick
