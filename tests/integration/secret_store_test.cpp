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

// Decided by the desktop's own tool, not by the code under test: a store that fails there
// skips the test, one that fails only in tarnwick fails it.
bool secretServiceReachable() {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) return false;
  bool stored = std::system("printf probe | secret-tool store --label='tarnwick probe' "
                            "tarnwick-probe reachable >/dev/null 2>&1") == 0;
  if (stored && std::system("secret-tool clear tarnwick-probe reachable >/dev/null 2>&1") != 0)
    return false;
  return stored;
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
  EXPECT_EQ(App().LoadSecretKey(), second) << "read back from the keyring by a new run";

  const char* home = std::getenv("HOME");
  for (const fs::path& root : {fs::path(home ? home : "/root"), fs::temp_directory_path()})
    for (const auto& secret : {first, second})
      EXPECT_EQ(filesHolding(root, secret, since), std::vector<std::string>{}) << root;
  ASSERT_TRUE(platform::clearSecretKey());
}

// The half that runs in a child process whose keyring cannot be reached;
// TARNWICK_SECRET_CHILD names how ("refused" or "nobus").
TEST(SecretStoreTest, ChildWithoutService) {
  const char* mode = std::getenv("TARNWICK_SECRET_CHILD");
  if (!mode) GTEST_SKIP() << "runs only as the child of the WithoutService tests";
  const bool noBus = std::string(mode) == "nobus";
  App app;
  EXPECT_EQ(app.LoadSecretKey(), "");
  auto saved = app.SaveSecretKey("kept-for-this-run");
  ASSERT_FALSE(saved);
  EXPECT_FALSE(saved.error().empty());
  EXPECT_EQ(saved.error().find("kept-for-this-run"), std::string::npos);
  std::printf("save error: %s\n", saved.error().c_str());
  // The sign-in goes on with the key of this run; the next run has none.
  EXPECT_EQ(app.LoadSecretKey(), "kept-for-this-run");
  EXPECT_TRUE(app.SaveSecretKey("second-of-this-run").error().size());
  EXPECT_EQ(app.LoadSecretKey(), "second-of-this-run");
  EXPECT_EQ(App().LoadSecretKey(), "");

  auto cleared = app.ClearSecretKey();
  // Without any bus there is no keyring that could hold an entry.
  EXPECT_EQ(cleared.has_value(), noBus) << (cleared ? "" : cleared.error());
  EXPECT_EQ(app.LoadSecretKey(), "");
}

// Runs ChildWithoutService with `environment` and answers its output.
std::string runChild(const std::string& environment) {
  std::array<char, 4096> self{};
  ssize_t n = readlink("/proc/self/exe", self.data(), self.size() - 1);
  if (n <= 0) return "readlink failed";
  // The child runs exactly this test, whichever shard of the suite started it.
  std::string command = "env -u GTEST_TOTAL_SHARDS -u GTEST_SHARD_INDEX " + environment + " '" + std::string(self.data()) +
                        "' --gtest_filter=SecretStoreTest.ChildWithoutService 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return "popen failed";
  std::string output;
  char buf[512];
  while (size_t got = std::fread(buf, 1, sizeof buf, pipe)) output.append(buf, got);
  if (pclose(pipe) != 0) output += "\nchild failed";
  return output;
}

TEST(SecretStoreTest, WithoutServiceSaveRejectsAndTheKeyLastsForThisRun) {
  if (std::getenv("TARNWICK_SECRET_CHILD")) GTEST_SKIP() << "this is the child";
  std::string output = runChild(
      "-u DISPLAY -u WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/tarnwick-bus "
      "TARNWICK_SECRET_CHILD=refused");
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
  EXPECT_NE(output.find("save error: "), std::string::npos) << output;
}

// No bus address and no bus socket: GIO would run dbus-launch, which fails
// ("Cannot autolaunch D-Bus without X11 $DISPLAY") or, with a display, starts
// a bus without a keyring and waits on it.
TEST(SecretStoreTest, WithoutAnySessionBusNoBusIsStarted) {
  if (std::getenv("TARNWICK_SECRET_CHILD")) GTEST_SKIP() << "this is the child";
  fs::path runtime = fs::temp_directory_path() / ("tarnwick-nobus-" + std::to_string(getpid()));
  fs::create_directories(runtime);
  // with the display of the tests, too, where dbus-launch would start a bus
  for (const char* display : {"-u DISPLAY", ""}) {
    std::string output = runChild("-u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS " + std::string(display) +
                                  " XDG_RUNTIME_DIR='" + runtime.string() + "' TARNWICK_SECRET_CHILD=nobus");
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
    EXPECT_NE(output.find("save error: no D-Bus session bus"), std::string::npos) << output;
    EXPECT_EQ(output.find("autolaunch"), std::string::npos) << output;
  }
  fs::remove_all(runtime);
}

}  // namespace
}  // namespace tarnwick
