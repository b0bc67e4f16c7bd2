/*
 * Drives TransferManager through its public operations with the run, folder-opening and clock
 * functions replaced, so outcomes do not depend on a network or a desktop. Tasks are added, picked
 * up by the worker, and observed through shared pointers taken from snapshot, which stay usable
 * after a task leaves the list. The tests cover status changes, unique ids, run order and what a
 * finished or stopped run writes back. The last tests use the App's own manager and check the JSON
 * arrays its reporter pushes to a host. Since runs happen on other threads, most tests wait with
 * eventually before they assert.
 */
#include <atomic>
#include <optional>
#include <set>

#include <gtest/gtest.h>

#include "app/app.hpp"
#include "transfer/transfer_manager.hpp"
#include "unit/transfer_test_support.hpp"

namespace tarnwick {
namespace {

using testing::eventually;
using Status = TaskStatus;

// A run that lasts until somebody asks it to stop, then reports the canceled error as a real
// transfer would. It polls every 2 ms, so a stop takes effect quickly.
kodo::Result<void> waitForStop(std::stop_token stop) {
  while (!stop.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  return std::unexpected(kodo::Error::canceled());
}

// Returns null when the index is past the end. The shared pointer keeps the task alive after it is
// deleted from the manager's list, which the deletion tests depend on.
std::shared_ptr<Task> taskAt(TransferManager& manager, size_t index) {
  auto list = manager.snapshot();
  return index < list.size() ? list[index] : nullptr;
}

enum class Op { Pause, Resume, Cancel, Delete, ClearFinished };

// Every operation from every status. The worker is kept busy with a first
// task whose run never ends, so the task under test is moved only by the
// operation.
TEST(TransferManagerStatusTable, EachOperationFromEachStatus) {
  struct Case {
    Op op;
    Status from;
    std::optional<Status> to;  // nullopt: removed from the list
    // Whether the operation must request a stop through the task's cancel handle.
    bool handleCalled;
    bool errMsgCleared;
  };
  // Pause acts only on waiting and running tasks, and resume only on paused and failed ones, where
  // it also clears the old error. Cancel applies from each status, even done. Delete drops the
  // entry without requesting a stop, and ClearFinished removes done and canceled tasks but keeps
  // failed ones, which can still be resumed.
  const std::vector<Case> cases = {
      {Op::Pause, Status::waiting, Status::paused, true, false},
      {Op::Pause, Status::running, Status::paused, true, false},
      {Op::Pause, Status::paused, Status::paused, false, false},
      {Op::Pause, Status::error, Status::error, false, false},
      {Op::Pause, Status::done, Status::done, false, false},
      {Op::Pause, Status::canceled, Status::canceled, false, false},
      {Op::Resume, Status::waiting, Status::waiting, false, false},
      {Op::Resume, Status::running, Status::running, false, false},
      {Op::Resume, Status::paused, Status::waiting, false, true},
      {Op::Resume, Status::error, Status::waiting, false, true},
      {Op::Resume, Status::done, Status::done, false, false},
      {Op::Resume, Status::canceled, Status::canceled, false, false},
      {Op::Cancel, Status::waiting, Status::canceled, true, false},
      {Op::Cancel, Status::running, Status::canceled, true, false},
      {Op::Cancel, Status::paused, Status::canceled, true, false},
      {Op::Cancel, Status::error, Status::canceled, true, false},
      {Op::Cancel, Status::done, Status::canceled, true, false},
      {Op::Cancel, Status::canceled, Status::canceled, true, false},
      {Op::Delete, Status::waiting, std::nullopt, false, false},
      {Op::Delete, Status::running, std::nullopt, false, false},
      {Op::Delete, Status::done, std::nullopt, false, false},
      {Op::ClearFinished, Status::waiting, Status::waiting, false, false},
      {Op::ClearFinished, Status::running, Status::running, false, false},
      {Op::ClearFinished, Status::paused, Status::paused, false, false},
      {Op::ClearFinished, Status::error, Status::error, false, false},
      {Op::ClearFinished, Status::done, std::nullopt, false, false},
      {Op::ClearFinished, Status::canceled, std::nullopt, false, false},
  };
  App app;
  testing::signInAs(app);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(statusName(c.from)) + " op " + std::to_string(int(c.op)));
    // Each call advances the clock by one, so the three tasks get different times. It is declared
    // before the manager that reads it and therefore outlives it.
    int64_t clock = 1000;
    TransferManager manager(app, {.run = [](Task&, std::stop_token stop) { return waitForStop(stop); },
                                  .openFolder = [](const std::string&) -> std::expected<void, std::string> { return {}; },
                                  .now = [&] { return clock++; }});
    manager.setConcurrency(1);
    manager.AddTask("download", "b", "/tmp/busy", "busy");
    // The busy task must hold the single slot before the others are added and altered. Otherwise
    // the worker could start the subject and change the status that the case sets.
    ASSERT_TRUE(eventually([&] { return taskAt(manager, 0)->Status == Status::running; }));
    manager.AddTask("upload", "b", "/tmp/x", "x");
    manager.AddTask("upload", "b", "/tmp/y", "y");
    auto subject = taskAt(manager, 1);
    auto other = taskAt(manager, 2);
    // The status is set directly, so even "running" has no run behind it. What is seen afterwards
    // is the operation's own effect.
    subject->Status = c.from;
    subject->ErrMsg.store("boom");
    subject->Progress = 42;
    // A fresh handle that nobody has asked to stop, so a request seen later comes from the
    // operation under test.
    subject->cancel.emplace();

    const std::string id = subject->ID;
    switch (c.op) {
      case Op::Pause: manager.PauseTask(id); break;
      case Op::Resume: manager.ResumeTask(id); break;
      case Op::Cancel: manager.CancelTask(id); break;
      case Op::Delete: manager.DeleteRecord(id); break;
      case Op::ClearFinished: manager.ClearFinished(); break;
    }

    // A removed subject must leave the busy task and the other one behind, with the other moved up
    // to index 1.
    auto list = manager.snapshot();
    if (c.to) {
      ASSERT_EQ(list.size(), 3u);
      EXPECT_EQ(list[1], subject) << "the task keeps its place";
      EXPECT_EQ(subject->Status.load(), *c.to);
    } else {
      ASSERT_EQ(list.size(), 2u);
      EXPECT_EQ(list[1], other);
    }
    EXPECT_EQ(subject->cancel->stop_requested(), c.handleCalled);
    EXPECT_EQ(subject->ErrMsg.load(), c.errMsgCleared ? "" : "boom");
    EXPECT_EQ(subject->Progress.load(), 42) << "counters stay until the next run";
    EXPECT_EQ(other->Status.load(), Status::waiting) << "another id is never touched";
    EXPECT_FALSE(taskAt(manager, 0)->ctx.stop_requested()) << "the running task is left alone";
  }
}

// The queue keeps each task by its id: two tasks (or a task and a job) made within one tick of
// the clock, or beside a kept one of the same id, must not share it, or one would be lost.
TEST(TransferManagerIds, TasksMadeWithinOneTickGetTheirOwnIds) {
  App app;
  testing::signInAs(app);
  std::vector<std::string> opened;
  // The clock is frozen, so all ids would be equal if they were the bare time.
  TransferManager manager(app, {.run = [](Task&, std::stop_token stop) { return waitForStop(stop); },
                                .openFolder = [&](const std::string& f) -> std::expected<void, std::string> {
                                  opened.push_back(f);
                                  return {};
                                },
                                .now = [] { return int64_t{1700000000123456789}; }});
  manager.AddTask("download", "b", "/home/u/Downloads/a.jpg", "p/a.jpg");
  manager.AddTask("download", "b", "/elsewhere/b.jpg", "p/b.jpg");
  auto job = manager.NewJob("upload", "b", "/src", "up/");
  manager.AddUpload("b", "/src/c.txt", "c.txt", TransferManager::UploadOrigin{});
  auto first = taskAt(manager, 0);
  auto second = taskAt(manager, 1);
  auto third = taskAt(manager, 2);
  EXPECT_EQ(first->ID, "1700000000123456789");
  // The first task gets the clock value itself and the later ones must differ from it. Tasks and
  // jobs draw from one id space, so the job's id is in the set as well.
  std::set<std::string> ids{first->ID, second->ID, third->ID, job};
  EXPECT_EQ(ids.size(), 4u);
  ASSERT_TRUE(eventually([&] { return first->Status == Status::running; }));

  manager.PauseTask(first->ID);
  EXPECT_EQ(first->Status.load(), Status::paused);
  // Only "not paused" is asserted, because the second task may be waiting or running by now.
  EXPECT_NE(second->Status.load(), Status::paused) << "another task is never touched";
  EXPECT_TRUE(first->ctx.stop_requested());

  EXPECT_TRUE(manager.OpenLocalDir(first->ID));
  // An unknown id counts as success but opens nothing, so the list below holds a single folder:
  // the parent of the first task's file.
  EXPECT_TRUE(manager.OpenLocalDir("no such id"));
  EXPECT_EQ(opened, std::vector<std::string>{"/home/u/Downloads"});

  manager.CancelTask(first->ID);
  EXPECT_EQ(first->Status.load(), Status::canceled);
  EXPECT_NE(second->Status.load(), Status::canceled);
  manager.DeleteRecord(first->ID);
  // Three tasks were listed and one was deleted. The job does not appear in the snapshot.
  EXPECT_EQ(manager.snapshot().size(), 2u);
}

// The text from openFolder must reach the caller unchanged, since it is the only account of why no
// window appeared.
TEST(TransferManagerOpenLocalDir, AFileManagerThatCannotStartIsReported) {
  App app;
  testing::signInAs(app);
  TransferManager manager(app, {.run = [](Task&, std::stop_token stop) { return waitForStop(stop); },
                                .openFolder = [](const std::string&) -> std::expected<void, std::string> {
                                  return std::unexpected("no file manager");
                                },
                                .now = {}});
  manager.AddTask("download", "b", "/home/u/Downloads/a.jpg", "p/a.jpg");
  auto opened = manager.OpenLocalDir(taskAt(manager, 0)->ID);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "no file manager");
}

TEST(TransferManagerIds, AreTheNanosecondClockInDecimal) {
  App app;
  testing::signInAs(app);
  TransferManager manager(app, {.run = [](Task&, std::stop_token stop) { return waitForStop(stop); },
                                .openFolder = {}, .now = {}});
  // Read before the task is added, so the id cannot be smaller. Equal length then rules out
  // another unit or an appended counter: a millisecond time has 13 digits today, a nanosecond time
  // 19.
  auto before = std::chrono::system_clock::now().time_since_epoch().count();
  manager.AddTask("upload", "b", "/tmp/a", "a");
  auto id = taskAt(manager, 0)->ID;
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(id.find_first_not_of("0123456789"), std::string::npos);
  EXPECT_GE(std::stoll(id), before);
  EXPECT_EQ(id.size(), std::to_string(before).size());
}

// The worker: outcomes, order, and a pause during a run.
class TransferWorker : public ::testing::Test {
 protected:
  // The mutex covers started, which runs append to and the test thread reads. The behave function
  // is not covered, so a test must set it before it adds its first task.
  struct Script {
    std::mutex mu;
    std::vector<std::string> started;  // keys in run order
    std::function<kodo::Result<void>(Task&, std::stop_token)> behave;
  };
  Script script;
  App app;
  // The comma expression signs in while the members are being constructed, after app and before
  // manager. Moving this member would change that order.
  bool signedIn = (testing::signInAs(app), true);
  // Declared last, so it is destroyed first, while the script and app that its runs use still
  // exist.
  TransferManager manager{app, {.run =
                                    [this](Task& task, std::stop_token stop) {
                                      {
                                        // The lock is released before behave is called. A run may
                                        // block for long, and started() would hang with it if the
                                        // lock were still held.
                                        std::lock_guard lock(script.mu);
                                        script.started.push_back(task.RemotePath.load());
                                      }
                                      return script.behave(task, stop);
                                    },
                                .openFolder = [](const std::string&) -> std::expected<void, std::string> { return {}; },
                                .now = {}}};

  std::vector<std::string> started() {
    std::lock_guard lock(script.mu);
    return script.started;
  }
};

// The run stops at 37 percent either way, so the 100 on the good task was written by the manager
// on success. A failed task keeps its 37 and gets the error's text.
TEST_F(TransferWorker, WritesDoneWithFullProgressOrTheErrorText) {
  std::atomic<bool> failed{false};
  script.behave = [&](Task& task, std::stop_token) -> kodo::Result<void> {
    task.Progress = 37;
    // The path is tested first, so only the bad task flips the flag. It fails once and then
    // succeeds when it is resumed.
    if (task.RemotePath.load() == "bad" && !failed.exchange(true))
      return std::unexpected(kodo::Error::local("服务器返回状态异常: 404"));
    return {};
  };
  manager.AddTask("download", "b", "/tmp/good", "good");
  manager.AddTask("download", "b", "/tmp/bad", "bad");
  auto good = taskAt(manager, 0);
  auto bad = taskAt(manager, 1);
  ASSERT_TRUE(eventually([&] { return bad->Status == Status::error && good->Status != Status::running; }));
  EXPECT_EQ(good->Status.load(), Status::done);
  EXPECT_EQ(good->Progress.load(), 100);
  EXPECT_EQ(good->ErrMsg.load(), "");
  EXPECT_EQ(bad->ErrMsg.load(), "服务器返回状态异常: 404");
  EXPECT_EQ(bad->Progress.load(), 37);

  manager.ResumeTask(bad->ID);
  ASSERT_TRUE(eventually([&] { return bad->Status == Status::done; }));
  EXPECT_EQ(bad->ErrMsg.load(), "") << "a resumed task shows no old error";
}

TEST_F(TransferWorker, PauseDuringARunStopsItAndRecordsNothing) {
  script.behave = [](Task&, std::stop_token stop) { return waitForStop(stop); };
  manager.AddTask("upload", "b", "/tmp/a", "a");
  auto task = taskAt(manager, 0);
  ASSERT_TRUE(eventually([&] { return task->Status == Status::running; }));
  manager.PauseTask(task->ID);
  ASSERT_TRUE(eventually([&] { return started().size() == 1 && task->ctx.stop_requested(); }));
  // Gives the stopped run time to return its canceled error. Without the pause, the checks below
  // could pass before the worker had a chance to overwrite the status or the text.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(task->Status.load(), Status::paused);
  EXPECT_EQ(task->ErrMsg.load(), "") << "the cancellation error is not recorded";
}

// With one slot, a fails and b then blocks in it while a is resumed. Once b is released, both a
// and c are waiting, and a goes first because it kept its earlier place in the list. That gives
// the order a, b, a, c.
TEST_F(TransferWorker, WithOneAtATimeRunsInListOrderAndAResumedTaskGoesFirst) {
  std::atomic<bool> releaseB{false};
  std::atomic<int> running{0}, mostAtOnce{0};
  std::atomic<bool> failedA{false};
  script.behave = [&](Task& task, std::stop_token) -> kodo::Result<void> {
    // Counts the runs that are inside behave at this moment; the highest count must stay at 1.
    int now = ++running;
    mostAtOnce = std::max(mostAtOnce.load(), now);
    kodo::Result<void> result;
    if (task.RemotePath.load() == "a" && !failedA.exchange(true)) result = std::unexpected(kodo::Error::local("x"));
    if (task.RemotePath.load() == "b")
      while (!releaseB) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    --running;
    return result;
  };
  manager.setConcurrency(1);
  manager.AddTask("upload", "b", "/tmp/a", "a");
  manager.AddTask("upload", "b", "/tmp/b", "b");
  manager.AddTask("upload", "b", "/tmp/c", "c");
  auto a = taskAt(manager, 0);
  auto c = taskAt(manager, 2);
  ASSERT_TRUE(eventually([&] { return started().size() == 2; }));
  // With a single slot, b can only have started after a's run was over, so the error must already
  // be recorded.
  ASSERT_EQ(a->Status.load(), Status::error);
  manager.ResumeTask(a->ID);
  releaseB = true;
  // Waiting for c is enough, since it is the last to run.
  ASSERT_TRUE(eventually([&] { return c->Status == Status::done; }));
  EXPECT_EQ(started(), (std::vector<std::string>{"a", "b", "a", "c"}));
  EXPECT_EQ(a->Status.load(), Status::done);
  EXPECT_EQ(mostAtOnce.load(), 1);
}

TEST_F(TransferWorker, DeletingARunningTaskLetsItFinishUnlisted) {
  std::atomic<bool> release{false};
  script.behave = [&](Task&, std::stop_token stop) -> kodo::Result<void> {
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // Looks at the token only after the release, so a stop requested by the deletion would surface
    // here as the canceled error, and the wait for done would fail.
    if (stop.stop_requested()) return std::unexpected(kodo::Error::canceled());
    return {};
  };
  manager.AddTask("download", "b", "/tmp/a", "a");
  auto task = taskAt(manager, 0);
  ASSERT_TRUE(eventually([&] { return task->Status == Status::running; }));
  manager.DeleteRecord(task->ID);
  EXPECT_TRUE(manager.snapshot().empty());
  release = true;
  ASSERT_TRUE(eventually([&] { return task->Status == Status::done; }));
  // Finishing must not put the task back on the list.
  EXPECT_TRUE(manager.snapshot().empty());
}

// The reporter of the App's own manager, seen through a recording host.
TEST(TransferReporter, PushesAnEmptyArrayEverySecondAndDropsPushesBeforeStartup) {
  testing::RecordingHost host;  // outlives the App, whose reporter pushes to it
  App app;
  // Longer than the one-second interval, so a push falls due while there is no host to receive it.
  std::this_thread::sleep_for(std::chrono::milliseconds(1300));  // a push without a host
  auto attached = std::chrono::steady_clock::now();
  app.startup(&host);
  ASSERT_TRUE(host.waitFor("TransferUpdate", 2, std::chrono::seconds(5)));
  auto elapsed = std::chrono::steady_clock::now() - attached;
  // Timed from the attachment to the second push. The first may come at once, but the second must
  // follow about a second later, with 100 ms of slack. Pushes saved up from before startup would
  // arrive together and fail this.
  EXPECT_GE(elapsed, std::chrono::milliseconds(900)) << "two pushes are about a second apart";
  for (auto& payload : host.payloadsOf("TransferUpdate")) EXPECT_EQ(payload, "[]");
}

TEST(TransferReporter, SendsEveryTaskWithItsMembersInOrder) {
  testing::RecordingHost host;  // outlives the App, whose reporter pushes to it
  App app;
  testing::signInAs(app);
  app.startup(&host);
  auto& manager = app.transfers();
  manager.AddTask("download", "photos", "/tmp/never/a.jpg", "2024/a.jpg");
  auto task = taskAt(manager, 0);
  ASSERT_TRUE(eventually([&] { return task->Status == Status::error; }));
  // Counted after the task has failed, so the wait asks for a push beyond those recorded by then,
  // and not for an old one that still shows the task waiting or running.
  size_t seen = host.payloadsOf("TransferUpdate").size();
  ASSERT_TRUE(host.waitFor("TransferUpdate", seen + 1));
  auto last = host.payloadsOf("TransferUpdate").back();
  // The ordered variant keeps members as they stand in the text. Plain nlohmann::json sorts keys
  // by name, which would make the comparison of their order meaningless.
  auto parsed = nlohmann::ordered_json::parse(last);
  ASSERT_EQ(parsed.size(), 1u);
  std::vector<std::string> keys;
  for (auto& [key, value] : parsed[0].items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "type", "status", "progress", "localPath",
                                            "remotePath", "bucket", "size", "current", "errMsg", "conflict",
                                            "folderRoot", "dropName", "unverified", "JobID", "fileType"}));
  EXPECT_EQ(parsed[0]["id"], task->ID);
  EXPECT_EQ(parsed[0]["type"], "download");
  EXPECT_EQ(parsed[0]["status"], "error");
  EXPECT_TRUE(parsed[0]["progress"].is_number_integer());
  EXPECT_EQ(parsed[0]["remotePath"], "2024/a.jpg");
  EXPECT_EQ(parsed[0]["bucket"], "photos");
  // The wording depends on how the real run failed, so the test only requires that there is some
  // text.
  EXPECT_FALSE(parsed[0]["errMsg"].get<std::string>().empty());
}

}  // namespace
}  // namespace tarnwick
