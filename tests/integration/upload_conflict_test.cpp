#include "integration/transfer_fixture.hpp"
#include "objects/free_key.hpp"

namespace tarnwick::test {
namespace {

using UploadConflictTest = TransferTest;

int partsSent(const std::vector<LoggedRequest>& log) {
  int puts = 0;
  for (auto& r : requestsTo(log, "up-z0.kodo.localhost")) puts += r.method == "PUT";
  return puts;
}

TEST_F(UploadConflictTest, UploadOntoAnExistingKeyWaitsForTheUsersChoice) {
  struct Case {
    std::string choice;
    TaskStatus status;
    std::string writtenKey;  // where the new bytes end up; empty: nowhere
    int partsResent;
  };
  // The stored parts survive the refusal, so replacing the object sends only the completion.
  for (const auto& c : std::vector<Case>{{"overwrite", TaskStatus::done, "a.txt", 0},
                                         {"keepBoth", TaskStatus::done, "a (2).txt", 2},
                                         {"skip", TaskStatus::canceled, "", 0}}) {
    SCOPED_TRACE(c.choice);
    const std::string folder = c.choice + "/";
    emu->putObject(bucket, folder + "a.txt", "old");
    emu->putObject(bucket, folder + "a (1).txt", "taken");
    const auto bytes = randomBytes(5 * MiB, 13);
    writeFile(root / (c.choice + ".txt"), bytes);
    auto task = rig->add("upload", bucket, (root / (c.choice + ".txt")).string(), folder + "a.txt");
    ASSERT_TRUE(settled(task));
    ASSERT_EQ(task->Status.load(), TaskStatus::error);
    EXPECT_EQ(task->ErrMsg.load(), "目标已存在");
    EXPECT_TRUE(toJson(*task)["conflict"].get<bool>());
    EXPECT_EQ(emu->getObject(bucket, folder + "a.txt"), "old");

    emu->clearLog();
    auto account = rig->app.account();
    auto resolved = rig->manager->ResolveUploadConflict(
        task->ID, c.choice, [&](const std::string& b, const std::string& key) {
          return objects::firstFreeKey(*account->bucketManager, b, key);
        });
    ASSERT_TRUE(resolved) << resolved.error().text;
    EXPECT_FALSE(task->Conflict.load());
    if (c.status == TaskStatus::done) {
      ASSERT_TRUE(settled(task));
    }
    EXPECT_EQ(task->Status.load(), c.status) << task->ErrMsg.load();
    EXPECT_EQ(partsSent(emu->log()), c.partsResent);
    if (c.writtenKey.empty()) {
      EXPECT_EQ(emu->getObject(bucket, folder + "a.txt"), "old");
      continue;
    }
    EXPECT_EQ(task->RemotePath.load(), folder + c.writtenKey);
    EXPECT_EQ(emu->getObject(bucket, folder + c.writtenKey), bytes);
    EXPECT_EQ(task->Current.load(), task->Size.load());
    if (c.choice == "keepBoth") {
      EXPECT_EQ(emu->getObject(bucket, folder + "a.txt"), "old");
    }
  }
}

// The free name is found by a listing; an object written there before the upload lands is not
// replaced: the upload is a conflict again, and only overwriting then replaces it.
TEST_F(UploadConflictTest, AKeepBothNameTakenAfterItWasFoundIsAConflictAgain) {
  emu->putObject(bucket, "race/a.txt", "old");
  const auto bytes = randomBytes(5 * MiB, 21);
  writeFile(root / "race.txt", bytes);
  auto task = rig->add("upload", bucket, (root / "race.txt").string(), "race/a.txt");
  ASSERT_TRUE(settled(task));
  ASSERT_TRUE(task->Conflict.load());

  auto account = rig->app.account();
  auto takenMeanwhile = [&](const std::string& b, const std::string& key) {
    auto free = objects::firstFreeKey(*account->bucketManager, b, key);
    if (free) emu->putObject(b, *free, "written by someone else");
    return free;
  };
  ASSERT_TRUE(rig->manager->ResolveUploadConflict(task->ID, "keepBoth", takenMeanwhile));
  ASSERT_TRUE(settled(task));
  EXPECT_EQ(task->Status.load(), TaskStatus::error);
  EXPECT_EQ(task->ErrMsg.load(), "目标已存在");
  EXPECT_TRUE(task->Conflict.load());
  EXPECT_EQ(task->RemotePath.load(), "race/a (1).txt");
  EXPECT_EQ(emu->getObject(bucket, "race/a (1).txt"), "written by someone else");
  EXPECT_EQ(emu->getObject(bucket, "race/a.txt"), "old");

  auto never = [](const std::string&, const std::string&) -> kodo::Result<std::string> { return ""; };
  ASSERT_TRUE(rig->manager->ResolveUploadConflict(task->ID, "overwrite", never));
  ASSERT_TRUE(settled(task));
  EXPECT_EQ(task->Status.load(), TaskStatus::done) << task->ErrMsg.load();
  EXPECT_EQ(emu->getObject(bucket, "race/a (1).txt"), bytes);
  EXPECT_EQ(emu->getObject(bucket, "race/a.txt"), "old");
}

TEST_F(UploadConflictTest, ReuploadingTheSameContentIsSkippedNotAConflict) {
  const auto bytes = randomBytes(6 * MiB, 7);
  emu->putObject(bucket, "same.bin", bytes);
  writeFile(root / "same.bin", bytes);
  auto task = rig->add("upload", bucket, (root / "same.bin").string(), "same.bin");
  ASSERT_TRUE(tarnwick::testing::eventually([&] { return task->Status.load() == TaskStatus::skipped; }))
      << statusName(task->Status.load()) << ": " << task->ErrMsg.load();
  EXPECT_FALSE(task->Conflict.load());
  EXPECT_EQ(partsSent(emu->log()), 0);
}

TEST_F(UploadConflictTest, OnlyConflictsAreResolvedAndOtherFailuresStayPlainErrors) {
  writeFile(root / "x.bin", "x");
  emu->addFault({{"host", "up-z0.kodo.localhost"}, {"path", "/"}, {"kind", "status"}, {"status", 400},
                 {"count", 100}, {"body", R"({"error":"bad request"})"}});
  auto task = rig->add("upload", bucket, (root / "x.bin").string(), "x.bin");
  ASSERT_TRUE(settled(task));
  EXPECT_EQ(task->Status.load(), TaskStatus::error);
  EXPECT_FALSE(task->Conflict.load());
  auto never = [](const std::string&, const std::string&) -> kodo::Result<std::string> {
    ADD_FAILURE() << "no free key is looked up for a task without a conflict";
    return "";
  };
  for (auto choice : {"overwrite", "keepBoth", "skip", "nonsense"})
    EXPECT_TRUE(rig->manager->ResolveUploadConflict(task->ID, choice, never)) << choice;
  EXPECT_EQ(task->Status.load(), TaskStatus::error);
  EXPECT_EQ(task->RemotePath.load(), "x.bin");
}

}  // namespace
}  // namespace tarnwick::test
