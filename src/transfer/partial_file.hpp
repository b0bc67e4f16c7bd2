#pragma once
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "kodo/error.hpp"

namespace tarnwick {

// Which file a record speaks of: the same device and inode, and (where the
// record was written with the file at rest) the same size and modification time.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = 0;
  int64_t modifiedNs = 0;
};

FileIdentity identityOf(const struct stat& info);

// Whether `info` is the file that `recorded` names. With `atRest`, every
// member must match; otherwise (a run that was writing when it ended without
// a last word) the device and inode must, and the file must hold at least
// `recorded.size` bytes.
bool sameFile(const struct stat& info, const FileIdentity& recorded, bool atRest);

// The hidden name beside `finalPath` that a download writes before its move:
// ".<name>.<random>.tarnwick-part". Names of our own never collide with a
// user's, and a taken one is never written (O_EXCL).
bool isPartialName(std::string_view fileName);

// A download's own file, open for reading and writing; closed when dropped.
class PartialFile {
 public:
  PartialFile() = default;
  ~PartialFile();
  PartialFile(PartialFile&& other) noexcept;
  PartialFile& operator=(PartialFile&& other) noexcept;

  // A new hidden name beside `finalPath`, for `create`.
  static kodo::Result<std::string> newName(const std::string& finalPath);
  // Creates the file `path` (mode from the umask). Never follows a link and
  // never opens an existing file. With `dirFd` (the folder of `path`, opened
  // beneath the download's root), only the last element of `path` is looked up, in it.
  static kodo::Result<PartialFile> create(const std::string& path, int dirFd = AT_FDCWD);
  // Opens `path` when it is still the file `recorded` names. After a run
  // that left no last word (not `atRest`), its first `recorded.size` bytes
  // must also have the etag `etagSoFar`; the bytes after them are cut off.
  // Empty when the file is not ours any more (nothing is touched then).
  static std::optional<PartialFile> reopen(const std::string& path, const FileIdentity& recorded, bool atRest,
                                           const std::string& etagSoFar, int dirFd = AT_FDCWD);

  bool isOpen() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  kodo::Result<FileIdentity> identity() const;
  kodo::Result<void> write(std::string_view bytes);
  kodo::Result<void> restart();  // empties the file
  kodo::Result<void> sync();
  void close();

 private:
  int fd_ = -1;
  std::string path_;
};

// Removes `path` only when it is still the file `recorded` names. A record
// written before its file was created (no inode yet) names an empty file.
void removeIfSame(const std::string& path, const FileIdentity& recorded, bool atRest,
                  const std::string& etagSoFar);

// Moves `partial` to `wanted`, or to "name (1).ext", "name (2).ext", … when
// a name is taken (by any entry, a dangling link too) or `skip` says so. An
// existing entry is never replaced: renameat2 with RENAME_NOREPLACE, or where
// the file system refuses that flag, link and unlink. Answers the final path. With `dirFd`
// (the folder of both), only their last elements are looked up, in it.
kodo::Result<std::string> moveIntoPlace(const std::string& partial, const std::string& wanted,
                                        const std::function<bool(const std::string&)>& skip, int dirFd = AT_FDCWD);

// The last element of `path` when `dirFd` is a folder's descriptor, else `path` itself.
std::string nameIn(int dirFd, const std::string& path);

}  // namespace tarnwick
