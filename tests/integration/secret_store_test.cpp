#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/app.hpp"
#include "kodo/encoding.hpp"
#include "platform/secret_store.hpp"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

// Files written since `since` under `root` that hold `needle`.
std::vector<std::string> filesHolding(const fs::path& root, const std::string& needle,
                                      fs::file_time_type since) {
  std::vector<std::string> found;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
       it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code fileEc;
    if (!it->is_regular_file(fileEc) || it->is_symlink(fileEc)) continue;
    if (it->last_write_time(fileEc) < since || it->file_size(fileEc) > (64u << 20)) continue;
    std::ifstream in(it->path(), std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), {});
    if (content.find(needle) != std::string::npos) found.push_back(it->path().string());
  }
  return found;
}

bool secretServiceReachable() {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) return false;
  return platform::loadSecretKey().has_value();
}

constexpr const char* kSkipReason =
    "no Secret Service: run under dbus-run-session with gnome-keyring-daemon --unlock";

TEST(SecretStoreTest, RoundTripKeepsTheLastSaveAndNoPlainCopy) {
  if (!secretServiceReachable()) GTEST_SKIP() << kSkipReason;
  ASSERT_TRUE(platform::clearSecretKey());
  auto since = fs::file_time_type::clock::now() - std::chrono::seconds(2);

  App app;
  EXPECT_EQ(app.LoadSecretKey(), "");
  std::string first = "first-" + kodo::hexLower(*kodo::randomBytes(16));
  std::string second = "second-" + kodo::hexLower(*kodo::randomBytes(16));
  auto saved = app.SaveSecretKey(first);
  ASSERT_TRUE(saved) << saved.error();
  ASSERT_TRUE(app.SaveSecretKey(second));
  EXPECT_EQ(app.LoadSecretKey(), second);

  const char* home = std::getenv("HOME");
  for (const fs::path& root : {fs::path(home ? home : "/root"), fs::temp_directory_path()})
    for (const auto& secret : {first, second})
      EXPECT_EQ(filesHolding(root, secret, since), std::vector<std::string>{}) << root;
  ASSERT_TRUE(platform::clearSecretKey());
}

// The half that runs in a child process with no reachable session bus.
TEST(SecretStoreTest, ChildWithoutService) {
  if (!std::getenv("TARNWICK_SECRET_CHILD")) GTEST_SKIP() << "runs only as the child of WithoutServiceSaveRejectsAndLoadIsEmpty";
  App app;
  auto saved = app.SaveSecretKey("never-stored-secret");
  ASSERT_FALSE(saved);
  EXPECT_FALSE(saved.error().empty());
  EXPECT_EQ(saved.error().find("never-stored-secret"), std::string::npos);
  EXPECT_EQ(app.LoadSecretKey(), "");
  std::printf("save error: %s\n", saved.error().c_str());
}

TEST(SecretStoreTest, WithoutServiceSaveRejectsAndLoadIsEmpty) {
  if (std::getenv("TARNWICK_SECRET_CHILD")) GTEST_SKIP() << "this is the child";
  std::array<char, 4096> self{};
  ssize_t n = readlink("/proc/self/exe", self.data(), self.size() - 1);
  ASSERT_GT(n, 0);
  std::string command =
      "env -u DISPLAY -u WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/tarnwick-bus "
      "TARNWICK_SECRET_CHILD=1 '" + std::string(self.data()) +
      "' --gtest_filter=SecretStoreTest.ChildWithoutService 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_TRUE(pipe);
  std::string output;
  char buf[512];
  while (size_t got = std::fread(buf, 1, sizeof buf, pipe)) output.append(buf, got);
  int status = pclose(pipe);
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
  EXPECT_NE(output.find("save error: "), std::string::npos) << output;
}

}  // namespace
}  // namespace tarnwick
