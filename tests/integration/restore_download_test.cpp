// Downloads of archived objects that wait for their restore, against the emulator's restores.
#include "integration/transfer_fixture.hpp"

namespace tarnwick::test {
namespace {

using RestoreDownloads = TransferTest;

// One frozen object and one whose restore someone else asked: both downloads stop on the
// archive, wait, and download once the emulator has restored them. Stats and restores go
// through /batch, never one request per object.
TEST_F(RestoreDownloads, ArchivedDownloadsWaitForTheirRestoreThenDownload) {
  emu->setRestoreDelay(1);
  const std::string cold = randomBytes(70 * 1024, 1), warm = randomBytes(3000, 2);
  emu->putClassed(bucket, "cold.bin", cold, 2);
  emu->putClassed(bucket, "warm.bin", warm, 3, 1);
  auto first = rig->add("download", bucket, downloads("cold.bin"), "cold.bin");
  auto second = rig->add("download", bucket, downloads("warm.bin"), "warm.bin");
  ASSERT_TRUE(settled(first));
  ASSERT_TRUE(settled(second));
  ASSERT_EQ(first->Status.load(), TaskStatus::error);
  EXPECT_NE(first->ErrMsg.load().find("archive unrestored"), std::string::npos) << first->ErrMsg.load();

  emu->clearLog();
  auto& manager = *rig->manager;
  EXPECT_EQ(manager.WaitForRestore(first->ID, 1), "");
  EXPECT_EQ(manager.WaitForRestore(second->ID, 1), "");
  ASSERT_TRUE(tarnwick::testing::eventually([&] {
    return first->Status == TaskStatus::done && second->Status == TaskStatus::done;
  }, std::chrono::seconds(60))) << first->ErrMsg.load() << " / " << second->ErrMsg.load();
  EXPECT_EQ(fileBytes(downloads("cold.bin")), cold);
  EXPECT_EQ(fileBytes(downloads("warm.bin")), warm);

  int batches = 0;
  for (auto& r : emu->log()) {
    EXPECT_EQ(r.path.find("/restoreAr/"), std::string::npos) << "a restore of its own: " << r.path;
    batches += r.path == "/batch";
  }
  // the looks and the ask went as batches (each download's own run stats its object once)
  EXPECT_GE(batches, 3) << "a look, the ask, and the look that found them restored";
  auto info = rig->app.account()->bucketManager->StatKey(bucket, "cold.bin", {});
  ASSERT_TRUE(info);
  EXPECT_EQ(info->RestoreStatus, 2) << "restored by the ask of the wait";
}

}  // namespace
}  // namespace tarnwick::test
