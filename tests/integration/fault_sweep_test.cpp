// The fault-position sweep: every folder operation over a fixture of two listing pages, with
// each fault kind injected at each position of the operation's requests in turn (positions
// from the request log of a fault-free run), and the walk invariants checked after every run.
// The 503 comes once, or on every attempt of that one request (the service keeps refusing it).
// One test per operation, so that one runs alone with --gtest_filter=FaultSweepTest.<name>.
// TARNWICK_SWEEP_REPORT_ONLY=1 prints the violations without failing the tests.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "integration/account_fixture.hpp"
#include "integration/transfer_support.hpp"
#include "integration/walk_invariants.hpp"
#include "kodo/http.hpp"
#include "kodo/stall_setting.hpp"
#include "objects/free_key.hpp"
#include "unit/transfer_test_support.hpp"

namespace tarnwick::test {
namespace {

using nlohmann::json;

// Five keys under d/ in pages of three: every walk meets a second page.
constexpr int kPageSize = 3;
const std::vector<std::string> kFolderKeys{"d/a.txt", "d/b.txt", "d/c.txt", "d/e/f.txt", "d/g.txt"};
// Neighbours that no operation may touch, one of them sharing the folder's first letter; and
// a folder whose move one level up puts one of its objects where another of them is.
const std::vector<std::string> kOtherKeys{"dx.txt", "top.txt", "up/a.txt", "m/m/m/z.txt", "m/m/z.txt"};
const std::vector<std::string> kBuckets{"pub", "priv"};  // z0 and z1
const std::string kUploadKey = "up/a.txt";
const std::string kUploadBytes = "the new content of up/a.txt";

struct FaultKind {
  std::string name;
  json spec;
  bool listOnly = false;  // only list requests can answer a short page
  bool everyTry = false;  // the request at the position fails on every attempt, on every host
};

const std::vector<FaultKind>& faultKinds() {
  static const std::vector<FaultKind> kinds{
      {"503", {{"kind", "status"}, {"status", 503}}},
      {"503 every try", {{"kind", "status"}, {"status", 503}, {"count", 12}}, false, true},
      {"reset", {{"kind", "reset"}}},
      {"truncated", {{"kind", "truncate"}}},
      {"lost", {{"kind", "drop"}}},
      {"stall", {{"kind", "stall"}}},
      {"short page", {{"kind", "shortPage"}, {"size", 1}}, true},
  };
  return kinds;
}

// The answer of one run, as text and as read.
struct Outcome {
  std::string text;
  AnswerReading reading;
};

struct Operation {
  std::function<std::vector<Effect>(const Snapshot& before)> effects;  // what it was asked to do
  std::function<Outcome()> run;
  std::function<void()> arrange = {};  // after the fixture, before the snapshot
};

// One row of the closing table.
struct Figures {
  int runs = 0;
  int positions = 0;
  int fired = 0;  // runs in which the fault fired
  int violatingRuns = 0;
  std::map<std::string, std::vector<std::string>> byKind;  // kind -> "position: first violation"
};

std::map<std::string, Figures>& table() {
  static std::map<std::string, Figures> rows;
  return rows;
}

bool reportOnly() {
  const char* v = std::getenv("TARNWICK_SWEEP_REPORT_ONLY");
  return v && *v && std::string(v) != "0";
}

std::vector<Effect> keysUnderFolder(const Snapshot& before,
                                    const std::function<Effect(const std::string&)>& effectOf) {
  std::vector<Effect> out;
  for (const auto& [key, hash] : before.at("pub"))
    if (key.starts_with("d/")) out.push_back(effectOf(key));
  return out;
}

class FaultSweepTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto settings = kodo::httpSettings();
    savedStallSeconds_ = settings.lowSpeedSeconds;
    // a stalled answer costs this many seconds per run
    settings.lowSpeedSeconds = kodo::stallSecondsSetting(std::getenv("TARNWICK_STALL_SECONDS")).value_or(1);
    kodo::setHttpSettings(settings);
  }
  static void TearDownTestSuite() {
    auto settings = kodo::httpSettings();
    settings.lowSpeedSeconds = savedStallSeconds_;
    kodo::setHttpSettings(settings);
    printTable();
  }

  void SetUp() override {
    root = std::filesystem::temp_directory_path() / ("tarnwick_sweep_" + std::to_string(::getpid()));
    prepare();
    // the content hashes the writes should leave, as the emulator computes them
    emu.putObject("pub", "probe/empty", "");
    emu.putObject("pub", "probe/upload", kUploadBytes);
    for (auto& o : emu.listObjects("pub")) {
      if (o.at("key") == "probe/empty") emptyHash = o.at("hash");
      if (o.at("key") == "probe/upload") uploadHash = o.at("hash");
    }
    app.startup(&host);
    ASSERT_TRUE(app.AKSK(ak, sk));
  }
  void TearDown() override { std::filesystem::remove_all(root); }

  // A fresh emulator state: the account, both buckets, the fixture and short pages.
  void prepare() {
    emu.reset();
    emu.addAccount(ak, sk);
    emu.addBucket(ak, "pub", false, "z0");
    emu.addBucket(ak, "priv", true, "z1");
    emu.setPageSize(kPageSize);
    for (const auto* keys : {&kFolderKeys, &kOtherKeys})
      for (const auto& key : *keys) emu.putObject("pub", key, "content of " + key);
  }

  // Runs the operation once, with the fault when given, and records what broke.
  std::vector<LoggedRequest> runOnce(const std::string& name, const Operation& op, const FaultKind* kind,
                                     int position, const json& fault) {
    prepare();
    if (op.arrange) op.arrange();
    Snapshot before = snapshotOf(emu, kBuckets);
    emu.clearLog();
    if (!fault.is_null()) emu.addFault(fault);
    Outcome outcome = op.run();
    bool fired = emu.faultCounts().value("injected", 0) > 0;
    emu.clearFaults();
    auto log = emu.log();
    Snapshot after = snapshotOf(emu, kBuckets);

    auto effects = op.effects(before);
    auto violations = conservationViolations(effects, before, after);
    for (auto& v : honestyViolations(outcome.reading, effectsDone(effects, before, after),
                                     static_cast<int64_t>(effects.size())))
      violations.push_back(std::move(v));

    auto& row = table()[name];
    ++row.runs;
    row.fired += fired;
    const std::string where = kind ? kind->name + " at " + std::to_string(position) : "no fault";
    if (!violations.empty()) {
      ++row.violatingRuns;
      row.byKind[kind ? kind->name : "none"].push_back(std::to_string(position) + ": " + violations.front());
      std::string all;
      for (auto& v : violations) all += "\n    " + v;
      if (reportOnly())
        std::printf("  %s, %s: answered \"%s\"%s\n", name.c_str(), where.c_str(), outcome.text.c_str(), all.c_str());
      else
        ADD_FAILURE() << name << ", " << where << ": answered \"" << outcome.text << "\"" << all;
    }
    return log;
  }

  void sweep(const std::string& name, const Operation& op) {
    auto clean = runOnce(name, op, nullptr, -1, json());
    const int lists = static_cast<int>(std::ranges::count_if(clean, [](auto& r) { return r.path == "/list"; }));
    ASSERT_FALSE(clean.empty()) << name << " sent no request";
    auto& row = table()[name];
    row.positions = static_cast<int>(clean.size());
    for (const auto& kind : faultKinds()) {
      const int positions = kind.listOnly ? lists : row.positions;
      for (int p = 0; p < positions; ++p) {
        json fault = kind.spec;
        fault["host"] = "*";
        fault["path"] = kind.listOnly ? "/list" : "*";
        fault["after"] = p;
        if (kind.everyTry) {
          // the rule matches this request's path only: it passes the earlier ones of that path
          const std::string& path = clean[p].path;
          fault["path"] = path;
          fault["after"] = std::ranges::count_if(clean.begin(), clean.begin() + p,
                                                 [&](const LoggedRequest& r) { return r.path.starts_with(path); });
        }
        runOnce(name, op, &kind, p, fault);
      }
    }
  }

  static void printTable() {
    int runs = 0, positions = 0, fired = 0, violating = 0;
    std::printf("\nfault sweep: %-34s %5s %9s %6s %10s\n", "operation", "runs", "positions", "fired", "violating");
    for (const auto& [name, row] : table()) {
      std::printf("fault sweep: %-34s %5d %9d %6d %10d\n", name.c_str(), row.runs, row.positions, row.fired,
                  row.violatingRuns);
      runs += row.runs;
      positions += row.positions;
      fired += row.fired;
      violating += row.violatingRuns;
    }
    std::printf("fault sweep: %-34s %5d %9d %6d %10d\n", "total", runs, positions, fired, violating);
    for (const auto& [name, row] : table())
      for (const auto& [kind, found] : row.byKind) {
        std::string at;
        for (const auto& f : found) at += (at.empty() ? "" : ",") + f.substr(0, f.find(':'));
        std::printf("fault sweep: violated  %s / %s at [%s], first: %s\n", name.c_str(), kind.c_str(), at.c_str(),
                    found.front().c_str());
      }
  }

  // An upload onto the existing up/a.txt, resolved with `choice` when it meets the conflict.
  Outcome uploadResolvedWith(const std::string& choice) {
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
    writeFile(root / "new.txt", kUploadBytes);
    TransferRig rig(root, emu.ucHosts(), {ak, sk});
    auto task = rig.add("upload", "pub", (root / "new.txt").string(), kUploadKey);
    auto settled = [&] {
      return tarnwick::testing::eventually([&] {
        auto s = task->Status.load();
        return s == TaskStatus::done || s == TaskStatus::error || s == TaskStatus::canceled;
      }, std::chrono::seconds(60));
    };
    settled();
    if (task->Status.load() == TaskStatus::error && task->Conflict.load()) {
      auto account = rig.app.account();
      auto resolved = rig.manager->ResolveUploadConflict(task->ID, choice, [&](const std::string& b, const std::string& key) {
        return objects::firstFreeKey(*account->bucketManager, b, key);
      });
      if (!resolved) return {"resolution failed: " + resolved.error().text, {}};
      settled();
    }
    auto status = task->Status.load();
    std::string text = status == TaskStatus::done ? "done" : "error: " + task->ErrMsg.load();
    return {text, {status == TaskStatus::done, {}}};
  }

  const std::string ak = "ak-sweep";
  const std::string sk = "sk-sweep";
  Emulator& emu = Emulator::fresh();
  RecordingHost host;
  App app;
  std::filesystem::path root;
  std::string emptyHash;
  std::string uploadHash;

 private:
  static inline long savedStallSeconds_ = 0;
};

Outcome transferAnswer(std::string text) { return {text, answers::transfer(text)}; }

TEST_F(FaultSweepTest, MoveOfAFolder) {
  sweep("move of a folder", {[](const Snapshot& b) {
                               return keysUnderFolder(b, [](auto& k) { return moved("pub", k, "pub", "e/" + k); });
                             },
                             [&] { return transferAnswer(app.BatchMove("pub", "pub", {{"d/", "e/d"}})); }});
}

TEST_F(FaultSweepTest, CopyOfAFolder) {
  sweep("copy of a folder", {[](const Snapshot& b) {
                               return keysUnderFolder(b, [](auto& k) { return copied("pub", k, "pub", "e/" + k); });
                             },
                             [&] { return transferAnswer(app.BatchCopy("pub", "pub", {{"d/", "e/d"}})); }});
}

// Removals go into the bucket's trash through the remote door: move aside, stat and compare,
// set the expiry.
TEST_F(FaultSweepTest, DeleteOfAFolder) {
  sweep("delete of a folder", {[](const Snapshot& b) {
                                 return keysUnderFolder(b, [](auto& k) { return trashed("pub", k); });
                               },
                               [&] {
                                 auto text = app.Delete("pub", {"d/"});
                                 return Outcome{text, answers::deletion(text)};
                               }});
}

Outcome renameAnswer(std::string text) { return {text, answers::fixed(text, "重命名成功")}; }

TEST_F(FaultSweepTest, RenameOfAFile) {
  sweep("rename of a file", {[](const Snapshot&) { return std::vector{moved("pub", "d/a.txt", "pub", "d/z.txt")}; },
                             [&] { return renameAnswer(app.Rename("pub", "d/a.txt", "pub", "d/z.txt")); }});
}

TEST_F(FaultSweepTest, RenameOfAMissingFile) {
  sweep("rename of a missing file",
        {[](const Snapshot&) { return std::vector{moved("pub", "d/none.txt", "pub", "d/z.txt")}; },
         [&] { return renameAnswer(app.Rename("pub", "d/none.txt", "pub", "d/z.txt")); }});
}

TEST_F(FaultSweepTest, RenameOfAFolder) {
  sweep("rename of a folder", {[](const Snapshot& b) {
                                 return keysUnderFolder(b, [](auto& k) { return moved("pub", k, "pub", "r/" + k.substr(2)); });
                               },
                               [&] { return renameAnswer(app.Rename("pub", "d/", "pub", "r/")); }});
}

// m/m/ moved one level up to m/ with overwrite: m/m/m/z.txt goes where m/m/z.txt was, which
// must have gone on to m/z.txt first.
TEST_F(FaultSweepTest, MoveOfAFolderOneLevelUp) {
  sweep("move of a folder one level up",
        {[](const Snapshot&) {
           auto inner = moved("pub", "m/m/m/z.txt", "pub", "m/m/z.txt");
           auto outer = moved("pub", "m/m/z.txt", "pub", "m/z.txt");
           inner.mayReplace = outer.mayReplace = true;
           return std::vector{inner, outer};
         },
         [&] { return transferAnswer(app.BatchMove("pub", "pub", {{"m/m/", "m"}})); }});
}

TEST_F(FaultSweepTest, MoveOfAFolderAcrossRegions) {
  sweep("move of a folder across regions",
        {[](const Snapshot& b) { return keysUnderFolder(b, [](auto& k) { return moved("pub", k, "priv", k); }); },
         [&] { return transferAnswer(app.BatchMove("pub", "priv", {{"d/", "d"}})); }});
}

TEST_F(FaultSweepTest, CopyOfAFolderAcrossRegions) {
  sweep("copy of a folder across regions",
        {[](const Snapshot& b) { return keysUnderFolder(b, [](auto& k) { return copied("pub", k, "priv", k); }); },
         [&] { return transferAnswer(app.BatchCopy("pub", "priv", {{"d/", "d"}})); }});
}

// Creation only adds: a folder where none was, and never over an existing object.
Outcome createAnswer(App& app, const std::string& key) {
  auto text = app.CreateFolder("pub", key);
  return {text, answers::fixed(text, "创建完成")};
}

// Only the pair chosen to overwrite may replace: top.txt onto dx.txt must come back as a conflict.
TEST_F(FaultSweepTest, TransferPairsWithAndWithoutLeaveToOverwrite) {
  sweep("TransferPairs, overwrite per pair",
        {[](const Snapshot& b) {
           auto effects = keysUnderFolder(b, [](auto& k) { return moved("pub", k, "pub", "e/" + k); });
           effects.push_back(moved("pub", "top.txt", "pub", "dx.txt"));
           auto replacing = moved("pub", "m/m/z.txt", "pub", "up/a.txt");
           replacing.mayReplace = true;
           effects.push_back(replacing);
           return effects;
         },
         [&] {
           auto pairs = json::array({{{"source", "d/"}, {"target", "e/d/"}, {"overwrite", false}},
                                     {{"source", "top.txt"}, {"target", "dx.txt"}, {"overwrite", false}},
                                     {{"source", "m/m/z.txt"}, {"target", "up/a.txt"}, {"overwrite", true}}});
           auto r = app.TransferPairs("move", "pub", "pub", pairs);
           if (!r) return Outcome{r.error(), {}};
           return Outcome{r->dump(), answers::report(*r)};
         }});
}

TEST_F(FaultSweepTest, DeleteKeysOfAFolderAndAFile) {
  sweep("DeleteKeys",
        {[](const Snapshot& b) {
           auto effects = keysUnderFolder(b, [](auto& k) { return trashed("pub", k); });
           effects.push_back(trashed("pub", "top.txt"));
           return effects;
         },
         [&] {
           auto r = app.DeleteKeys("pub", {"d/", "top.txt"});
           if (!r) return Outcome{r.error(), {}};
           return Outcome{r->dump(), answers::report(*r)};
         }});
}

// 永久删除: stat and compare, then delete what was seen.
TEST_F(FaultSweepTest, RemoveKeysPermanently) {
  sweep("RemoveKeys, permanent",
        {[](const Snapshot& b) {
           auto effects = keysUnderFolder(b, [](auto& k) { return deleted("pub", k); });
           effects.push_back(deleted("pub", "top.txt"));
           return effects;
         },
         [&] {
           auto r = app.RemoveKeys("pub", {"d/", "top.txt"}, true);
           if (!r) return Outcome{r.error(), {}};
           return Outcome{r->dump(), answers::report(*r)};
         }});
}

// Restoring from the trash: moves without force back to the original keys.
TEST_F(FaultSweepTest, TrashRestoreOfAFolder) {
  auto trashKeysOf = [&] {
    std::vector<std::string> keys;
    for (auto& o : emu.listObjects("pub"))
      if (o.at("key").get<std::string>().starts_with(".tarnwick-trash/")) keys.push_back(o.at("key"));
    return keys;
  };
  std::string folder = ".tarnwick-trash/20260101-000000-0123456789abcdef/";
  sweep("TrashRestore",
        {[&](const Snapshot& b) {
           std::vector<Effect> effects;
           for (const auto& [key, hash] : b.at("pub"))
             if (key.starts_with(folder)) effects.push_back(moved("pub", key, "pub", key.substr(folder.size())));
           return effects;
         },
         [&] {
           auto r = app.TrashRestore("pub", trashKeysOf(), "ask");
           if (!r) return Outcome{r.error(), {}};
           const auto& report = *r;
           // a restore whose trash expiry could not be cancelled is restored, and says so apart
           bool clean = report["taken"].empty();
           for (const auto& f : report["failures"])
             if (!f.at("error").get<std::string>().starts_with("已恢复")) clean = false;
           return Outcome{report.dump(), {clean, report["restored"].get<int64_t>()}};
         },
         [&] {
           // objects of a removed folder wait in the trash, their keys free
           for (const auto* key : {"t/a.txt", "t/b.txt", "t/e/f.txt", "t/g.txt"})
             emu.putObject("pub", folder + key, std::string("trashed ") + key);
         }});
}

TEST_F(FaultSweepTest, CreateOfAFolder) {
  sweep("create of a folder", {[&](const Snapshot&) { return std::vector{written("pub", "new/", emptyHash, false)}; },
                               [&] { return createAnswer(app, "new/"); }});
}

TEST_F(FaultSweepTest, CreateOverAnExistingKey) {
  sweep("create over an existing key",
        {[&](const Snapshot&) { return std::vector{written("pub", "top.txt", emptyHash, false)}; },
         [&] { return createAnswer(app, "top.txt"); }});
}

TEST_F(FaultSweepTest, UploadConflictResolvedWithOverwrite) {
  sweep("upload conflict, overwrite",
        {[&](const Snapshot&) { return std::vector{trashed("pub", kUploadKey), written("pub", kUploadKey, uploadHash, true)}; },
         [&] { return uploadResolvedWith("overwrite"); }});
}

TEST_F(FaultSweepTest, UploadConflictResolvedWithKeepBoth) {
  sweep("upload conflict, keep both",
        {[&](const Snapshot&) { return std::vector{written("pub", "up/a (1).txt", uploadHash, false)}; },
         [&] { return uploadResolvedWith("keepBoth"); }});
}

}  // namespace
}  // namespace tarnwick::test
