#pragma once
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "integration/account_fixture.hpp"
#include "transfer/transfer_manager.hpp"

namespace tarnwick::test {

// A signed-in App whose state folder and desktop trash live in a throw-away folder of the
// test's own (`dir_`, with an empty "folder" in it for a pair's local side).
class OwnFoldersTest : public SignedInTest {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("tarnwick-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_ / "folder");
    setenv("XDG_STATE_HOME", (dir_ / "state").c_str(), 1);
    setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
    SignedInTest::SetUp();
  }
  void TearDown() override {
    app.transfers().waitForWalks();
    unsetenv("XDG_STATE_HOME");
    unsetenv("XDG_DATA_HOME");
    std::filesystem::remove_all(dir_);
  }

  std::filesystem::path dir_;
};

}  // namespace tarnwick::test
