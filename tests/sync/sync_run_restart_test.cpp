// A sync run cut short by the end of the program: its job comes back from the kept queue, and
// the run ends as if it had not been cut. The program's end is modelled as a crash test does:
// the App and its manager are dropped with the run under way, and a new App starts on the same
// state folder. Invariants, for every position the end can fall at:
// - every planned file is sent exactly once: one task of the job for each, done, and the local
//   file holds the object's bytes; no copy beside it, no partial left;
// - nothing outside the plan is written or removed (an unticked file, a filtered one, a file only
//   on the local side, the bucket);
// - the pair's report counts equal that effect, the page is told once ("SyncEnded"), and the pair
//   is not left running;
// - a next plan of the pair finds only the unticked file still to send.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "integration/account_fixture.hpp"
#include "platform/paths.hpp"
#include "sync/sync_pairs.hpp"
#include "transfer/transfer_manager.hpp"
#include "unit/transfer_test_support.hpp"

namespace tarnwick::test {
namespace {

namespace fs = std::filesystem;
using tarnwick::testing::eventually;

// The files a download run is planned to send, in path order: two new here, two changed.
const std::map<std::string, std::string> kPlanned = {
    {"a.txt", "object a"}, {"b.txt", "object b, longer than the local one"}, {"c/d.txt", "object d"},
    {"e.txt", "object e, also longer"}};
// What the local folder holds before the run; the last three are outside the plan.
const std::map<std::string, std::string> kLocalBefore = {
    {"b.txt", "local b"}, {"e.txt", "local e"}, {"unticked.txt", "local, unticked"},
    {"skip.tmp", "local, filtered out"}, {"mine.txt", "only here"}};

// Where the end falls: after `done` of the planned files were sent (the others under way or
// waiting); with all sent, also after the job ended but before its report was kept.
struct Position {
  size_t done;
  bool reportLost = false;
};

class SyncRunRestart : public SignedInTest {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("sync-restart-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    // each position sets its own; none is ever the user's
    setenv("XDG_STATE_HOME", (dir_ / "state").c_str(), 1);
    setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
    SignedInTest::SetUp();
    for (auto& [path, bytes] : kPlanned) emu.putObject("pub", "backup/" + path, bytes);
    emu.putObject("pub", "backup/unticked.txt", "object, unticked");
    emu.putObject("pub", "backup/skip.tmp", "object, filtered out");
  }
  void TearDown() override {
    unsetenv("XDG_STATE_HOME");
    unsetenv("XDG_DATA_HOME");
    fs::remove_all(dir_);
  }

  // A program start on the position's state folder: its queue kept there, its page attached.
  std::unique_ptr<App> start(RecordingHost& page) {
    auto app = std::make_unique<App>();
    app->transfers().attachStateFolder(platform::stateFolder());
    app->startup(&page);
    EXPECT_TRUE(app->AKSK(ak, sk));
    return app;
  }

  // The local folder as it is: relative path -> bytes.
  std::map<std::string, std::string> localFiles(const fs::path& folder) {
    std::map<std::string, std::string> out;
    for (auto& e : fs::recursive_directory_iterator(folder)) {
      if (!e.is_regular_file()) continue;
      std::ifstream in(e.path(), std::ios::binary);
      out[fs::relative(e.path(), folder).string()] = {std::istreambuf_iterator<char>(in), {}};
    }
    return out;
  }

  void runAndCut(const Position& at);
  fs::path dir_;
};

void SyncRunRestart::runAndCut(const Position& at) {
  const fs::path root = dir_ / ("at-" + std::to_string(at.done) + (at.reportLost ? "-unreported" : ""));
  const fs::path folder = root / "folder";
  setenv("XDG_STATE_HOME", (root / "state").c_str(), 1);
  setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  for (auto& [path, bytes] : kLocalBefore) {
    fs::create_directories((folder / path).parent_path());
    std::ofstream(folder / path, std::ios::binary) << bytes;
    // older than every object, so that times never make a file look changed
    timespec past[2] = {{time(nullptr) - 600, 0}, {time(nullptr) - 600, 0}};
    utimensat(AT_FDCWD, (folder / path).c_str(), past, 0);
  }
  const auto bucketBefore = emu.listObjects("pub");

  RecordingHost firstPage, secondPage;
  auto app = start(firstPage);
  auto saved = app->SaveSyncPair({{"localFolder", folder.string()}, {"bucket", "pub"}, {"prefix", "backup"},
                                  {"direction", "download"}, {"exclude", nlohmann::json::array({"*.tmp"})}});
  ASSERT_TRUE(saved) << saved.error();
  const std::string pairId = saved->at("id").get<std::string>();
  auto plan = app->SyncPairPlan(pairId);
  ASSERT_TRUE(plan) << plan.error();
  ASSERT_EQ((*plan)["counts"]["new"], 2) << plan->dump();
  ASSERT_EQ((*plan)["counts"]["changed"], 3) << plan->dump();
  // the files after the first `done` are held on their way until the end falls
  size_t index = 0;
  for (auto& [path, bytes] : kPlanned)
    if (index++ >= at.done)
      emu.addFault({{"kind", "delay"}, {"delayMs", 30000}, {"count", 5}, {"host", "*"}, {"method", "GET"},
                    {"path", "/backup/" + path}});
  auto run = app->RunSync(pairId, (*plan)["planId"].get<std::string>(), {"unticked.txt"}, false);
  ASSERT_TRUE(run) << run.error();
  const std::string jobId = (*run)["jobId"].get<std::string>();
  auto doneFiles = [&](TransferManager& manager) {
    auto job = manager.jobOf(jobId);
    return job ? static_cast<size_t>(job->Done) : 0;
  };
  ASSERT_TRUE(eventually([&] { return doneFiles(app->transfers()) == at.done; }, std::chrono::seconds(30)));
  if (at.done == kPlanned.size()) {
    // the report is kept first, then the page told
    ASSERT_TRUE(eventually([&] { return !firstPage.pushed("SyncEnded").empty(); }));
  }
  const auto toldBefore = firstPage.pushed("SyncEnded");
  app.reset();  // the end of the program, with the run under way
  emu.clearFaults();
  if (at.reportLost) {
    // as on disk when the end fell after the job's end was kept and before its report was
    ASSERT_EQ(toldBefore.size(), 1u);
    auto reverted = sync::SyncPairStore(platform::stateFolder()).update(pairId, [](sync::SyncPair& pair) {
      pair.lastReport = nullptr;
      pair.run["reported"] = false;
    });
    ASSERT_TRUE(reverted && *reverted);
  }
  const bool toldAlready = at.done == kPlanned.size() && !at.reportLost;

  app = start(secondPage);
  EXPECT_EQ(app->transfers().ResumeJob(jobId), "") << "the job came back from the queue";
  nlohmann::json report;
  ASSERT_TRUE(eventually([&] {
    auto kept = app->SyncReport(pairId);
    if (!kept || kept->is_null()) return false;
    report = *kept;
    return toldAlready || !secondPage.pushed("SyncEnded").empty();
  }, std::chrono::seconds(60))) << app->TransferRows().dump();

  // every planned file sent exactly once
  auto tasks = app->transfers().JobTasks(jobId, 0, 100, "");
  ASSERT_TRUE(tasks);
  std::multiset<std::string> sent;
  for (auto& task : (*tasks)["tasks"]) {
    EXPECT_EQ(task["status"], "done") << task.dump();
    sent.insert(fs::relative(task["localPath"].get<std::string>(), folder).string());
  }
  std::multiset<std::string> planned;
  for (auto& [path, bytes] : kPlanned) planned.insert(path);
  EXPECT_EQ(sent, planned);
  // the planned files hold the objects' bytes; the rest is as it was, and nothing is beside them
  auto want = kLocalBefore;
  for (auto& [path, bytes] : kPlanned) want[path] = bytes;
  EXPECT_EQ(localFiles(folder), want);
  EXPECT_EQ(emu.listObjects("pub"), bucketBefore);

  // the report tells that effect, once
  EXPECT_EQ(report["sent"], kPlanned.size()) << report.dump();
  EXPECT_EQ(report["skipped"], 0) << report.dump();
  EXPECT_EQ(report["removed"], 0) << report.dump();
  EXPECT_EQ(report["failedCount"], 0) << report.dump();
  EXPECT_EQ(report["unticked"], 1) << report.dump();
  auto told = secondPage.pushed("SyncEnded");
  ASSERT_EQ(told.size(), toldAlready ? 0u : 1u);
  if (!told.empty()) {
    EXPECT_EQ(told[0]["pairId"], pairId);
    EXPECT_EQ(told[0]["report"], report);
  }
  auto pairs = app->SyncPairs();
  ASSERT_TRUE(pairs);
  ASSERT_EQ(pairs->size(), 1u);
  EXPECT_FALSE((*pairs)[0]["running"].get<bool>());
  EXPECT_EQ((*pairs)[0]["lastReport"], report);

  // a next plan finds only what this run left out on purpose
  auto next = app->SyncPairPlan(pairId);
  ASSERT_TRUE(next) << next.error();
  std::vector<std::string> toSend;
  for (auto& entry : (*next)["entries"])
    if (entry.value("transfer", false)) toSend.push_back(entry["path"].get<std::string>());
  EXPECT_EQ(toSend, std::vector<std::string>{"unticked.txt"}) << next->dump();
  app->transfers().waitForWalks();
}

TEST_F(SyncRunRestart, ARunCutAtAnyPointSendsEachPlannedFileOnceAndReportsItOnce) {
  std::vector<Position> positions;
  for (size_t done = 0; done <= kPlanned.size(); ++done) positions.push_back({done});
  positions.push_back({kPlanned.size(), true});
  for (const auto& at : positions) {
    SCOPED_TRACE("cut after " + std::to_string(at.done) + " sent" + (at.reportLost ? ", report not kept" : ""));
    runAndCut(at);
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace tarnwick::test
