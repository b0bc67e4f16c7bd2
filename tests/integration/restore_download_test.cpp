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

// A folder copied into a bucket of another region meets a frozen archive: the fetch's refusal is
// told as the archive it is (the service's fetch names only the source's status), every such
// object is named in the report, and queued it waits for the restore and then arrives, its
// source left in place.
TEST_F(RestoreDownloads, AFrozenObjectCopiedAcrossRegionsIsToldAsArchivedAndArrivesAfterItsRestore) {
  emu->setRestoreDelay(1);
  emu->addBucket(mac.AccessKey, "far", false, "z1");
  const std::string cold = randomBytes(5000, 3);
  emu->putClassed(bucket, "d/cold.bin", cold, 2);
  emu->putObject(bucket, "d/warm.txt", "W");
  auto report = rig->app.TransferPairs(
      "copy", bucket, "far", nlohmann::json::array({{{"source", "d/"}, {"target", "x/"}, {"overwrite", false}}}));
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ((*report)["done"], 1);
  EXPECT_EQ((*report)["unrestored"], nlohmann::json::array({"d/cold.bin"}));
  EXPECT_EQ((*report)["failures"][0]["error"], "archive unrestored");

  auto& manager = *rig->manager;
  ASSERT_EQ(manager.QueueAfterRestore("copy", bucket, "far", {{"d/cold.bin", "x/cold.bin", false}}, 1), "");
  auto task = manager.snapshot().back();
  ASSERT_TRUE(tarnwick::testing::eventually([&] { return task->Status == TaskStatus::done || task->Status == TaskStatus::error; },
                                            std::chrono::seconds(60)));
  ASSERT_EQ(task->Status.load(), TaskStatus::done) << task->ErrMsg.load();
  EXPECT_EQ(emu->getObject("far", "x/cold.bin"), cold);
  EXPECT_EQ(emu->getObject(bucket, "d/cold.bin"), cold);
}

}  // namespace
}  // namespace tarnwick::test
