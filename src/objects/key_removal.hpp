#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "objects/prefix_walk.hpp"
#include "objects/remote_door.hpp"

namespace tarnwick::objects {

// The file view's removal of ticked keys through the remote door: a folder (key ending in
// "/") is listed page by page, each page's hashes and sizes being what was seen; a single key
// is taken as it is when the door looks.
struct KeyRemoval {
  // count: objects removed (trashed or deleted); refusals: objects changed since they were
  // seen, could not be removed, or need permanent removal; `error` ended it early
  WalkResult walk;
  int64_t trashed = 0;
  std::vector<Refusal> needPermanent;  // cannot be moved aside: removed only when permanent
  std::string trashFolder;
};

KeyRemoval removeKeys(ObjectStore& store, const std::string& bucket, const std::vector<std::string>& keys,
                      DoorChoice choice);

// Adds what the door did to a removal's figures.
void addDoorResult(KeyRemoval& total, const DoorResult& r);

}  // namespace tarnwick::objects
