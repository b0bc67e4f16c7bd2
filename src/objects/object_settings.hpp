#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kodo/bucket_client.hpp"
#include "objects/prefix_walk.hpp"

namespace tarnwick::objects {

// Settings applied to ticked files and whole folders in place: the storage class, a restore
// of archived objects, expiry and lifecycle. What every walk below keeps true:
// - Honest answers: `count` holds only objects the service changed; a refusal keeps the
//   object and the service's text. An operation whose answer was lost and sent again may be
//   refused for what it did itself ("already in … stat"): it is counted only when a stat shows
//   the object in the class asked for while it was listed in another one.
// - A walk that ends early says so (`error`, `stage`) with the paths not reached; nothing sent
//   after the failing request.
// - A restore asks only for archived objects that are neither restoring nor restored.

inline constexpr int kStorageClasses = 6;  // 0 standard … 5 intelligent tiering

struct ListedObject {
  std::string key;
  int64_t size = 0;
  int type = 0;
};

struct ObjectPage {
  std::vector<ListedObject> objects;
  std::string marker;  // empty on the last page
};

// What a stat found about one key.
struct ObjectState {
  int code = 200;
  std::string error;
  int64_t size = 0;
  int type = 0;
  int restoreStatus = 0;  // 1 restoring, 2 restored
  bool ok() const { return code >= 200 && code < 300; }
};

// What the settings walks need from the account's bucket client.
class SettingsStore {
 public:
  virtual ~SettingsStore() = default;
  // Every object under `prefix`, no delimiter, kPageLimit a page.
  virtual kodo::Result<ObjectPage> listObjects(const std::string& bucket, const std::string& prefix,
                                               const std::string& marker) = 0;
  // One batch of up to kPageLimit operations; one outcome per operation, in order.
  virtual kodo::Result<std::vector<OpOutcome>> run(const std::vector<std::string>& operations) = 0;
  // Stats of up to kPageLimit keys of one bucket in one batch, in order.
  virtual kodo::Result<std::vector<ObjectState>> stateOf(const std::string& bucket,
                                                         const std::vector<std::string>& keys) = 0;
};

// What one setting sends for an object, and which objects it is for.
struct Setting {
  std::string stage;  // names the request in a stopped walk: "修改存储类型", "解冻", …
  std::function<std::string(const std::string& bucket, const std::string& key)> op;
  bool archivedOnly = false;  // restores: archived objects not restoring or restored yet
  int targetType = -1;        // class changes: the class asked for
};

struct SettingResult {
  WalkResult walk;
  int64_t notArchived = 0;  // restores: objects of other classes, not sent
  int64_t restoring = 0;    // restores: already restoring, not asked again
  int64_t restored = 0;     // restores: already restored
};

// The setting for every ticked path: single keys as they are (stated first, in batches), a
// path ending in "/" for every object under it. A batch per kPageLimit objects.
SettingResult applySetting(SettingsStore& store, const std::string& bucket,
                           const std::vector<std::string>& paths, const Setting& setting);

// How many objects the paths hold, their bytes, and how many of each class (the confirmation
// of a setting); keys that do not exist are left out. Archived objects are stated in batches
// for their restore state (the listing does not tell it). `error` when a listing or stat failed.
struct PathsMeasure {
  int64_t objects = 0;
  int64_t bytes = 0;
  std::array<int64_t, kStorageClasses> byType{};
  int64_t restoring = 0;  // archived objects being restored
  int64_t restored = 0;   // archived objects restored
  std::optional<kodo::Error> error;
};
PathsMeasure measurePaths(SettingsStore& store, const std::string& bucket,
                          const std::vector<std::string>& paths);

// The store over the account's bucket client.
class BucketSettingsStore : public SettingsStore {
 public:
  explicit BucketSettingsStore(const kodo::BucketClient& client) : client_(client) {}
  kodo::Result<ObjectPage> listObjects(const std::string& bucket, const std::string& prefix,
                                       const std::string& marker) override;
  kodo::Result<std::vector<OpOutcome>> run(const std::vector<std::string>& operations) override;
  kodo::Result<std::vector<ObjectState>> stateOf(const std::string& bucket,
                                                 const std::vector<std::string>& keys) override;

 private:
  const kodo::BucketClient& client_;
};

}  // namespace tarnwick::objects
