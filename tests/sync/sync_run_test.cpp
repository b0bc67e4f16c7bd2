// A saved pair's run against the emulator: one folder job, add-only for new files, overwrite
// for changed ones, files written after the plan checked again, removals only when confirmed.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "app/app_support.hpp"
#include "integration/account_fixture.hpp"
#include "sync/own_folders_fixture.hpp"
#include "sync/sync_pairs.hpp"
#include "transfer/transfer_manager.hpp"
#include "unit/transfer_test_support.hpp"

namespace tarnwick::test {
namespace {

namespace fs = std::filesystem;

class SyncRun : public OwnFoldersTest {
 protected:
  std::string folder() const { return (dir_ / "folder").string(); }
  fs::path local(const std::string& rel) const { return dir_ / "folder" / rel; }
  // Written ten minutes ago, so that the plan's time rule sees it as older than any upload.
  void write(const std::string& rel, const std::string& bytes, int agoSeconds = 600) {
    auto path = local(rel);
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    timespec past[2] = {{time(nullptr) - agoSeconds, 0}, {time(nullptr) - agoSeconds, 0}};
    utimensat(AT_FDCWD, path.c_str(), past, 0);
  }
  std::string read(const std::string& rel) const { return fileBytes(local(rel)); }
  static std::string fileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  std::string savePair(const std::string& direction, bool removeExtra = false, const std::string& prefix = "backup") {
    auto saved = app.SaveSyncPair({{"localFolder", folder()}, {"bucket", "pub"}, {"prefix", prefix},
                                   {"direction", direction}, {"removeExtra", removeExtra}});
    EXPECT_TRUE(saved) << saved.error();
    return saved ? saved->at("id").get<std::string>() : std::string();
  }
  nlohmann::json plan(const std::string& pairId) {
    auto answer = app.SyncPairPlan(pairId);
    EXPECT_TRUE(answer) << answer.error();
    return answer ? *answer : nlohmann::json();
  }
  // Runs the plan and waits for the report its job's end leaves with the pair.
  nlohmann::json runToReport(const std::string& pairId, const nlohmann::json& shown,
                             std::vector<std::string> unticked = {}, bool removeConfirmed = false) {
    auto before = app.SyncReport(pairId);
    auto run = app.RunSync(pairId, shown.at("planId"), std::move(unticked), removeConfirmed);
    EXPECT_TRUE(run) << run.error();
    if (!run) return {};
    nlohmann::json report;
    EXPECT_TRUE(tarnwick::testing::eventually([&] {
      auto now = app.SyncReport(pairId);
      if (!now || now->is_null() || (before && *now == *before)) return false;
      report = *now;
      return true;
    }, std::chrono::seconds(60))) << app.TransferRows().dump();
    return report;
  }
};

TEST_F(SyncRun, UploadSendsNewAddOnlyAndChangedOverwritingAsOneJobThenReports) {
  write("same.txt", "same");
  write("changed.txt", "new content");
  write("added.txt", "added");
  write("later.txt", "later");
  emu.putObject("pub", "backup/same.txt", "same");
  emu.putObject("pub", "backup/changed.txt", "old");
  emu.putObject("pub", "backup/extra.txt", "extra");
  const auto id = savePair("upload");
  auto shown = plan(id);
  ASSERT_EQ(shown["counts"]["new"], 2);
  ASSERT_EQ(shown["counts"]["changed"], 1);
  // another writer puts an object at a new file's key after the plan: add-only keeps it
  emu.putObject("pub", "backup/later.txt", "theirs");

  auto report = runToReport(id, shown);
  EXPECT_EQ(emu.getObject("pub", "backup/changed.txt"), "new content");
  EXPECT_EQ(emu.getObject("pub", "backup/added.txt"), "added");
  EXPECT_EQ(emu.getObject("pub", "backup/later.txt"), "theirs");
  EXPECT_EQ(emu.getObject("pub", "backup/extra.txt"), "extra");  // removals were not asked for
  EXPECT_EQ(report["sent"], 2);
  EXPECT_EQ(report["removed"], 0);
  ASSERT_EQ(report["failed"].size(), 1u) << report.dump();
  EXPECT_EQ(report["failed"][0]["path"], "later.txt");
  EXPECT_FALSE(report["failed"][0]["reason"].get<std::string>().empty());
  // one row in the panel for the whole run
  auto rows = app.TransferRows()["rows"];
  ASSERT_EQ(rows.size(), 1u) << rows.dump();
  auto pairs = app.SyncPairs();
  ASSERT_TRUE(pairs);
  EXPECT_GT(pairs->at(0)["lastRun"].get<int64_t>(), 0);
  EXPECT_EQ(pairs->at(0)["lastReport"], report);
  EXPECT_FALSE(pairs->at(0)["running"].get<bool>());

  // the next plan of the same folder finds nothing to send but the refused file
  auto next = plan(id);
  EXPECT_EQ(next["counts"]["new"], 0);
  EXPECT_EQ(next["counts"]["changed"], 1);  // later.txt: theirs at the key
}

TEST_F(SyncRun, FilesWrittenAfterThePlanAreCheckedAgainBeforeTheyAreSent) {
  write("back.txt", "new");
  write("again.txt", "new");
  write("gone.txt", "new");
  write("untick.txt", "new");
  emu.putObject("pub", "backup/back.txt", "old");
  emu.putObject("pub", "backup/again.txt", "old");
  const auto id = savePair("upload");
  auto shown = plan(id);
  ASSERT_EQ(shown["transfers"], 4);
  write("back.txt", "old", 5);               // written back to what the bucket holds
  write("again.txt", "newer still", 5);      // changed once more: sent as it is now
  fs::remove(local("gone.txt"));

  auto report = runToReport(id, shown, {"untick.txt"});
  EXPECT_EQ(emu.getObject("pub", "backup/back.txt"), "old");
  EXPECT_EQ(emu.getObject("pub", "backup/again.txt"), "newer still");
  EXPECT_FALSE(emu.getObject("pub", "backup/untick.txt"));
  EXPECT_EQ(report["sent"], 1);
  EXPECT_EQ(report["skipped"], 2);
  EXPECT_EQ(report["unticked"], 1);
  std::map<std::string, std::string> reasons;
  for (auto& s : report["skippedItems"]) reasons[s["path"]] = s["reason"];
  EXPECT_EQ(reasons["back.txt"], "计划后文件已与云端一致");
  EXPECT_EQ(reasons["gone.txt"], "计划后文件已不存在");

  // a plan runs once, and only the plan last shown runs
  auto twice = app.RunSync(id, shown["planId"], {}, false);
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error(), "同步计划已过期，请重新生成同步计划");
}

// A plan is carried out only in the places it was made for: a pair saved again (another prefix)
// or changed behind the dialog's back is refused, and nothing is removed in the new places.
TEST_F(SyncRun, APlanIsNeverRunAgainstAPairChangedAfterIt) {
  write("kept.txt", "kept");
  emu.putObject("pub", "backup/extra.txt", "x");
  emu.putObject("pub", "other/extra.txt", "x");
  emu.putObject("pub", "other/kept.txt", "other");
  const auto id = savePair("upload", true);
  auto shown = plan(id);
  ASSERT_EQ(shown["removals"], 1);

  // the dialog edits the pair to another bucket folder
  auto edited = app.SaveSyncPair({{"id", id}, {"localFolder", folder()}, {"bucket", "pub"}, {"prefix", "other"},
                                  {"direction", "upload"}, {"removeExtra", true}});
  ASSERT_TRUE(edited) << edited.error();
  auto saved = app.RunSync(id, shown.at("planId"), {}, true);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "同步计划已过期，请重新生成同步计划");

  ASSERT_TRUE(app.SaveSyncPair({{"id", id}, {"localFolder", folder()}, {"bucket", "pub"}, {"prefix", "backup"},
                                {"direction", "upload"}, {"removeExtra", true}}));
  auto again = plan(id);
  auto changed = sync::SyncPairStore(sync::SyncPairStore::defaultFolder()).update(id, [](sync::SyncPair& pair) {
    pair.prefix = "other/";
  });
  ASSERT_TRUE(changed && *changed);
  auto refused = app.RunSync(id, again.at("planId"), {}, true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "同步配置已修改，请重新生成同步计划");
  EXPECT_TRUE(emu.getObject("pub", "other/extra.txt"));
  EXPECT_EQ(emu.getObject("pub", "other/kept.txt"), "other");
  EXPECT_TRUE(emu.getObject("pub", "backup/extra.txt"));
}

// Another writer replaces an object after the plan: the run neither overwrites nor removes it,
// and says why; what the plan saw goes to the trash with its bytes.
TEST_F(SyncRun, AnUploadNeverReplacesOrRemovesAnObjectChangedAfterThePlan) {
  write("x/y", "local, longer than before");
  write("kept", "local, longer than before");
  emu.putObject("pub", "backup/x/y", "remote");
  emu.putObject("pub", "backup/kept", "remote");
  emu.putObject("pub", "backup/extra", "remote extra");
  const auto id = savePair("upload", true);
  auto shown = plan(id);
  ASSERT_EQ(shown["counts"]["changed"], 2);
  emu.putObject("pub", "backup/x/y", "theirs, written after the plan");
  emu.putObject("pub", "backup/extra", "theirs too");

  auto report = runToReport(id, shown, {}, true);
  EXPECT_EQ(emu.getObject("pub", "backup/x/y"), "theirs, written after the plan");
  EXPECT_EQ(emu.getObject("pub", "backup/extra"), "theirs too");
  EXPECT_EQ(emu.getObject("pub", "backup/kept"), "local, longer than before");
  EXPECT_EQ(report["sent"], 1) << report.dump();
  std::set<std::string> trashed;
  for (const auto& o : emu.listObjects("pub"))
    if (o.at("key").get<std::string>().starts_with(".tarnwick-trash/")) trashed.insert(*emu.getObject("pub", o.at("key")));
  EXPECT_EQ(trashed, (std::set<std::string>{"remote"})) << "only the version the plan saw, replaced";
}

TEST_F(SyncRun, DownloadReplacesOnlyChangedFilesAndNeverOneItDidNotPlanFor) {
  write("changed.txt", "old local");
  write("edited.txt", "old local");
  write("mine.txt", "only here");
  emu.putObject("pub", "backup/changed.txt", "from the bucket");
  emu.putObject("pub", "backup/edited.txt", "from the bucket");
  emu.putObject("pub", "backup/sub/new.txt", "new file");
  emu.putObject("pub", "backup/late.txt", "from the bucket");
  const auto id = savePair("download");
  auto shown = plan(id);
  ASSERT_EQ(shown["counts"]["new"], 2);
  ASSERT_GE(shown["counts"]["changed"].get<int>() + shown["counts"]["byTime"].get<int>(), 2);
  write("late.txt", "made meanwhile", 5);   // appears after the plan
  write("edited.txt", "edited meanwhile", 5);

  auto report = runToReport(id, shown);
  EXPECT_EQ(read("changed.txt"), "from the bucket");
  EXPECT_EQ(read("sub/new.txt"), "new file");
  EXPECT_EQ(read("late.txt"), "made meanwhile");
  EXPECT_EQ(read("edited.txt"), "edited meanwhile");
  EXPECT_EQ(read("mine.txt"), "only here");
  // nothing lands beside a file under another name
  for (auto& e : fs::recursive_directory_iterator(dir_ / "folder"))
    EXPECT_EQ(e.path().filename().string().find(" ("), std::string::npos) << e.path();
  EXPECT_EQ(report["sent"], 2);
  EXPECT_EQ(report["skipped"], 2);
  EXPECT_TRUE(report["failed"].empty()) << report.dump();
}

// The local file is edited while its download is on the way: the user's edit is kept, the
// download is not put in its place, and the report says why.
TEST_F(SyncRun, ALocalFileEditedWhileItsDownloadRunsIsNotReplaced) {
  write("changed.txt", "old local");
  emu.putObject("pub", "backup/changed.txt", "from the bucket");
  const auto id = savePair("download");
  auto shown = plan(id);
  ASSERT_GE(shown["counts"]["changed"].get<int>() + shown["counts"]["byTime"].get<int>(), 1) << shown.dump();
  emu.addFault({{"kind", "delay"}, {"delayMs", 1500}, {"count", 1}, {"host", "*"}, {"method", "GET"},
                {"path", "/backup/changed.txt"}});
  auto before = app.SyncReport(id);
  auto run = app.RunSync(id, shown.at("planId"), {}, false);
  ASSERT_TRUE(run) << run.error();
  ASSERT_TRUE(tarnwick::testing::eventually([&] {
    for (auto& task : app.transfers().snapshot())
      if (task->RemotePath.load() == "backup/changed.txt" && task->Status == TaskStatus::running) return true;
    return false;
  }));
  write("changed.txt", "edited during the download", 1);
  nlohmann::json report;
  ASSERT_TRUE(tarnwick::testing::eventually([&] {
    auto now = app.SyncReport(id);
    if (!now || now->is_null() || (before && *now == *before)) return false;
    report = *now;
    return true;
  }, std::chrono::seconds(60)));
  emu.clearFaults();
  EXPECT_EQ(read("changed.txt"), "edited during the download");
  EXPECT_EQ(report["sent"], 0) << report.dump();
  ASSERT_EQ(report["failed"].size(), 1u) << report.dump();
  EXPECT_EQ(report["failed"][0]["reason"], "计划后已改动，未覆盖");
  for (auto& e : fs::directory_iterator(dir_ / "folder"))
    EXPECT_EQ(e.path().filename(), "changed.txt") << "no partial or copy is left beside it";
}

TEST_F(SyncRun, RemovalsHappenOnlyWhenThePairAsksAndTheRunConfirms) {
  write("kept.txt", "kept");
  emu.putObject("pub", "backup/kept.txt", "kept");
  emu.putObject("pub", "backup/extra1.txt", "x");
  emu.putObject("pub", "backup/extra2.txt", "x");

  const auto id = savePair("upload", true);
  auto shown = plan(id);
  ASSERT_EQ(shown["removals"], 2);
  auto unconfirmed = runToReport(id, shown, {}, false);
  EXPECT_EQ(unconfirmed["removed"], 0);
  EXPECT_TRUE(emu.getObject("pub", "backup/extra1.txt"));

  auto confirmed = runToReport(id, plan(id), {"extra2.txt"}, true);
  EXPECT_EQ(confirmed["removed"], 1);
  EXPECT_FALSE(emu.getObject("pub", "backup/extra1.txt"));
  EXPECT_TRUE(emu.getObject("pub", "backup/extra2.txt"));
  EXPECT_TRUE(emu.getObject("pub", "backup/kept.txt"));

  // a download pair's local removals go to the trash, never unlinked
  write("local-extra.txt", "x");
  const auto down = savePair("download", true);
  auto report = runToReport(down, plan(down), {}, true);
  EXPECT_EQ(report["removed"], 1) << report.dump();
  EXPECT_FALSE(fs::exists(local("local-extra.txt")));
  EXPECT_TRUE(fs::exists(dir_ / "data/Trash/files/local-extra.txt"));
}

// A download sync removes only the files its plan saw, into the trash from their folder: one
// edited since (even with its size and time put back, as `touch -d` does) stays and is named.
TEST_F(SyncRun, ADownloadSyncRemovesOnlyTheFilesItsPlanSawIntoTheTrash) {
  write("extra.txt", "extra");
  write("sub/edited.txt", "plain");
  write("replaced.txt", "plain");
  const auto id = savePair("download", true);
  auto shown = plan(id);
  ASSERT_EQ(shown["removals"], 3) << shown.dump();
  struct stat before{};
  ASSERT_EQ(::stat(local("sub/edited.txt").c_str(), &before), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // past the change time's coarse tick
  std::ofstream(local("sub/edited.txt"), std::ios::binary | std::ios::trunc) << "EDITS";
  timespec times[2] = {{0, UTIME_OMIT}, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, local("sub/edited.txt").c_str(), times, 0), 0);
  write("replaced.txt.new", "OTHER");
  fs::rename(local("replaced.txt.new"), local("replaced.txt"));

  auto report = runToReport(id, shown, {}, true);
  EXPECT_EQ(report["removed"], 1) << report.dump();
  EXPECT_EQ(fileBytes(dir_ / "data/Trash/files/extra.txt"), "extra");
  EXPECT_EQ(read("sub/edited.txt"), "EDITS");
  EXPECT_EQ(read("replaced.txt"), "OTHER");
  std::map<std::string, std::string> reasons;
  for (auto& s : report["skippedItems"]) reasons[s["path"]] = s["reason"];
  EXPECT_EQ(reasons["sub/edited.txt"], "计划后已改动，未删除");
  EXPECT_EQ(reasons["replaced.txt"], "计划后已改动，未删除");
  EXPECT_EQ(report["removedTo"], "已移入回收站");
  EXPECT_NE(report["text"].get<std::string>().find("已移入回收站"), std::string::npos) << report.dump();
}

// What a download sync writes stays beneath its folder: a link inside it is not followed (a key
// below it fails with its reason and nothing is made where it points), names are cleaned as a
// download cleans them, and a name the file system cannot hold fails before any byte is fetched.
TEST_F(SyncRun, ADownloadSyncWritesOnlyBeneathItsFolderWithCleanedNames) {
  fs::create_directories(dir_ / "outside");
  fs::create_directory_symlink(dir_ / "outside", local("home"));
  const std::string overlong(300, 'n');
  const std::map<std::string, std::string> keys = {
      {"home/.config/autostart/x.desktop", ""}, {"home/y.txt", ""}, {overlong, ""},
      {std::string("ctl\x01\x1f.txt"), "ctl__.txt"}, {std::string("nul\0.txt", 8), "nul_.txt"},
      {"del\x7f.txt", "del_.txt"}, {"sub/ok.txt", "sub/ok.txt"}};
  for (auto& [key, localName] : keys) emu.putObject("pub", "backup/" + key, "from " + localName);
  const auto id = savePair("download");
  auto shown = plan(id);
  emu.clearLog();
  auto report = runToReport(id, shown);

  for (auto& [key, localName] : keys)
    if (!localName.empty()) {
      EXPECT_EQ(read(localName), "from " + localName) << localName;
    }
  EXPECT_TRUE(fs::is_empty(dir_ / "outside"));
  std::map<std::string, std::string> failed;
  for (auto& f : report["failed"]) failed[f["path"]] = f["reason"];
  // a plan may leave what lies under a link out altogether; when it is run, it fails with its reason
  for (const char* below : {"home/y.txt", "home/.config/autostart/x.desktop"})
    if (failed.contains(below)) {
      EXPECT_NE(failed[below].find("符号链接"), std::string::npos) << report.dump();
    }
  EXPECT_NE(failed[overlong].find("超过 255 字节"), std::string::npos) << report.dump();
  int stats = 0;
  for (auto& request : emu.log()) stats += request.path.starts_with("/stat/");
  EXPECT_EQ(stats, 4) << "only the files that could be written were asked about";
  for (auto& e : fs::recursive_directory_iterator(dir_ / "folder"))
    EXPECT_EQ(e.path().filename().string().find("tarnwick-part"), std::string::npos) << e.path();
}

// The pair's folder is swapped for a link after the plan: the run neither writes nor removes
// anything where the link points, and says why.
TEST_F(SyncRun, ADownloadSyncWhoseFolderBecameALinkTouchesNothingOutside) {
  write("mine.txt", "mine");
  emu.putObject("pub", "backup/new.txt", "new");
  const auto id = savePair("download", true);
  auto shown = plan(id);
  ASSERT_EQ(shown["removals"], 1) << shown.dump();
  fs::create_directories(dir_ / "outside");
  std::ofstream(dir_ / "outside/mine.txt") << "someone else's";
  fs::rename(dir_ / "folder", dir_ / "folder.moved");
  fs::create_directory_symlink(dir_ / "outside", dir_ / "folder");

  auto report = runToReport(id, shown, {}, true);
  EXPECT_EQ(report["sent"], 0) << report.dump();
  EXPECT_EQ(report["removed"], 0) << report.dump();
  EXPECT_GE(report["failedCount"].get<int>(), 2) << report.dump();
  std::set<std::string> outside;
  for (auto& e : fs::directory_iterator(dir_ / "outside")) outside.insert(e.path().filename().string());
  EXPECT_EQ(outside, std::set<std::string>{"mine.txt"});
  EXPECT_EQ(fileBytes(dir_ / "outside/mine.txt"), "someone else's");
  EXPECT_FALSE(fs::exists(dir_ / "data/Trash/files/mine.txt"));
}

// Invariants of a run, whichever of its requests the service refuses: the run ends with a
// report; an object holds either what it held before or the local file whole; the report counts
// as sent or removed exactly what the bucket shows done, and accounts for every planned action.
TEST_F(SyncRun, ARefusalAtAnyRequestLeavesAnHonestReport) {
  const std::map<std::string, std::string> localFiles = {{"new.txt", "new file"}, {"changed.txt", "changed, local"}};
  int refusedRuns = 0;  // runs in which the refusal cost an action: the sweep reaches the run's own requests
  auto runAt = [&](int position) {
    // each run in a bucket folder of its own, as it was before any run
    const std::string prefix = "run" + std::to_string(position + 1) + "/";
    emu.putObject("pub", prefix + "changed.txt", "changed, remote");
    emu.putObject("pub", prefix + "extra.txt", "extra");
    for (const auto& [rel, bytes] : localFiles) write(rel, bytes);
    const auto id = savePair("upload", true, prefix);
    auto shown = plan(id);
    EXPECT_EQ(shown["transfers"], 2);
    EXPECT_EQ(shown["removals"], 1);
    emu.clearLog();
    if (position >= 0)
      emu.addFault({{"kind", "status"}, {"status", 403}, {"count", 1}, {"host", "*"}, {"path", "*"}, {"after", position}});
    auto report = runToReport(id, shown, {}, true);
    emu.clearFaults();
    const auto where = "refusal at request " + std::to_string(position) + ": " + report.dump();
    int sent = 0;
    for (const auto& [rel, bytes] : localFiles) {
      auto object = emu.getObject("pub", prefix + rel);
      const bool done = object && *object == bytes;
      const bool before = rel == "new.txt" ? !object : object && *object == "changed, remote";
      EXPECT_TRUE(done || before) << rel << " holds something else; " << where;
      sent += done;
    }
    const int removed = emu.getObject("pub", prefix + "extra.txt") ? 0 : 1;
    EXPECT_EQ(report["sent"], sent) << where;
    EXPECT_EQ(report["removed"], removed) << where;
    EXPECT_EQ(report["sent"].get<int>() + report["removed"].get<int>() + report["skipped"].get<int>() +
                  report["failedCount"].get<int>(),
              3)
        << where;
    refusedRuns += report["failedCount"].get<int>() > 0;
    return emu.log().size();
  };
  const auto requests = static_cast<int>(runAt(-1));
  ASSERT_GT(requests, 0);
  for (int position = 0; position < requests; ++position) runAt(position);
  EXPECT_GT(refusedRuns, 0) << requests << " positions";
  std::printf("sync run sweep: %d positions, %d runs with a refused action\n", requests, refusedRuns);
}

}  // namespace
}  // namespace tarnwick::test
