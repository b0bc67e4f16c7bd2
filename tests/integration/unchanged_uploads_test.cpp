// An upload onto a key that already holds the same bytes sends nothing and leaves the object as
// it is (class, headers, metadata); any other upload goes as it always did.

#include "integration/transfer_fixture.hpp"
#include "kodo/object_ops.hpp"

namespace tarnwick::test {
namespace {
namespace fs = std::filesystem;

class UnchangedUploads : public TransferTest {
 protected:
  App& app() { return rig->app; }
  bool ended(const std::shared_ptr<Task>& task) {
    return tarnwick::testing::eventually([&] {
      auto s = task->Status.load();
      return s == TaskStatus::done || s == TaskStatus::error || s == TaskStatus::skipped;
    }, std::chrono::seconds(60));
  }
  // Requests that carried bytes to the service: form uploads and every step of a resumable one.
  int uploadRequests() {
    int sent = 0;
    for (auto& r : emu->log()) sent += r.host.starts_with("up-");
    return sent;
  }
  kodo::FileInfo stat(const std::string& key) {
    auto info = app().account()->bucketManager->StatKey(bucket, key, {});
    EXPECT_TRUE(info) << key << ": " << (info ? "" : info.error().text);
    return info ? *info : kodo::FileInfo{};
  }
  // An object of class 1 with headers and metadata of its own, which a new upload would lose.
  void putDressed(const std::string& key, std::string_view bytes) {
    emu->putClassed(bucket, key, bytes, 1);
    auto set = app().account()->bucketManager->RunBatch(
        {kodo::ChangeMetaOp(bucket, key, {{"cacheControl", "max-age=60"}, {"x-qn-meta-owner", "alice"}})});
    ASSERT_TRUE(set && set->size() == 1u && (*set)[0].Code == 200);
  }
};

TEST_F(UnchangedUploads, AnUploadNotChosenToOverwriteIsSkippedOnlyWhenItsKeyHoldsTheSameBytes) {
  struct Case {
    std::string name;
    std::optional<std::string> remote;  // what the key holds before; none: nothing
    std::string local;
    bool statFails;
    TaskStatus want;
    bool sent;
  };
  const std::string large = randomBytes(5 * MiB + 3, 7);  // several blocks, sent in parts
  const std::string largeOther = randomBytes(5 * MiB + 3, 8);
  const std::vector<Case> cases = {
      {"unchanged", "the same bytes", "the same bytes", false, TaskStatus::skipped, false},
      {"unchanged-large", large, large, false, TaskStatus::skipped, false},
      {"empty", "", "", false, TaskStatus::skipped, false},
      // other content is a conflict for the user to settle, as before
      {"same-size", "AAAA", "BBBB", false, TaskStatus::error, true},
      {"same-size-large", large, largeOther, false, TaskStatus::error, true},
      {"absent", std::nullopt, "new bytes", false, TaskStatus::done, true},
      // a look that fails proves nothing: the upload goes on as it always did
      {"stat-fails", "the same bytes", "the same bytes", true, TaskStatus::done, true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string key = "up/" + c.name + ".bin";
    if (c.remote) putDressed(key, *c.remote);
    auto before = c.remote ? stat(key) : kodo::FileInfo{};
    writeFile(root / c.name, c.local);
    emu->clearLog();
    if (c.statFails)
      emu->addFault({{"host", "*"}, {"path", "/stat/"}, {"count", 50}, {"kind", "status"}, {"status", 400}});
    auto task = rig->add("upload", bucket, (root / c.name).string(), key);
    ASSERT_TRUE(ended(task));
    emu->clearFaults();
    EXPECT_EQ(task->Status.load(), c.want) << task->ErrMsg.load();
    EXPECT_EQ(uploadRequests() > 0, c.sent);
    if (c.want == TaskStatus::skipped) {
      EXPECT_EQ(toJson(*task)["status"], "skipped");
      auto after = stat(key);
      EXPECT_EQ(after.PutTime, before.PutTime);
      EXPECT_EQ(after.Type, 1);
      EXPECT_EQ(after.MetaData, before.MetaData);
      EXPECT_FALSE(after.MetaData.empty());
    }
    if (c.want == TaskStatus::error) {
      EXPECT_EQ(task->ErrMsg.load(), "目标已存在");
      EXPECT_EQ(emu->getObject(bucket, key), c.remote);
    }
    if (c.want == TaskStatus::done) {
      EXPECT_EQ(emu->getObject(bucket, key), c.local);
    }
  }
}

}  // namespace
}  // namespace tarnwick::test
