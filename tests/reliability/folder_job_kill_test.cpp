// Kills a process with SIGKILL while it reads and uploads a chosen folder as one job, and starts it
// again with the queue it kept, until every queued file is uploaded. Invariants, after every kill:
// - a file that was queued (is in the kept queue) is there exactly once, and stays queued after
//   every later restart: nothing queued is lost or doubled;
// - only files of the chosen folder are queued;
// - a walk cut short by the kill does not go on after the restart (the job keeps what it found),
//   so the queue never grows after the first kill that fell after the walk's start.
// At the end every kept task is done and the service holds each of their files, byte for byte.
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "integration/child_process.hpp"
#include "integration/emulator_fixture.hpp"
#include "integration/transfer_support.hpp"
#include "kodo/endpoints.hpp"
#include "kodo/http.hpp"
#include "reliability/reliability_support.hpp"
#include "transfer/transfer_state.hpp"
#include "unit/transfer_test_support.hpp"

namespace tarnwick::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

constexpr const char* kChildVar = "TARNWICK_FOLDER_KILL_CHILD";
constexpr int kFiles = 1500;
constexpr int kKills = 8;

// The process: keeps its queue in the state folder; while nothing is kept it chooses the folder,
// else it goes on with what it kept (unfinished tasks come back waiting). Ends when all are done.
TEST(FolderJobKillChild, Run) {
  if (envText(kChildVar).empty()) GTEST_SKIP() << "started only by the folder job kill test";
  std::vector<std::string> ucHosts;
  std::stringstream hosts(envText("KILL_UC_HOSTS"));
  for (std::string h; std::getline(hosts, h, ',');) ucHosts.push_back(h);
  kodo::setRegionQueryHosts(ucHosts);
  auto http = kodo::httpSettings();
  http.caBundle = envText("KILL_CA");
  kodo::setHttpSettings(http);
  const fs::path root = envText("KILL_ROOT");

  App app;
  signIn(app, {envText("KILL_AK"), envText("KILL_SK")}, ucHosts);
  auto& manager = app.transfers();
  manager.attachStateFolder((root / "state").string());
  // Nothing kept: nothing was queued yet, and the folder is chosen (again).
  if (manager.snapshot().empty()) {
    TransferPrefs prefs;
    prefs.continueAtStart = true;
    ASSERT_TRUE(manager.setPreferences(prefs));
    app.enqueueUploads({{(root / "src/tree").string(), "tree"}}, "kill", "up/");
  }
  manager.waitForWalks();
  ASSERT_TRUE(tarnwick::testing::eventually([&] {
    auto tasks = manager.snapshot();
    return std::ranges::all_of(tasks, [](auto& t) { return t->Status == TaskStatus::done; });
  }, std::chrono::minutes(3)));
  ASSERT_TRUE(manager.flushQueue(std::chrono::seconds(10)));
}

// The keys of the kept queue, each with how often it is there.
std::map<std::string, int> keptKeys(const fs::path& state) {
  std::map<std::string, int> keys;
  // read as the next start reads it: through the queue's own store
  for (auto& task : TransferState(state.string()).load().tasks) ++keys[task->RemotePath.load()];
  return keys;
}

TEST(FolderJobKill, EveryQueuedFileComesBackExactlyOnceAfterKillsDuringItsJob) {
  Emulator& emu = Emulator::fresh();
  const kodo::Credentials mac{"kill-ak", "kill-sk"};
  emu.addAccount(mac.AccessKey, mac.SecretKey);
  emu.addBucket(mac.AccessKey, "kill", true, "z0");

  const fs::path root = fs::temp_directory_path() / ("tarnwick_folder_kill_" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "state");
  fs::create_directories(root / "records");
  struct Cleanup {
    fs::path root;
    ~Cleanup() { fs::remove_all(root); }
  } cleanup{root};
  std::map<std::string, std::string> files;  // key -> bytes
  for (int i = 0; i < kFiles; ++i) {
    std::string rel = "d" + std::to_string(i % 7) + "/f" + std::to_string(i) + ".txt";
    files["up/tree/" + rel] = randomBytes(50 + i % 200, 900 + static_cast<unsigned>(i));
    fs::create_directories((root / "src/tree" / rel).parent_path());
    writeFile(root / "src/tree" / rel, files["up/tree/" + rel]);
  }
  // Slow requests, so that kills fall while the walk feeds the queue and while files go.
  emu.addFault({{"host", "*"}, {"path", "*"}, {"kind", "delay"}, {"delayMs", 30}, {"count", 1000000}});

  std::string uc;
  for (auto& h : emu.ucHosts()) uc += (uc.empty() ? "" : ",") + h;
  const std::vector<std::string> vars = {
      std::string(kChildVar) + "=1", "KILL_UC_HOSTS=" + uc, "KILL_CA=" + emu.caPath(), "KILL_ROOT=" + root.string(),
      "KILL_AK=" + mac.AccessKey, "KILL_SK=" + mac.SecretKey, "XDG_STATE_HOME=" + (root / "records").string()};
  const std::string childLog = (root / "child.log").string();
  ChildProcess child;

  std::mt19937 rng(2424);
  // The first kills come early (in the walk), the later ones among the uploads.
  std::uniform_int_distribution<int> early(5, 200), later(200, 2000);
  std::map<std::string, int> before;
  int kills = 0, cutWalks = 0;
  bool ended = false;
  while (kills < kKills && !ended) {
    ASSERT_TRUE(child.start("FolderJobKillChild.Run", vars, childLog));
    auto until = Clock::now() + std::chrono::milliseconds(kills < 3 ? early(rng) : later(rng));
    std::optional<int> exited;
    while (Clock::now() < until && !(exited = child.poll())) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    int status = exited ? *exited : child.kill();
    if (WIFSIGNALED(status)) {
      ++kills;
    } else {
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << fileBytes(childLog);
      ended = true;
    }
    auto kept = keptKeys(root / "state");
    for (auto& [key, count] : kept) {
      EXPECT_EQ(count, 1) << key << " after kill " << kills;
      EXPECT_TRUE(files.contains(key)) << key << " is no file of the folder";
    }
    for (auto& [key, count] : before) EXPECT_TRUE(kept.contains(key)) << key << " was lost by kill " << kills;
    if (!before.empty()) {
      EXPECT_EQ(kept.size(), before.size()) << "the walk went on after a restart";
    }
    if (kept.size() < files.size() && !kept.empty()) ++cutWalks;
    before = kept;
    if (::testing::Test::HasFailure()) return;
  }
  if (!ended) {
    ASSERT_TRUE(child.start("FolderJobKillChild.Run", vars, childLog));
    int status = child.wait();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << fileBytes(childLog);
  }
  emu.clearFaults();
  auto kept = keptKeys(root / "state");
  ASSERT_FALSE(kept.empty());
  for (auto& [key, count] : kept) {
    EXPECT_EQ(count, 1) << key;
    auto stored = emu.getObject("kill", key);
    EXPECT_TRUE(stored && *stored == files[key]) << key;
  }
  std::cout << "[folder kill] kills " << kills << ", " << cutWalks << " left a walk cut short, "
            << kept.size() << " of " << files.size() << " files queued and uploaded\n";
}

}  // namespace
}  // namespace tarnwick::test
