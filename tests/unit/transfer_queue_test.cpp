// Several transfers at once, and the queue and settings kept across a restart.
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "app/app.hpp"
#include "kodo/upload_target.hpp"
#include "transfer/queue_file.hpp"
#include "transfer/worker_runs.hpp"
#include "transfer/queue_store.hpp"
#include "transfer/transfer_manager.hpp"
#include "transfer/transfer_state.hpp"
#include "unit/transfer_test_support.hpp"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using testing::eventually;
using Status = TaskStatus;

// Drives TransferManager through runs the test controls, then through a state folder that a second
// manager reads back as a restart would. The fake runs, passed in through TransferSeams, each
// block until the test releases their remote path or their stop token fires, so the test decides
// the order in which tasks end. The work happens on background threads, so a status that is still
// to change is polled with eventually before it is asserted. What a run or a manager refers to,
// such as HeldRuns or the temporary folder, is declared before the manager and so outlives it. The
// preference checks and the queue encoding are also tested directly, without a manager.
fs::path freshFolder(const std::string& name) {
  // The counter separates folders made with the same name in one process, and the process id
  // separates test processes running side by side.
  static int made = 0;
  auto folder = fs::temp_directory_path() /
                ("tarnwick-queue-" + name + "-" + std::to_string(::getpid()) + "-" + std::to_string(++made));
  // Process ids are reused, so a folder left by an earlier process could otherwise bring its queue
  // into this test.
  fs::remove_all(folder);
  fs::create_directories(folder);
  // Set explicitly because the mode after create_directories depends on the umask, and a state
  // folder that group or others may write to is refused.
  fs::permissions(folder, fs::perms::owner_all);
  return folder;
}

std::string fileText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // Binary mode keeps every byte as it is. A file that cannot be opened reads as an empty string,
  // just like an empty file.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs that last until the test lets them go (or they are stopped), counting how many
// are under way at once.
struct HeldRuns {
  // Guards the three containers below. The counters are atomic instead, so a polling test can read
  // them without the lock.
  std::mutex mu;
  // Keys are never taken out again, so a key released before its run starts lets that run through
  // at its first check.
  std::set<std::string> released;
  std::set<std::string> conflicts;  // released runs that end as an upload meeting other content
  // One entry for each run, so a task that is run twice appears twice.
  std::vector<std::string> started;
  std::atomic<int> running{0}, mostAtOnce{0};

  // Blocks like a long transfer and ends in one of three ways: canceled when stopped, an upload
  // conflict when the key is in conflicts, otherwise success. The remote path is the key, so tasks
  // sharing one are released together.
  kodo::Result<void> run(Task& task, std::stop_token stop) {
    const std::string key = task.RemotePath.load();
    {
      std::lock_guard lock(mu);
      started.push_back(key);
    }
    int now = ++running;
    // Raises the maximum without a lock. A failed exchange reloads seen, and the loop ends once
    // the stored value is at least now. With now 3 and seen 1, if another thread stores 2 first,
    // the exchange fails, seen becomes 2 and the next try stores 3.
    for (int seen = mostAtOnce; seen < now && !mostAtOnce.compare_exchange_weak(seen, now);) {
    }
    while (!stop.stop_requested()) {
      {
        // Held only for the lookup, not during the sleep, so that release and the other runs can
        // get in.
        std::lock_guard lock(mu);
        if (released.contains(key)) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Counted down before the result is returned, so running can drop before the manager has
    // changed the task's status. Tests that need the outcome wait on the status.
    --running;
    // A stop wins over a release: a run that has been given both still reports canceled.
    if (stop.stop_requested()) return std::unexpected(kodo::Error::canceled());
    std::lock_guard lock(mu);
    if (conflicts.contains(key)) {
      kodo::Error refused = kodo::Error::local("file exists");
      // The status is kept inside the record, so the record has to be filled in first. After the
      // restart, a task that ended this way is expected to have Conflict set.
      refused.record = kodo::ErrorRecord{};
      refused.record->status = kodo::kFileExists;
      return std::unexpected(uploadConflict(refused));
    }
    return {};
  }
  void release(const std::string& key) {
    std::lock_guard lock(mu);
    released.insert(key);
  }
  // Returns a copy made under the lock, so the caller can compare it while runs go on starting.
  std::vector<std::string> startedKeys() {
    std::lock_guard lock(mu);
    return started;
  }
};

TransferSeams heldSeams(HeldRuns& runs) {
  // Captures runs by reference: the HeldRuns must live until the manager has finished with its
  // last run.
  return {.run = [&runs](Task& task, std::stop_token stop) { return runs.run(task, stop); },
          .openFolder = [](const std::string&) -> std::expected<void, std::string> { return {}; },
          .now = {}};
}

std::vector<Status> statuses(TransferManager& manager) {
  std::vector<Status> out;
  // In list order, with each status loaded on its own, so the result is meaningful only once the
  // queue has settled.
  for (auto& task : manager.snapshot()) out.push_back(task->Status);
  return out;
}

TEST(TransferConcurrency, RunsUpToTheChosenNumberAndAStoppedRunFreesItsPlace) {
  App app;
  testing::signInAs(app);
  HeldRuns runs;
  TransferManager manager(app, heldSeams(runs));
  EXPECT_EQ(manager.preferences().concurrency, 3) << "three at once unless the user chose otherwise";
  // Six tasks against a limit of three leave d, e and f waiting behind a, b and c.
  for (std::string key : {"a", "b", "c", "d", "e", "f"}) manager.AddTask("download", "b", "/tmp/" + key, key);
  auto list = manager.snapshot();
  ASSERT_TRUE(eventually([&] { return runs.running == 3; }));
  // the first three of the list, whichever thread gets going first
  EXPECT_EQ(statuses(manager), (std::vector<Status>{Status::running, Status::running, Status::running,
                                                    Status::waiting, Status::waiting, Status::waiting}));

  // Each stop frees one place for the next waiting task in the list: pausing b starts d, and
  // canceling a starts e. That leaves c, d and e running and f waiting.
  manager.PauseTask(list[1]->ID);
  ASSERT_TRUE(eventually([&] { return list[3]->Status == Status::running; }));
  manager.CancelTask(list[0]->ID);
  ASSERT_TRUE(eventually([&] { return list[4]->Status == Status::running; }));
  EXPECT_EQ(list[1]->Status.load(), Status::paused);
  EXPECT_EQ(list[0]->Status.load(), Status::canceled);

  // A paused task resumed goes before the later ones once a place is free.
  manager.ResumeTask(list[1]->ID);
  // Ending c frees a single place. Both b and f could take it, and b gets it because it stands
  // earlier in the list, although it was resumed after f had begun to wait.
  runs.release("c");
  ASSERT_TRUE(eventually([&] { return list[1]->Status == Status::running; }));
  EXPECT_EQ(list[5]->Status.load(), Status::waiting);
  for (std::string key : {"b", "d", "e", "f"}) runs.release(key);
  ASSERT_TRUE(eventually([&] { return list[5]->Status == Status::done; }));
  // Also shows that a stopped run had left before its replacement entered; an overlap would have
  // counted 4.
  EXPECT_EQ(runs.mostAtOnce.load(), 3);
}

TEST(TransferConcurrency, ChangingTheNumberAppliesToRunningQueues) {
  App app;
  testing::signInAs(app);
  HeldRuns runs;
  TransferManager manager(app, heldSeams(runs));
  // Set before any task is added, so only a starts and the later increase is what starts the
  // others.
  manager.setConcurrency(1);
  for (std::string key : {"a", "b", "c", "d", "e"}) manager.AddTask("upload", "b", "/tmp/" + key, key);
  auto list = manager.snapshot();
  ASSERT_TRUE(eventually([&] { return runs.running == 1; }));

  // Takes effect without any run having to end: b, c and d start beside a, and e is the one left
  // over.
  manager.setConcurrency(4);
  ASSERT_TRUE(eventually([&] { return runs.running == 4; }));
  EXPECT_EQ(list[4]->Status.load(), Status::waiting);

  // Lowered below the running count: the runs finish, no new one starts until below it.
  manager.setConcurrency(2);
  // Four are running under a limit of 2. Ending a and b brings the count down to 2, which equals
  // the limit, so e must go on waiting.
  runs.release("a");
  runs.release("b");
  ASSERT_TRUE(eventually([&] { return list[1]->Status == Status::done; }));
  // That nothing happens cannot be polled for, so a wrongly started e gets 100 ms to show itself.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(list[4]->Status.load(), Status::waiting);
  // Now only d is left, one below the limit, so e may start and the count is 2 again.
  runs.release("c");
  ASSERT_TRUE(eventually([&] { return list[4]->Status == Status::running; }));
  EXPECT_EQ(runs.running.load(), 2);

  // Here a number out of range is moved to the nearest bound, 0 to 1 and 99 to 10, whereas
  // checkedPrefs refuses such a number with an error.
  manager.setConcurrency(0);
  EXPECT_EQ(manager.preferences().concurrency, 1) << "kept within 1 to 10";
  manager.setConcurrency(99);
  EXPECT_EQ(manager.preferences().concurrency, 10);
  runs.release("d");
  runs.release("e");
  ASSERT_TRUE(eventually([&] { return list[4]->Status == Status::done; }));
}

// A task paused and resumed before its run has noticed the pause must not run twice at once:
// both runs would write the same file.
TEST(TransferConcurrency, AResumedTaskWaitsForItsOwnStoppedRun) {
  App app;
  testing::signInAs(app);
  std::atomic<int> running{0}, mostAtOnce{0};
  // Makes a stopped run linger long enough for the resume to fall inside its wind-down. It is
  // cleared before the final cancel so that the test does not wait again.
  std::atomic<bool> slowStop{true};
  TransferManager manager(app, {.run =
                                    [&](Task&, std::stop_token stop) -> kodo::Result<void> {
                                      int now = ++running;
                                      if (now > mostAtOnce) mostAtOnce = now;
                                      // There is no release here: only a stop request ends this
                                      // run.
                                      while (!stop.stop_requested())
                                        std::this_thread::sleep_for(std::chrono::milliseconds(2));
                                      // a run takes its time to wind down
                                      if (slowStop) std::this_thread::sleep_for(std::chrono::milliseconds(150));
                                      // Counted down after the delay, so a second run started
                                      // during the wind-down would push the count to 2.
                                      --running;
                                      return std::unexpected(kodo::Error::canceled());
                                    },
                                .openFolder = {},
                                .now = {}});
  manager.AddTask("download", "b", "/tmp/a", "a");
  auto task = manager.snapshot()[0];
  ASSERT_TRUE(eventually([&] { return task->Status == Status::running; }));
  // Pausing and resuming back to back leaves the first run no time to return: it still has its 150
  // ms to go when the task is resumed.
  manager.PauseTask(task->ID);
  manager.ResumeTask(task->ID);
  // A running status and a count of 1 could still describe the first run. A ctx with no stop
  // requested tells the new run from the one that was paused.
  ASSERT_TRUE(eventually([&] { return task->Status == Status::running && running == 1 && !task->ctx.stop_requested(); }));
  EXPECT_EQ(mostAtOnce.load(), 1);
  slowStop = false;
  manager.CancelTask(task->ID);
}

// Declared before the managers, so that it is removed after they have written their last.
struct TempFolder {
  explicit TempFolder(const std::string& name) : folder(freshFolder(name)) {}
  ~TempFolder() { fs::remove_all(folder); }
  fs::path folder;
};

struct KeptQueue : TempFolder {
  KeptQueue() : TempFolder("kept") {}
  // The JSON queue file, which the damaged-file test fills by hand. What a manager keeps as it
  // goes is read from the database through rows.
  fs::path file() const { return folder / std::string(kQueueFileName); }
  // The task rows as written so far (statuses as they were, not yet turned as at a start).
  std::vector<nlohmann::json> rows() const {
    // Opens the database afresh on each call, beside the manager that is writing to it. A failed
    // open or load gives an empty list, so a polling caller simply tries again.
    auto store = QueueStore::open(folder / std::string(kQueueDbName));
    if (!store) return {};
    auto rows = (*store)->loadTasks();
    return rows ? *rows : std::vector<nlohmann::json>{};
  }
};

// Every status as it was at the end of a run, and as it comes back at the next start.
TEST(TransferQueueKept, ComesBackAfterARestartWithUnfinishedTasksPausedOrWaiting) {
  for (bool continueAtStart : {false, true}) {
    SCOPED_TRACE(continueAtStart ? "continue at start" : "paused at start");
    KeptQueue kept;
    HeldRuns runs;
    std::vector<std::string> ids;
    {
      App app;
      testing::signInAs(app);
      TransferManager manager(app, heldSeams(runs));
      manager.attachStateFolder(kept.folder.string());
      // With one place, tasks start strictly in list order, so each can be brought to its status
      // before the next begins. The preferences are set after attaching so that they are kept too.
      ASSERT_TRUE(manager.setPreferences({1, "", continueAtStart}));
      // done, error (a conflict), paused, canceled, running, waiting
      for (std::string key : {"done", "error", "paused", "canceled", "running", "waiting"})
        manager.AddTask(key == "error" ? "upload" : "download", "bk", "/d/" + key, "k/" + key);
      auto list = manager.snapshot();
      // The IDs are copied out because the second manager's tasks are compared with them after
      // this one is gone.
      for (auto& t : list) ids.push_back(t->ID);
      ASSERT_TRUE(eventually([&] { return list[0]->Status == Status::running; }));
      // The fake run touches neither value. After the restart Progress is expected at 100, because
      // the task ended as done, and Size at the 1000 put here.
      list[0]->Progress = 55;
      list[0]->Size = 1000;
      runs.release("k/done");
      ASSERT_TRUE(eventually([&] { return list[1]->Status == Status::running; }));
      {
        // a finished conflict, as the worker records one
        list[1]->Overwrite = true;
        {
          std::lock_guard lock(runs.mu);
          // Must be in place before the release: a run that saw its key released first would find
          // no conflict and end as done.
          runs.conflicts.insert("k/error");
        }
        runs.release("k/error");
        ASSERT_TRUE(eventually([&] { return list[2]->Status == Status::running; }));
        ASSERT_EQ(list[1]->Status.load(), Status::error);
      }
      // Pausing this one frees the only place. Whether the next task has already started when it
      // is canceled makes no difference, as "running" gets the place either way.
      manager.PauseTask(list[2]->ID);
      manager.CancelTask(list[3]->ID);
      ASSERT_TRUE(eventually([&] { return list[4]->Status == Status::running; }));
      // Set before setLocalPath so that the write which that call brings about carries 4096 as
      // well.
      list[4]->Current = 4096;
      manager.setLocalPath(*list[4], "/d/running (1)");  // a change that is written out too
      // The database follows every change of status, with no quit needed (a kill keeps it).
      std::vector<nlohmann::json> onDisk;
      // Six rows alone could come from an earlier write, so the poll also waits for the renamed
      // path, the last change made.
      ASSERT_TRUE(eventually([&] {
        onDisk = kept.rows();
        return onDisk.size() == 6 && onDisk[4]["localPath"] == "/d/running (1)";
      }));
      EXPECT_EQ(onDisk[0]["status"], "done");
      // The row says running as it was. Turning it into paused or waiting is left to the next
      // start, which is what a killed process relies on.
      EXPECT_EQ(onDisk[4]["status"], "running");
      EXPECT_EQ(onDisk[4]["current"], 4096);
    }
    App app;
    testing::signInAs(app);
    // A fresh set with nothing released, so startedKeys lists only the runs of this second start.
    HeldRuns again;
    TransferManager manager(app, heldSeams(again));
    // Added before the folder is attached, to check the merge: the six kept tasks go in front and
    // this one becomes the seventh, at index 6.
    manager.AddTask("download", "bk", "/d/new", "k/new");
    manager.attachStateFolder(kept.folder.string());
    auto list = manager.snapshot();
    ASSERT_EQ(list.size(), 7u);
    for (size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(list[i]->ID, ids[i]) << "kept in order, ahead of new tasks";
    EXPECT_EQ(list[6]->RemotePath.load(), "k/new");
    // The default is 3, so a 1 can only have come from the kept preferences.
    EXPECT_EQ(manager.preferences().concurrency, 1);
    EXPECT_EQ(manager.preferences().continueAtStart, continueAtStart);

    EXPECT_EQ(list[0]->Status.load(), Status::done);
    EXPECT_EQ(list[0]->Progress.load(), 100);
    EXPECT_EQ(list[0]->Size.load(), 1000);
    EXPECT_EQ(list[1]->Status.load(), Status::error);
    EXPECT_EQ(list[1]->ErrMsg.load(), "目标已存在");
    EXPECT_TRUE(list[1]->Conflict.load());
    EXPECT_TRUE(list[1]->Overwrite.load());
    EXPECT_EQ(list[1]->Type, "upload");
    EXPECT_EQ(list[2]->Status.load(), Status::paused);
    EXPECT_EQ(list[3]->Status.load(), Status::canceled);
    EXPECT_EQ(list[4]->LocalPath.load(), "/d/running (1)");
    EXPECT_EQ(list[4]->Current.load(), 4096);
    EXPECT_EQ(list[4]->Bucket, "bk");
    // added before the kept list came back, it started at once
    ASSERT_TRUE(eventually([&] { return list[6]->Status == Status::running; }));
    // The new task holds the only place, so it has to end before a kept task could start.
    again.release("k/new");
    ASSERT_TRUE(eventually([&] { return list[6]->Status == Status::done; }));
    if (!continueAtStart) {
      EXPECT_EQ(list[4]->Status.load(), Status::paused);
      EXPECT_EQ(list[5]->Status.load(), Status::paused);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      // Statuses alone would miss a kept task that started briefly and stopped; the list of
      // started runs would not.
      EXPECT_EQ(again.startedKeys(), std::vector<std::string>{"k/new"}) << "the kept ones wait for the user";
    } else {
      // signed in with the key they were queued under, they go on one at a time as chosen
      ASSERT_TRUE(eventually([&] { return list[4]->Status == Status::running; }));
      // The limit of 1 came back with the queue, so the second unfinished task waits behind the
      // first.
      EXPECT_EQ(list[5]->Status.load(), Status::waiting);
    }
    for (std::string key : {"k/running", "k/waiting"}) again.release(key);
    // Needed only when they came back paused. When they continued by themselves, the resume must
    // not disturb them, and both still end as done.
    manager.ResumeTask(list[4]->ID);
    manager.ResumeTask(list[5]->ID);
    ASSERT_TRUE(eventually([&] { return list[4]->Status == Status::done && list[5]->Status == Status::done; }));
  }
}

TEST(TransferQueueKept, ADamagedFileIsSetAsideWithANoticeAndTheQueueStartsEmpty) {
  // One bad member or status is enough to set the whole file aside; the queue does not take in the
  // tasks that would have been readable.
  const std::vector<std::pair<std::string, std::string>> damaged = {
      {"not json", "{\"version\":1,\"tasks\":[{\"id\""},
      {"empty file", ""},
      {"unknown version", R"({"version":7,"tasks":[]})"},
      {"a task without members", R"({"version":1,"tasks":[{"id":"1","type":"download"}]})"},
      {"unknown status",
       R"({"version":1,"tasks":[{"id":"1","type":"download","status":"flying","progress":0,"localPath":"/a","remotePath":"a","bucket":"b","size":0,"current":0,"errMsg":"","conflict":false,"overwrite":false}]})"},
      {"tasks not a list", R"({"version":1,"tasks":7})"},
  };
  for (auto& [what, bytes] : damaged) {
    SCOPED_TRACE(what);
    KeptQueue kept;
    // The temporary stream is closed at the end of this statement, so the bytes are on disk before
    // the manager looks for them.
    std::ofstream(kept.file(), std::ios::binary) << bytes;
    App app;
    testing::signInAs(app);
    HeldRuns runs;
    TransferManager manager(app, heldSeams(runs));
    manager.attachStateFolder(kept.folder.string());
    EXPECT_TRUE(manager.snapshot().empty());
    // Taking the notice also clears it, which is why the second call gives an empty string.
    std::string notice = manager.takeNotice();
    EXPECT_TRUE(notice.starts_with("传输队列文件已损坏，已另存为 ")) << notice;
    EXPECT_EQ(manager.takeNotice(), "") << "said once";
    std::vector<fs::path> aside;
    for (auto& entry : fs::directory_iterator(kept.folder))
      if (entry.path().filename().string().starts_with("transfer_queue.damaged-")) aside.push_back(entry.path());
    // The rest of the name varies, so the file is found by its prefix. Exactly one match means it
    // was set aside once.
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(fileText(aside[0]), bytes) << "kept as it was for the user to look at";
    EXPECT_NE(notice.find(aside[0].string()), std::string::npos);

    // The queue goes on being kept.
    manager.AddTask("download", "b", "/d/a", "a");
    EXPECT_TRUE(eventually([&] { return kept.rows().size() == 1; }));
    runs.release("a");
  }
}

TEST(TransferQueueKept, AFolderOthersMayWriteToKeepsNothing) {
  TempFolder parent("unsafe");
  auto folder = parent.folder / "tarnwick";
  fs::create_directories(folder);
  // Set after creation because the umask would normally take the write bits away.
  fs::permissions(folder, fs::perms::all);  // group and others may write
  // The file itself is well formed and holds a paused task, so an empty queue can only come from
  // refusing the folder.
  std::ofstream(folder / std::string(kQueueFileName))
      << R"({"version":1,"tasks":[{"id":"1","type":"download","status":"paused","progress":0,"localPath":"/a","remotePath":"a","bucket":"b","size":0,"current":0,"errMsg":"","conflict":false,"overwrite":false}]})";
  App app;
  testing::signInAs(app);
  HeldRuns runs;
  TransferManager manager(app, heldSeams(runs));
  manager.attachStateFolder(folder.string());
  EXPECT_TRUE(manager.snapshot().empty()) << "a list planted there is not taken";
  // The same reason has to appear in the notice, in the error of setPreferences and in the answer
  // to the page.
  const std::string why = "状态目录不可用: record folder " + folder.string() + " is writable by other users";
  EXPECT_EQ(manager.takeNotice(), "传输队列和设置不会保存到下次启动，" + why);
  // The call does two separate things here: it applies the 5 to this run and reports that it could
  // not be kept.
  auto kept = manager.setPreferences({5, "", false});
  ASSERT_FALSE(kept) << "a choice that is lost at the next start is not reported as kept";
  EXPECT_EQ(kept.error().text, why);
  EXPECT_EQ(manager.preferences().concurrency, 5) << "the choice still applies to this run";
  EXPECT_FALSE(fs::exists(folder / std::string(kPrefsFileName)));
  EXPECT_FALSE(fs::exists(folder / std::string(kQueueDbName)));
  EXPECT_TRUE(fs::exists(folder / std::string(kQueueFileName))) << "nor is it taken in";

  // What the page is answered.
  App withState;
  // SetTransferSettings works on the App's own manager, not on the separate one above, so that one
  // needs the folder attached too.
  withState.transfers().attachStateFolder(folder.string());
  auto answer = withState.SetTransferSettings(4, "", true);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "设置未能保存: " + why + "；本次运行仍按新设置");
  EXPECT_EQ(withState.GetTransferSettings()["concurrency"], 4);
}

TEST(TransferQueueKept, LocalPathsComeBackByteExactAfterARestart) {
  const std::vector<std::string> paths = {
      "/d/café.txt",          // UTF-8: kept as it reads
      "/d/caf\xe9.txt",       // Latin-1
      "/d/\xff\xfe/x",         // bytes that never start a character
      "/d/\xed\xa0\x80.bin",   // a surrogate
      "/d/\xc0\xaf",           // an overlong '/'
      "/d/trail\xe4\xb8",      // a character cut short
  };
  KeptQueue kept;
  {
    App app;
    testing::signInAs(app);
    HeldRuns runs;
    TransferManager manager(app, heldSeams(runs));
    manager.attachStateFolder(kept.folder.string());
    // The remote path is the same for all, so only the local paths can tell the tasks apart after
    // the restart.
    for (auto& path : paths) manager.AddTask("upload", "bk", path, "k");
    // A true result means the writes are done, so the rows can be read at once without polling.
    ASSERT_TRUE(manager.flushQueue(std::chrono::seconds(5)));
    auto onDisk = kept.rows();
    ASSERT_EQ(onDisk.size(), paths.size());
    EXPECT_EQ(onDisk[0]["localPath"], "/d/café.txt");
    EXPECT_FALSE(onDisk[0].contains("localPathBytes")) << "a UTF-8 path has one spelling";
    // JSON text has to be valid UTF-8, so the stray byte shows as U+FFFD in this member. The
    // comparison at the end checks that the real byte still comes back.
    EXPECT_EQ(onDisk[1]["localPath"], "/d/caf\uFFFD.txt") << "still readable";
  }
  App app;
  testing::signInAs(app);
  HeldRuns runs;
  TransferManager manager(app, heldSeams(runs));
  manager.attachStateFolder(kept.folder.string());
  // Odd bytes in a path must not make the kept queue count as damaged.
  EXPECT_EQ(manager.takeNotice(), "");
  std::vector<std::string> back;
  for (auto& task : manager.snapshot()) back.push_back(task->LocalPath.load());
  EXPECT_EQ(back, paths);
}

// The program ends with _Exit right after the flush: whatever was changed last must be
// on disk by then, at every point of a run of changes.
TEST(TransferQueueKept, TheLastChangeIsOnDiskOnceFlushed) {
  KeptQueue kept;
  App app;
  testing::signInAs(app);
  HeldRuns runs;
  TransferManager manager(app, heldSeams(runs));
  // With no folder attached yet there is nothing to wait for, so even a limit of 1 ms is enough.
  EXPECT_TRUE(manager.flushQueue(std::chrono::milliseconds(1))) << "nothing to write";
  manager.attachStateFolder(kept.folder.string());
  for (int i = 0; i < 12; ++i) manager.AddTask("download", "bk", "/d/" + std::to_string(i), "k" + std::to_string(i));
  auto list = manager.snapshot();
  for (size_t i = 0; i < list.size(); ++i) {
    SCOPED_TRACE(i);
    // Tasks 1, 4, 7 and 10 are paused just before being deleted. Two changes then follow closely,
    // and the row written for the pause must not outlive the deletion.
    if (i % 3 == 1) manager.PauseTask(list[i]->ID);
    manager.DeleteRecord(list[i]->ID);
    ASSERT_TRUE(manager.flushQueue(std::chrono::seconds(5)));
    auto onDisk = kept.rows();
    // After deleting index i, 12 - i - 1 rows remain: 11 after the first round and none after the
    // last.
    ASSERT_EQ(onDisk.size(), list.size() - i - 1);
    for (auto& row : onDisk) EXPECT_NE(row["id"], list[i]->ID) << "a deleted task stays deleted";
  }
}

TEST(TransferPrefs, AFolderTheUserCannotWriteInIsRefused) {
  TempFolder temp("unwritable");
  // A fresh folder is open to its owner only. Others must be able to pass through it, or the child
  // below would be stopped here instead of at the locked folder.
  fs::permissions(temp.folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
  const fs::path locked = temp.folder / "locked";
  fs::create_directory(locked);
  fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                              fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  auto check = [&] {
    // The added "/." must be gone from the message, which names the plain folder. The result is
    // turned into text so that it can travel through a pipe.
    auto prefs = checkedPrefs(3, locked.string() + "/.", false);
    return prefs ? std::string("accepted") : prefs.error();
  };
  const std::string want = "下载目录不可写: " + locked.string();
  // Permission bits stop an ordinary user but not root, so the check can run in this process only
  // when it is not root.
  if (::geteuid() != 0) {
    EXPECT_EQ(check(), want);
    return;
  }
  // Root may write anywhere: the choice is made by a user who may not.
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child leaves through _exit on every path, so it never runs the rest of the tests or the
  // parent's cleanup of the folder.
  if (child == 0) {
    ::close(out[0]);
    // The group goes first: once the user id is given up, the process may no longer change its
    // group.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(1);
    std::string answer = check();
    [[maybe_unused]] auto written = ::write(out[1], answer.data(), answer.size());
    ::_exit(0);
  }
  ::close(out[1]);
  std::string answer;
  char buffer[256];
  // Reading ends when no write end is open any more, which is why the parent has closed its own
  // copy first.
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) answer.append(buffer, static_cast<size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  // Exit code 1 means the child could not change user, which keeps that apart from a wrong answer.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(answer, want);
}

TEST(TransferPrefs, TheUsersChoiceIsCheckedAndKeptAsGiven) {
  TempFolder temp("prefs");
  const fs::path root = temp.folder;
  std::ofstream(root / "plain-file") << "x";
  fs::create_directories(root / "a" / "b");
  struct Case {
    int64_t concurrency;
    std::string folder;
    std::string error;  // empty: accepted
    std::string keptFolder;
  };
  // Accepted folders come back normalized: "dl/" loses its slash, "a/./b/../b//" becomes "a/b" and
  // "a/../new/./made" becomes "new/made". An empty folder means that none was chosen.
  const std::vector<Case> cases = {
      {1, "", "", ""},
      {10, (root / "dl/").string(), "", (root / "dl").string()},
      {0, "", "同时传输数应在 1 到 10 之间", ""},
      {11, "", "同时传输数应在 1 到 10 之间", ""},
      {3, "relative/dl", "下载目录须为绝对路径: relative/dl", ""},
      {3, (root / "plain-file").string(), "下载目录不可用: " + (root / "plain-file").string(), ""},
      {3, (root / "a/./b/../b//").string(), "", (root / "a/b").string()},
      {3, (root / "a/../new/./made").string(), "", (root / "new/made").string()},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.folder + " " + std::to_string(c.concurrency));
    auto prefs = checkedPrefs(c.concurrency, c.folder, true);
    if (!c.error.empty()) {
      ASSERT_FALSE(prefs);
      EXPECT_EQ(prefs.error(), c.error);
      continue;
    }
    ASSERT_TRUE(prefs) << prefs.error();
    EXPECT_EQ(prefs->concurrency, c.concurrency);
    EXPECT_EQ(prefs->downloadFolder, c.keptFolder);
    if (!c.keptFolder.empty()) {
      // Neither "dl" nor "new/made" exists beforehand, so the check itself has to create them,
      // parents included.
      EXPECT_TRUE(fs::is_directory(c.keptFolder)) << "made when missing";
    }
  }

  // Read back leniently: a member out of range or of another type keeps its default.
  auto read = prefsFromJson(nlohmann::json::parse(R"({"concurrency":40,"downloadFolder":"rel","continueAtStart":1})"));
  // 40 falls back to the default instead of being moved to 10. Likewise "rel" is dropped because
  // it is not absolute, and the number 1 is not taken for a boolean.
  EXPECT_EQ(read.concurrency, kDefaultConcurrency);
  EXPECT_EQ(read.downloadFolder, "");
  EXPECT_FALSE(read.continueAtStart);

  // Kept for the next start, and the download folder follows the choice.
  {
    App app;
    testing::signInAs(app);
    HeldRuns runs;
    TransferManager manager(app, heldSeams(runs));
    manager.attachStateFolder(root.string());
    ASSERT_TRUE(manager.setPreferences({7, (root / "dl").string(), true}));
  }
  App app;
  testing::signInAs(app);
  HeldRuns runs;
  TransferManager manager(app, heldSeams(runs));
  EXPECT_NE(manager.downloadFolder(), (root / "dl").string()) << "the desktop's before the choice is read";
  manager.attachStateFolder(root.string());
  EXPECT_EQ(manager.preferences().concurrency, 7);
  EXPECT_TRUE(manager.preferences().continueAtStart);
  EXPECT_EQ(manager.downloadFolder(), (root / "dl").string());
}

// Everything a queued upload from a chosen folder needs to run again, and a finished
// download's note, come back from the queue file as they were.
TEST(TransferQueueKept, FolderRootAndVerificationNoteSurviveTheFile) {
  auto task = std::make_shared<Task>("t1", "upload", "bk", "/d/caf\xe9/a.txt", "caf/a.txt");
  // Holds the same byte outside UTF-8 as the local path, so the folder root needs byte-exact
  // keeping as well.
  task->FolderRoot = "/d/caf\xe9";
  task->DropName = "dropped name.txt";
  task->AccessKey.store("ak-of-the-queue");
  auto done = std::make_shared<Task>("t2", "download", "bk", "/dl/a.txt", "a.txt");
  done->Status = TaskStatus::done;
  done->Unverified = true;
  // Encodes and decodes directly, with no manager or disk between, so a difference can only come
  // from the format.
  auto back = decodeQueue(encodeQueue({task, done}), false);
  ASSERT_TRUE(back) << back.error().text;
  ASSERT_EQ(back->size(), 2u);
  EXPECT_EQ((*back)[0]->LocalPath.load(), "/d/caf\xe9/a.txt");
  EXPECT_EQ((*back)[0]->FolderRoot, "/d/caf\xe9");
  EXPECT_EQ((*back)[0]->DropName, "dropped name.txt");
  EXPECT_EQ((*back)[0]->AccessKey.load(), "ak-of-the-queue") << "a task runs again only under its own account";
  // Checked in both directions: a decoder that gave every task the same flag would fail one of the
  // two.
  EXPECT_FALSE((*back)[0]->Unverified.load());
  EXPECT_TRUE((*back)[1]->Unverified.load());
}

}  // namespace
}  // namespace tarnwick
