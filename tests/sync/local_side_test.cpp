// The local side of a plan: the walk, the hash index and the hashes it saves.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include "kodo/etag.hpp"
#include "sync/hash_index.hpp"
#include "sync/local_hashes.hpp"
#include "sync/local_walk.hpp"
#include "sync/sync_plan.hpp"

namespace tarnwick::sync {
namespace {

namespace fs = std::filesystem;

// Plans syncs of a real temporary folder against made-up remote entries, to show which files are
// read again and which take their hash from the SQLite index. A test writes files with chosen
// ages, and `plan` walks them, hashes what the index cannot supply and compares the result with
// the remote side. Paths hashed on the way gather in `hashed_` until `takeHashed` empties it, so a
// test that plans twice takes the list in between, or the second pass would show the first one's
// files too. The index lies beside the walked folder, not in it, so it does not turn up as an
// entry of the plan.
class LocalSide : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep tests that run at the same time out of each other's folders.
    dir_ = fs::temp_directory_path() / ("sync-local-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    // This creates `dir_` as well, but not its `state` folder: opening the index has to make that
    // itself.
    fs::create_directories(root());
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path root() const { return dir_ / "folder"; }
  std::string indexFile() const { return (dir_ / "state" / "hashes.sqlite3").string(); }

  // Writes a file and sets its time `agoSeconds` back, as a file written earlier would be.
  void write(const std::string& rel, const std::string& bytes, int agoSeconds = 60) {
    auto path = root() / rel;
    fs::create_directories(path.parent_path());
    // The unnamed stream is closed at the end of this statement. The bytes must be on the file
    // before `setAge` runs, since a later flush would set the modification time to now again.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    setAge(rel, agoSeconds);
  }
  void setAge(const std::string& rel, int agoSeconds) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    timespec times[2] = {now, now};
    // Entry 0 is the access time and entry 1 the modification time, so just the latter goes back.
    // The change time cannot be set this way and becomes the present: with 60, the file looks
    // written a minute ago but changed now.
    times[1].tv_sec -= agoSeconds;
    ASSERT_EQ(utimensat(AT_FDCWD, (root() / rel).c_str(), times, 0), 0);
  }

  // One planning pass over the folder against `remote`: walk, hash what is wanted, plan.
  SyncPlan plan(const std::vector<RemoteEntry>& remote, HashIndex& index) {
    auto local = walkLocalFolder(root().string(), PathFilter{});
    EXPECT_TRUE(local) << local.error().text;
    PairRules rules;
    // Notes the path below the root and then hashes for real, so the list shows exactly the files
    // whose contents were read. A hash taken from the index does not pass through here.
    auto counted = [this](const std::string& path) {
      hashed_.push_back(fs::path(path).lexically_relative(root()).string());
      return kodo::fileEtag(path);
    };
    // The hashes are filled into `*local`, which the plan below compares, so this has to come
    // before `makeSyncPlan`.
    auto filled = fillHashes(root().string(), *local, hashesWanted(*local, remote, rules), index, counted);
    EXPECT_TRUE(filled) << filled.error().text;
    return makeSyncPlan(*local, remote, rules);
  }

  std::vector<std::string> takeHashed() {
    auto out = std::move(hashed_);
    hashed_.clear();
    // Sorted so that the tests do not depend on the order in which files are hashed.
    std::sort(out.begin(), out.end());
    return out;
  }

  fs::path dir_;
  std::vector<std::string> hashed_;
};

// Size and hash come from the same bytes, so a local file with these bytes is planned as
// unchanged, and one of equal length but other bytes differs by its hash alone.
RemoteEntry object(std::string path, std::string_view bytes) {
  RemoteEntry r;
  r.path = std::move(path);
  r.size = static_cast<int64_t>(bytes.size());
  r.putTime = 17'000'000'000'000'000;
  r.hash = kodo::etagOf(bytes);
  return r;
}

TEST_F(LocalSide, WalkGivesFilesWithStateLeavesExcludedFoldersWholeAndNamesWhatItCannotRead) {
  write("a.txt", "aa");
  write("sub/deeper/b.bin", "bbb");
  write("node_modules/m/index.js", "x");
  write("sub/node_modules/n.js", "y");
  fs::create_directories(root() / "empty");
  fs::create_symlink("a.txt", root() / "link");
  // The pattern has no leading path, and the checks below expect it to match at the top and under
  // `sub` alike.
  auto filter = PathFilter::make({}, {"node_modules/"});
  ASSERT_TRUE(filter);
  auto walked = walkLocalFolder(root().string(), *filter);
  ASSERT_TRUE(walked) << walked.error().text;
  std::map<std::string, LocalEntry> byPath;
  for (auto& e : *walked) byPath[e.path] = e;
  // The five are two files, two excluded folders given as one entry each, and the link. `empty`,
  // `sub` and `sub/deeper` give none. The count is checked before the lookups because `operator[]`
  // adds a blank entry for a missing key.
  ASSERT_EQ(byPath.size(), 5u);
  EXPECT_EQ(byPath["a.txt"].size, 2);
  EXPECT_EQ(byPath["sub/deeper/b.bin"].size, 3);
  struct stat st{};
  ASSERT_EQ(::stat((root() / "sub/deeper/b.bin").c_str(), &st), 0);
  EXPECT_EQ(byPath["sub/deeper/b.bin"].inode, st.st_ino);
  EXPECT_EQ(byPath["sub/deeper/b.bin"].mtimeNs, st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec);
  EXPECT_TRUE(byPath["node_modules"].folder);
  EXPECT_TRUE(byPath["sub/node_modules"].folder);
  EXPECT_NE(byPath["link"].error.find("symbolic link"), std::string::npos);
  for (auto& [path, e] : byPath) EXPECT_TRUE(e.hash.empty()) << "the walk reads no contents: " << path;

  // A root that cannot be walked fails the whole call, while a link inside it is just an entry
  // with an error text.
  auto missing = walkLocalFolder((dir_ / "nowhere").string(), PathFilter{});
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().text.find("nowhere"), std::string::npos);
}

TEST_F(LocalSide, ASecondRunOfAnUnchangedFolderHashesNothing) {
  std::vector<RemoteEntry> remote;
  for (int i = 0; i < 20; ++i) {
    auto name = "f" + std::to_string(i) + ".txt", bytes = "content " + std::to_string(i);
    write(name, bytes);
    remote.push_back(object(name, bytes));
  }
  write("new.txt", "only here");
  {
    // The block closes this connection, so the second pass can find the hashes only in the file on
    // disk.
    auto index = HashIndex::open(indexFile());
    ASSERT_TRUE(index) << index.error().text;
    auto first = plan(remote, *index);
    EXPECT_EQ(first.count(PlanGroup::Unchanged), 20);
    EXPECT_EQ(takeHashed().size(), 20u) << "a new file is not hashed: nothing to compare it with";
  }
  // a new connection, as the next run of the program opens it
  auto index = HashIndex::open(indexFile());
  ASSERT_TRUE(index) << index.error().text;
  auto second = plan(remote, *index);
  EXPECT_EQ(second.count(PlanGroup::Unchanged), 20);
  EXPECT_EQ(second.count(PlanGroup::New), 1);
  EXPECT_EQ(takeHashed(), std::vector<std::string>{});
}

TEST_F(LocalSide, AFileWrittenAgainOrReplacedIsHashedAgain) {
  write("same-size.txt", "AAAA");
  write("touched.txt", "keep");
  write("replaced.txt", "rrrr");
  write("fresh.txt", "ffff", 0);  // written just now
  std::vector<RemoteEntry> remote = {object("same-size.txt", "AAAA"), object("touched.txt", "keep"),
                                     object("replaced.txt", "rrrr"), object("fresh.txt", "ffff")};
  auto index = HashIndex::open(indexFile());
  ASSERT_TRUE(index);
  plan(remote, *index);
  EXPECT_EQ(takeHashed().size(), 4u);

  write("same-size.txt", "BBBB", 30);  // same size, other content, other time
  setAge("touched.txt", 10);           // same content, other time
  // same size and time under the same name, but another file (another inode)
  struct stat before{};
  ASSERT_EQ(::stat((root() / "replaced.txt").c_str(), &before), 0);
  // The new file is made while the old one still exists, so the two cannot share an inode. The
  // rename below then puts the new inode under the old name.
  std::ofstream(root() / "replaced.tmp", std::ios::binary) << "RRRR";
  // With the old modification time and the same four bytes of length, the inode is what tells the
  // files apart here, besides the change time.
  timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, (root() / "replaced.tmp").c_str(), times, 0), 0);
  fs::rename(root() / "replaced.tmp", root() / "replaced.txt");

  auto second = plan(remote, *index);
  EXPECT_EQ(takeHashed(), (std::vector<std::string>{"fresh.txt", "replaced.txt", "same-size.txt", "touched.txt"}))
      << "a file written in the last moments is not kept: it may change again within its clock tick";
  std::map<std::string, PlanGroup> groups;
  for (auto& e : second.entries) groups[e.path] = e.group;
  EXPECT_EQ(groups["same-size.txt"], PlanGroup::Changed);
  EXPECT_EQ(groups["replaced.txt"], PlanGroup::Changed);
  // Reading a file again does not make it changed: its new hash still equals the remote one.
  EXPECT_EQ(groups["touched.txt"], PlanGroup::Unchanged);
  EXPECT_EQ(groups["fresh.txt"], PlanGroup::Unchanged);
}

// An edit that keeps the size and sets the modification time back (as `touch -d` does) still
// moves the change time: it is hashed again. So is every record kept before change times were.
TEST_F(LocalSide, AnEditThatKeepsSizeAndTimeOrARecordWithoutChangeTimeIsHashedAgain) {
  write("kept-time.txt", "AAAA");
  write("old-record.txt", "keep");
  std::vector<RemoteEntry> remote = {object("kept-time.txt", "AAAA"), object("old-record.txt", "keep")};
  auto index = HashIndex::open(indexFile());
  ASSERT_TRUE(index);
  plan(remote, *index);
  EXPECT_EQ(takeHashed().size(), 2u);

  struct stat before{};
  ASSERT_EQ(::stat((root() / "kept-time.txt").c_str(), &before), 0);
  struct stat after{};
  do {  // the change time moves by the kernel's tick
    // Truncating in place keeps the inode, and four bytes replace four. Each round sets the
    // modification time back and reads the state last, until the change time differs from the
    // first one.
    std::ofstream(root() / "kept-time.txt", std::ios::binary | std::ios::trunc) << "BBBB";
    timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, (root() / "kept-time.txt").c_str(), times, 0), 0);
    ASSERT_EQ(::stat((root() / "kept-time.txt").c_str(), &after), 0);
  } while (after.st_ctim.tv_sec == before.st_ctim.tv_sec && after.st_ctim.tv_nsec == before.st_ctim.tv_nsec);
  // These three checks make sure that nothing but the change time can give the edit away.
  ASSERT_EQ(after.st_ino, before.st_ino);
  ASSERT_EQ(after.st_size, before.st_size);
  ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);

  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(indexFile().c_str(), &db), SQLITE_OK);
  // A NULL here stands for a record without a change time. The path is cast so that LIKE compares
  // it as text, and the leading `%` covers the folders before the name.
  ASSERT_EQ(sqlite3_exec(db, "UPDATE file_hash SET ctime_ns = NULL WHERE CAST(path AS TEXT) LIKE '%old-record.txt'", nullptr,
                         nullptr, nullptr),
            SQLITE_OK);
  // Without exactly one row hit, the old record would not have been imitated and the checks below
  // would prove nothing.
  ASSERT_EQ(sqlite3_changes(db), 1);
  sqlite3_close(db);

  auto second = plan(remote, *index);
  EXPECT_EQ(takeHashed(), (std::vector<std::string>{"kept-time.txt", "old-record.txt"}));
  std::map<std::string, PlanGroup> groups;
  for (auto& e : second.entries) groups[e.path] = e.group;
  EXPECT_EQ(groups["kept-time.txt"], PlanGroup::Changed);
  EXPECT_EQ(groups["old-record.txt"], PlanGroup::Unchanged);
}

TEST_F(LocalSide, TheIndexFileIsTheUsersAlone) {
  {
    auto index = HashIndex::open(indexFile());
    ASSERT_TRUE(index);
  }
  ASSERT_EQ(::chmod(indexFile().c_str(), 0644), 0);  // as an earlier version left it
  auto index = HashIndex::open(indexFile());
  ASSERT_TRUE(index);
  write("a.txt", "aaaa");
  // Storing a hash makes SQLite write, so files it keeps beside the database while `index` is open
  // are checked as well.
  plan({object("a.txt", "aaaa")}, *index);
  for (auto& entry : fs::directory_iterator(fs::path(indexFile()).parent_path())) {
    struct stat info{};
    ASSERT_EQ(::stat(entry.path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << entry.path();
  }
}

// Invariant of an interrupted hashing pass, at every position of the stop: the next run makes
// the plan an uninterrupted run makes, and hashes only what the stopped run did not finish.
TEST_F(LocalSide, AStopAtAnyFileKeepsWhatWasHashedAndTheNextRunCompletesThePlan) {
  constexpr int kFiles = 5;
  std::vector<RemoteEntry> remote;
  for (int i = 0; i < kFiles; ++i) {
    auto name = "f" + std::to_string(i), bytes = "bytes " + std::to_string(i);
    write(name, bytes);
    // Both texts have seven bytes, so file 2 can be told from its object by the hash alone.
    remote.push_back(object(name, i == 2 ? "BYTES 2" : bytes));  // one changed, same size
  }
  // The reference run uses its own index file, so it leaves no hashes for the runs below.
  auto wantedPlan = [&] {
    auto reference = HashIndex::open((dir_ / "reference.sqlite3").string());
    return plan(remote, *reference);
  }();
  takeHashed();
  // At 0 the stop is never requested, as `calls` is already 1 at the first comparison.
  for (int stopAt = 0; stopAt <= kFiles; ++stopAt) {
    SCOPED_TRACE(stopAt);
    // Each round starts without kept hashes, or the round before would have done its work.
    std::filesystem::remove_all(dir_ / "state");
    auto index = HashIndex::open(indexFile());
    ASSERT_TRUE(index);
    auto local = walkLocalFolder(root().string(), PathFilter{});
    ASSERT_TRUE(local);
    std::stop_source stop;
    int calls = 0;
    // Counts in `calls` and not in `hashed_`, so `takeHashed` below gives the second run's files
    // alone.
    FileHasher stopping = [&](const std::string& path) {
      if (++calls == stopAt) stop.request_stop();  // the stop falls while this file is read
      return kodo::fileEtag(path);
    };
    auto filled = fillHashes(root().string(), *local, hashesWanted(*local, remote, {}), *index, stopping, stop.get_token());
    const int hashedBefore = calls;
    EXPECT_EQ(filled.has_value(), stopAt == 0 || stopAt == kFiles) << "a stop after the last file finds nothing left";
    if (!filled) {
      EXPECT_TRUE(filled.error().isCanceled());
    }

    auto next = plan(remote, *index);
    // The file being read when the stop falls is still finished and kept. With a stop at 3, three
    // hashes are stored and the next run reads the other two.
    EXPECT_EQ(takeHashed().size(), static_cast<size_t>(kFiles - hashedBefore));
    ASSERT_EQ(next.entries.size(), wantedPlan.entries.size());
    for (size_t i = 0; i < next.entries.size(); ++i) {
      EXPECT_EQ(next.entries[i].path, wantedPlan.entries[i].path);
      EXPECT_EQ(next.entries[i].group, wantedPlan.entries[i].group);
    }
  }
}

TEST_F(LocalSide, AFileThatCannotBeReadIsShownWithItsReasonAndNotStored) {
  write("a.txt", "aaaa");
  auto index = HashIndex::open(indexFile());
  ASSERT_TRUE(index);
  auto local = walkLocalFolder(root().string(), PathFilter{});
  ASSERT_TRUE(local);
  std::vector<RemoteEntry> remote = {object("a.txt", "aaaa")};
  FileHasher failing = [](const std::string& path) -> kodo::Result<std::string> {
    return std::unexpected(kodo::Error::local("open " + path + ": Permission denied"));
  };
  // A file that cannot be read does not fail the pass: the reason goes into its entry, and the
  // plan shows it as unusable.
  ASSERT_TRUE(fillHashes(root().string(), *local, hashesWanted(*local, remote, {}), *index, failing));
  auto result = makeSyncPlan(*local, remote, {});
  ASSERT_EQ(result.entries.size(), 1u);
  EXPECT_EQ(result.entries[0].group, PlanGroup::Unusable);
  EXPECT_NE(result.entries[0].reason.find("Permission denied"), std::string::npos);
  auto stored = index->lookupHash((root() / "a.txt").string(), {(*local)[0].size, (*local)[0].mtimeNs, (*local)[0].inode});
  // The lookup itself succeeds, and the empty value inside means no hash is kept. A failed read
  // must not leave one, or a later run would trust it.
  ASSERT_TRUE(stored);
  EXPECT_FALSE(*stored);
}

TEST_F(LocalSide, AnIndexOfANewerSchemaOrAnUnwritablePlaceIsRefusedWithItsName) {
  {
    auto index = HashIndex::open(indexFile());
    ASSERT_TRUE(index);
  }
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(indexFile().c_str(), &db), SQLITE_OK);
  // A version row far above the present one stands for an index written by a later program.
  ASSERT_EQ(sqlite3_exec(db, "INSERT INTO schema_version VALUES (99)", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  auto newer = HashIndex::open(indexFile());
  ASSERT_FALSE(newer);
  EXPECT_NE(newer.error().text.find("newer version"), std::string::npos) << newer.error().text;

  write("file", "x");
  // A regular file stands where the index's folder would have to be, so opening fails whatever
  // rights the user has, even as root.
  auto inFile = HashIndex::open((root() / "file" / "hashes.sqlite3").string());
  ASSERT_FALSE(inFile);
  EXPECT_NE(inFile.error().text.find("file"), std::string::npos) << inFile.error().text;
}

}  // namespace
}  // namespace tarnwick::sync
