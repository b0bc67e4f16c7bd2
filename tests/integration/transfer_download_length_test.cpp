#include "integration/transfer_support.hpp"
#include "kodo/encoding.hpp"
#include "unit/transfer_test_support.hpp"

namespace tarnwick::test {
namespace {

namespace fs = std::filesystem;
using tarnwick::testing::eventually;
constexpr int64_t MiB = 1024 * 1024;

// Found by the fault storm: a 200 answer of two bytes ("{}", no request id)
// to a download was written as the whole file and the task counted as done.
TEST(TransferDownloadLengthTest, AnswerOfAnotherLengthWritesNothingAndTheDownloadEndsWhole) {
  Emulator& emu = Emulator::fresh();
  kodo::Credentials mac{"length-ak", "length-sk"};
  emu.addAccount(mac.AccessKey, mac.SecretKey);
  emu.addBucket(mac.AccessKey, "photos", false, "z0");
  auto bytes = randomBytes(6 * MiB, 6);
  emu.putObject("photos", "big.bin", bytes);
  const fs::path root = fs::temp_directory_path() / ("tarnwick_length_" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "Downloads");
  TransferRig rig(root, emu.ucHosts(), mac);

  // In turn: a made-up answer to the first GET, half the body to the second,
  // a made-up answer to the ranged third.
  const std::string domain = "photos.z0.kodo.localhost";
  for (auto kind : {"noReqid", "truncate", "noReqid"})
    emu.addFault({{"host", domain}, {"path", "*"}, {"kind", kind}});
  const auto local = root / "Downloads" / "big.bin";
  auto task = rig.add("download", "photos", local.string(), "big.bin");
  auto runEnds = [&] {
    return eventually([&] {
      auto s = task->Status.load();
      return s == TaskStatus::done || s == TaskStatus::error;
    }, std::chrono::seconds(60));
  };

  ASSERT_TRUE(runEnds());
  EXPECT_EQ(task->Status.load(), TaskStatus::error);
  EXPECT_EQ(task->ErrMsg.load(), "服务器返回长度异常: 2, 应为 " + std::to_string(6 * MiB));
  EXPECT_FALSE(fs::exists(local));
  EXPECT_TRUE(partialFiles(root / "Downloads").empty());

  rig.manager->ResumeTask(task->ID);
  ASSERT_TRUE(runEnds());
  EXPECT_EQ(task->Status.load(), TaskStatus::error);
  EXPECT_FALSE(fs::exists(local));
  const auto half = partialSize(root / "Downloads");
  ASSERT_TRUE(half > 0 && half < 6 * MiB) << half;

  rig.manager->ResumeTask(task->ID);
  ASSERT_TRUE(runEnds());
  EXPECT_EQ(task->Status.load(), TaskStatus::error);
  // a 200 to a range sends the whole object, so the whole is what it must hold
  EXPECT_EQ(task->ErrMsg.load(), "服务器返回长度异常: 2, 应为 " + std::to_string(6 * MiB));
  EXPECT_EQ(partialSize(root / "Downloads"), half);

  rig.manager->ResumeTask(task->ID);
  ASSERT_TRUE(runEnds());
  EXPECT_EQ(task->Status.load(), TaskStatus::done) << task->ErrMsg.load();
  EXPECT_EQ(kodo::md5Hex(fileBytes(local)), kodo::md5Hex(bytes));
  EXPECT_TRUE(partialFiles(root / "Downloads").empty());
  auto gets = requestsTo(emu.log(), domain);
  ASSERT_EQ(gets.size(), 4u);
  EXPECT_EQ(gets[3].header("range"), "bytes=" + std::to_string(half) + "-");
  fs::remove_all(root);
}

}  // namespace
}  // namespace tarnwick::test
