#pragma once
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/owned_fd.hpp"

// The one door for removing or replacing a local file, and for reaching a place beneath a chosen
// folder. Nothing is followed through a link below the chosen folder; a removal or replacement
// acts only on the file that was seen when it was decided, and the old file goes to the desktop's
// trash (the freedesktop layout), from the descriptor of its folder.
namespace tarnwick::platform {

// A local file as a plan (or the user) saw it. A zero inode is a record of an older version
// that kept only the size and the modification time: only those are compared then.
struct LocalSeen {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = 0;
  int64_t mtimeNs = 0;
  int64_t ctimeNs = 0;
  bool operator==(const LocalSeen&) const = default;
};

struct DoorError {
  enum class Kind {
    conflict,  // the file is not the one that was seen (changed, replaced, gone, or one appeared)
    link,      // a link (or "..") on the way would lead out of the chosen folder
    noTrash,   // no trash on the file's device: the file stays
    failed,    // the system's reason
  };
  Kind kind = Kind::failed;
  std::string reason;
};

template <class T>
using DoorResult = std::expected<T, DoorError>;

// keepDays as the transfer settings give it: 0 removes at once, any other value keeps the
// file in the trash (the desktop empties it).
constexpr int kKeepInTrash = -1;

enum class Removed { toTrash, deleted };

// The chosen folder itself, for the *Beneath calls. `followLink`: a folder the user picked may be
// a link; one a plan walked (a sync pair's) may not have become one since.
DoorResult<OwnedFd> openChosenFolder(const std::string& path, bool followLink);

// The folder `relative` ("/"-separated, "" for the folder itself) beneath `rootFd`, following no
// link on any element; with `create`, missing folders are made (mode from the umask).
DoorResult<OwnedFd> openFolderBeneath(int rootFd, std::string_view relative, bool create);

// The file `relative` beneath `rootFd` opened with `flags`, following no link on any element
// (openat2 with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS, or one element at a time where the kernel
// has no openat2).
DoorResult<OwnedFd> openFileBeneath(int rootFd, std::string_view relative, int flags);
DoorResult<OwnedFd> openFileBeneathByComponents(int rootFd, std::string_view relative, int flags);

// What is at `name` in the folder `dirFd` now; empty when nothing is (or not a plain file:
// `notRegular` says so).
struct LocalNow {
  std::optional<LocalSeen> file;
  bool notRegular = false;
};
DoorResult<LocalNow> lookBeneath(int dirFd, const std::string& name);

// Removes the file `name` of the folder `dirFd` (whose path is `dirPath`, for the trash's record)
// when it is still `seen`: into the trash, or at once when `keepDays` is 0.
DoorResult<Removed> removeBeneath(int dirFd, const std::string& dirPath, const std::string& name,
                                  const LocalSeen& seen, int keepDays = kKeepInTrash);

// The new file `newName`, beside `name` in the folder `dirFd`, takes `name`. With `seen`, the file
// at `name` must still be that one (or gone) and goes to the trash first; without, any entry at
// `name` is a conflict. The new file lands with a no-replace rename: one that appeared in between
// is a conflict, never overwritten. Answers what became of the old file (none when there was none).
DoorResult<std::optional<Removed>> replaceBeneath(int dirFd, const std::string& dirPath, const std::string& newName,
                                                  const std::string& name, const std::optional<LocalSeen>& seen,
                                                  int keepDays = kKeepInTrash);

// For fault tests: the system steps of a removal or replacement, and a hook that makes the step it
// returns true for fail (as with EIO). Null: no faults.
enum class DoorStep { writeInfo, moveToTrash, moveBack, landNew };
void setDoorFaultForTesting(std::function<bool(DoorStep)> fail);

}  // namespace tarnwick::platform
