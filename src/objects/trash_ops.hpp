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

// The bucket trash that the remote door fills: listed, restored to the original keys
// (add-only), emptied. Nothing else walks into it.

struct TrashItem {
  std::string trashKey;
  std::string key;        // where it was removed from
  int64_t removedAt = 0;  // unix seconds, from the trash key
  int64_t size = 0;
  int type = 0;
};

struct TrashPage {
  std::vector<TrashItem> items;  // newest first
  std::string marker;            // empty on the last page
};

kodo::Result<TrashPage> listTrash(ObjectStore& store, const std::string& bucket, const std::string& marker);

enum class OnTaken { Ask, KeepBoth, Skip };

struct TrashFailure {
  std::string key;
  std::string error;
};

struct RestoreResult {
  int64_t restored = 0;
  std::vector<TrashItem> taken;  // Ask: original key taken, left in the trash (trashKey, key)
  std::vector<TrashFailure> failures;
};

// A free key beside a taken one ("name (1).ext").
using FreeKeyFinder = std::function<kodo::Result<std::string>(const std::string& key)>;

// Each trashed object back to its key by a move without force; its trash expiry is cancelled.
// A taken key: listed (Ask), the object restored under a free key (KeepBoth) or left (Skip).
RestoreResult restoreFromTrash(ObjectStore& store, const std::string& bucket,
                               const std::vector<std::string>& trashKeys, OnTaken onTaken,
                               const FreeKeyFinder& freeKey);

struct EmptyResult {
  int64_t removed = 0;
  std::vector<TrashFailure> failures;
};

// Deletes the given trash keys, or the whole trash when none are given.
EmptyResult emptyTrash(ObjectStore& store, const std::string& bucket, const std::vector<std::string>& trashKeys);

}  // namespace tarnwick::objects
