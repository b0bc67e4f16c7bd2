/*
 * Runs the client library against hosts that spell out ":80" and expects its requests to be
 * accepted. The test starts a second emulator on port 80 from a small JSON config, waits for its
 * ready line, and points the library's CA bundle and region-query hosts at it. It then fetches
 * names and domains, lists and stats, and finally hands the library back to the shared emulator.
 * Where port 80 cannot be had, it skips.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "integration/emulator_fixture.hpp"
#include "kodo/bucket_client.hpp"
#include "kodo/endpoints.hpp"
#include "kodo/http.hpp"

namespace tarnwick::test {
namespace {
namespace fs = std::filesystem;

// An emulator of its own on port 80, the default port of http.
class PortEightyEmulator {
 public:
  explicit PortEightyEmulator(const fs::path& config) {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      dup2(fds[1], STDOUT_FILENO);
      close(fds[0]);
      close(fds[1]);
      const std::string script = std::string(TARNWICK_SOURCE_DIR) + "/tools/kodo-emulator";
      execl("/usr/bin/node", "node", script.c_str(), "--port", "80", "--config", config.c_str(),
            static_cast<char*>(nullptr));
      // Reached only when execl fails. exit() would run static destructors inherited from the
      // parent, and the shared Emulator's sends SIGTERM to its process.
      _exit(127);
    }
    // With this write end open, fgets would see no end of file after the child died silently.
    close(fds[1]);
    // One ready line, or nothing when the port cannot be had.
    FILE* out = fdopen(fds[0], "r");
    char line[8192];
    // Malformed text becomes a discarded value instead of an exception, and started() then answers
    // false.
    if (out && std::fgets(line, sizeof line, out)) ready_ = nlohmann::json::parse(line, nullptr, false);
    if (out) std::fclose(out);
  }
  ~PortEightyEmulator() {
    // pid_ is still -1 when pipe or fork failed; kill(-1) would signal every process this user may
    // signal.
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  bool started() const { return ready_.is_object() && ready_.value("port", 0) == 80; }
  // Needs started() first, as value() throws on json that is not an object.
  std::string caPath() const { return ready_.value("ca", ""); }

 private:
  pid_t pid_ = -1;
  nlohmann::json ready_;
};

// Region answers may list hosts with the scheme's default port; libcurl then
// sends "Host: h" and the signature must cover exactly that.
TEST(DefaultPortTest, HostsGivenWithPortEightyAreSignedAsSent) {
  Emulator::shared();  // its client settings are restored below
  fs::path config = fs::temp_directory_path() / ("port-eighty-" + std::to_string(getpid()) + ".json");
  std::ofstream(config) << R"({"accounts":[{"ak":"ak-80","sk":"sk-80"}],
    "buckets":[{"ak":"ak-80","name":"b80","private":false,"region":"z0"}],
    "objects":[{"bucket":"b80","key":"dir/a.txt","text":"x"}]})";
  PortEightyEmulator emulator(config);
  fs::remove(config);
  if (!emulator.started()) GTEST_SKIP() << "port 80 cannot be had here";

  kodo::clearRegionCache();
  kodo::HttpSettings settings = kodo::httpSettings();
  settings.caBundle = emulator.caPath();
  kodo::setHttpSettings(settings);
  kodo::BucketClient client({"ak-80", "sk-80"}, {"uc.kodo.localhost:80"});
  kodo::setRegionQueryHosts({"uc.kodo.localhost:80"});
  auto names = client.FetchBucketNames(true);
  ASSERT_TRUE(names) << names.error().text;
  EXPECT_EQ(*names, std::vector<std::string>{"b80"});
  auto domains = client.FetchBucketDomains("b80");
  EXPECT_TRUE(domains) << domains.error().text;
  auto listed = client.ListKeys("b80", "", "/", "", 100);
  ASSERT_TRUE(listed) << listed.error().text;
  // The delimiter "/" folds the only object, dir/a.txt, into the prefix dir/.
  EXPECT_EQ(listed->CommonPrefixes, std::vector<std::string>{"dir/"});
  auto stat = client.StatKey("b80", "dir/a.txt");
  ASSERT_TRUE(stat) << stat.error().text;
  EXPECT_EQ(stat->Fsize, 1);

  Emulator::shared().configureClient();
}

}  // namespace
}  // namespace tarnwick::test
