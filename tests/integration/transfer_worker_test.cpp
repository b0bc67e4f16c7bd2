#include <chrono>
#include <set>
#include <thread>

#include "integration/transfer_fixture.hpp"
#include "kodo/encoding.hpp"
#include "transfer/download_record.hpp"
#include "transfer/local_name.hpp"
#include "unit/transfer_test_support.hpp"

namespace tarnwick::test {
namespace {

namespace fs = std::filesystem;
using tarnwick::testing::eventually;

using TransferWorkerTest = TransferTest;

TEST_F(TransferWorkerTest, UploadsOfEachSizeThroughTheTaskPath) {
  struct Case {
    int64_t size;
    int forms;  // one-request form uploads
    int parts;  // parts of a resumable upload
  };
  // Below 4 MiB a file goes as one form upload (an empty one too: it has no parts); from
  // 4 MiB on as a resumable upload of 4 MiB parts.
  for (auto [size, forms, parts] : std::vector<Case>{
           {0, 1, 0}, {1, 1, 0}, {4 * MiB - 1, 1, 0}, {4 * MiB, 0, 1}, {10 * MiB, 0, 3}}) {
    SCOPED_TRACE("size " + std::to_string(size));
    emu->clearLog();
    auto bytes = randomBytes(static_cast<size_t>(size), static_cast<unsigned>(size));
    auto local = root / ("up-" + std::to_string(size));
    writeFile(local, bytes);
    std::string key = "docs/up-" + std::to_string(size);
    auto task = rig->add("upload", bucket, local.string(), key);
    ASSERT_TRUE(settled(task));
    int puts = 0, posts = 0;
    for (auto& r : requestsTo(emu->log(), "up-z0.kodo.localhost")) {
      puts += r.method == "PUT";
      posts += r.method == "POST" && r.path == "/" && r.key == key;
    }
    EXPECT_EQ(puts, parts);
    EXPECT_EQ(posts, forms);
    EXPECT_EQ(task->Size.load(), size);
    EXPECT_EQ(task->Status.load(), TaskStatus::done) << task->ErrMsg.load();
    EXPECT_EQ(task->Progress.load(), 100);
    // Parts finish in any order and the last callback stands, so only a
    // single part pins current to the size.
    if (parts <= 1) {
      EXPECT_EQ(task->Current.load(), size);
    }
    EXPECT_EQ(emu->getObject(bucket, key), bytes);
  }
}

// A finished download is the user's file: a later download of the same key
// never writes into it, it takes a free name.
TEST_F(TransferWorkerTest, DownloadWritesTheObjectAndASecondDownloadTakesAFreeName) {
  auto bytes = randomBytes(3 * MiB + 17, 7);
  emu->putObject(bucket, "photos/2024/a.jpg", bytes);
  auto first = rig->add("download", bucket, downloads("a.jpg"), "photos/2024/a.jpg");
  ASSERT_TRUE(settled(first));
  ASSERT_EQ(first->Status.load(), TaskStatus::done) << first->ErrMsg.load();
  EXPECT_EQ(fileBytes(downloads("a.jpg")), bytes);
  EXPECT_EQ(first->Current.load(), first->Size.load());
  EXPECT_FALSE(first->Unverified.load()) << "the emulator's hashes have the 4 MiB-block form";
  auto before = fs::last_write_time(downloads("a.jpg"));

  emu->clearLog();
  auto again = rig->add("download", bucket, downloads("a.jpg"), "photos/2024/a.jpg");
  ASSERT_TRUE(settled(again));
  EXPECT_EQ(again->Status.load(), TaskStatus::done) << again->ErrMsg.load();
  EXPECT_EQ(again->LocalPath.load(), downloads("a (1).jpg"));
  EXPECT_EQ(fileBytes(downloads("a (1).jpg")), bytes);
  EXPECT_EQ(fs::last_write_time(downloads("a.jpg")), before);
  EXPECT_EQ(gets().size(), 1u);
  EXPECT_TRUE(partialFiles(root / "Downloads").empty());
}

TEST_F(TransferWorkerTest, BrokenDownloadResumesWithARangeAndAppends) {
  auto bytes = randomBytes(2 * MiB, 11);
  emu->putObject(bucket, "big.bin", bytes);
  emu->addFault({{"host", domainHost()}, {"path", "/big.bin"}, {"kind", "truncate"}});
  auto task = rig->add("download", bucket, downloads("big.bin"), "big.bin");
  ASSERT_TRUE(settled(task));
  ASSERT_EQ(task->Status.load(), TaskStatus::error);
  auto partial = partialSize(root / "Downloads");
  EXPECT_FALSE(fs::exists(downloads("big.bin")));
  ASSERT_GT(partial, 0);
  ASSERT_LT(partial, static_cast<int64_t>(bytes.size()));

  emu->clearLog();
  int64_t lowestCurrent = INT64_MAX;
  rig->manager->ResumeTask(task->ID);
  ASSERT_TRUE(eventually([&] {
    if (task->Status == TaskStatus::running) lowestCurrent = std::min(lowestCurrent, task->Current.load());
    return task->Status == TaskStatus::done || task->Status == TaskStatus::error;
  }));
  ASSERT_EQ(task->Status.load(), TaskStatus::done) << task->ErrMsg.load();
  auto log = gets();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].header("range"), "bytes=" + std::to_string(partial) + "-");
  EXPECT_EQ(log[0].status, 206);
  EXPECT_GE(lowestCurrent, partial) << "current starts at the local size";
  EXPECT_EQ(fileBytes(downloads("big.bin")), bytes);
}

TEST_F(TransferWorkerTest, ServerAnswering200ToARangeRestartsTheFile) {
  // Text bytes, so that a fault can answer the whole object as its body.
  std::string text;
  for (char c : randomBytes(1 * MiB, 12)) text += static_cast<char>('a' + (static_cast<unsigned char>(c) % 26));
  emu->putObject(bucket, "r.txt", text);
  emu->addFault({{"host", domainHost()}, {"path", "/r.txt"}, {"kind", "truncate"}});
  auto task = rig->add("download", bucket, downloads("r.txt"), "r.txt");
  ASSERT_TRUE(settled(task));
  ASSERT_EQ(task->Status.load(), TaskStatus::error);
  auto partial = partialSize(root / "Downloads");
  ASSERT_GT(partial, 0);

  emu->clearLog();
  emu->addFault({{"host", domainHost()}, {"path", "/r.txt"}, {"kind", "status"}, {"status", 200},
                 {"body", text}, {"contentType", "application/octet-stream"}});
  rig->manager->ResumeTask(task->ID);
  ASSERT_TRUE(settled(task));
  ASSERT_EQ(task->Status.load(), TaskStatus::done) << task->ErrMsg.load();
  auto log = gets();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].header("range"), "bytes=" + std::to_string(partial) + "-");
  EXPECT_EQ(log[0].status, 200);
  EXPECT_EQ(fileBytes(downloads("r.txt")), text) << "truncated and written from the start";
  EXPECT_EQ(task->Current.load(), static_cast<int64_t>(text.size())) << "current restarted at 0";
}

TEST_F(TransferWorkerTest, DownloadFailuresCarryTheirTexts) {
  emu->putObject(bucket, "gone.bin", "x");
  emu->putObject(bucket, "dir/", "");
  emu->addFault({{"host", domainHost()}, {"path", "/gone.bin"}, {"kind", "status"}, {"status", 404}});
  struct Case {
    std::string key;
    std::string want;  // prefix of ErrMsg
  };
  for (const auto& [key, want] : std::vector<Case>{{"gone.bin", "服务器返回状态异常: 404"},
                                                   {"dir/", "无法获取下载链接"},
                                                   {"nothing/", "获取文件信息失败: "}}) {
    SCOPED_TRACE(key);
    auto task = rig->add("download", bucket, downloadPathFor((root / "Downloads").string(), key, false), key);
    ASSERT_TRUE(settled(task));
    EXPECT_EQ(task->Status.load(), TaskStatus::error);
    EXPECT_TRUE(task->ErrMsg.load().starts_with(want)) << task->ErrMsg.load();
  }
}

TEST_F(TransferWorkerTest, ForeignFileIsLeftUntouchedAndTheDownloadTakesAFreeName) {
  auto bytes = randomBytes(100, 3);
  emu->putObject(bucket, "p/a.jpg", bytes);
  const std::string foreign = "the user's own a.jpg, not from this bucket";
  writeFile(downloads("a.jpg"), foreign);
  auto before = fs::last_write_time(downloads("a.jpg"));
  auto task = rig->add("download", bucket, downloads("a.jpg"), "p/a.jpg");
  ASSERT_TRUE(settled(task));
  ASSERT_EQ(task->Status.load(), TaskStatus::done) << task->ErrMsg.load();
  EXPECT_EQ(task->LocalPath.load(), downloads("a (1).jpg"));
  EXPECT_EQ(fileBytes(downloads("a (1).jpg")), bytes);
  EXPECT_EQ(fileBytes(downloads("a.jpg")), foreign);
  EXPECT_EQ(fs::last_write_time(downloads("a.jpg")), before);

  // A second key with the same last element does not take over the first download.
  emu->putObject(bucket, "q/a.jpg", "other");
  auto second = rig->add("download", bucket, downloads("a.jpg"), "q/a.jpg");
  ASSERT_TRUE(settled(second));
  EXPECT_EQ(second->LocalPath.load(), downloads("a (2).jpg"));
  EXPECT_EQ(fileBytes(downloads("a (1).jpg")), bytes);
}

TEST_F(TransferWorkerTest, PauseStopsAStalledDownloadAtOnce) {
  emu->putObject(bucket, "stall.bin", randomBytes(1000, 4));
  emu->addFault({{"host", domainHost()}, {"path", "/stall.bin"}, {"kind", "stall"}});
  emu->putObject(bucket, "next.bin", "n");
  auto stalled = rig->add("download", bucket, downloads("stall.bin"), "stall.bin");
  auto next = rig->add("download", bucket, downloads("next.bin"), "next.bin");
  ASSERT_TRUE(eventually([&] { return !gets().empty(); }));
  rig->manager->PauseTask(stalled->ID);
  // The worker is free for the next task only once the paused run has ended.
  ASSERT_TRUE(settled(next, std::chrono::seconds(5)));
  EXPECT_EQ(next->Status.load(), TaskStatus::done);
  EXPECT_EQ(stalled->Status.load(), TaskStatus::paused);
  EXPECT_EQ(stalled->ErrMsg.load(), "");
}

TEST_F(TransferWorkerTest, UploadOutlastingItsTokenCompletesUnderANewOne) {
  // Renewal comes two seconds into each token, which still has at least three
  // to live (its deadline is counted in whole seconds), so a part that has just
  // set out is never refused, even on a slow machine.
  rig->settings.tokenLifetimeSeconds = 6;
  rig->settings.renewBeforeSeconds = 4;
  // Each part takes 1.2 s and four go at once: 20 parts need about 6 s, several
  // times the span before a renewal.
  emu->addFault({{"host", "up-z0.kodo.localhost"}, {"path", "/buckets"}, {"method", "PUT"},
                 {"kind", "delay"}, {"delayMs", 1200}, {"count", 1000}});
  auto bytes = randomBytes(20 * 4 * MiB, 21);
  writeFile(root / "long.bin", bytes);
  auto task = rig->add("upload", bucket, (root / "long.bin").string(), "long.bin");
  ASSERT_TRUE(settled(task, std::chrono::seconds(120)));
  ASSERT_EQ(task->Status.load(), TaskStatus::done) << task->ErrMsg.load();
  EXPECT_EQ(emu->getObject(bucket, "long.bin"), bytes);
  int initiations = 0;
  for (auto& r : requestsTo(emu->log(), "up-z0.kodo.localhost")) {
    initiations += r.method == "POST" && r.path.ends_with("/uploads");
    EXPECT_NE(r.status, 401) << r.method << " " << r.path;
  }
  EXPECT_EQ(initiations, 1) << "the new token goes on under the same upload id";
}

}  // namespace
}  // namespace tarnwick::test
