/*
 * Checks the local half of a transfer: progress arithmetic, turning object keys into file names,
 * and the partial files and download records that let a download resume. The first tests call
 * plain functions, while the fixture-based ones work on real files under a temporary folder. There
 * a partial file is created beside the final name, its identity goes into a record, and later
 * calls reopen, move or discard it only if what is on disk still fits. Many cases therefore plant
 * somebody else's file, link or folder at the expected name and assert that it survives.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "kodo/etag.hpp"
#include "kodo/record_store.hpp"
#include "transfer/download_record.hpp"
#include "transfer/local_name.hpp"
#include "transfer/progress.hpp"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

// The quotient is taken before the multiplication by 100, so the double's error shows: 29/100
// times 100 is 28.999999999999996, which truncates to 28. Integer math or rounding to nearest
// would give 29. The pair 2^40 of 2^41 needs 64-bit operands, since both would become 0 in 32
// bits.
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

// Current comes from the part number alone: part times kPartSize, cut to Size. With 4 MiB parts,
// part 1 of 10 MiB is 40 percent, and part 3 would be 12 MiB, so it is cut to 10 MiB and 100
// percent. With Size 0 there is nothing to cut to or divide by, so Current stays at 8 MiB.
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
    // No sized case expects 7, so a Progress that was left alone can be told from one that was
    // computed or reset to 0.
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
  // The sink fails before it appends, so written holds exactly the bytes that were accepted.
  ProgressReader reader{[&](std::string_view piece) -> kodo::Result<void> {
                          if (failNext) return std::unexpected(kodo::Error::local("disk full"));
                          written += piece;
                          return {};
                        },
                        task};
  ASSERT_TRUE(reader.Read(std::string(9, 'x')));
  // 20 bytes from the earlier run plus 9 new ones make 29, and 29 of 100 truncates to 28 percent.
  EXPECT_EQ(task.Current.load(), 29);
  EXPECT_EQ(task.Progress.load(), 28);
  // An empty piece is a success that moves nothing, not an error.
  ASSERT_TRUE(reader.Read(""));
  EXPECT_EQ(task.Current.load(), 29);
  failNext = true;
  auto failed = reader.Read("abc");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text, "disk full");
  EXPECT_EQ(task.Current.load(), 29) << "bytes that never reached the file are not counted";
  EXPECT_EQ(written.size(), 9u);
}

// The name is the last non-empty segment of the key, split at both slash and backslash on either
// platform. A name of only dots that would mean a folder has its dots replaced, so ".." becomes
// "__", and an empty result becomes "_". Control bytes turn into "_" on both platforms, while
// reserved characters, device names and trailing dots or spaces matter only when windows is true.
TEST(TransferLocalName, KeysBecomeNamesInsideTheFolder) {
  struct Case {
    std::string key;
    bool windows;
    std::string want;
  };
  // The key with a NUL byte is built with an explicit length of 7, because construction from the
  // bare literal would stop after "a". Bytes above 0x7f, as in the UTF-8 name, are not control
  // characters and pass through unchanged.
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
      {"tab\there", false, "tab_here"},
      {"line\nbreak\r.txt", false, "line_break_.txt"},
      {"bell\x07\x1b[31m.txt", false, "bell__[31m.txt"},
      {"del\x7f.txt", false, "del_.txt"},
      {"caf\xc3\xa9.txt", false, "caf\xc3\xa9.txt"},
  };
  for (const auto& c : cases) {
    auto path = downloadPathFor("/home/u/Downloads", c.key, c.windows);
    EXPECT_EQ(path, "/home/u/Downloads/" + c.want) << "key '" << c.key << "'";
    // Normalizing first resolves a leftover ".." segment, so a name that climbed out of the folder
    // would show a different parent here.
    EXPECT_EQ(fs::path(path).lexically_normal().parent_path(), "/home/u/Downloads");
  }
  EXPECT_EQ(downloadPathFor("Downloads", "a/b.jpg", false), "Downloads/b.jpg");
}

// The number goes before the last extension only, so archive.tar.gz becomes "archive.tar (2).gz".
// A leading dot does not start an extension: .bashrc is all stem and gets its number at the end.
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

class TransferPartialFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep test processes that run side by side out of each
    // other's folder. Removing the folder first clears what an aborted run with the same id may
    // have left.
    root = fs::temp_directory_path() /
           ("transfer-partial-" + std::to_string(::getpid()) + "-" +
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
    // symlink_status does not follow links, so only a real folder counts as one. A missing file
    // yields an empty string, because the stream fails to open; callers use that to compare a
    // target that may not exist.
    if (fs::is_directory(fs::symlink_status(path))) return "(folder)";
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // Uses lstat, so a link is identified by itself and not by the file it points at.
  static FileIdentity identity(const std::string& path) {
    struct stat info{};
    ::lstat(path.c_str(), &info);
    return identityOf(info);
  }
  // A partial file holding `bytes`, closed.
  std::string partialWith(const std::string& bytes) {
    // The file is closed when the local PartialFile goes out of scope on return, so callers may
    // change or replace it by path.
    auto file = PartialFile::create(*PartialFile::newName(at("a.jpg")));
    EXPECT_TRUE(file);
    EXPECT_TRUE(file->write(bytes));
    return file->path();
  }
  std::set<std::string> names() {
    std::set<std::string> out;
    for (auto& e : fs::directory_iterator(root / "Downloads")) out.insert(e.path().filename().string());
    return out;
  }

  fs::path root;
  std::string records;
  ObjectIdentity object{"photos", "2024/a.jpg", "FhashNow", 10};
};

// Creation must be exclusive: it makes a new file or fails, and never opens or follows what is
// already at the name. The umask is set to 022 so that the expected mode is fixed: 0666 without
// those bits is 0644.
TEST_F(TransferPartialFiles, NewPartialFilesAreHiddenOwnFilesBesideTheFinalName) {
  ::umask(022);
  auto path = partialWith("x");
  EXPECT_EQ(fs::path(path).parent_path(), root / "Downloads");
  EXPECT_TRUE(isPartialName(fs::path(path).filename().string())) << path;
  EXPECT_TRUE(fs::path(path).filename().string().starts_with(".a.jpg."));
  struct stat info{};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u) << "the mode comes from the umask";
  EXPECT_NE(partialWith("y"), path) << "each partial file is a new one";

  // A 250-byte name still gives a partial name within 255 bytes, cut at a character's start.
  std::string longName;
  while (longName.size() < 246) longName += "\xe5\x9b\xbe";  // 图
  longName += ".jpg";
  auto file = PartialFile::create(*PartialFile::newName(at(longName)));
  ASSERT_TRUE(file) << file.error().text;
  auto name = fs::path(file->path()).filename().string();
  EXPECT_LE(name.size(), 255u);
  EXPECT_TRUE(isPartialName(name));
  // Around the kept part of the name stand a leading dot, a second dot and 16 hex digits, 18 bytes
  // in all, plus the suffix. With the 14-byte suffix that leaves at most 223 bytes, and whole
  // 3-byte characters fit up to 222. A remainder would mean that a character was split.
  EXPECT_EQ((name.size() - std::string_view(".tarnwick-part").size() - 18) % 3, 0u) << name;

  // Whatever is at a chosen name already is never opened, and a link is not followed.
  put(at("target.txt"), "mine");
  fs::create_symlink(at("target.txt"), at(".planted.0123456789abcdef.tarnwick-part"));
  // If the dangling link were followed, creating the file would succeed and make "nowhere" appear
  // in the folder.
  fs::create_symlink(at("nowhere"), at(".dangling.0123456789abcdef.tarnwick-part"));
  put(at(".file.0123456789abcdef.tarnwick-part"), "mine too");
  for (auto name : {".planted.0123456789abcdef.tarnwick-part", ".dangling.0123456789abcdef.tarnwick-part",
                    ".file.0123456789abcdef.tarnwick-part"})
    EXPECT_FALSE(PartialFile::create(at(name))) << name;
  EXPECT_EQ(contents(at("target.txt")), "mine");
  EXPECT_FALSE(fs::exists(at("nowhere")));
  EXPECT_EQ(contents(at(".file.0123456789abcdef.tarnwick-part")), "mine too");

  // Each name lacks one mark of a partial name: the suffix, the hex digits or the leading dot.
  for (auto plain : {"a.jpg", ".a.jpg", ".a.jpg.tarnwick-part", "a.jpg.0123456789abcdef.tarnwick-part"})
    EXPECT_FALSE(isPartialName(plain)) << plain;
}

// The partial file is the record's only while it is the very file the record names.
TEST_F(TransferPartialFiles, PartialFileIsReopenedOnlyWhenItIsTheRecordedFile) {
  struct Case {
    std::string name;
    // changes the partial file (or what is at its name) after the record was taken
    std::function<void(const std::string& partial)> change;
    // True when the record was taken after a run had ended, so size and time must match exactly.
    // False marks a checkpoint taken mid-run: the file may have grown since, and the extra bytes
    // are cut off. From "0123" plus "567", reopening leaves 4 bytes.
    bool atRest;
    bool reopened;
    int64_t sizeAfter;  // of the partial file's name; -1 for "left exactly as changed"
  };
  // At 35 bytes this is longer than the 4 recorded ones, so mid-run the size alone would not rule
  // it out. Its first bytes differ from "0123", which matters if the filesystem hands the freed
  // inode number to the new file.
  const std::string userBytes = "the user's own document, saved here";
  const std::vector<Case> cases = {
      {"untouched, at rest", [](const std::string&) {}, true, true, 4},
      {"untouched, mid-run", [](const std::string&) {}, false, true, 4},
      {"grew after the last checkpoint", [](const std::string& p) { std::ofstream(p, std::ios::app) << "567"; },
       false, true, 4},
      {"grew after the run's last word", [](const std::string& p) { std::ofstream(p, std::ios::app) << "567"; },
       true, false, -1},
      {"shorter than the checkpoint", [](const std::string& p) { fs::resize_file(p, 2); }, false, false, -1},
      {"time changed", [](const std::string& p) {
         // Only the modification time moves, to 1000 seconds after the epoch. Size, bytes and
         // inode stay the same, so the refusal can come from the time alone.
         struct timespec times[2] = {{0, UTIME_OMIT}, {1000, 0}};
         ::utimensat(AT_FDCWD, p.c_str(), times, 0);
       }, true, false, -1},
      {"user's file saved in its place", [&](const std::string& p) {
         fs::remove(p);
         put(p, userBytes);
       }, true, false, -1},
      {"user's file saved in its place, mid-run", [&](const std::string& p) {
         fs::remove(p);
         put(p, userBytes);
       }, false, false, -1},
      {"link to a user's file in its place", [&](const std::string& p) {
         fs::remove(p);
         put(at("target.txt"), userBytes);
         fs::create_symlink(at("target.txt"), p);
       }, false, false, -1},
      {"folder in its place", [](const std::string& p) {
         fs::remove(p);
         fs::create_directory(p);
       }, false, false, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root / "Downloads");
    fs::create_directories(root / "Downloads");
    auto path = partialWith("0123");
    // Identity and etag must be taken before the change runs, since they play the part of what the
    // record remembers.
    auto recorded = identity(path);
    const auto soFar = kodo::etagOf("0123");
    c.change(path);
    struct stat before{};
    ::lstat(path.c_str(), &before);
    const std::string bytesBefore = fs::is_regular_file(path) ? contents(path) : "";
    const std::string targetBefore = contents(at("target.txt"));

    auto file = PartialFile::reopen(path, recorded, c.atRest, soFar);
    EXPECT_EQ(file.has_value(), c.reopened);
    if (file) {
      EXPECT_EQ(file->identity()->size, c.sizeAfter);
      ASSERT_TRUE(file->write("45"));
      EXPECT_EQ(contents(path), "012345") << "writing goes on at the end";
      continue;
    }
    // Not ours: left exactly as it is, and so is whatever a link points at.
    struct stat after{};
    ::lstat(path.c_str(), &after);
    // The same inode shows that the entry was not replaced, and the same time that it was not cut
    // or written to, even if the bytes were put back.
    EXPECT_EQ(identityOf(after).inode, identityOf(before).inode);
    EXPECT_EQ(identityOf(after).modifiedNs, identityOf(before).modifiedNs);
    if (fs::is_regular_file(fs::symlink_status(path))) {
      EXPECT_EQ(contents(path), bytesBefore);
    }
    EXPECT_EQ(contents(at("target.txt")), targetBefore);

    // Removal gets the same four arguments as reopen and must reach the same verdict. The check
    // below reads the entry itself, so a link counts as present whatever its target.
    removeIfSame(path, recorded, c.atRest, soFar);
    EXPECT_TRUE(fs::exists(fs::symlink_status(path))) << "removing is refused the same way";
    EXPECT_EQ(contents(at("target.txt")), targetBefore);
  }
}

// The search goes from a.jpg to "a (1).jpg", "a (2).jpg" and so on, and passes over names that
// exist on disk as well as names for which skip returns true. A dangling link counts as taken,
// although a check that follows links would call the name free.
TEST_F(TransferPartialFiles, MovesNeverReplaceAnEntryAndTakeTheNextFreeName) {
  struct Case {
    std::string name;
    std::function<void()> plant;  // what is in the folder before the move
    std::function<bool(const std::string&)> skip;
    std::string want;
  };
  auto none = [](const std::string&) { return false; };
  const std::vector<Case> cases = {
      {"free", [] {}, none, "a.jpg"},
      {"a user's file", [&] { put(at("a.jpg"), "mine"); }, none, "a (1).jpg"},
      {"a user's file and its numbered one", [&] {
         put(at("a.jpg"), "mine");
         put(at("a (1).jpg"), "mine too");
       }, none, "a (2).jpg"},
      {"a dangling link", [&] { fs::create_symlink(at("nowhere"), at("a.jpg")); }, none, "a (1).jpg"},
      {"a link to a user's file", [&] {
         put(at("target.txt"), "mine");
         fs::create_symlink(at("target.txt"), at("a.jpg"));
       }, none, "a (1).jpg"},
      {"a folder", [&] { fs::create_directory(at("a.jpg")); }, none, "a (1).jpg"},
      {"a name another task holds", [] {}, [&](const std::string& p) { return p == at("a.jpg"); }, "a (1).jpg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root / "Downloads");
    fs::create_directories(root / "Downloads");
    c.plant();
    // Taken before the partial file is created, so it holds only planted entries. Links are stored
    // by their target text, which reveals a link that was replaced by a file with equal contents.
    std::map<std::string, std::string> before;
    for (auto& e : fs::directory_iterator(root / "Downloads"))
      before[e.path().filename().string()] =
          fs::is_symlink(e.symlink_status()) ? "link " + fs::read_symlink(e.path()).string() : contents(e.path().string());
    auto partial = partialWith("0123456789");

    auto moved = moveIntoPlace(partial, at("a.jpg"), c.skip);
    ASSERT_TRUE(moved) << moved.error().text;
    EXPECT_EQ(*moved, at(c.want));
    EXPECT_EQ(contents(*moved), "0123456789");
    EXPECT_FALSE(fs::exists(partial));
    for (auto& [name, bytes] : before) {
      auto path = at(name);
      EXPECT_EQ(fs::is_symlink(path) ? "link " + fs::read_symlink(path).string() : contents(path), bytes) << name;
    }
  }
}

// A record is looked up by the final path, so b.jpg has none although the folder is the same.
// Discarding needs the matching task id and, before the partial file is deleted, a file that still
// fits the record.
TEST_F(TransferPartialFiles, RecordsAreBoundToTheirFileAndEndWithTheirTask) {
  auto partial = partialWith("0123");
  const DownloadRecord record{object, at("a.jpg"), partial, identity(partial), true, "task-1"};
  ASSERT_TRUE(writeDownloadRecord(records, record));
  auto read = readDownloadRecord(records, at("a.jpg"));
  ASSERT_TRUE(read);
  EXPECT_TRUE(sameObject(read->object, object));
  EXPECT_EQ(read->partialPath, partial);
  EXPECT_EQ(read->partial.inode, record.partial.inode);
  EXPECT_EQ(read->taskId, "task-1");
  EXPECT_FALSE(readDownloadRecord(records, at("b.jpg")));

  // Another task's end leaves the record alone; its own takes the record and its file.
  discardDownload(records, at("a.jpg"), "task-2");
  EXPECT_TRUE(readDownloadRecord(records, at("a.jpg")));
  discardDownload(records, at("a.jpg"), "task-1");
  EXPECT_FALSE(readDownloadRecord(records, at("a.jpg")));
  EXPECT_FALSE(fs::exists(partial));

  // A record written before its file was created takes an empty file only.
  const std::string planned = at(".a.jpg.0123456789abcdef.tarnwick-part");
  for (std::string bytes : {"", "the user's"}) {
    put(planned, bytes);
    // The empty identity says that no file had been created yet. An empty file at the planned name
    // may be removed, but one with bytes in it must stay.
    ASSERT_TRUE(writeDownloadRecord(records, {object, at("a.jpg"), planned, {}, false, "task-1"}));
    discardDownload(records, at("a.jpg"), "task-1");
    EXPECT_EQ(fs::exists(planned), !bytes.empty()) << bytes;
  }
  EXPECT_EQ(contents(planned), "the user's");

  // A record of the first format (it named the final file) is never used.
  put(at("a.jpg"), "0123");
  // Leaves a single record, so the loop below can overwrite it with old-format text without
  // knowing how record files are named.
  for (auto& e : fs::directory_iterator(records)) fs::remove(e.path());
  ASSERT_TRUE(writeDownloadRecord(records, record));
  for (auto& e : fs::directory_iterator(records))
    put(e.path().string(), R"({"bucket":"photos","key":"2024/a.jpg","hash":"FhashNow","size":10,"localPath":")" +
                               at("a.jpg") + R"(","complete":false,"modifiedNs":0})");
  EXPECT_FALSE(readDownloadRecord(records, at("a.jpg")));
  // The old text carries no task id, so an empty one is passed; the final file it names must
  // survive even then.
  discardDownload(records, at("a.jpg"), "");
  EXPECT_EQ(contents(at("a.jpg")), "0123");
}

TEST_F(TransferPartialFiles, RecordsExpireLikeUploadRecords) {
  struct Case {
    std::chrono::hours age;
    bool kept;
  };
  // One hour on either side of the limit, which leaves room for the time the test itself takes.
  for (auto [age, kept] : std::vector<Case>{{std::chrono::hours(1), true},
                                            {kodo::kRecordLifetime - std::chrono::hours(1), true},
                                            {kodo::kRecordLifetime + std::chrono::hours(1), false}}) {
    SCOPED_TRACE(age.count());
    for (auto& e : fs::directory_iterator(records)) fs::remove(e.path());
    auto partial = partialWith("0123");
    auto other = partialWith("4567");
    ASSERT_TRUE(writeDownloadRecord(records, {object, at("a.jpg"), partial, identity(partial), true, "1"}));
    ASSERT_TRUE(writeDownloadRecord(records, {object, at("b.jpg"), other, identity(other), true, "2"}));
    // Age is read from the record file's modification time, so moving that back ages the record
    // without waiting.
    for (auto& e : fs::directory_iterator(records))
      fs::last_write_time(e.path(), fs::file_time_type::clock::now() - age);
    EXPECT_EQ(readDownloadRecord(records, at("a.jpg")).has_value(), kept);
    EXPECT_EQ(fs::exists(partial), kept);
    // The record for a.jpg expires through the read above, which also removes its partial file.
    // The one for b.jpg has not been read yet, so the sweep is the first to meet it, and a sweep
    // must leave younger records alone.
    sweepExpiredDownloads(records);
    EXPECT_EQ(readDownloadRecord(records, at("b.jpg")).has_value(), kept);
    EXPECT_EQ(fs::exists(other), kept);
  }
}

}  // namespace
}  // namespace tarnwick
