#include <chrono>
#include <future>
#include <thread>

#include "integration/transfer_fixture.hpp"
#include "kodo/auth.hpp"
#include "kodo/record_store.hpp"
#include "kodo/resumable_upload.hpp"

namespace tarnwick::test {
namespace {

using tarnwick::testing::eventually;
using TransferOutcomeTest = TransferTest;

struct UploadRequests {
  int initiations = 0;
  int parts = 0;
};

UploadRequests uploadRequests(const std::vector<LoggedRequest>& log) {
  UploadRequests out;
  for (auto& r : requestsTo(log, "up-z0.kodo.localhost")) {
    out.initiations += r.method == "POST" && r.path.ends_with("/uploads");
    out.parts += r.method == "PUT";
  }
  return out;
}

TEST_F(TransferOutcomeTest, FinishedUploadCountsItsWholeSizeAfterAResume) {
  // A first attempt keeps parts 2 and 3 and loses part 1, so the resumed run's only (and
  // last) part report is part 1: 4 MiB of 10.
  const auto local = root / "ten.bin";
  writeFile(local, randomBytes(10 * MiB, 3));
  auto store = kodo::RecordStore::open(rig->settings.recordFolder);
  ASSERT_TRUE(store);
  std::stop_source pause;
  auto countRecorded = [&] {
    for (auto& e : std::filesystem::directory_iterator(store->folder())) {
      if (e.path().filename().string().starts_with(".")) continue;
      auto record = kodo::decodeRecord(store->read(e.path().filename().string()).value_or(""));
      return record ? record->Parts.size() : size_t(0);
    }
    return size_t(0);
  };
  auto first = kodo::resumableUploadFile(
      {.UseHttps = true}, pause.get_token(), kodo::MakeUploadToken(mac, {bucket, 0}), "ten.bin",
      local.string(), &*store, [&](int64_t n, const kodo::PartAnswer&) {
        if (n != 1) return;
        eventually([&] { return countRecorded() == 2; });
        pause.request_stop();
      });
  ASSERT_FALSE(first);
  ASSERT_EQ(countRecorded(), 2u);

  emu->clearLog();
  auto task = rig->add("upload", bucket, local.string(), "ten.bin");
  ASSERT_TRUE(settled(task));
  ASSERT_EQ(task->Status.load(), TaskStatus::done) << task->ErrMsg.load();
  EXPECT_EQ(uploadRequests(emu->log()).parts, 1);
  EXPECT_EQ(task->Current.load(), 10 * MiB);
  EXPECT_EQ(task->Size.load(), 10 * MiB);
  EXPECT_EQ(task->Progress.load(), 100);
}

TEST_F(TransferOutcomeTest, TokenRenewalDuringTheCompletionDoesNotCancelIt) {
  // The initiation and the completion each take 2.5 s; the renewal comes 4 s into the
  // token, in the middle of the completion, and the token itself lasts 10 s.
  rig->settings.tokenLifetimeSeconds = 10;
  rig->settings.renewBeforeSeconds = 6;
  emu->addFault({{"host", "up-z0.kodo.localhost"}, {"path", "/buckets"}, {"method", "POST"},
                 {"kind", "delay"}, {"delayMs", 2500}, {"count", 2}});
  const auto bytes = randomBytes(5 * MiB, 5);
  writeFile(root / "five.bin", bytes);
  auto task = rig->add("upload", bucket, (root / "five.bin").string(), "five.bin");
  ASSERT_TRUE(settled(task, std::chrono::seconds(60)));
  ASSERT_EQ(task->Status.load(), TaskStatus::done) << task->ErrMsg.load();
  EXPECT_EQ(emu->getObject(bucket, "five.bin"), bytes);
  auto sent = uploadRequests(emu->log());
  EXPECT_EQ(sent.initiations, 1);
  EXPECT_EQ(sent.parts, 2) << "no part is sent twice";
}

TEST_F(TransferOutcomeTest, PauseWhileTheDownloadLinkIsMadeEndsTheRunAtOnce) {
  emu->putObject(bucket, "slow.bin", "slow");
  emu->putObject(bucket, "next.bin", "next");
  // The bucket-info request of the link would hang for a minute.
  emu->addFault({{"host", "*"}, {"path", "/v2/bucketInfo"}, {"kind", "delay"}, {"delayMs", 60000},
                 {"count", 1}});
  auto slow = rig->add("download", bucket, downloads("slow.bin"), "slow.bin");
  ASSERT_TRUE(eventually([&] { return emu->faultCounts()["injected"].get<int>() >= 1; }));
  rig->manager->PauseTask(slow->ID);
  auto next = rig->add("download", bucket, downloads("next.bin"), "next.bin");
  // The worker takes the next task only once the paused run has ended.
  ASSERT_TRUE(settled(next, std::chrono::seconds(20)));
  EXPECT_EQ(next->Status.load(), TaskStatus::done) << next->ErrMsg.load();
  EXPECT_EQ(slow->Status.load(), TaskStatus::paused);
}

}  // namespace
}  // namespace tarnwick::test
