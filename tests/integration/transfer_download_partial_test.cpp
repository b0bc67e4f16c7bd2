// Downloads write hidden partial files of their own and move them to the
// final name whole and checked: a user's file is never written, a link is
// never followed, one name has one writer.
#include <fcntl.h>
#include <sys/stat.h>

#include <functional>
#include <map>
#include <set>

#include "integration/transfer_fixture.hpp"
#include "kodo/encoding.hpp"
#include "kodo/etag.hpp"
#include "unit/transfer_test_support.hpp"

namespace tarnwick::test {
namespace {

namespace fs = std::filesystem;
using tarnwick::testing::eventually;

class TransferDownloadPartialTest : public TransferTest {
 protected:
  // Every entry of the downloads folder (but partial files) with its bytes,
  // or the target of a link.
  std::map<std::string, std::string> userEntries() {
    std::map<std::string, std::string> out;
    for (auto& e : fs::directory_iterator(root / "Downloads")) {
      auto name = e.path().filename().string();
      if (isPartialName(name)) continue;
      out[name] = fs::is_symlink(e.symlink_status()) ? "link " + fs::read_symlink(e.path()).string()
                                                     : fileBytes(e.path());
    }
    return out;
  }
  // A download of `key` that fails half-way (a truncated body), leaving its partial file.
  std::shared_ptr<Task> failedHalfway(const std::string& key, const std::string& name) {
    emu->addFault({{"host", domainHost()}, {"path", "/" + key}, {"kind", "truncate"}});
    auto task = rig->add("download", bucket, downloads(name), key);
    EXPECT_TRUE(settled(task));
    EXPECT_EQ(task->Status.load(), TaskStatus::error);
    EXPECT_GT(partialSize(root / "Downloads"), 0) << task->ErrMsg.load() << " " << partialFiles(root / "Downloads").size();
    return task;
  }
  std::string recordsText() {
    std::string all;
    for (auto& e : fs::directory_iterator(root / "records"))
      if (e.path().filename().string().starts_with("download-")) all += fileBytes(e.path());
    return all;
  }
};

// After a failed download, whatever the user puts at the partial file's name
// or at the final name is left exactly as it is; the download still ends whole.
TEST_F(TransferDownloadPartialTest, UserFilesInPlaceOfThePartialOrTheFinalNameAreNeverTouched) {
  auto bytes = randomBytes(2 * MiB + 5, 31);
  emu->putObject(bucket, "doc.pdf", bytes);
  const std::string userBytes = randomBytes(5 * MiB + 700 * 1024, 32);  // bigger than the object
  const std::string smallUserBytes = "a small note of the user's";
  struct Case {
    std::string name;
    std::function<void(const fs::path& partial)> plant;
    std::string wantFinal;  // where the download ends
  };
  const std::vector<Case> cases = {
      {"a file saved in place of the partial",
       [&](const fs::path& p) {
         fs::remove(p);
         writeFile(p, userBytes);
       },
       "doc.pdf"},
      {"a small file saved in place of the partial",
       [&](const fs::path& p) {
         fs::remove(p);
         writeFile(p, smallUserBytes);
       },
       "doc.pdf"},
      {"a link to a user's file in place of the partial",
       [&](const fs::path& p) {
         fs::remove(p);
         writeFile(root / "elsewhere.txt", userBytes);
         fs::create_symlink(root / "elsewhere.txt", p);
       },
       "doc.pdf"},
      {"a file saved at the final name",
       [&](const fs::path&) { writeFile(downloads("doc.pdf"), smallUserBytes); }, "doc (1).pdf"},
      {"a dangling link at the final name",
       [&](const fs::path&) { fs::create_symlink(root / "nowhere", downloads("doc.pdf")); }, "doc (1).pdf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root / "Downloads");
    fs::remove(root / "elsewhere.txt");
    fs::create_directories(root / "Downloads");
    auto task = failedHalfway("doc.pdf", "doc.pdf");
    auto partials = partialFiles(root / "Downloads");
    ASSERT_EQ(partials.size(), 1u);
    c.plant(partials[0]);
    struct stat plantedStat{};
    ::lstat(partials[0].c_str(), &plantedStat);
    const bool atPartial = c.name.ends_with("of the partial");
    const auto planted = atPartial && fs::exists(fs::symlink_status(partials[0]))
                             ? (fs::is_symlink(fs::symlink_status(partials[0])) ? "link" : fileBytes(partials[0]))
                             : std::string("(none)");
    const auto user = userEntries();
    const auto elsewhere = fileBytes(root / "elsewhere.txt");

    rig->manager->ResumeTask(task->ID);
    ASSERT_TRUE(settled(task));
    ASSERT_EQ(task->Status.load(), TaskStatus::done) << task->ErrMsg.load();
    EXPECT_EQ(task->LocalPath.load(), downloads(c.wantFinal));
    EXPECT_EQ(fileBytes(downloads(c.wantFinal)), bytes);
    for (auto& [name, was] : user) {
      auto path = root / "Downloads" / name;
      EXPECT_EQ(fs::is_symlink(fs::symlink_status(path)) ? "link " + fs::read_symlink(path).string() : fileBytes(path),
                was) << name;
    }
    EXPECT_EQ(fileBytes(root / "elsewhere.txt"), elsewhere) << "a link is never followed";
    if (planted != "(none)") {
      struct stat now{};
      ASSERT_EQ(::lstat(partials[0].c_str(), &now), 0) << "what the user put there stays";
      EXPECT_EQ(now.st_ino, plantedStat.st_ino);
      EXPECT_EQ(now.st_mtim.tv_nsec, plantedStat.st_mtim.tv_nsec);
      if (planted != "link") {
        EXPECT_EQ(fileBytes(partials[0]), planted);
      }
    }
    EXPECT_EQ(recordsText(), "") << "a finished download keeps no record";
  }
}

// Deleting or cancelling a task ends its record and its partial file: a new
// download of the same key starts from zero into a new partial file.
TEST_F(TransferDownloadPartialTest, RecordOfADeletedOrCancelledTaskIsNotReused) {
  auto bytes = randomBytes(3 * MiB, 33);
  emu->putObject(bucket, "report.pdf", bytes);
  for (std::string how : {"delete", "cancel"}) {
    SCOPED_TRACE(how);
    auto task = failedHalfway("report.pdf", "report.pdf");
    ASSERT_NE(recordsText(), "");
    if (how == "delete") rig->manager->DeleteRecord(task->ID);
    else rig->manager->CancelTask(task->ID);
    EXPECT_EQ(recordsText(), "");
    EXPECT_TRUE(partialFiles(root / "Downloads").empty());

    emu->clearLog();
    auto again = rig->add("download", bucket, downloads("report.pdf"), "report.pdf");
    ASSERT_TRUE(settled(again));
    ASSERT_EQ(again->Status.load(), TaskStatus::done) << again->ErrMsg.load();
    ASSERT_EQ(gets().size(), 1u);
    EXPECT_EQ(gets()[0].header("range"), "") << "nothing was taken over";
    EXPECT_EQ(fileBytes(downloads("report.pdf")), bytes);
    fs::remove(downloads("report.pdf"));
    rig->manager->DeleteRecord(again->ID);
  }
}

// A cancel while the run is writing ends its partial file once the run has stopped.
TEST_F(TransferDownloadPartialTest, CancelDuringTheRunLeavesNoPartialFile) {
  rig->settings.downloadBytesPerSecond = 1 * MiB;
  emu->putObject(bucket, "slow.bin", randomBytes(8 * MiB, 34));
  auto task = rig->add("download", bucket, downloads("slow.bin"), "slow.bin");
  ASSERT_TRUE(eventually([&] { return task->Current > 256 * 1024; }));
  rig->manager->CancelTask(task->ID);
  ASSERT_TRUE(eventually([&] { return partialFiles(root / "Downloads").empty() && recordsText().empty(); }));
  EXPECT_FALSE(fs::exists(downloads("slow.bin")));
}

// Found in use: a retried and a new download of one key at once gave one
// file of 48 MiB for a 32 MiB object, both "done".
TEST_F(TransferDownloadPartialTest, TwoDownloadsOfOneKeyAtOnceGiveTwoWholeFiles) {
  rig->settings.downloadBytesPerSecond = 4 * MiB;
  auto bytes = randomBytes(6 * MiB, 35);
  emu->putObject(bucket, "same.bin", bytes);
  auto first = rig->add("download", bucket, downloads("same.bin"), "same.bin");
  auto second = rig->add("download", bucket, downloads("same.bin"), "same.bin");
  ASSERT_TRUE(settled(first));
  ASSERT_TRUE(settled(second));
  ASSERT_EQ(first->Status.load(), TaskStatus::done) << first->ErrMsg.load();
  ASSERT_EQ(second->Status.load(), TaskStatus::done) << second->ErrMsg.load();
  EXPECT_NE(first->LocalPath.load(), second->LocalPath.load());
  std::set<std::string> finals = {first->LocalPath.load(), second->LocalPath.load()};
  EXPECT_EQ(finals, (std::set<std::string>{downloads("same.bin"), downloads("same (1).bin")}));
  for (auto& path : finals) EXPECT_EQ(kodo::md5Hex(fileBytes(path)), kodo::md5Hex(bytes)) << path;
  EXPECT_TRUE(partialFiles(root / "Downloads").empty());
}

// A body of the right length but other bytes is not the object: the task
// fails with a clear text, nothing reaches the final name, and a retry
// starts from zero and ends whole.
TEST_F(TransferDownloadPartialTest, CorruptedBodyFailsTheTaskAndNothingReachesTheFinalName) {
  std::string text;
  for (char c : randomBytes(5 * MiB, 36)) text += static_cast<char>('a' + (static_cast<unsigned char>(c) % 26));
  emu->putObject(bucket, "c.txt", text);
  std::string corrupted = text;
  corrupted[4 * MiB + 3] = corrupted[4 * MiB + 3] == 'a' ? 'b' : 'a';
  emu->addFault({{"host", domainHost()}, {"path", "/c.txt"}, {"kind", "status"}, {"status", 200},
                 {"body", corrupted}, {"contentType", "application/octet-stream"}});
  auto task = rig->add("download", bucket, downloads("c.txt"), "c.txt");
  ASSERT_TRUE(settled(task));
  ASSERT_EQ(task->Status.load(), TaskStatus::error);
  EXPECT_TRUE(task->ErrMsg.load().starts_with("下载的文件校验失败: 内容与云端不一致")) << task->ErrMsg.load();
  EXPECT_NE(task->ErrMsg.load().find(kodo::etagOf(text)), std::string::npos) << task->ErrMsg.load();
  EXPECT_FALSE(fs::exists(downloads("c.txt")));
  EXPECT_TRUE(partialFiles(root / "Downloads").empty()) << "the bad bytes are not kept to resume from";

  emu->clearLog();
  rig->manager->ResumeTask(task->ID);
  ASSERT_TRUE(settled(task));
  ASSERT_EQ(task->Status.load(), TaskStatus::done) << task->ErrMsg.load();
  EXPECT_EQ(gets().at(0).header("range"), "");
  EXPECT_EQ(fileBytes(downloads("c.txt")), text);
}

// A resumed download is checked whole: bytes changed in the partial file's
// first part while the task was paused are found at the end.
TEST_F(TransferDownloadPartialTest, ResumedDownloadIsCheckedWhole) {
  auto bytes = randomBytes(3 * MiB, 37);
  emu->putObject(bucket, "r.bin", bytes);
  auto task = failedHalfway("r.bin", "r.bin");
  auto partial = partialFiles(root / "Downloads").at(0);
  // In place, keeping the size and the time, as a disk fault would.
  struct stat before{};
  ASSERT_EQ(::stat(partial.c_str(), &before), 0);
  {
    std::fstream f(partial, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(10);
    f.put(static_cast<char>(bytes[10] ^ 0xff));
  }
  struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, partial.c_str(), times, 0), 0);

  emu->clearLog();
  rig->manager->ResumeTask(task->ID);
  ASSERT_TRUE(settled(task));
  ASSERT_EQ(task->Status.load(), TaskStatus::error);
  EXPECT_TRUE(gets().at(0).header("range").starts_with("bytes=")) << "it did resume";
  EXPECT_TRUE(task->ErrMsg.load().starts_with("下载的文件校验失败")) << task->ErrMsg.load();
  EXPECT_FALSE(fs::exists(downloads("r.bin")));
}

// An object whose hash has another form (put together from parts of other
// sizes elsewhere) downloads whole, and the row says it was not checked.
TEST_F(TransferDownloadPartialTest, ObjectWithAnotherHashFormIsDoneButUnverified) {
  auto bytes = randomBytes(1 * MiB, 38);
  emu->putObject(bucket, "other.bin", bytes);
  const nlohmann::json stat = {{"fsize", bytes.size()}, {"hash", kodo::md5Hex(bytes)}, {"mimeType", "application/octet-stream"},
                               {"putTime", 17000000000000000}, {"type", 0}, {"status", 0}};
  emu->addFault({{"host", "rs-z0.kodo.localhost"}, {"path", "/stat/"}, {"kind", "status"}, {"status", 200},
                 {"body", stat.dump()}, {"contentType", "application/json"}});
  auto task = rig->add("download", bucket, downloads("other.bin"), "other.bin");
  ASSERT_TRUE(settled(task));
  ASSERT_EQ(task->Status.load(), TaskStatus::done) << task->ErrMsg.load();
  EXPECT_TRUE(task->Unverified.load());
  EXPECT_EQ(toJson(*task)["unverified"], true);
  EXPECT_EQ(fileBytes(downloads("other.bin")), bytes);
}

}  // namespace
}  // namespace tarnwick::test
