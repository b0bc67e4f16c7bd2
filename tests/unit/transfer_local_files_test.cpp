#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "transfer/download_record.hpp"
#include "transfer/local_name.hpp"
#include "transfer/progress.hpp"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

TEST(TransferProgress, PercentIsADoubleDivisionTruncated) {
  struct Case {
    int64_t current, size, want;
  };
  for (auto [current, size, want] : std::vector<Case>{
           {29, 100, 28}, {0, 100, 0}, {100, 100, 100}, {1, 3, 33}, {2, 3, 66},
           {int64_t{1} << 40, (int64_t{1} << 41), 50}}) {
    EXPECT_EQ(percentOf(current, size), want) << current << "/" << size;
  }
}

TEST(TransferProgress, PartCallbackUsesThePartNumberAndCapsAtTheSize) {
  const int64_t tenMiB = 10 * 1024 * 1024;
  struct Case {
    int64_t size, part, current, progress;
  };
  for (auto [size, part, current, progress] : std::vector<Case>{
           {tenMiB, 1, kPartSize, 40},
           {tenMiB, 3, tenMiB, 100},  // the last part holds only 2 MiB
           {tenMiB, 2, 2 * kPartSize, 80},
           {1, 1, 1, 100},
           {0, 2, 2 * kPartSize, 7},  // size unknown: progress is left as it was
       }) {
    Task task("1", "upload", "b", "/f", "k");
    task.Size = size;
    task.Progress = 7;
    onPartStored(task, part);
    EXPECT_EQ(task.Current.load(), current) << "part " << part << " of " << size;
    EXPECT_EQ(task.Progress.load(), progress) << "part " << part << " of " << size;
  }
}

TEST(TransferProgress, ReaderCountsEveryPieceAfterItIsWritten) {
  Task task("1", "download", "b", "/f", "k");
  task.Size = 100;
  task.Current = 20;  // a resumed run starts at the local size
  std::string written;
  bool failNext = false;
  ProgressReader reader{[&](std::string_view piece) -> kodo::Result<void> {
                          if (failNext) return std::unexpected(kodo::Error::local("disk full"));
                          written += piece;
                          return {};
                        },
                        task};
  ASSERT_TRUE(reader.Read(std::string(9, 'x')));
  EXPECT_EQ(task.Current.load(), 29);
  EXPECT_EQ(task.Progress.load(), 28);
  ASSERT_TRUE(reader.Read(""));
  EXPECT_EQ(task.Current.load(), 29);
  failNext = true;
  auto failed = reader.Read("abc");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text, "disk full");
  EXPECT_EQ(task.Current.load(), 29) << "bytes that never reached the file are not counted";
  EXPECT_EQ(written.size(), 9u);
}

TEST(TransferLocalName, KeysBecomeNamesInsideTheFolder) {
  struct Case {
    std::string key;
    bool windows;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"photos/2024/a.jpg", false, "a.jpg"},
      {"a.jpg", false, "a.jpg"},
      {"photos/2024/", false, "2024"},
      {"dir\\sub\\b.txt", false, "b.txt"},
      {"", false, "_"},
      {"/", false, "_"},
      {"a/.", false, "_"},
      {"a/..", false, "__"},
      {"..", false, "__"},
      {"../../etc/passwd", false, "passwd"},
      {"x/..\\..", false, "__"},
      {std::string("a\0b.txt", 7), false, "a_b.txt"},
      {"report: v1?.txt", false, "report: v1?.txt"},
      {"report: v1?.txt", true, "report_ v1_.txt"},
      {"CON", true, "_CON"},
      {"con.txt", true, "_con.txt"},
      {"COM1", true, "_COM1"},
      {"COM10", true, "COM10"},
      {"CON", false, "CON"},
      {"name. ", true, "name__"},
      {"...", true, "___"},
      {"tab\there", true, "tab_here"},
  };
  for (const auto& c : cases) {
    auto path = downloadPathFor("/home/u/Downloads", c.key, c.windows);
    EXPECT_EQ(path, "/home/u/Downloads/" + c.want) << "key '" << c.key << "'";
    EXPECT_EQ(fs::path(path).lexically_normal().parent_path(), "/home/u/Downloads");
  }
  EXPECT_EQ(downloadPathFor("Downloads", "a/b.jpg", false), "Downloads/b.jpg");
}

TEST(TransferLocalName, NumberedNamesKeepTheExtension) {
  struct Case {
    std::string path;
    int n;
    std::string want;
  };
  for (const auto& [path, n, want] : std::vector<Case>{
           {"/d/a.jpg", 1, "/d/a (1).jpg"},
           {"/d/a.jpg", 12, "/d/a (12).jpg"},
           {"/d/archive.tar.gz", 2, "/d/archive.tar (2).gz"},
           {"/d/README", 1, "/d/README (1)"},
           {"/d/.bashrc", 1, "/d/.bashrc (1)"},
       }) {
    EXPECT_EQ(numberedPath(path, n), want);
  }
}

class TransferDownloadTarget : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() /
           ("transfer-target-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    fs::create_directories(root / "Downloads");
    fs::create_directories(root / "records");
    records = (root / "records").string();
  }
  void TearDown() override { fs::remove_all(root); }

  std::string at(const std::string& name) { return (root / "Downloads" / name).string(); }
  static void put(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }
  static std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  static int64_t modifiedNs(const std::string& path) {
    struct stat info{};
    ::stat(path.c_str(), &info);
    return int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
  }
  void recordOurs(const std::string& path, ObjectIdentity object, bool complete) {
    ASSERT_TRUE(writeDownloadRecord(records, {object, path, complete, complete ? modifiedNs(path) : 0}));
  }

  fs::path root;
  std::string records;
  ObjectIdentity object{"photos", "2024/a.jpg", "FhashNow", 10};
};

using Mode = DownloadTarget::Mode;

TEST_F(TransferDownloadTarget, FreePathIsUsedAsItIs) {
  auto target = chooseDownloadTarget(at("a.jpg"), object, records);
  ASSERT_TRUE(target);
  EXPECT_EQ(target->path, at("a.jpg"));
  EXPECT_EQ(target->mode, Mode::Fresh);
  EXPECT_EQ(target->offset, 0);
}

TEST_F(TransferDownloadTarget, ForeignFilesAreSkippedForTheNextFreeNumberedName) {
  put(at("a.jpg"), "the user's own photo");
  put(at("a (1).jpg"), "another one");
  fs::create_directories(at("a (2).jpg"));
  auto target = chooseDownloadTarget(at("a.jpg"), object, records);
  ASSERT_TRUE(target);
  EXPECT_EQ(target->path, at("a (3).jpg"));
  EXPECT_EQ(target->mode, Mode::Fresh);
}

TEST_F(TransferDownloadTarget, ForeignFileOfTheObjectsExactSizeIsNotTakenAsDone) {
  put(at("a.jpg"), "0123456789");  // same size as the object, not ours
  auto target = chooseDownloadTarget(at("a.jpg"), object, records);
  ASSERT_TRUE(target);
  EXPECT_EQ(target->path, at("a (1).jpg"));
}

TEST_F(TransferDownloadTarget, OwnFilesByWhatTheRecordSays) {
  ObjectIdentity olderVersion = object;
  olderVersion.hash = "FhashBefore";
  ObjectIdentity otherKey = object;
  otherKey.key = "2023/a.jpg";
  struct Case {
    std::string name;
    std::string bytes;
    ObjectIdentity recorded;
    bool complete;
    std::string wantName;
    Mode wantMode;
    int64_t wantOffset;
  };
  const std::vector<Case> cases = {
      {"partial of this object", "0123", object, false, "a.jpg", Mode::Resume, 4},
      {"empty partial", "", object, false, "a.jpg", Mode::Restart, 0},
      {"partial of an older version", "0123", olderVersion, false, "a.jpg", Mode::Restart, 0},
      {"partial longer than the object", "0123456789AB", object, false, "a.jpg", Mode::Restart, 0},
      {"partial with every byte (crash before the record)", "0123456789", object, false, "a.jpg",
       Mode::Complete, 10},
      {"complete download of this object", "0123456789", object, true, "a.jpg", Mode::Complete, 10},
      {"complete download of an older version", "0123456789", olderVersion, true, "a (1).jpg",
       Mode::Fresh, 0},
      {"complete download of another key", "0123456789", otherKey, true, "a (1).jpg", Mode::Fresh, 0},
      {"partial of another key", "0123", otherKey, false, "a (1).jpg", Mode::Fresh, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root / "Downloads");
    fs::create_directories(root / "Downloads");
    put(at("a.jpg"), c.bytes);
    recordOurs(at("a.jpg"), c.recorded, c.complete);
    auto target = chooseDownloadTarget(at("a.jpg"), object, records);
    ASSERT_TRUE(target);
    EXPECT_EQ(target->path, at(c.wantName));
    EXPECT_EQ(target->mode, c.wantMode);
    EXPECT_EQ(target->offset, c.wantOffset);
    EXPECT_EQ(contents(at("a.jpg")), c.bytes) << "choosing never touches a file";
  }
}

TEST_F(TransferDownloadTarget, CompleteDownloadChangedByTheUserIsTheUsersFile) {
  put(at("a.jpg"), "0123456789");
  recordOurs(at("a.jpg"), object, true);
  struct timespec times[2] = {{0, UTIME_OMIT}, {1000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, at("a.jpg").c_str(), times, 0), 0);
  auto target = chooseDownloadTarget(at("a.jpg"), object, records);
  ASSERT_TRUE(target);
  EXPECT_EQ(target->path, at("a (1).jpg"));
}

TEST_F(TransferDownloadTarget, RecordsOfDamagedFilesAreIgnored) {
  put(at("a.jpg"), "0123");
  recordOurs(at("a.jpg"), object, false);
  for (auto entry : fs::directory_iterator(records)) put(entry.path().string(), "{\"bucket\": \"pho");
  EXPECT_FALSE(readDownloadRecord(records, at("a.jpg")));
  auto target = chooseDownloadTarget(at("a.jpg"), object, records);
  ASSERT_TRUE(target);
  EXPECT_EQ(target->path, at("a (1).jpg"));
}

}  // namespace
}  // namespace tarnwick
