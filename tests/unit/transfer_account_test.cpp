// Transfers and the account: nothing runs signed out, and a task runs only under the account
// it belongs to.
#include <atomic>
#include <map>

#include <gtest/gtest.h>

#include "app/app.hpp"
#include "transfer/transfer_manager.hpp"
#include "transfer/worker_runs.hpp"
#include "unit/transfer_test_support.hpp"

namespace tarnwick {
namespace {

using testing::eventually;
using Status = TaskStatus;

// An account with a client (no service behind it), as a run needs one.
void signInAs(App& app, const std::string& ak) {
  auto account = std::make_shared<Account>();
  account->ak = ak;
  account->mac = {ak, "sk"};
  account->bucketManager = std::make_shared<kodo::BucketClient>(account->mac);
  app.setAccount(std::move(account));
}

// Runs that last until stopped, recording the account each run went on under: like the real
// transfers, a run takes its account from accountFor and goes no further when refused.
struct AccountRuns {
  explicit AccountRuns(App& app) : app(&app) {}
  App* app;
  std::mutex mu;
  std::vector<std::pair<std::string, std::string>> started;  // key, account
  std::atomic<int> running{0};

  kodo::Result<void> run(Task& task, std::stop_token stop) {
    auto account = accountFor(*app, task);
    if (!account) return std::unexpected(account.error());
    {
      std::lock_guard lock(mu);
      started.emplace_back(task.RemotePath.load(), (*account)->ak);
    }
    ++running;
    while (!stop.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    --running;
    return std::unexpected(kodo::Error::canceled());
  }
  std::vector<std::pair<std::string, std::string>> starts() {
    std::lock_guard lock(mu);
    return started;
  }
};

TransferSeams seamsOf(AccountRuns& runs) {
  return {.run = [&runs](Task& task, std::stop_token stop) { return runs.run(task, stop); },
          .openFolder = [](const std::string&) -> std::expected<void, std::string> { return {}; },
          .now = {}};
}

std::vector<Status> statuses(const std::vector<std::shared_ptr<Task>>& list) {
  std::vector<Status> out;
  for (auto& t : list) out.push_back(t->Status);
  return out;
}

// Every start of a run, whatever happened before, was under the task's own account.
void expectEveryRunUnderItsOwner(AccountRuns& runs, const std::map<std::string, std::string>& owner) {
  for (auto& [key, account] : runs.starts()) EXPECT_EQ(account, owner.at(key)) << key;
}

TEST(TransferAccount, SigningOutPausesWhatRunsOrWaitsAndNothingStartsUntilASignIn) {
  App app;
  AccountRuns runs(app);
  signInAs(app, "ak-A");
  TransferManager manager(app, seamsOf(runs));
  for (std::string key : {"a", "b", "c", "d"}) manager.AddTask("download", "b", "/tmp/" + key, key);
  auto list = manager.snapshot();
  ASSERT_TRUE(eventually([&] { return runs.running == 3; }));
  EXPECT_EQ(manager.activeCount(), 4);

  app.setAccount(nullptr);
  EXPECT_EQ(statuses(list), std::vector<Status>(4, Status::paused)) << "paused at once, by the sign-out itself";
  for (auto& t : list) EXPECT_EQ(t->ErrMsg.load(), kSignedOutText);
  ASSERT_TRUE(eventually([&] { return runs.running == 0; })) << "the runs were stopped";
  EXPECT_EQ(manager.activeCount(), 0);

  // another account: still held, now saying that they are another account's
  signInAs(app, "ak-B");
  for (auto& t : list) EXPECT_EQ(t->ErrMsg.load(), kOtherAccountText);
  EXPECT_EQ(statuses(list), std::vector<Status>(4, Status::paused));
  app.setAccount(nullptr);
  for (auto& t : list) EXPECT_EQ(t->ErrMsg.load(), kSignedOutText);

  // signed out, a resumed or a new task waits: the manager has no account to run it with
  manager.ResumeTask(list[0]->ID);
  manager.AddTask("download", "b", "/tmp/e", "e");
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));  // past a tick of the reporter
  EXPECT_EQ(runs.starts().size(), 3u);
  EXPECT_EQ(manager.snapshot()[4]->Status.load(), Status::waiting);

  // the same account again: what the sign-out paused goes on
  signInAs(app, "ak-A");
  ASSERT_TRUE(eventually([&] { return runs.running == 3; }));
  expectEveryRunUnderItsOwner(runs, {{"a", "ak-A"}, {"b", "ak-A"}, {"c", "ak-A"}, {"d", "ak-A"}, {"e", "ak-A"}});
  app.setAccount(nullptr);
}

TEST(TransferAccount, AnotherAccountNeverRunsTheTasksOfTheFirstUntilTheUserResumesThem) {
  App app;
  AccountRuns runs(app);
  signInAs(app, "ak-A");
  TransferManager manager(app, seamsOf(runs));
  manager.setConcurrency(1);
  manager.AddTask("upload", "b", "/tmp/a", "a");
  manager.AddTask("upload", "b", "/tmp/a2", "a2");
  auto a = manager.snapshot()[0], a2 = manager.snapshot()[1];
  ASSERT_TRUE(eventually([&] { return a->Status == Status::running; }));

  signInAs(app, "ak-B");  // without a sign-out between
  EXPECT_EQ(a->Status.load(), Status::paused);
  EXPECT_EQ(a2->Status.load(), Status::paused);
  EXPECT_EQ(a->ErrMsg.load(), kOtherAccountText);
  manager.AddTask("upload", "b", "/tmp/b", "b");
  auto b = manager.snapshot()[2];
  ASSERT_TRUE(eventually([&] { return b->Status == Status::running; })) << "B's own task runs";

  // the user resumes one of A's: it goes on under B, as B's
  manager.PauseTask(b->ID);
  manager.ResumeTask(a2->ID);
  ASSERT_TRUE(eventually([&] { return a2->Status == Status::running; }));
  EXPECT_EQ(a2->AccessKey.load(), "ak-B");
  EXPECT_EQ(a->Status.load(), Status::paused) << "the other one still waits for the user";

  // back to A: A's held task goes on, the tasks now B's are held
  signInAs(app, "ak-A");
  ASSERT_TRUE(eventually([&] { return a->Status == Status::running; }));
  EXPECT_EQ(a2->Status.load(), Status::paused);
  EXPECT_EQ(b->Status.load(), Status::paused) << "paused by the user, stays paused";
  expectEveryRunUnderItsOwner(runs, {{"a", "ak-A"}, {"a2", "ak-B"}, {"b", "ak-B"}});
  app.setAccount(nullptr);
}

TEST(TransferAccount, AQueuedTaskWaitsForItsOwnAccountWhateverTheOrderOfSignIns) {
  // A bounded sweep: the account switches at each point of a short script, and at every
  // point no run ever starts under an account other than its task's.
  const std::vector<std::string> script = {"", "ak-B", "ak-A", "", "ak-B", "ak-A"};
  for (size_t at = 0; at < script.size(); ++at) {
    SCOPED_TRACE(at);
    App app;
    AccountRuns runs(app);
    signInAs(app, "ak-A");
    TransferManager manager(app, seamsOf(runs));
    manager.setConcurrency(1);
    manager.AddTask("download", "b", "/tmp/x", "x");
    manager.AddTask("download", "b", "/tmp/y", "y");
    for (size_t i = 0; i <= at; ++i) {
      if (script[i].empty()) app.setAccount(nullptr);
      else signInAs(app, script[i]);
    }
    if (script[at] == "ak-A") {
      EXPECT_TRUE(eventually([&] { return runs.running == 1; })) << "its own account runs it again";
    } else {
      EXPECT_TRUE(eventually([&] { return runs.running == 0; }));
      EXPECT_EQ(statuses(manager.snapshot()), std::vector<Status>(2, Status::paused));
    }
    expectEveryRunUnderItsOwner(runs, {{"x", "ak-A"}, {"y", "ak-A"}});
    app.setAccount(nullptr);
  }
}

TEST(TransferAccount, StopActivePausesOrCancelsWhatRunsOrWaitsAndLeavesTheRest) {
  for (bool cancel : {false, true}) {
    SCOPED_TRACE(cancel ? "cancel" : "pause");
    App app;
    AccountRuns runs(app);
    signInAs(app, "ak-A");
    TransferManager manager(app, seamsOf(runs));
    manager.setConcurrency(1);
    for (std::string key : {"run", "wait", "held"}) manager.AddTask("download", "b", "/tmp/" + key, key);
    auto list = manager.snapshot();
    manager.PauseTask(list[2]->ID);
    ASSERT_TRUE(eventually([&] { return list[0]->Status == Status::running; }));
    auto stopped = manager.stopActive(cancel);
    EXPECT_EQ(stopped, (std::vector<std::string>{list[0]->ID, list[1]->ID}));
    Status to = cancel ? Status::canceled : Status::paused;
    EXPECT_EQ(statuses(list), (std::vector<Status>{to, to, Status::paused}));
    ASSERT_TRUE(eventually([&] { return runs.running == 0; }));
    EXPECT_EQ(manager.activeCount(), 0);
    app.setAccount(nullptr);
  }
}

TEST(TransferAccount, ARunUsesTheAccountSignedInOnlyWhenTheTaskIsItsOwn) {
  App app;
  Task task("1", "upload", "b", "/tmp/a", "a");
  task.AccessKey.store("ak-A");
  auto account = [](const std::string& ak) {
    auto a = std::make_shared<Account>();
    a->ak = ak;
    a->mac = {ak, "sk"};
    a->bucketManager = std::make_shared<kodo::BucketClient>(a->mac);
    return a;
  };
  struct Case {
    std::shared_ptr<Account> signedIn;
    std::string want;  // the error's text; empty: the account is given
  };
  for (auto& c : std::vector<Case>{{nullptr, "未登录"}, {account("ak-B"), kOtherAccountText}, {account("ak-A"), ""}}) {
    app.setAccount(c.signedIn);
    auto got = accountFor(app, task);
    if (c.want.empty()) {
      ASSERT_TRUE(got);
      EXPECT_EQ((*got)->ak, "ak-A");
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().text, c.want);
    }
  }
}

}  // namespace
}  // namespace tarnwick
