/*
 * Exercises a folder-backed store of named records, and the encoding, naming and reuse check of
 * upload resume records. The store tests share a fixture that gives each test its own path under
 * the temporary directory; every test opens the store there and then checks both the returned
 * results and the files on disk. The resume record tests need no folder: they pass values through
 * the encoder and decoder, compare derived names, and run the reuse check against a fixed clock.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kodo/record_store.hpp"

namespace kodo {
namespace {
namespace fs = std::filesystem;

class RecordStoreTest : public ::testing::Test {
 protected:
  // Only picks and clears the path. A test that plants files before opening the store must create
  // the folder itself.
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("tarnwick_records_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that ended before TearDown can leave the same folder behind, and its files would upset
    // the exact directory listing below.
    fs::remove_all(root_);
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
};

TEST_F(RecordStoreTest, RecordsAreReplacedWholeAndNoTemporaryFileStays) {
  // Two levels are missing here, so open has to create parents as well.
  auto store = RecordStore::open(root_ / "nested" / "qiniu_record");
  ASSERT_TRUE(store) << store.error().text;

  EXPECT_FALSE(store->read("abc"));
  EXPECT_FALSE(store->writtenAt("abc"));
  EXPECT_TRUE(store->remove("abc"));  // nothing to remove is no failure

  // The long body comes first so that a write without truncation shows: 5 new bytes over 10000
  // would leave 9995 old ones.
  ASSERT_TRUE(store->write("abc", std::string(10000, 'x')));
  ASSERT_TRUE(store->write("abc", "short"));
  EXPECT_EQ(store->read("abc").value_or(""), "short");
  EXPECT_TRUE(store->writtenAt("abc"));

  std::vector<std::string> names;
  for (auto& entry : fs::directory_iterator(store->folder())) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"abc"});

  ASSERT_TRUE(store->remove("abc"));
  EXPECT_FALSE(store->read("abc"));
}

TEST_F(RecordStoreTest, NamesThatCouldLeaveTheFolderAreRefused) {
  auto store = RecordStore::open(root_);
  ASSERT_TRUE(store);
  // Each operation must refuse the name by itself, since a check in write alone would still let
  // read or remove reach outside.
  for (std::string name : {"", "../escape", "a/b", ".hidden", ".."}) {
    EXPECT_FALSE(store->write(name, "x")) << name;
    EXPECT_FALSE(store->read(name)) << name;
    EXPECT_FALSE(store->remove(name)) << name;
  }
  // Joined to the root, "../escape" would land beside it, so the sibling path is checked too.
  EXPECT_FALSE(fs::exists(root_.parent_path() / "escape"));
}

TEST_F(RecordStoreTest, RemovesOnlyStaleTemporariesOfItsOwnWriter) {
  fs::create_directories(root_);
  const std::string hex16 = "0123456789abcdef";
  // A record name may contain dots itself, as "download-1.json" does, so the random part must be
  // found from the end.
  std::vector<std::string> stale = {".abc." + hex16 + ".tmp", ".download-1.json." + hex16 + ".tmp"};
  // Near misses: a suffix after .tmp, 4 hex digits in place of 16, and names lacking the dot or
  // the ending.
  std::vector<std::string> kept = {".abc." + hex16 + ".tmp.keep", ".abc.0123.tmp", ".hidden",
                                   "abc", "notes.tmp"};
  auto old = fs::file_time_type::clock::now() - std::chrono::hours(2);
  for (auto& name : stale) std::ofstream(root_ / name) << "{";
  for (auto& name : kept) std::ofstream(root_ / name) << "{";
  // Ages the kept files too, so that they survive by name and not by age. This must run before the
  // fresh file is created, which has to keep its current time.
  for (auto& entry : fs::directory_iterator(root_)) fs::last_write_time(entry.path(), old);
  std::string fresh = ".xyz." + hex16 + ".tmp";  // a writer may be busy with it
  std::ofstream(root_ / fresh) << "{";

  auto store = RecordStore::open(root_);
  ASSERT_TRUE(store);
  store->removeStaleTemporaries();
  for (auto& name : stale) EXPECT_FALSE(fs::exists(root_ / name)) << name;
  for (auto& name : kept) EXPECT_TRUE(fs::exists(root_ / name)) << name;
  EXPECT_TRUE(fs::exists(root_ / fresh));
}

TEST_F(RecordStoreTest, OpenFailsWhenTheFolderCannotBeMade) {
  fs::create_directories(root_);
  std::ofstream(root_ / "file") << "x";
  EXPECT_FALSE(RecordStore::open(root_ / "file"));
  // Here a parent component is a regular file, so the directory cannot be created below it.
  EXPECT_FALSE(RecordStore::open(root_ / "file" / "below"));
}

TEST(ResumeRecordTest, EncodingRoundTripsAndBadBytesFail) {
  ResumeRecord record;
  record.FileSize = 10 << 20;
  // Above 2^53, so a decoder that went through a double would lose the last digits.
  record.ModTimeNs = 1700000000123456789;
  record.UploadId = "id-1";
  record.ExpireAt = 1700600000;
  // Part 2 stands before part 1 on purpose: the order of the list has to survive, which the checks
  // on Parts[0] and Parts[1] rely on.
  record.Parts = {{2, "etag2", 4 << 20, 4 << 20}, {1, "etag1", 4 << 20, 0}};
  auto back = decodeRecord(encodeRecord(record));
  ASSERT_TRUE(back) << back.error().text;
  EXPECT_EQ(back->Version, "1.0.0");
  EXPECT_EQ(back->FileSize, record.FileSize);
  EXPECT_EQ(back->ModTimeNs, record.ModTimeNs);
  EXPECT_EQ(back->UploadId, record.UploadId);
  EXPECT_EQ(back->ExpireAt, record.ExpireAt);
  ASSERT_EQ(back->Parts.size(), 2u);
  EXPECT_EQ(back->Parts[0].PartNumber, 2);
  EXPECT_EQ(back->Parts[0].Etag, "etag2");
  EXPECT_EQ(back->Parts[1].Offset, 0);

  // The last input has every member but gives version as a number, so it fails on the type alone.
  for (std::string bad : {"", "{", "[]", "{\"version\":\"1.0.0\"}",
                          "{\"version\":1,\"fileSize\":1,\"modTimeNs\":1,\"uploadId\":\"x\","
                          "\"expireAt\":1,\"parts\":[]}"})
    EXPECT_FALSE(decodeRecord(bad)) << bad;
}

TEST(ResumeRecordTest, NamesDifferExactlyWhenAnInputDiffers) {
  const std::string base = recordName("ak", "bucket", "dir/a.txt", "/home/u/a.txt", 4194304, 1);
  EXPECT_EQ(base, recordName("ak", "bucket", "dir/a.txt", "/home/u/a.txt", 4194304, 1));
  // 64 lowercase hex digits hold no slash or leading dot, so the store accepts the name as a file
  // name.
  EXPECT_EQ(base.size(), 64u);
  EXPECT_EQ(base.find_first_not_of("0123456789abcdef"), std::string::npos);

  // Every row but the last changes one argument. In the last, plain joining would give "akbucket"
  // both times, so the inputs must be kept apart before they are combined.
  std::vector<std::string> others = {
      recordName("ak2", "bucket", "dir/a.txt", "/home/u/a.txt", 4194304, 1),
      recordName("ak", "bucket2", "dir/a.txt", "/home/u/a.txt", 4194304, 1),
      recordName("ak", "bucket", "dir/b.txt", "/home/u/a.txt", 4194304, 1),
      recordName("ak", "bucket", "dir/a.txt", "/home/u/b.txt", 4194304, 1),
      recordName("ak", "bucket", "dir/a.txt", "/home/u/a.txt", 1048576, 1),
      recordName("ak", "bucket", "dir/a.txt", "/home/u/a.txt", 4194304, 2),
      // the same characters split differently between inputs
      recordName("akb", "ucket", "dir/a.txt", "/home/u/a.txt", 4194304, 1),
  };
  for (const auto& other : others) EXPECT_NE(other, base);
}

TEST(ResumeRecordTest, UsableOnlyForTheSameFileAndAnIdFarFromExpiry) {
  const int64_t now = 1700000000;
  // Starts from a record that is usable, with 3 hours left, so each row's change alone decides its
  // result.
  auto make = [&](auto change) {
    ResumeRecord r;
    r.FileSize = 100;
    r.ModTimeNs = 5'000'000'001;
    r.UploadId = "id";
    r.ExpireAt = now + 3 * 3600;
    change(r);
    return r;
  };
  struct Case {
    std::string name;
    ResumeRecord record;
    bool usable;
  };
  // The expiry limit is strict: with now at 1700000000, an id expiring at 1700007200 is refused
  // and one at 1700007201 is accepted.
  std::vector<Case> cases = {
      {"same file", make([](auto&) {}), true},
      {"other version", make([](auto& r) { r.Version = "2.0.0"; }), false},
      {"other size", make([](auto& r) { r.FileSize = 101; }), false},
      {"mtime one nanosecond off", make([](auto& r) { r.ModTimeNs += 1; }), false},
      {"expires in 2 hours", make([&](auto& r) { r.ExpireAt = now + 2 * 3600; }), false},
      {"expires in 2 hours and a second", make([&](auto& r) { r.ExpireAt = now + 2 * 3600 + 1; }),
       true},
      {"no upload id", make([](auto& r) { r.UploadId.clear(); }), false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(recordUsable(c.record, 100, 5'000'000'001, now), c.usable) << c.name;
}

}  // namespace
}  // namespace kodo
