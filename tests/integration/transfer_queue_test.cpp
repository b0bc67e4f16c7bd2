// Several transfers at once against the emulator, and a queue that comes back after a quit.
#include <chrono>
#include <thread>

#include "integration/transfer_fixture.hpp"
#include "unit/transfer_test_support.hpp"

namespace tarnwick::test {
namespace {

namespace fs = std::filesystem;
using tarnwick::testing::eventually;

using TransferQueueTest = TransferTest;

// Running alone may still be before the first byte; with Current above zero a later pause has
// progress to go on from.
bool underWay(const std::shared_ptr<Task>& task) {
  return task->Status == TaskStatus::running && task->Current > 0;
}

// Five tasks compete for three places. Downloads 0 to 2 take them while download 3 and the upload
// wait; pausing 1 and cancelling 2 then frees two places for those, and 1 is resumed behind them.
TEST_F(TransferQueueTest, ThreeAtOnceWithAPauseAndACancelInTheMiddle) {
  // Without the cap the 2 MiB downloads could end before the test has looked at them and stopped
  // two.
  rig->settings.downloadBytesPerSecond = 1 * MiB;
  rig->manager->setConcurrency(3);
  std::vector<std::string> objects;
  std::vector<std::shared_ptr<Task>> list;
  for (int i = 0; i < 4; ++i) {
    // Each object has its own size and seed (number 3 is 2 MiB + 300 bytes from seed 43), so bytes
    // written to the wrong file show up.
    objects.push_back(randomBytes(2 * MiB + 100 * i, 40 + i));
    std::string key = "q/" + std::to_string(i) + ".bin";
    emu->putObject(bucket, key, objects.back());
    list.push_back(rig->add("download", bucket, downloads(std::to_string(i) + ".bin"), key));
  }
  auto upBytes = randomBytes(9 * MiB, 50);
  writeFile(root / "up.bin", upBytes);
  auto upload = rig->add("upload", bucket, (root / "up.bin").string(), "q/up.bin");

  ASSERT_TRUE(eventually([&] { return underWay(list[0]) && underWay(list[1]) && underWay(list[2]); }));
  EXPECT_EQ(list[3]->Status.load(), TaskStatus::waiting);
  EXPECT_EQ(upload->Status.load(), TaskStatus::waiting);

  rig->manager->PauseTask(list[1]->ID);
  rig->manager->CancelTask(list[2]->ID);
  ASSERT_TRUE(eventually([&] { return underWay(list[3]); })) << "a stopped transfer frees its place";
  ASSERT_TRUE(eventually([&] { return upload->Status == TaskStatus::running; }));
  // Read before the resume, because the new run may move Current; it serves only the failure
  // message.
  const int64_t pausedAt = list[1]->Current;
  rig->manager->ResumeTask(list[1]->ID);

  // Number 2 is left out, as it was cancelled and has no whole file to compare.
  for (int i : {0, 1, 3}) {
    ASSERT_TRUE(settled(list[i])) << i;
    ASSERT_EQ(list[i]->Status.load(), TaskStatus::done) << i << list[i]->ErrMsg.load();
    EXPECT_EQ(fileBytes(downloads(std::to_string(i) + ".bin")), objects[i]) << i;
  }
  ASSERT_TRUE(settled(upload));
  ASSERT_EQ(upload->Status.load(), TaskStatus::done) << upload->ErrMsg.load();
  EXPECT_EQ(emu->getObject(bucket, "q/up.bin"), upBytes);
  EXPECT_EQ(list[2]->Status.load(), TaskStatus::canceled);

  // The log also holds the first GET of 1.bin, which had no range, so one ranged GET is enough.
  bool ranged = false;
  for (auto& r : gets())
    if (r.path == "/q/1.bin" && r.header("range").starts_with("bytes=")) ranged = true;
  EXPECT_TRUE(ranged) << "the paused download went on from the " << pausedAt << " bytes it had";
}

// One small download finishes and a larger one is cut off by destroying the rig; a second rig on
// the same root and state folder must bring both back.
TEST_F(TransferQueueTest, TheQueueComesBackAfterAQuitAndGoesOnFromItsRecords) {
  rig->settings.downloadBytesPerSecond = 1 * MiB;
  const auto state = root / "state";
  rig->manager->attachStateFolder(state.string());
  auto bytes = randomBytes(3 * MiB, 60);
  emu->putObject(bucket, "keep/a.bin", bytes);
  emu->putObject(bucket, "keep/done.txt", "small");
  auto small = rig->add("download", bucket, downloads("done.txt"), "keep/done.txt");
  auto task = rig->add("download", bucket, downloads("a.bin"), "keep/a.bin");
  // More than 512 KiB of 3 MiB is there to resume from, and the rest is still to come at the
  // capped rate.
  ASSERT_TRUE(eventually([&] { return task->Current > 512 * 1024; }));
  ASSERT_TRUE(settled(small));
  const std::string id = task->ID;
  rig.reset();  // the program quits with the download half done
  // Measured after the rig is gone, as a live run could still add bytes. partialSize gives -1
  // unless there is exactly one partial file, so the check below covers that too.
  const auto partial = partialSize(root / "Downloads");
  ASSERT_GT(partial, 0);
  EXPECT_FALSE(fs::exists(downloads("a.bin"))) << "the final name holds only whole files";

  // The record folder is derived from root, so the same root leads to the old records; the speed
  // cap is not set again.
  rig = std::make_unique<TransferRig>(root, emu->ucHosts(), mac);
  rig->manager->attachStateFolder(state.string());
  auto list = rig->manager->snapshot();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]->Status.load(), TaskStatus::done) << "finished tasks stay until cleared";
  EXPECT_EQ(list[1]->ID, id);
  EXPECT_EQ(list[1]->Status.load(), TaskStatus::paused) << "nothing starts before the user says so";
  EXPECT_GT(list[1]->Current.load(), 0) << "the progress it had is shown";

  // Clearing the log here means the single GET counted below came after the resume.
  emu->clearLog();
  rig->manager->ResumeTask(id);
  ASSERT_TRUE(settled(list[1]));
  ASSERT_EQ(list[1]->Status.load(), TaskStatus::done) << list[1]->ErrMsg.load();
  EXPECT_EQ(fileBytes(downloads("a.bin")), bytes);
  auto log = gets();
  ASSERT_EQ(log.size(), 1u);
  // With 1048576 bytes kept the header must be "bytes=1048576-", the first byte not yet on disk.
  EXPECT_EQ(log[0].header("range"), "bytes=" + std::to_string(partial) + "-") << "went on from its record";
}

}  // namespace
}  // namespace tarnwick::test
