#include <gtest/gtest.h>

#include <map>
#include <set>

#include "kodo/auth.hpp"
#include "kodo/object_ops.hpp"
#include "objects/object_settings.hpp"

namespace tarnwick::objects {
namespace {

// A bucket of objects with a class and a restore state. Operations are read from the strings
// the real builders make, so the walk is checked with what it would send.
struct Obj {
  int64_t size = 1;
  int type = 0;
  int restore = 0;
};

class FakeSettings : public SettingsStore {
 public:
  std::map<std::string, Obj> objects;
  int requests = 0;
  int pageSize = kPageLimit;
  // The request numbered `failAt` (1-based, any kind) fails; with `effectFirst` its operations
  // take effect first (an answer lost on the way back).
  int failAt = 0;
  bool effectFirst = false;
  // The request numbered `resendAt` is answered as the service answers it when sent twice.
  int resendAt = 0;
  std::vector<std::vector<std::string>> batches;

  kodo::Result<ObjectPage> listObjects(const std::string&, const std::string& prefix,
                                       const std::string& marker) override {
    if (++requests == failAt) return std::unexpected(kodo::Error::local("list broke"));
    ObjectPage page;
    auto it = marker.empty() ? objects.lower_bound(prefix) : objects.upper_bound(marker);
    for (; it != objects.end() && it->first.starts_with(prefix); ++it) {
      if (static_cast<int>(page.objects.size()) == pageSize) {
        page.marker = page.objects.back().key;
        break;
      }
      page.objects.push_back({it->first, it->second.size, it->second.type});
    }
    return page;
  }

  kodo::Result<std::vector<OpOutcome>> run(const std::vector<std::string>& ops) override {
    int n = ++requests;
    batches.push_back(ops);
    if (n == failAt && !effectFirst) return std::unexpected(kodo::Error::local("batch broke"));
    std::map<std::string, std::string> keyOf;  // encoded entry -> key
    for (const auto& [key, o] : objects) keyOf[kodo::EncodeEntry("b", key)] = key;
    std::vector<OpOutcome> out;
    for (const auto& op : ops) out.push_back(apply(op, keyOf));
    if (n == failAt) return std::unexpected(kodo::Error::local("answer lost"));
    if (n == resendAt) {
      out.clear();
      for (const auto& op : ops) out.push_back(apply(op, keyOf));
    }
    return out;
  }

  kodo::Result<std::vector<ObjectState>> stateOf(const std::string&, const std::vector<std::string>& keys) override {
    if (++requests == failAt) return std::unexpected(kodo::Error::local("stat broke"));
    std::vector<ObjectState> out;
    for (const auto& k : keys) {
      auto it = objects.find(k);
      if (it == objects.end()) out.push_back({612, "no such file or directory"});
      else out.push_back({200, "", it->second.size, it->second.type, it->second.restore});
    }
    return out;
  }

 private:
  // "/chtype/<entry>/type/<n>" or "/restoreAr/<entry>/freezeAfterDays/3", checked against the
  // builders' own strings for the key the entry names.
  OpOutcome apply(const std::string& op, const std::map<std::string, std::string>& keyOf) {
    auto from = op.find('/', 1) + 1;
    auto entry = op.substr(from, op.find('/', from) - from);
    auto named = keyOf.find(entry);
    if (named == keyOf.end()) return {612, "no such file or directory"};
    const auto& key = named->second;
    auto& o = objects.at(key);
    int to = op.back() - '0';
    if (op == kodo::ChangeTypeOp("b", key, to)) {
      if (o.type == to) return {400, "already in that stat"};
      if ((o.type == 2 || o.type == 3) && o.restore != 2) return {403, "archive unrestored"};
      o.type = to;
      o.restore = 0;
      return {};
    }
    if (op == kodo::RestoreArchiveOp("b", key, 3)) {
      if (o.type != 2 && o.type != 3) return {403, "operation only allowed for archive or deep archive"};
      if (o.restore == 2) return {400, "archive already restored"};
      o.restore = 1;
      return {};
    }
    return {400, "invalid operation"};
  }
};

Setting changeTo(int type) {
  Setting s{"修改存储类型", [type](const std::string& b, const std::string& k) { return kodo::ChangeTypeOp(b, k, type); }};
  s.targetType = type;
  return s;
}

Setting restore() {
  Setting s{"解冻", [](const std::string& b, const std::string& k) { return kodo::RestoreArchiveOp(b, k, 3); }};
  s.archivedOnly = true;
  return s;
}

// A folder of every class and restore state, a file beside it.
std::map<std::string, Obj> mixedFolder() {
  return {{"d/std", {10, 0}},      {"d/ia", {20, 1}},          {"d/arch", {30, 2}},
          {"d/deep", {40, 3}},     {"d/thawing", {50, 2, 1}},  {"d/thawed", {60, 3, 2}},
          {"d/tier", {70, 5}},     {"lone", {5, 0}}};
}

TEST(ObjectSettings, ClassChangesAndRestoresOverAMixedFolder) {
  struct Case {
    std::string name;
    std::vector<std::string> paths;
    Setting setting;
    int64_t count;
    std::set<std::string> refused;
    int64_t notArchived = 0, restoring = 0, restored = 0;
  };
  for (auto& c : std::vector<Case>{
           // refused per object with the service's own text, never guessed in advance
           {"folder to infrequent", {"d/"}, changeTo(1), 3, {"d/ia", "d/arch", "d/deep", "d/thawing"}},
           {"folder and file to standard", {"d/", "lone"}, changeTo(0), 3, {"lone", "d/std", "d/arch", "d/deep", "d/thawing"}},
           {"missing file", {"nope", "lone"}, changeTo(1), 1, {"nope"}},
           {"restore the folder", {"d/"}, restore(), 2, {}, 3, 1, 1},
           {"restore a file of another class", {"lone", "d/deep"}, restore(), 1, {}, 1},
       }) {
    FakeSettings store;
    store.objects = mixedFolder();
    auto r = applySetting(store, "b", c.paths, c.setting);
    EXPECT_FALSE(r.walk.error) << c.name;
    EXPECT_EQ(r.walk.count, c.count) << c.name;
    std::set<std::string> refused;
    for (const auto& f : r.walk.failures) refused.insert(f.key);
    EXPECT_EQ(refused, c.refused) << c.name;
    EXPECT_EQ(r.walk.failed, static_cast<int64_t>(c.refused.size())) << c.name;
    EXPECT_EQ(r.notArchived, c.notArchived) << c.name;
    EXPECT_EQ(r.restoring, c.restoring) << c.name;
    EXPECT_EQ(r.restored, c.restored) << c.name;
    for (const auto& b : store.batches)
      for (const auto& op : b)
        if (c.setting.archivedOnly) {
          EXPECT_NE(op, kodo::RestoreArchiveOp("b", "d/thawing", 3)) << c.name << ": restoring asked again";
          EXPECT_NE(op, kodo::RestoreArchiveOp("b", "d/std", 3)) << c.name << ": not archived, yet sent";
        }
  }
  FakeSettings store;
  store.objects = mixedFolder();
  auto r = applySetting(store, "b", {"d/"}, changeTo(1));
  ASSERT_FALSE(r.walk.failures.empty());
  EXPECT_EQ(r.walk.firstFailure, "archive unrestored");  // d/arch, the first refused in listing order
}

TEST(ObjectSettings, ManyObjectsGoInBatchesOfAPage) {
  FakeSettings store;
  for (int i = 0; i < 2500; ++i) store.objects["f/" + std::to_string(10000 + i)] = {};
  store.pageSize = 1000;
  auto r = applySetting(store, "b", {"f/"}, changeTo(1));
  EXPECT_EQ(r.walk.count, 2500);
  ASSERT_EQ(store.batches.size(), 3u);
  EXPECT_EQ(store.batches[0].size(), 1000u);
  EXPECT_EQ(store.batches[2].size(), 500u);
  auto m = measurePaths(store, "b", {"f/", "missing"});
  EXPECT_EQ(m.objects, 2500);
  EXPECT_EQ(m.byType[1], 2500);

  // archived objects are stated a page at a time for their restore state
  FakeSettings mixed;
  mixed.objects = mixedFolder();
  auto mm = measurePaths(mixed, "b", {"d/", "lone"});
  EXPECT_EQ(mm.objects, 8);
  EXPECT_EQ(mm.byType[2], 2);
  EXPECT_EQ(mm.byType[3], 2);
  EXPECT_EQ(mm.restoring, 1);
  EXPECT_EQ(mm.restored, 1);
  EXPECT_EQ(mixed.requests, 3);  // the file's stat, the folder's page, one stat batch for it
}

// Whatever request fails, before or after its effect, or is answered as a resend: every object
// counted changed class, nothing is counted twice, and a walk that did not finish says so.
TEST(ObjectSettings, EveryInterruptionKeepsTheCountHonest) {
  for (int at = 1; at <= 14; ++at) {
    for (int mode = 0; mode < 3; ++mode) {
      FakeSettings store;
      store.objects = mixedFolder();
      store.pageSize = 2;
      if (mode == 2) store.resendAt = at;
      else store.failAt = at, store.effectFirst = mode == 1;
      auto before = store.objects;
      auto r = applySetting(store, "b", {"lone", "d/"}, changeTo(1));
      std::string where = "request " + std::to_string(at) + " mode " + std::to_string(mode);
      int64_t changed = 0;
      for (const auto& [k, o] : store.objects) changed += before[k].type != o.type && o.type == 1;
      if (mode == 1 && r.walk.error) EXPECT_LE(r.walk.count, changed) << where;
      else EXPECT_EQ(r.walk.count, changed) << where;
      EXPECT_EQ(r.walk.count + r.walk.failed <= 8, true) << where;
      if (r.walk.error) {
        EXPECT_FALSE(r.walk.stage.empty()) << where;
      } else {
        // finished: every object that could change did, and each refusal is a real one
        EXPECT_EQ(changed, 4) << where;
        EXPECT_EQ(r.walk.failed, 4) << where;
      }
    }
  }
}

}  // namespace
}  // namespace tarnwick::objects
