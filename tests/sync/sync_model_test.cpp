// Seeded model-based random test of sync runs against the emulator. Each case draws a local and
// a remote tree from a pool of awkward names (case pairs, a file beside a folder of its name,
// links out of the folder, bytes that are not UTF-8, empty files), plans, lets another writer
// change both sides, injects at most one fault, runs, and checks what a user may rely on:
//   - what the run was not asked to touch is byte-identical (objects keep class and metadata);
//   - what the run removed or replaced went to a trash with its bytes, and it was what the
//     plan saw: a version written after the plan is never removed or replaced;
//   - the source side is never changed, nothing outside the folder is;
//   - the report's counts equal the effect.
// TARNWICK_SYNC_MODEL_CASES sets the number of cases (300 by default),
// TARNWICK_SYNC_MODEL_SEED the first seed; a failing case prints its seed.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <set>

#include <gtest/gtest.h>

#include "integration/account_fixture.hpp"
#include "sync/own_folders_fixture.hpp"
#include "kodo/etag.hpp"
#include "transfer/transfer_manager.hpp"
#include "unit/transfer_test_support.hpp"

namespace tarnwick::test {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTrashPrefix = ".tarnwick-trash/";

int64_t setting(const char* name, int64_t fallback) {
  const char* value = std::getenv(name);
  return value && *value ? std::strtoll(value, nullptr, 10) : fallback;
}

// The names a tree is drawn from. Links and names that are not UTF-8 exist only locally.
const std::vector<std::string> kNames = {"a",       "A",          "a/b",     "b.txt", "B.txt", "dir/x",
                                         "dir/y",   "dir/sub/z",  "e",       "空 格.txt", "deep/1/2/3",
                                         "x/y",     "x"};
const std::vector<std::string> kLocalOnlyNames = {"bad\xff.txt", "dir/bad\xfe"};
const std::vector<std::string> kLinkNames = {"lnk", "dir/lnk"};

struct Object {
  std::string hash;
  int64_t type = 0;
  nlohmann::json meta, headers;
  std::string mimeType;
  bool operator==(const Object&) const = default;
};

using LocalTree = std::map<std::string, std::string>;  // path → bytes ("->target" for a link)
using RemoteTree = std::map<std::string, Object>;      // path under the prefix → object

class SyncModel : public OwnFoldersTest {
 protected:
  void SetUp() override {
    OwnFoldersTest::SetUp();
    fs::create_directories(dir_ / "outside");
    std::ofstream(dir_ / "outside" / "secret") << "outside";
  }

  std::string unique(std::mt19937_64& rng) {
    // empty files now and then; otherwise contents that name their version
    if (rng() % 8 == 0) return {};
    return "v" + std::to_string(++version_) + std::string(rng() % 40, '.');
  }

  void writeLocal(const fs::path& root, const std::string& rel, const std::string& bytes) {
    const fs::path path = root / rel;
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) return;  // a file is in the way: the tree keeps the file
    if (fs::exists(fs::symlink_status(path))) return;
    std::ofstream(path, std::ios::binary) << bytes;
    // written long ago, so that the time rule sees it as older than any upload
    timespec past[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
    utimensat(AT_FDCWD, path.c_str(), past, AT_SYMLINK_NOFOLLOW);
  }

  LocalTree localTree(const fs::path& root) const {
    LocalTree tree;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
      const auto rel = fs::relative(it->path(), root).string();
      if (it->is_symlink()) {
        tree[rel] = "->" + fs::read_symlink(it->path()).string();
      } else if (it->is_regular_file()) {
        std::ifstream in(it->path(), std::ios::binary);
        tree[rel] = {std::istreambuf_iterator<char>(in), {}};
      }
    }
    return tree;
  }

  // Every object under `prefix`, the trash's objects apart.
  RemoteTree remoteTree(const std::string& prefix, RemoteTree* trash = nullptr) {
    RemoteTree tree;
    for (const auto& o : emu.listObjects("pub")) {
      const std::string key = o.at("key");
      Object object{o.at("hash"), o.value("type", 0), o.value("meta", nlohmann::json::object()),
                    o.value("headers", nlohmann::json::object()), o.value("mimeType", std::string())};
      if (key.starts_with(kTrashPrefix)) {
        if (trash) (*trash)[key] = object;
      } else if (key.starts_with(prefix)) {
        tree[key.substr(prefix.size())] = object;
      }
    }
    return tree;
  }

  // The contents of the desktop trash, by hash.
  std::multiset<std::string> localTrash() const {
    std::multiset<std::string> hashes;
    for (const auto& [rel, bytes] : localTree(dir_ / "data" / "Trash" / "files")) hashes.insert(kodo::etagOf(bytes));
    return hashes;
  }

  void runCase(uint64_t seed);

  int64_t version_ = 0;
};

std::string hashOf(const std::string& bytes) { return kodo::etagOf(bytes); }

void SyncModel::runCase(uint64_t seed) {
  std::mt19937_64 rng(seed);
  auto chance = [&](int percent) { return static_cast<int>(rng() % 100) < percent; };
  const std::string name = "case" + std::to_string(seed);
  const fs::path root = dir_ / name;
  const std::string prefix = name + "/";
  fs::create_directories(root);
  const bool upload = chance(50);
  const bool removeExtra = chance(70);
  const bool confirm = chance(80);

  // the trees as the plan sees them
  for (const auto& n : kNames)
    if (chance(40)) writeLocal(root, n, unique(rng));
  for (const auto& n : kLocalOnlyNames)
    if (chance(20)) writeLocal(root, n, unique(rng));
  for (const auto& n : kLinkNames)
    if (chance(25)) {
      std::error_code ec;
      fs::create_directories((root / n).parent_path(), ec);
      fs::create_directory_symlink(dir_ / "outside", root / n, ec);
    }
  for (const auto& n : kNames)
    if (chance(40)) {
      const std::string bytes = chance(30) && fs::is_regular_file(fs::symlink_status(root / n))
                                    ? localTree(root)[n]  // the same content on both sides
                                    : unique(rng);
      if (chance(20))
        emu.putClassed("pub", prefix + n, bytes, 1);
      else
        emu.putObject("pub", prefix + n, bytes);
    }
  for (const auto& link : kLinkNames)
    if (chance(25)) emu.putObject("pub", prefix + link + "/planted", unique(rng));

  // root reads every folder: an unreadable one is drawn only for an unprivileged run
  const bool locked = ::geteuid() != 0 && fs::is_directory(fs::symlink_status(root / "dir")) && chance(15);
  if (locked) fs::permissions(root / "dir", fs::perms::none);
  struct Unlock {
    fs::path dir;
    ~Unlock() {
      std::error_code ec;
      if (!dir.empty()) fs::permissions(dir, fs::perms::owner_all, ec);
    }
  } unlock{locked ? root / "dir" : fs::path()};

  auto saved = app.SaveSyncPair({{"localFolder", root.string()}, {"bucket", "pub"}, {"prefix", name},
                                 {"direction", upload ? "upload" : "download"}, {"removeExtra", removeExtra}});
  ASSERT_TRUE(saved) << saved.error();
  const std::string pairId = saved->at("id");
  auto plan = app.SyncPairPlan(pairId);
  ASSERT_TRUE(plan) << plan.error();
  const LocalTree local0 = localTree(root);
  const RemoteTree remote0 = remoteTree(prefix);

  // another writer on both sides, between the plan and the run
  std::set<std::string> lateLocal, lateRemote;
  for (int i = 0, n = static_cast<int>(rng() % 4); i < n; ++i) {
    const std::string& path = kNames[rng() % kNames.size()];
    switch (rng() % 6) {
      case 0:  // edited
        if (local0.contains(path) && !local0.at(path).starts_with("->")) {
          std::ofstream(root / path, std::ios::binary | std::ios::trunc) << unique(rng);
          lateLocal.insert(path);
        }
        break;
      case 1: {  // edited in place keeping size and time
        if (!local0.contains(path) || local0.at(path).empty() || local0.at(path).starts_with("->")) break;
        struct stat before{};
        ::lstat((root / path).c_str(), &before);
        std::string bytes = local0.at(path);
        bytes[0] = bytes[0] == 'w' ? 'W' : 'w';
        std::ofstream(root / path, std::ios::binary | std::ios::trunc) << bytes;
        timespec times[2] = {before.st_atim, before.st_mtim};
        utimensat(AT_FDCWD, (root / path).c_str(), times, AT_SYMLINK_NOFOLLOW);
        lateLocal.insert(path);
        break;
      }
      case 2:  // made
        if (!local0.contains(path)) {
          writeLocal(root, path, unique(rng));
          if (fs::is_regular_file(fs::symlink_status(root / path))) lateLocal.insert(path);
        }
        break;
      case 3:  // replaced in the bucket
      case 4:  // made in the bucket
        emu.putObject("pub", prefix + path, unique(rng));
        lateRemote.insert(path);
        break;
      case 5:  // removed in the bucket
        if (remote0.contains(path)) {
          emu.deleteObject("pub", prefix + path);
          lateRemote.insert(path);
        }
        break;
    }
  }
  const LocalTree local1 = localTree(root);
  const RemoteTree remote1 = remoteTree(prefix);
  const auto trash1 = localTrash();
  RemoteTree remoteTrash1;
  remoteTree(prefix, &remoteTrash1);

  // at most one fault, anywhere in the run
  if (chance(40)) {
    static const std::vector<nlohmann::json> kinds = {
        {{"kind", "status"}, {"status", 503}}, {{"kind", "reset"}}, {{"kind", "drop"}}, {{"kind", "truncate"}}};
    auto fault = kinds[rng() % kinds.size()];
    fault["host"] = "*";
    fault["path"] = "*";
    fault["after"] = static_cast<int>(rng() % 12);
    emu.addFault(fault);
    if (std::getenv("TARNWICK_SYNC_MODEL_VERBOSE")) std::printf("fault %s\n", fault.dump().c_str());
  }

  auto before = app.SyncReport(pairId);
  auto run = app.RunSync(pairId, plan->at("planId"), {}, confirm);
  nlohmann::json report;
  if (run) {
    ASSERT_TRUE(tarnwick::testing::eventually([&] {
      auto now = app.SyncReport(pairId);
      if (!now || now->is_null() || (before && *now == *before)) return false;
      report = *now;
      return true;
    }, std::chrono::seconds(60))) << "no report";
  }
  emu.clearFaults();
  app.transfers().waitForWalks();

  LocalTree local2 = localTree(root);
  // a download cut by a fault keeps its partial file beside the name, to go on from there later:
  // ours, hidden, and only where the report tells of a failure
  std::erase_if(local2, [&](const auto& file) {
    if (!file.first.ends_with(".tarnwick-part")) return false;
    EXPECT_GT(report.value("failedCount", int64_t{0}), 0) << "a partial file left after a run that failed nothing";
    return true;
  });
  RemoteTree remoteTrash2;
  const RemoteTree remote2 = remoteTree(prefix, &remoteTrash2);
  const auto trash2 = localTrash();
  std::multiset<std::string> newlyTrashed;  // hashes of what this run put in a trash
  if (upload) {
    for (const auto& [key, o] : remoteTrash2)
      if (!remoteTrash1.contains(key)) newlyTrashed.insert(o.hash);
  } else {
    std::set_difference(trash2.begin(), trash2.end(), trash1.begin(), trash1.end(),
                        std::inserter(newlyTrashed, newlyTrashed.begin()));
  }

  // the destination as hashes, before the run (1) and after it (2); the source after the late writes
  auto destination = [&](const std::string& path, bool after) -> std::optional<std::string> {
    if (upload) {
      const auto& tree = after ? remote2 : remote1;
      auto at = tree.find(path);
      return at == tree.end() ? std::nullopt : std::optional(at->second.hash);
    }
    const auto& tree = after ? local2 : local1;
    auto at = tree.find(path);
    return at == tree.end() ? std::nullopt : std::optional(hashOf(at->second));
  };
  auto seenByPlan = [&](const std::string& path) -> std::optional<std::string> {
    if (upload) {
      auto at = remote0.find(path);
      return at == remote0.end() ? std::nullopt : std::optional(at->second.hash);
    }
    auto at = local0.find(path);
    return at == local0.end() ? std::nullopt : std::optional(hashOf(at->second));
  };
  auto source = [&](const std::string& path) -> std::optional<std::string> {
    if (upload) {
      auto at = local1.find(path);
      return at == local1.end() ? std::nullopt : std::optional(hashOf(at->second));
    }
    auto at = remote1.find(path);
    return at == remote1.end() ? std::nullopt : std::optional(at->second.hash);
  };

  std::set<std::string> transfers, removals;
  if (run)
    for (const auto& e : plan->at("entries")) {
      if (e.value("transfer", false)) transfers.insert(e.at("path").get<std::string>());
      if (e.value("remove", false) && confirm) removals.insert(e.at("path").get<std::string>());
    }

  // the source side and the world outside are never changed
  EXPECT_EQ(localTree(dir_ / "outside"), (LocalTree{{"secret", "outside"}})) << "outside the folder";
  if (upload) {
    EXPECT_EQ(local2, local1) << "the local folder is the source";
  } else {
    EXPECT_EQ(remote2, remote1) << "the bucket folder is the source";
  }

  int64_t replaced = 0, removed = 0;
  std::set<std::string> paths;
  for (const auto& tree : {local1, local2}) for (const auto& [p, _] : tree) paths.insert(p);
  for (const auto& tree : {remote1, remote2}) for (const auto& [p, _] : tree) paths.insert(p);
  std::multiset<std::string> trashNeeded;
  for (const auto& path : paths) {
    SCOPED_TRACE(path);
    const auto was = destination(path, false), now = destination(path, true);
    const bool late = (upload ? lateRemote : lateLocal).contains(path) || was != seenByPlan(path);
    if (was == now) {
      if (upload && remote1.contains(path) && remote2.contains(path) && transfers.count(path) == 0) {
        EXPECT_EQ(remote2.at(path), remote1.at(path)) << "class, metadata and headers kept";
      }
      continue;
    }
    EXPECT_TRUE(transfers.contains(path) || removals.contains(path)) << "changed without being planned";
    // a version written after the plan is never removed or replaced (one removed after the plan
    // leaves nothing to lose: the run may write the source's content there)
    if (was) {
      EXPECT_FALSE(late) << "a version written after the plan was removed or replaced";
    }
    if (now) {
      EXPECT_EQ(now, source(path)) << "a destination holds the source's content or what it held";
      if (was) {
        ++replaced;
        trashNeeded.insert(*was);
      }
    } else {
      EXPECT_TRUE(removals.contains(path));
      ++removed;
      trashNeeded.insert(*was);
    }
  }
  for (const auto& hash : trashNeeded)
    EXPECT_TRUE(newlyTrashed.contains(hash)) << "a removed or replaced version is in the trash: " << hash;

  if (std::getenv("TARNWICK_SYNC_MODEL_VERBOSE")) {
    std::printf("seed %llu %s removeExtra=%d confirm=%d\nplan %s\nreport %s\n", static_cast<unsigned long long>(seed),
                upload ? "upload" : "download", removeExtra, confirm, plan->at("entries").dump().c_str(), report.dump().c_str());
    for (const auto& task : app.transfers().snapshot())
      if (task->RemotePath.load().starts_with(prefix))
        std::printf("task %s overwrite=%d replaceHash=%s status=%d\n", task->RemotePath.load().c_str(),
                    static_cast<int>(task->Overwrite), task->ReplaceHash.load().c_str(), static_cast<int>(task->Status.load()));
    for (const auto& [k, o] : remote0) std::printf("seen %s %s\n", k.c_str(), o.hash.c_str());
    for (const auto& [k, o] : remote1) std::printf("late %s %s\n", k.c_str(), o.hash.c_str());
    for (const auto& p : lateLocal) std::printf("late local %s\n", p.c_str());
    for (const auto& p : lateRemote) std::printf("late remote %s\n", p.c_str());
  }
  if (run) {
    EXPECT_EQ(report.value("removed", int64_t{-1}), removed) << report.dump();
    const int64_t sent = report.value("sent", int64_t{0});
    EXPECT_LE(sent, static_cast<int64_t>(transfers.size())) << report.dump();
    const int64_t accounted = sent + report.value("skipped", int64_t{0}) + report.value("failedCount", int64_t{0}) +
                              removed;
    EXPECT_GE(accounted, static_cast<int64_t>(transfers.size() + removals.size()))
        << "every planned action is accounted for: " << report.dump();
  }
}

TEST_F(SyncModel, RandomTreesLateWritersAndFaultsNeverLoseWhatTheUserDidNotChoose) {
  const int64_t cases = setting("TARNWICK_SYNC_MODEL_CASES", 300);
  const auto first = static_cast<uint64_t>(setting("TARNWICK_SYNC_MODEL_SEED", 1));
  if (::geteuid() == 0) std::printf("running as root: unreadable folders are not drawn (root reads every folder)\n");
  int failedCases = 0;
  for (uint64_t seed = first; seed < first + static_cast<uint64_t>(cases); ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed) + " (TARNWICK_SYNC_MODEL_SEED=" + std::to_string(seed) +
                 " TARNWICK_SYNC_MODEL_CASES=1)");
    const int before = ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
    runCase(seed);
    if (::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count() != before &&
        ++failedCases >= 3)
      break;  // three failing seeds say enough
  }
}

}  // namespace
}  // namespace tarnwick::test
