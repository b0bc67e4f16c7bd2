/*
 * SetUp works in the order of need: the account, its bucket, an empty folder, then the rig that
 * signs in with all of them. Tests add tasks through the rig, wait for them with settled and read
 * what reached the bucket's download host through gets.
 */
#pragma once
// A fresh emulator account with the bucket "photos" and a TransferRig whose records and
// downloads live in a folder of the running test.
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "integration/transfer_support.hpp"
#include "unit/transfer_test_support.hpp"

namespace tarnwick::test {

inline constexpr int64_t MiB = 1024 * 1024;

class TransferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    emu = &Emulator::fresh();
    emu->addAccount(mac.AccessKey, mac.SecretKey);
    emu->addBucket(mac.AccessKey, bucket, false, "z0");
    // The process id and the test name keep runs at the same time apart; a leftover folder of the
    // same name is removed first.
    root = std::filesystem::temp_directory_path() / ("tarnwick_transfer_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root / "Downloads");
    rig = std::make_unique<TransferRig>(root, emu->ucHosts(), mac);
  }
  void TearDown() override {
    // The rig goes before the folder, since its records and downloads live there.
    rig.reset();
    std::filesystem::remove_all(root);
  }

  // Paused and canceled do not count as settled, so waiting on such a task gives false at the
  // limit.
  bool settled(const std::shared_ptr<Task>& task, std::chrono::seconds limit = std::chrono::seconds(60)) {
    return tarnwick::testing::eventually([&] {
      auto s = task->Status.load();
      return s == TaskStatus::done || s == TaskStatus::error || s == TaskStatus::skipped;
    }, limit);
  }
  std::string downloads(const std::string& name) { return (root / "Downloads" / name).string(); }
  std::string domainHost() const { return bucket + ".z0.kodo.localhost"; }
  std::vector<LoggedRequest> gets() { return requestsTo(emu->log(), domainHost()); }

  Emulator* emu = nullptr;
  kodo::Credentials mac{"transfer-ak", "transfer-sk"};
  std::string bucket = "photos";
  std::filesystem::path root;
  std::unique_ptr<TransferRig> rig;
};

}  // namespace tarnwick::test
