#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kodo/error.hpp"
#include "objects/prefix_walk.hpp"
#include "objects/trash_key.hpp"

namespace tarnwick::objects {

// The one door through which objects are removed or replaced. It acts only on what was seen
// when the removal was decided, and keeps true, whatever fails at any request:
// - nothing lost: every seen object is either at its key or in the trash with its bytes;
// - nothing taken that was not seen: an object another writer put at the key after it was
//   seen is moved back (or, if its key was taken again meanwhile, left in the trash without
//   expiry) and reported as changed, never deleted;
// - the answer equals the effect: every answer lost on the way is settled by a stat first.

// One object as the decision saw it. An empty hash: the caller saw none (a key named by the
// user); then what is at the key now is taken, if the caller allows it (DoorChoice::takeUnseen).
struct SeenObject {
  std::string key;
  std::string hash;
  int64_t size = -1;  // -1: not known
};

struct DoorChoice {
  int keepDays = 30;        // days a trashed object is kept; 0 deletes outright
  bool permanent = false;   // the user chose 永久删除
  bool takeUnseen = false;  // objects seen without a hash are stat'ed and taken as they are now
  // the trash folder of this removal (from newTrashFolder); empty: a new one
  std::string trashFolder = {};
  bool deletesOutright() const { return permanent || keepDays <= 0; }
};

enum class Removal {
  Trashed,         // in the trash with its expiry (or without, see DoorItem::note)
  Deleted,         // removed outright
  Changed,         // not what was seen: left in place
  Gone,            // nothing at the key
  NeedsPermanent,  // cannot be moved aside; removed only when permanent is chosen
  Failed,          // left as it was, with the reason
};

struct DoorItem {
  std::string key;
  Removal outcome = Removal::Failed;
  std::string trashKey;  // Trashed, and Changed when left in the trash
  std::string reason;    // why, for every outcome but Trashed, Deleted and Gone
  std::string note;      // Trashed without its expiry: why
};

struct DoorResult {
  std::vector<DoorItem> items;  // one per seen object reached, in order
  std::optional<kodo::Error> error;  // ended the run early; the objects after it are not reached
  std::string stage;
  int64_t notReached = 0;
  std::string trashFolder = {};  // the folder trashed objects went to

  int64_t count(Removal r) const;
  // the objects removed from their keys: trashed or deleted
  int64_t removed() const { return count(Removal::Trashed) + count(Removal::Deleted); }
};

// Texts of the door's outcomes.
inline constexpr const char* kChangedSinceSeen = "已被改动，未删除";
inline constexpr const char* kArchivedNotMovable = "归档存储的对象未解冻，无法移入回收站";
inline constexpr const char* kKeyTooLongForTrash = "键名加上回收站前缀后超过 750 字节，无法移入回收站";

// Removes the seen objects of one bucket: into the trash in batches of up to kPageLimit (move
// without force, stat, compare, move back what differs, set the expiry), or outright when
// permanent is chosen or keepDays is 0 (stat, compare, delete).
DoorResult removeSeen(ObjectStore& store, const std::string& bucket, const std::vector<SeenObject>& seen,
                      const DoorChoice& choice);

// What a replacement did: the old version's removal and the new version's add-only write.
struct Replacement {
  DoorItem old;             // Gone when nothing was at the key
  bool written = false;     // the new version is at the key
  bool conflict = false;    // another writer's object is at the key: nothing of ours replaced it
  std::optional<kodo::Error> error;  // the run's or the write's failure
};

// The caller's add-only write of the new version (a 614 answer: the key is taken).
using AddOnlyWrite = std::function<kodo::Result<void>()>;

// Replaces the seen object at its key: the old version aside as removeSeen does, then the new
// one written add-only. A changed old version is not touched and nothing is written; a write
// that fails for another reason than a taken key puts the old version back.
Replacement replaceSeen(ObjectStore& store, const std::string& bucket, const SeenObject& old,
                        const DoorChoice& choice, const AddOnlyWrite& write);

}  // namespace tarnwick::objects
