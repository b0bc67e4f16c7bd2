/*
 * Removes, replaces and opens local files through folder descriptors, so that a renamed or swapped
 * path cannot redirect an operation. Removal and replacement share one path: look at the name,
 * compare it with what the caller saw, then unlink it or move it to a trash on the same device. A
 * replacement then renames the new file into the freed name without overwriting. The opening
 * functions walk or resolve relative paths without following links. System errors travel upward as
 * DoorError values, and a process-wide test hook can make selected steps fail.
 */
#include "platform/local_door.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

namespace tarnwick::platform {
namespace {

// The static local is built on first use, so the hook does not depend on the initialization order
// of other globals.
std::function<bool(DoorStep)>& faultHook() {
  static std::function<bool(DoorStep)> hook;
  return hook;
}

// A step the fault seam may fail: false with errno set as the system would.
bool faulted(DoorStep step) {
  auto& hook = faultHook();
  if (hook && hook(step)) {
    errno = EIO;
    return true;
  }
  return false;
}

// ELOOP and EXDEV become the link kind whatever `what` says. Functions here pass those two codes
// on purpose when they refuse a path themselves, so a refusal looks the same whether it came from
// the kernel or from this code.
DoorError failure(int err, std::string_view what = {}) {
  std::string reason = what.empty() ? std::string(std::strerror(err)) : std::string(what) + ": " + std::strerror(err);
  if (err == ELOOP || err == EXDEV) return {DoorError::Kind::link, "路径中有符号链接或指向所选文件夹之外，未跟随"};
  return {DoorError::Kind::failed, std::move(reason)};
}

DoorError conflict(std::string why) { return {DoorError::Kind::conflict, std::move(why)}; }

// Empty and "." elements are dropped, so "a//./b/" gives "a" and "b". A ".." is kept, because the
// callers treat it differently: stepInto refuses it, while openFileBeneathByComponents can step
// back over it.
std::vector<std::string> elementsOf(std::string_view path) {
  std::vector<std::string> parts;
  while (!path.empty()) {
    auto slash = path.find('/');
    auto part = path.substr(0, slash);
    if (!part.empty() && part != ".") parts.emplace_back(part);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return parts;
}

int64_t nanos(const struct timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

LocalSeen seenOf(const struct stat& info) {
  return {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino), static_cast<int64_t>(info.st_size),
          nanos(info.st_mtim), nanos(info.st_ctim)};
}

// The change time moves with every write, chmod or `touch -d` back: it tells an edit that kept
// the size and the modification time.
bool stillSeen(const LocalSeen& now, const LocalSeen& seen, bool withChangeTime) {
  if (now.size != seen.size || now.mtimeNs != seen.mtimeNs) return false;
  // With no inode recorded there is nothing more to compare; the size and modification time have
  // already matched.
  if (seen.inode == 0) return true;
  // Callers leave the change time out after a rename, because the rename itself can update it and
  // an untouched file would then look edited.
  return now.device == seen.device && now.inode == seen.inode && (!withChangeTime || now.ctimeNs == seen.ctimeNs);
}

// One folder element below `dirFd`, never through a link; made first when asked.
DoorResult<OwnedFd> stepInto(int dirFd, const std::string& name, bool create) {
  if (name == "..") return std::unexpected(failure(EXDEV));
  // The first pass may create the folder and the second opens it. EEXIST from mkdirat also leads
  // to the second pass: somebody else made the entry meanwhile, and the open still refuses it if
  // it is a link or a file.
  for (int tries = 0; tries < 2; ++tries) {
    int fd = ::openat(dirFd, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) return OwnedFd(fd);
    const int err = errno;
    if (err == ENOENT && create && tries == 0) {
      if (::mkdirat(dirFd, name.c_str(), 0777) == 0 || errno == EEXIST) continue;
      return std::unexpected(failure(errno, name));
    }
    // O_NOFOLLOW on a link with O_PATH|O_DIRECTORY answers ENOTDIR: tell a link from a file.
    struct stat info{};
    if ((err == ENOTDIR || err == ELOOP) && ::fstatat(dirFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(info.st_mode))
      return std::unexpected(failure(ELOOP));
    return std::unexpected(failure(err, name));
  }
  return std::unexpected(failure(ENOENT, name));
}

// --- the trash -------------------------------------------------------------------------------

struct TrashDirs {
  // Holds the trashed files themselves; `info` holds one .trashinfo record for each, under the
  // same name plus that suffix.
  OwnedFd files;
  OwnedFd info;
};

// A folder of the trash: made when missing (private), never a link, and ours.
DoorResult<OwnedFd> trashFolder(int parentFd, const char* name, mode_t mode) {
  if (::mkdirat(parentFd, name, mode) != 0 && errno != EEXIST) return std::unexpected(failure(errno, name));
  int fd = ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(failure(errno, name));
  OwnedFd folder(fd);
  struct stat info{};
  // Ownership is read from the open descriptor, not the name, so the folder checked is the one
  // that will be used even if the name changes meanwhile. An existing folder of another user ends
  // as noTrash.
  if (::fstat(fd, &info) != 0 || info.st_uid != ::geteuid())
    return std::unexpected(DoorError{DoorError::Kind::noTrash, std::string(name) + " 不属于当前用户"});
  return folder;
}

DoorResult<TrashDirs> trashIn(int trashFd) {
  auto files = trashFolder(trashFd, "files", 0700);
  if (!files) return std::unexpected(files.error());
  auto info = trashFolder(trashFd, "info", 0700);
  if (!info) return std::unexpected(info.error());
  return TrashDirs{std::move(*files), std::move(*info)};
}

// $XDG_DATA_HOME/Trash, made when missing (with the data folder).
DoorResult<OwnedFd> homeTrash() {
  std::string data;
  // A relative XDG_DATA_HOME is ignored as if unset, and HOME must be absolute too.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/') data = xdg;
  else if (const char* home = std::getenv("HOME"); home && home[0] == '/') data = std::string(home) + "/.local/share";
  else return std::unexpected(DoorError{DoorError::Kind::noTrash, "没有主目录"});
  std::string made;
  // Creates one level at a time: for /home/u/.local/share it tries /home, /home/u, /home/u/.local
  // and then the full path, accepting those that exist.
  for (const auto& part : elementsOf(data)) {
    made += "/" + part;
    if (::mkdir(made.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(failure(errno, made));
  }
  // Opened without O_NOFOLLOW, so the data folder may itself be a link; the link refusal starts
  // with the Trash folder inside it.
  int dataFd = ::open(data.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dataFd < 0) return std::unexpected(failure(errno, data));
  OwnedFd owner(dataFd);
  return trashFolder(dataFd, "Trash", 0700);
}

// The top folder of the device `folderFd` lies on: up by ".." while the device stays.
DoorResult<OwnedFd> topOfDevice(int folderFd) {
  int fd = ::openat(folderFd, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(failure(errno));
  OwnedFd here(fd);
  // The bound ends the walk even if the tree is being moved around underneath it.
  for (int depth = 0; depth < 4096; ++depth) {
    struct stat self{}, up{};
    int parent = ::openat(here.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0) return std::unexpected(failure(errno));
    OwnedFd above(parent);
    if (::fstat(here.get(), &self) != 0 || ::fstat(above.get(), &up) != 0) return std::unexpected(failure(errno));
    // A parent on another device means `here` is the mount's top. At the root directory ".." is
    // the same folder, so equal inodes on one device end the walk there.
    if (self.st_dev != up.st_dev || self.st_ino == up.st_ino) return here;
    here = std::move(above);
  }
  return std::unexpected(failure(ELOOP));
}

// $topdir/.Trash/$uid when $topdir/.Trash is a sticky folder and not a link, else
// $topdir/.Trash-$uid.
DoorResult<OwnedFd> deviceTrash(int topFd) {
  const std::string uid = std::to_string(::geteuid());
  struct stat shared{};
  if (::fstatat(topFd, ".Trash", &shared, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(shared.st_mode) &&
      (shared.st_mode & S_ISVTX)) {
    // Opened again with O_NOFOLLOW because the entry may have changed since the fstatat above.
    int fd = ::openat(topFd, ".Trash", O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
      OwnedFd sharedFd(fd);
      // A failure here is not reported: control falls through to the per-user folder at the top of
      // the device.
      if (auto own = trashFolder(sharedFd.get(), uid.c_str(), 0700)) return own;
    }
  }
  return trashFolder(topFd, (".Trash-" + uid).c_str(), 0700);
}

// The trash for a file on the device of `folderFd`: the home trash when it is on that device.
DoorResult<TrashDirs> trashFor(int folderFd) {
  struct stat folder{};
  if (::fstat(folderFd, &folder) != 0) return std::unexpected(failure(errno));
  // An error from the home trash is not final, since a trash on the file's own device can still
  // serve. The devices must match because the file is moved by rename, which cannot cross file
  // systems.
  auto home = homeTrash();
  struct stat homeInfo{};
  if (home && ::fstat(home->get(), &homeInfo) == 0 && homeInfo.st_dev == folder.st_dev) return trashIn(home->get());
  auto top = topOfDevice(folderFd);
  if (!top) return std::unexpected(top.error());
  auto trash = deviceTrash(top->get());
  if (!trash) return std::unexpected(DoorError{DoorError::Kind::noTrash, "此处没有回收站: " + trash.error().reason});
  return trashIn(trash->get());
}

// Works on bytes, not characters: a space (0x20) becomes "%20" from its high half 2 and low half
// 0, and a UTF-8 letter of two bytes becomes two escapes. The slash stays literal so the path
// keeps its structure.
std::string percentEncoded(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : path) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string localTimeNow() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  return text;
}

// The n-th name in the trash for `name`: "a.txt", "a (2).txt", …, short enough for its .trashinfo.
std::string trashName(const std::string& name, int n) {
  // This is 255 - 10 - 12 = 233 bytes. The largest suffix tried, " (10000)", takes 8, so the
  // longest record name is 233 + 8 + 10 = 251 bytes.
  constexpr size_t kMost = 255 - std::string_view(".trashinfo").size() - 12;
  std::string base = name.size() > kMost ? name.substr(0, kMost) : name;
  if (n == 1) return base;
  auto dot = base.rfind('.');
  // With no dot, or only a leading one, the number goes at the end: ".profile" becomes ".profile
  // (2)", while "a.tar.gz" becomes "a.tar (2).gz".
  if (dot == std::string::npos || dot == 0) dot = base.size();
  return base.substr(0, dot) + " (" + std::to_string(n) + ")" + base.substr(dot);
}

bool writeAll(int fd, std::string_view bytes) {
  // write may take fewer bytes than offered, so the rest is offered again. A result of 0 counts as
  // failure, which keeps the loop from spinning.
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// The record first (O_EXCL), then the file from its folder's descriptor into files/ (no
// replace); the record goes again when the move fails. After the move the file is checked once
// more: one changed in between goes back and is a conflict.
DoorResult<void> moveIntoTrash(int dirFd, const std::string& dirPath, const std::string& name, const LocalSeen& seen) {
  auto trash = trashFor(dirFd);
  if (!trash) {
    auto error = trash.error();
    // Whatever went wrong while finding a trash, the caller gets noTrash; at this point the file
    // has not been touched.
    error.kind = DoorError::Kind::noTrash;
    error.reason = "无法移到回收站: " + error.reason;
    return std::unexpected(error);
  }
  const std::string record = "[Trash Info]\nPath=" + percentEncoded(dirPath + "/" + name) +
                             "\nDeletionDate=" + localTimeNow() + "\n";
  // Each round claims one name in both info/ and files/; a name taken in either moves on to the
  // next number.
  for (int n = 1; n <= 10000; ++n) {
    const std::string as = trashName(name, n);
    const std::string infoName = as + ".trashinfo";
    // A simulated fault leaves errno at EIO, not EEXIST, so it ends the attempt below instead of
    // trying another name.
    int infoFd = faulted(DoorStep::writeInfo)
                     ? -1
                     : ::openat(trash->info.get(), infoName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                0600);
    if (infoFd < 0 && errno == EEXIST) continue;
    if (infoFd < 0) return std::unexpected(DoorError{DoorError::Kind::failed, "无法移到回收站: " + failure(errno).reason});
    // The record's content is flushed before the file moves, and a failed flush counts like a
    // failed write.
    const bool written = writeAll(infoFd, record) && ::fsync(infoFd) == 0;
    // Kept now because close and the later unlinkat may change errno.
    const int writeErr = errno;
    ::close(infoFd);
    auto dropInfo = [&] { ::unlinkat(trash->info.get(), infoName.c_str(), 0); };
    if (!written) {
      dropInfo();
      return std::unexpected(DoorError{DoorError::Kind::failed, "无法移到回收站: " + failure(writeErr).reason});
    }
    if (faulted(DoorStep::moveToTrash) ||
        ::renameat2(dirFd, name.c_str(), trash->files.get(), as.c_str(), RENAME_NOREPLACE) != 0) {
      const int err = errno;
      dropInfo();
      // files/ can hold a name that had no record, so the record just created is dropped and the
      // next number tried.
      if (err == EEXIST) continue;
      if (err == ENOENT) return std::unexpected(conflict("文件已不存在"));
      return std::unexpected(DoorError{DoorError::Kind::failed, "无法移到回收站: " + failure(err).reason});
    }
    struct stat moved{};
    // The look before the move and the move itself are separate steps, so another file may have
    // taken the name. Its inode would differ here, and an edit in place would show in the size or
    // modification time.
    if (::fstatat(trash->files.get(), as.c_str(), &moved, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(moved.st_mode) &&
        stillSeen(seenOf(moved), seen, false))
      return {};
    // A writer got in between: the file goes back where it was, and stays in the trash only when
    // its name was taken meanwhile (nothing is lost either way).
    if (!faulted(DoorStep::moveBack) &&
        ::renameat2(trash->files.get(), as.c_str(), dirFd, name.c_str(), RENAME_NOREPLACE) == 0)
      dropInfo();
    // The answer is a conflict whether or not the file could go back. If it stayed in the trash,
    // its record was kept with it, so the desktop can still restore it.
    return std::unexpected(conflict("文件在移动时被改动"));
  }
  return std::unexpected(DoorError{DoorError::Kind::failed, "无法移到回收站: 回收站中没有空闲的名字"});
}

// The file at `name` checked against `seen` and put away (trash, or removed at keepDays 0).
DoorResult<Removed> putAway(int dirFd, const std::string& dirPath, const std::string& name, const LocalSeen& seen,
                            int keepDays) {
  // Checked in this order so that each conflict gets its own reason: not a plain file, gone, or
  // changed.
  auto now = lookBeneath(dirFd, name);
  if (!now) return std::unexpected(now.error());
  if (now->notRegular) return std::unexpected(conflict("已不是普通文件"));
  if (!now->file) return std::unexpected(conflict("文件已不存在"));
  // The change time counts here because nothing in this code has renamed the file yet.
  if (!stillSeen(*now->file, seen, true)) return std::unexpected(conflict("文件已改动"));
  // Only 0 deletes; kKeepInTrash (-1) and a value such as 30 both go to the trash.
  if (keepDays == 0) {
    if (::unlinkat(dirFd, name.c_str(), 0) != 0) return std::unexpected(failure(errno, name));
    return Removed::deleted;
  }
  if (auto moved = moveIntoTrash(dirFd, dirPath, name, seen); !moved) return std::unexpected(moved.error());
  return Removed::toTrash;
}

}  // namespace

// Passing an empty function switches the faults off again, since faulted tests the hook before
// calling it.
void setDoorFaultForTesting(std::function<bool(DoorStep)> fail) { faultHook() = std::move(fail); }

DoorResult<OwnedFd> openChosenFolder(const std::string& path, bool followLink) {
  int fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW));
  if (fd >= 0) return OwnedFd(fd);
  const int err = errno;
  struct stat info{};
  // The open has already failed; lstat only decides which error is reported.
  if (!followLink && ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode))
    return std::unexpected(DoorError{DoorError::Kind::link, "所选文件夹 " + path + " 已变成符号链接，未跟随"});
  return std::unexpected(failure(err, path));
}

DoorResult<OwnedFd> openFolderBeneath(int rootFd, std::string_view relative, bool create) {
  if (relative.starts_with('/')) return std::unexpected(failure(EXDEV));
  // A fresh descriptor for the root lets the walk replace and return `here` without touching the
  // caller's rootFd. An empty path returns this one unchanged.
  OwnedFd here(::openat(rootFd, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!here) return std::unexpected(failure(errno));
  for (const auto& name : elementsOf(relative)) {
    auto next = stepInto(here.get(), name, create);
    if (!next) return next;
    // The next element is resolved from this folder's descriptor, so renaming a folder already
    // passed does not redirect the walk.
    here = std::move(*next);
  }
  return here;
}

DoorResult<OwnedFd> openFileBeneath(int rootFd, std::string_view relative, int flags) {
  open_how how{};
  how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
  // openat2 rejects a nonzero mode when the flags create nothing, unlike open, which ignores it.
  how.mode = (flags & O_CREAT) ? 0666 : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  const std::string path(relative);
  long fd = -1;
  // EAGAIN: a rename elsewhere raced the lookup; a few more tries, not forever.
  for (int tries = 0; tries < 64; ++tries) {
    fd = ::syscall(SYS_openat2, rootFd, path.c_str(), &how, sizeof how);
    if (fd >= 0 || (errno != EINTR && errno != EAGAIN)) break;
  }
  if (fd >= 0) return OwnedFd(static_cast<int>(fd));
  // ENOSYS means the kernel lacks the call; a sandbox's system call filter may answer EPERM
  // instead. If the EPERM came from the file itself, the walk meets it again and reports it.
  if (errno == ENOSYS || errno == EPERM) return openFileBeneathByComponents(rootFd, relative, flags);
  return std::unexpected(failure(errno));
}

DoorResult<OwnedFd> openFileBeneathByComponents(int rootFd, std::string_view relative, int flags) {
  if (relative.starts_with('/')) return std::unexpected(failure(EXDEV));
  auto parts = elementsOf(relative);
  if (parts.empty()) return std::unexpected(failure(EISDIR));
  // ".." is taken back only over folders walked here, never above the chosen one
  std::vector<OwnedFd> walked;
  // The deepest folder walked so far, or the root while none is open.
  auto current = [&] { return walked.empty() ? rootFd : walked.back().get(); };
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    // For "a/../b", "a" is opened, then popped, and "b" is opened beneath the root. For "../b"
    // nothing has been walked, so it is refused as leading outside.
    if (parts[i] == "..") {
      if (walked.empty()) return std::unexpected(failure(EXDEV));
      walked.pop_back();
      continue;
    }
    auto next = stepInto(current(), parts[i], false);
    if (!next) return std::unexpected(next.error());
    walked.push_back(std::move(*next));
  }
  if (parts.back() == "..") return std::unexpected(failure(EISDIR));
  // O_NOFOLLOW covers the last element, which stepInto never sees; a link there normally gives
  // ELOOP and so the link kind. The mode matters only when the flags create a file.
  int fd = ::openat(current(), parts.back().c_str(), flags | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd >= 0) return OwnedFd(fd);
  return std::unexpected(failure(errno));
}

DoorResult<LocalNow> lookBeneath(int dirFd, const std::string& name) {
  struct stat info{};
  if (::fstatat(dirFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    // Absence is a normal answer, not an error, so callers must check `file` before using it.
    if (errno == ENOENT) return LocalNow{};
    return std::unexpected(failure(errno, name));
  }
  // The link itself is examined, not its target, so a link to a plain file also lands here.
  if (!S_ISREG(info.st_mode)) return LocalNow{.file = std::nullopt, .notRegular = true};
  return LocalNow{.file = seenOf(info), .notRegular = false};
}

DoorResult<Removed> removeBeneath(int dirFd, const std::string& dirPath, const std::string& name, const LocalSeen& seen,
                                  int keepDays) {
  return putAway(dirFd, dirPath, name, seen, keepDays);
}

DoorResult<std::optional<Removed>> replaceBeneath(int dirFd, const std::string& dirPath, const std::string& newName,
                                                  const std::string& name, const std::optional<LocalSeen>& seen,
                                                  int keepDays) {
  // Stays empty when no old file was put away, which tells the caller that the new file took a
  // free name.
  std::optional<Removed> old;
  // Without `seen` nothing is looked up or removed; the no-replace rename below detects an
  // existing entry.
  if (seen) {
    auto now = lookBeneath(dirFd, name);
    if (!now) return std::unexpected(now.error());
    // gone since it was seen: nothing of the user's is at the name, the new file simply lands
    if (now->file || now->notRegular) {
      // A folder or link at the name is passed on too, and putAway turns it into a conflict.
      auto away = putAway(dirFd, dirPath, name, *seen, keepDays);
      if (!away) return std::unexpected(away.error());
      old = *away;
    }
  }
  // When landing fails, here or below, the new file keeps its own name, newName.
  if (faulted(DoorStep::landNew)) return std::unexpected(failure(errno, name));
  if (::renameat2(dirFd, newName.c_str(), dirFd, name.c_str(), RENAME_NOREPLACE) == 0) return old;
  if (errno == EEXIST) return std::unexpected(conflict("同名文件已出现"));
  // These codes can mean that the file system does not support the no-replace flag; other errors
  // are final.
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return std::unexpected(failure(errno, name));
  // a file system without the flag: link() never replaces either
  if (::linkat(dirFd, newName.c_str(), dirFd, name.c_str(), 0) != 0)
    return errno == EEXIST ? std::unexpected(conflict("同名文件已出现")) : std::unexpected(failure(errno, name));
  ::unlinkat(dirFd, newName.c_str(), 0);
  // By now the file has its final name, so a failure to unlink the extra name is not reported.
  return old;
}

}  // namespace tarnwick::platform
