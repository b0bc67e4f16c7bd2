/*
 * Gives each test an emulator with one account and one bucket, a temporary folder of its own and
 * an upload token, and reads files and logs back for comparison. SetUp() must run before the
 * members are used: it sets the emulator pointer and creates the folder that makeFile() writes
 * into. A derived fixture that overrides SetUp() therefore calls this one first.
 */
#pragma once
// Shared pieces of the upload tests: an account with a bucket, local files, log filters.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "integration/emulator_fixture.hpp"
#include "kodo/auth.hpp"
#include "kodo/encoding.hpp"

namespace tarnwick::test {

class UploadTestBase : public ::testing::Test {
 protected:
  void SetUp() override {
    emu_ = &Emulator::fresh();
    emu_->addAccount(cred_.AccessKey, cred_.SecretKey);
    emu_->addBucket(cred_.AccessKey, bucket_, false, "z0");
    // Process id and test name keep the folders of test processes running side by side apart.
    dir_ = std::filesystem::temp_directory_path() /
           ("tarnwick_upload_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    token_ = kodo::MakeUploadToken(cred_, {bucket_, 0});
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // A file of `size` pseudo-random bytes; answers its path.
  std::string makeFile(const std::string& name, size_t size, unsigned seed = 1) {
    std::string bytes(size, '\0');
    std::mt19937 gen(seed);
    // Keeps the low byte of each number; equal size and seed give equal bytes.
    for (auto& c : bytes) c = static_cast<char>(gen());
    auto path = dir_ / name;
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(size));
    return path.string();
  }
  static std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  Emulator* emu_ = nullptr;
  kodo::Credentials cred_{"upload-ak", "upload-sk"};
  std::string bucket_ = "photos";
  std::filesystem::path dir_;
  std::string token_;
};

inline std::vector<LoggedRequest> upRequests(const std::vector<LoggedRequest>& log) {
  return requestsTo(log, "up-z0.kodo.localhost");
}

}  // namespace tarnwick::test
