// Small files are dominated by per-request latency: tasks to the same host go over the
// connection an earlier task left open, even when each task runs on a thread of its own.
#include <set>

#include "integration/transfer_fixture.hpp"

namespace tarnwick::test {
namespace {

using ConnectionReuseTest = TransferTest;

std::set<int64_t> connectionsOf(const std::vector<LoggedRequest>& requests) {
  std::set<int64_t> out;
  for (auto& r : requests) out.insert(r.conn);
  return out;
}

// Each task is queued after the one before has ended, so the queue runs dry between them and
// every run starts on a fresh transfer thread.
TEST_F(ConnectionReuseTest, TasksOneAfterAnotherShareOneConnectionPerHost) {
  constexpr int kFiles = 6;
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = "small" + std::to_string(i) + ".txt";
    writeFile(root / name, "a small file " + std::to_string(i));
    auto task = rig->add("upload", bucket, (root / name).string(), "small/" + name);
    ASSERT_TRUE(settled(task));
    ASSERT_EQ(task->Status.load(), TaskStatus::done) << task->ErrMsg.load();
  }
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = "small" + std::to_string(i) + ".txt";
    auto task = rig->add("download", bucket, downloads(name), "small/" + name);
    ASSERT_TRUE(settled(task));
    ASSERT_EQ(task->Status.load(), TaskStatus::done) << task->ErrMsg.load();
  }

  auto log = emu->log();
  std::vector<LoggedRequest> uploads, downloadGets;
  for (auto& r : log) {
    if (r.host.starts_with("up-")) uploads.push_back(r);
    if (r.host == domainHost() && r.method == "GET") downloadGets.push_back(r);
  }
  std::string seen;
  for (auto& r : log) seen += r.method + " " + r.host + r.path + "\n";
  // a small file goes up in one request
  ASSERT_EQ(uploads.size(), static_cast<size_t>(kFiles)) << seen;
  ASSERT_EQ(downloadGets.size(), static_cast<size_t>(kFiles));
  EXPECT_EQ(connectionsOf(uploads).size(), 1u) << "a new connection per upload";
  EXPECT_EQ(connectionsOf(downloadGets).size(), 1u) << "a new connection per download";
  EXPECT_FALSE(connectionsOf(uploads).contains(0)) << "the emulator numbers its connections";
}

}  // namespace
}  // namespace tarnwick::test
