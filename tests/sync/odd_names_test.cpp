// Names of random bytes (not UTF-8, control characters, NUL where a key may hold it, 255-byte
// names) driven through sync plans and runs both ways, uploads, downloads, the kept queue and
// the reports: nothing throws out of a worker or a walk, every run ends with a report, and the
// pair is never left running. Run under the sanitizers with the other sync tests.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>

#include <gtest/gtest.h>

#include "integration/account_fixture.hpp"
#include "sync/own_folders_fixture.hpp"
#include "kodo/json_text.hpp"
#include "kodo/utf8_text.hpp"
#include "platform/local_door.hpp"
#include "platform/paths.hpp"
#include "sync/sync_report.hpp"
#include "transfer/queue_store.hpp"
#include "transfer/transfer_manager.hpp"
#include "unit/transfer_test_support.hpp"

namespace tarnwick::test {
namespace {

namespace fs = std::filesystem;

// A file name of `length` random bytes: no '/' and no NUL (the file system takes neither).
std::string randomName(std::mt19937& rng, size_t length) {
  std::string name;
  while (name.size() < length) {
    const char c = static_cast<char>(rng() % 256);
    if (c != '/' && c != '\0') name += c;
  }
  if (name == "." || name == "..") name += "x";
  return name;
}

class OddNames : public OwnFoldersTest {
 protected:
  // Runs a plan of the pair to its report; the pair is not running afterwards.
  nlohmann::json runToReport(const std::string& direction, bool removeExtra) {
    auto saved = app.SaveSyncPair({{"localFolder", (dir_ / "folder").string()}, {"bucket", "pub"},
                                   {"prefix", "odd"}, {"direction", direction}, {"removeExtra", removeExtra}});
    EXPECT_TRUE(saved) << saved.error();
    if (!saved) return {};
    const std::string id = saved->at("id");
    auto plan = app.SyncPairPlan(id);
    EXPECT_TRUE(plan) << plan.error();
    if (!plan) return {};
    EXPECT_NO_THROW((void)kodo::jsonText(*plan));
    auto before = app.SyncReport(id);
    auto run = app.RunSync(id, plan->at("planId"), {}, removeExtra);
    if (!run) return {{"refused", run.error()}};
    nlohmann::json report;
    EXPECT_TRUE(tarnwick::testing::eventually([&] {
      auto now = app.SyncReport(id);
      if (!now || now->is_null() || (before && *now == *before)) return false;
      report = *now;
      return true;
    }, std::chrono::seconds(60))) << "the run never reported";
    EXPECT_EQ(kodo::jsonText(report).find("内部错误"), std::string::npos) << "a throw cut the run: " << report;
    auto pairs = app.SyncPairs();
    EXPECT_TRUE(pairs);
    if (pairs)
      for (const auto& pair : *pairs)
        if (pair.at("id") == id) {
          EXPECT_FALSE(pair.value("running", true)) << "the pair is left running";
        }
    return report;
  }

};

TEST_F(OddNames, RandomByteNamesGoThroughSyncUploadDownloadQueueAndReports) {
  app.transfers().attachStateFolder(platform::stateFolder());
  std::mt19937 rng(20261218);
  std::vector<std::string> names = {"bad\xff.txt", "ctl\x01\x1f\x7f.txt", "new\nline", std::string(255, 'n'),
                                    "\xe4\xb8", "\xc0\xaf", std::string(254, 'x') + "\xff"};
  for (int i = 0; i < 12; ++i) names.push_back(randomName(rng, 1 + rng() % 255));
  for (const auto& name : names) std::ofstream(dir_ / "folder" / name, std::ios::binary) << "local " << name.size();
  // two odd names that collide once cleaned, and objects with control characters in their keys
  for (const std::string& key : std::vector<std::string>{"odd/ctl\x01.txt", "odd/ctl\x02.txt", "odd/tab\tname",
                                                          "odd/" + std::string(240, 'k')})
    emu.putObject("pub", key, "remote " + key);

  auto up = runToReport("upload", true);
  EXPECT_TRUE(up.is_object()) << up;
  EXPECT_NO_THROW((void)kodo::jsonText(up));
  // what could not be a key was never sent and is named in the plan's reasons, not lost
  for (const auto& o : emu.listObjects("pub")) EXPECT_TRUE(isUtf8(o.at("key").get<std::string>()));

  // a trash that refuses every removal: each fails, named by its odd path in the report
  platform::setDoorFaultForTesting([](platform::DoorStep step) { return step == platform::DoorStep::moveToTrash; });
  auto down = runToReport("download", true);
  platform::setDoorFaultForTesting(nullptr);
  EXPECT_GT(down.value("failedCount", 0), 0) << down;
  EXPECT_TRUE(down.is_object()) << down;
  EXPECT_NO_THROW((void)kodo::jsonText(down));

  // single uploads of such names: refused or failed as tasks, never a crash
  for (size_t i = 0; i < 4; ++i) {
    const std::string local = (dir_ / "folder" / names[i]).string();
    app.transfers().AddUpload("pub", local, "single/" + names[i], {});
  }
  app.Download("pub", {"odd/ctl\x01.txt", "odd/tab\tname"});
  ASSERT_TRUE(tarnwick::testing::eventually([&] {
    for (const auto& task : app.transfers().snapshot())
      if (task->Status == TaskStatus::waiting || task->Status == TaskStatus::running) return false;
    return true;
  }, std::chrono::seconds(60)));
  EXPECT_NO_THROW((void)kodo::jsonText(app.TransferRows()));

  // the kept queue holds what was written with such names, and reads back
  ASSERT_TRUE(app.transfers().flushQueue(std::chrono::seconds(10)));
  auto store = QueueStore::open(dir_ / "state" / "tarnwick" / std::string(kQueueDbName));
  ASSERT_TRUE(store);
  auto rows = (*store)->loadTasks();
  ASSERT_TRUE(rows);
  EXPECT_GE(rows->size(), 4u);
  for (const auto& row : *rows) EXPECT_NO_THROW((void)kodo::jsonText(row));
}

TEST(OddNameReports, ReportsOfOddPathsAreWrittenWithoutThrowing) {
  nlohmann::json run = {{"skipped", {{{"path", "bad\xff"}, {"reason", "r\xfe"}}}},
                        {"failed", {{{"path", std::string("nul\0in", 6)}, {"reason", "\xc3"}}}}};
  sync::JobOutcome outcome;
  outcome.found = true;
  outcome.failures.push_back({"\xff\xfe", "\x80"});
  auto report = sync::runReport(run, outcome, 1);
  EXPECT_NO_THROW((void)kodo::jsonText(report));
  EXPECT_NE(kodo::jsonText(report).find("\xef\xbf\xbd"), std::string::npos) << "invalid bytes become U+FFFD";
}

}  // namespace
}  // namespace tarnwick::test
