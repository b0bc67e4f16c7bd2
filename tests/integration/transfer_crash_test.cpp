// Kills a process in the middle of a transfer with SIGKILL, starts it again
// and shows from the emulator's log that the second process continues.
#include <iostream>
#include <set>
#include <thread>
#include <sstream>

#include "integration/child_process.hpp"
#include "integration/transfer_support.hpp"
#include "kodo/encoding.hpp"
#include "kodo/endpoints.hpp"
#include "kodo/http.hpp"
#include "kodo/record_store.hpp"
#include "unit/transfer_test_support.hpp"

namespace tarnwick::test {
namespace {

namespace fs = std::filesystem;
using tarnwick::testing::eventually;
constexpr int64_t MiB = 1024 * 1024;
constexpr const char* kChildVar = "TARNWICK_TRANSFER_CHILD";

std::string env(const char* name) { return envText(name); }

// The transfer process: one task, run to its end (or until it is killed).
TEST(TransferCrashChild, Run) {
  // Keeps an ordinary run of the suite from starting a transfer with empty settings.
  if (env(kChildVar).empty()) GTEST_SKIP() << "started only by the crash tests";
  std::vector<std::string> ucHosts;
  std::stringstream hosts(env("CHILD_UC_HOSTS"));
  for (std::string h; std::getline(hosts, h, ',');) ucHosts.push_back(h);
  // Query hosts and CA bundle are process-wide and have to be set before the rig starts a task, or
  // its first requests would not go to the emulator.
  kodo::setRegionQueryHosts(ucHosts);
  auto http = kodo::httpSettings();
  http.caBundle = env("CHILD_CA");
  kodo::setHttpSettings(http);

  TransferRig rig(env("CHILD_ROOT"), ucHosts, {env("CHILD_AK"), env("CHILD_SK")});
  rig.settings.downloadBytesPerSecond = std::atoll(env("CHILD_RATE").c_str());
  auto task = rig.add(env(kChildVar), env("CHILD_BUCKET"), env("CHILD_LOCAL"), env("CHILD_KEY"));
  // Waiting for either end state lets a failed transfer report its own message below instead of
  // running into the timeout.
  ASSERT_TRUE(eventually([&] {
    return task->Status == TaskStatus::done || task->Status == TaskStatus::error;
  }, std::chrono::minutes(5)));
  // A failure here makes the child exit with a nonzero code, which is how the parent learns of it.
  ASSERT_EQ(task->Status.load(), TaskStatus::done) << task->ErrMsg.load();
}

// Runs the transfer in a child process that can be killed and started again. The two runs share
// only the directory under root and what the emulator has stored, so whatever the second run
// continues from must come from there.
class TransferCrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    emu = &Emulator::fresh();
    emu->addAccount(mac.AccessKey, mac.SecretKey);
    emu->addBucket(mac.AccessKey, bucket, false, "z0");
    // Process id and test name keep tests that run at the same time out of each other's
    // directories.
    root = fs::temp_directory_path() / ("tarnwick_crash_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    fs::create_directories(root / "Downloads");
  }
  void TearDown() override {
    // The child goes first, so that it cannot write into the directory while it is being removed.
    child.kill();
    fs::remove_all(root);
  }

  // Hands the child everything through environment variables. A second call with the same
  // arguments reuses the same root, which is how the new process finds the records of the killed
  // one.
  void start(const std::string& type, const std::string& local, const std::string& key, int64_t rate) {
    std::string uc;
    for (auto& h : emu->ucHosts()) uc += (uc.empty() ? "" : ",") + h;
    std::vector<std::string> vars = {
        std::string(kChildVar) + "=" + type, "CHILD_UC_HOSTS=" + uc, "CHILD_CA=" + emu->caPath(),
        "CHILD_ROOT=" + root.string(), "CHILD_AK=" + mac.AccessKey, "CHILD_SK=" + mac.SecretKey,
        "CHILD_BUCKET=" + bucket, "CHILD_LOCAL=" + local, "CHILD_KEY=" + key,
        "CHILD_RATE=" + std::to_string(rate)};
    // The child's own test report goes to a file, shown when it fails.
    childLog = (root / "child.log").string();
    ASSERT_TRUE(child.start("TransferCrashChild.Run", vars, childLog));
  }
  // Answers the raw wait status, which callers take apart with WIFEXITED and WEXITSTATUS.
  int waitChild() {
    int status = child.wait();
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0) std::cerr << fileBytes(childLog);
    return status;
  }
  // Requires a child that is still running and ends by the signal; one that had already finished
  // would leave nothing to resume.
  void killChild() {
    ASSERT_TRUE(child.running());
    int status = child.kill();
    ASSERT_TRUE(WIFSIGNALED(status));
  }
  // Safe to poll while the child is writing: a missing directory, a download's record or a file
  // that does not decode counts as no record yet.
  std::optional<kodo::ResumeRecord> uploadRecord() {
    if (!fs::exists(root / "records")) return std::nullopt;
    for (auto& entry : fs::directory_iterator(root / "records")) {
      // a temporary file caught by the kill before its rename is not the record
      auto name = entry.path().filename().string();
      if (name.starts_with("download-") || name.starts_with(".")) continue;
      if (auto record = kodo::decodeRecord(fileBytes(entry.path()))) return *record;
    }
    return std::nullopt;
  }

  Emulator* emu = nullptr;
  kodo::Credentials mac{"crash-ak", "crash-sk"};
  std::string bucket = "photos";
  fs::path root;
  ChildProcess child;
  std::string childLog;
};

TEST_F(TransferCrashTest, UploadKilledMidwaySendsOnlyTheMissingPartsAfterARestart) {
  auto bytes = randomBytes(64 * MiB, 64);
  auto local = (root / "big.bin").string();
  // Only PUT requests are slowed, so starting the upload is not held up.
  writeFile(local, bytes);
  // Slow parts, so that the kill lands while some are stored and some are not.
  emu->addFault({{"host", "up-z0.kodo.localhost"}, {"path", "/buckets"}, {"method", "PUT"},
                 {"kind", "delay"}, {"delayMs", 300}, {"count", 1000}});
  start("upload", local, "big.bin", 0);
  ASSERT_TRUE(eventually([&] {
    auto record = uploadRecord();
    return record && record->Parts.size() >= 4;
  }, std::chrono::seconds(60)));
  killChild();
  // Read again after the kill, because further parts may have been recorded since the poll above
  // saw four.
  auto record = uploadRecord();
  ASSERT_TRUE(record);
  std::set<int64_t> missing;
  // The 64 MiB file goes up as 16 parts of 4 MiB. If the record holds parts 1, 2, 3 and 5, the
  // restart has to send 4 and 6 to 16.
  for (int64_t n = 1; n <= 16; ++n) missing.insert(n);
  for (auto& part : record->Parts) missing.erase(part.PartNumber);
  ASSERT_FALSE(missing.empty()) << "the kill came after the last part";

  // Parts already on the wire when the process died still reach the emulator
  // (each held back by the delay); let them land before the log is cleared.
  for (size_t seen = emu->log().size();;) {
    // Longer than the 300 ms delay, so a pause with no new entry means the held-back parts have
    // landed.
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    size_t now = emu->log().size();
    if (now == seen) break;
    seen = now;
  }
  emu->clearFaults();
  emu->clearLog();
  start("upload", local, "big.bin", 0);
  int status = waitChild();
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  int initiations = 0;
  std::set<int64_t> sent;
  for (auto& r : requestsTo(emu->log(), "up-z0.kodo.localhost")) {
    if (r.method == "POST" && r.path.ends_with("/uploads")) ++initiations;
    // The last path segment is the part number. A set counts a part once even if it was sent
    // again.
    if (r.method == "PUT") sent.insert(std::stoll(r.path.substr(r.path.rfind('/') + 1)));
  }
  // A new initiation would mean that the recorded upload was abandoned along with its stored
  // parts.
  EXPECT_EQ(initiations, 0);
  // Equality works both ways: no recorded part is sent again and no missing part is left out.
  EXPECT_EQ(sent, missing);
  auto stored = emu->getObject(bucket, "big.bin");
  ASSERT_TRUE(stored);
  // Comparing digests keeps a failure message short, where the contents would print 64 MiB.
  EXPECT_EQ(kodo::md5Hex(*stored), kodo::md5Hex(bytes));
}

TEST_F(TransferCrashTest, DownloadKilledMidwayAsksForTheMissingRangeAfterARestart) {
  auto bytes = randomBytes(64 * MiB, 65);
  emu->putObject(bucket, "media/big.bin", bytes);
  auto local = (root / "Downloads" / "big.bin").string();
  // At 16 MiB per second the file takes several seconds, which leaves time to kill the child after
  // the first 16 MiB.
  start("download", local, "media/big.bin", 16 * MiB);
  ASSERT_TRUE(eventually([&] { return partialSize(root / "Downloads") >= 16 * MiB; }, std::chrono::seconds(60)));
  killChild();
  auto partial = partialSize(root / "Downloads");
  ASSERT_LT(partial, static_cast<int64_t>(bytes.size()));
  EXPECT_FALSE(fs::exists(local)) << "the final name holds only whole files";

  emu->clearLog();
  // Same local path and key, now with rate 0 because this run need not be slowed.
  start("download", local, "media/big.bin", 0);
  int status = waitChild();
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  auto gets = requestsTo(emu->log(), bucket + ".z0.kodo.localhost");
  ASSERT_EQ(gets.size(), 1u);
  // The bytes after the last checkpoint that the record vouches for are fetched again.
  const auto range = gets[0].header("range");
  ASSERT_TRUE(range.starts_with("bytes=") && range.ends_with("-")) << range;
  const int64_t from = std::stoll(range.substr(6));
  // Zero would be a download from the start, and an offset beyond the partial file would leave a
  // gap. Anything between is a valid resume point.
  EXPECT_GT(from, 0);
  EXPECT_LE(from, partial);
  // 206 confirms that the service answered with the requested range and not the whole object.
  EXPECT_EQ(gets[0].status, 206);
  EXPECT_EQ(kodo::md5Hex(fileBytes(local)), kodo::md5Hex(bytes));
  EXPECT_TRUE(partialFiles(root / "Downloads").empty());
}

}  // namespace
}  // namespace tarnwick::test
