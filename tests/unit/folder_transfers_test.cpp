/*
 * Follows folder transfers and dropped files on a real file tree: planning an upload, opening
 * files below the chosen folder, naming downloads, listing a remote folder, and keeping or
 * removing spooled copies. Each fixture test builds its own tree under a temporary root. Tests
 * that go through App use a recording host in place of the window, or stay signed out so that
 * uploads wait and can be inspected. Remote listings come from the in-memory FakeStore.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "app/app.hpp"
#include "kodo/resumable_upload.hpp"
#include "transfer/drop_spool.hpp"
#include "transfer/transfer_manager.hpp"
#include "transfer/folder_download.hpp"
#include "transfer/folder_upload.hpp"
#include "transfer/open_beneath.hpp"
#include "transfer/worker_runs.hpp"
#include "unit/fake_object_store.hpp"
#include "unit/transfer_test_support.hpp"

namespace tarnwick {
namespace {
namespace fs = std::filesystem;

// A fresh directory for each test, removed afterwards. Derived fixtures must call its SetUp first,
// since root is empty until then.
class FolderTree : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep runs in parallel out of each other's tree.
    root = fs::temp_directory_path() / ("folder-tree-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    fs::create_directories(root);
  }
  void TearDown() override { fs::remove_all(root); }
  // Writes a file below root and makes its parent folders. The path must be relative, because
  // joining an absolute one would replace root.
  void file(const fs::path& rel, std::string_view bytes = "x") {
    fs::create_directories((root / rel).parent_path());
    std::ofstream(root / rel) << bytes;
  }
  fs::path root;
};

TEST_F(FolderTree, WalkKeepsRelativeKeysMarksEmptyFoldersAndFollowsLinksOnlyToFilesInside) {
  file("outside.txt");
  file("photos/a.txt");
  file("photos/2024/b.jpg");
  file("photos/2024/deep/c.bin");
  fs::create_directories(root / "photos/empty");
  // The target is written as an absolute path but lies inside photos, so the link is uploaded as a
  // file under its own name.
  fs::create_symlink(root / "photos/a.txt", root / "photos/inner-link");
  fs::create_symlink(root / "outside.txt", root / "photos/out-link");
  fs::create_symlink("/", root / "photos/root-link");
  fs::create_symlink(root / "photos/2024", root / "photos/folder-link");  // would loop
  fs::create_symlink(root / "gone", root / "photos/broken-link");
  // Once its link is skipped nothing is left to upload here, so the folder gets a marker just as
  // an empty one does.
  fs::create_directories(root / "photos/only-links");
  fs::create_symlink(root, root / "photos/only-links/up");

  auto plan = planFolderUpload(root / "photos", "up/photos/");
  EXPECT_EQ(plan.skippedLinks, 5u) << "out, root, folder, broken and only-links/up";
  auto& entries = plan.entries;
  std::vector<std::string> got;
  for (auto& e : entries) got.push_back((e.marker ? "marker " : "file ") + e.key);
  // The order counts too: entries are compared in sequence, with 2024 before a.txt.
  EXPECT_EQ(got, (std::vector<std::string>{
                     "file up/photos/2024/b.jpg",
                     "file up/photos/2024/deep/c.bin",
                     "file up/photos/a.txt",
                     "marker up/photos/empty/",
                     "file up/photos/inner-link",
                     "marker up/photos/only-links/",
                 }));
  for (auto& e : entries) {
    if (!e.marker) {
      // The temporary directory may itself be reached through a link, so the prefix is made
      // canonical before comparing.
      EXPECT_TRUE(e.localPath.starts_with(fs::canonical(root / "photos").string())) << e.localPath;
    }
  }
}

TEST_F(FolderTree, AChosenFolderTypedWithATrailingSlashOrDotUploadsUnderItsName) {
  file("photos/a.txt");
  file("secret.txt");
  fs::create_symlink(root / "secret.txt", root / "photos/out");
  // The last three spellings have an empty or dot final element, which taken literally would lose
  // the name photos from the key.
  for (std::string typed : {"photos", "photos/", "photos/.", "photos//"}) {
    SCOPED_TRACE(typed);
    testing::RecordingHost host;
    host.dialogAnswer = std::vector<std::string>{(root / typed).string()};
    App app;
    app.startup(&host);
    app.Upload("b", "p/");
    // The folder is walked in the background after Upload returns, so a snapshot taken without
    // this wait could be empty.
    app.transfers().waitForWalks();
    auto tasks = app.transfers().snapshot();
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_EQ(tasks[0]->RemotePath.load(), "p/photos/a.txt");
    EXPECT_EQ(tasks[0]->FolderRoot, fs::canonical(root / "photos").string());
    auto said = host.payloadsOf("showMsg");
    // Payloads are JSON text, hence the quotes inside the expected string. The one skipped link is
    // photos/out.
    EXPECT_NE(std::ranges::find(said, "\"已跳过 1 个链接\""), said.end()) << ::testing::PrintToString(said);
  }
}

TEST_F(FolderTree, ANameThatCannotBeAKeyIsLeftOutAloneAndSaid) {
  // A lone 0xE9 byte opens a UTF-8 sequence that the following dot does not continue, so the name
  // is invalid.
  file("photos/caf\xe9.txt");
  file("photos/ok.txt");
  // Here the folder's name is the bad one, and the file inside is lost with it although its own
  // name is fine.
  file("photos/\xff/inside.txt");
  testing::RecordingHost host;
  host.dialogAnswer = std::vector<std::string>{(root / "photos").string()};
  App app;
  app.startup(&host);
  app.Upload("b", "p/");
  app.transfers().waitForWalks();
  std::vector<std::string> keys;
  for (auto& task : app.transfers().snapshot()) keys.push_back(task->RemotePath.load());
  EXPECT_EQ(keys, std::vector<std::string>{"p/photos/ok.txt"});
  auto said = host.payloadsOf("showMsg");
  // One message covers both names: it shows the first and gives the total of 2. The backslash is
  // escaped once for JSON and again for C++, so four here are one on the screen.
  EXPECT_NE(std::ranges::find(said, "\"文件名不是有效的 UTF-8 文本，不能作为对象名上传: photos/caf\\\\xE9.txt（共 2 个）\""), said.end())
      << ::testing::PrintToString(said);
}

TEST_F(FolderTree, AnEmptyChosenFolderIsOneMarker) {
  fs::create_directories(root / "blank");
  // The walked folder itself is the empty one, so the marker's key is the given prefix unchanged.
  auto entries = folderUploadEntries(root / "blank/", "p/blank/");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_TRUE(entries[0].marker);
  EXPECT_EQ(entries[0].key, "p/blank/");
}

// The answer comes from the path's text, so these folders need not exist. The root has no name and
// gives an empty string.
TEST(ChosenPathName, TrailingSlashesAndDotsNameTheFolderItself) {
  struct Case {
    std::string_view path, want;
  } cases[] = {
      {"/x/photos", "photos"},    {"/x/photos/", "photos"},   {"/x/photos/.", "photos"},
      {"/x/photos//", "photos"},  {"/x/photos/./", "photos"}, {"/x/photos/a/..", "photos"},
      {"/", ""},
  };
  for (auto& c : cases) EXPECT_EQ(chosenPathName(c.path), c.want) << c.path;
}

// The chosen folder, then what a run opens below it: a file, or a link swapped in since.
TEST_F(FolderTree, FilesAreOpenedOnlyBelowTheChosenFolder) {
  file("outside.txt", "OUTSIDE");
  fs::create_directories(root / "elsewhere");
  file("elsewhere/x", "OUTSIDE");
  file("photos/a.txt", "a");
  file("photos/sub/b.txt", "b");
  fs::create_symlink("a.txt", root / "photos/in-link");
  fs::create_symlink("../a.txt", root / "photos/sub/up-link");
  fs::create_symlink("sub", root / "photos/sub-link");
  fs::create_symlink("../outside.txt", root / "photos/out-link");
  fs::create_symlink(root / "outside.txt", root / "photos/abs-link");
  fs::create_symlink(root / "photos/a.txt", root / "photos/abs-in-link");  // absolute: not resolvable below
  fs::create_symlink("../elsewhere", root / "photos/dir-out");
  fs::create_symlink("loop", root / "photos/loop");
  // The outside flag tells a path refused for a link or for leaving the folder from one that is
  // simply missing. The self-referring loop counts as a link.
  struct Case {
    std::string rel;
    std::string bytes;  // empty: refused
    bool outside;
  } cases[] = {
      {"a.txt", "a", false},           {"sub/b.txt", "b", false},       {"./sub/../a.txt", "a", false},
      // no link is followed, not even one that stays inside: it could be swapped before the open
      {"in-link", "", true},           {"sub/up-link", "", true},       {"sub-link/b.txt", "", true},
      {"out-link", "", true},          {"abs-link", "", true},          {"abs-in-link", "", true},
      {"dir-out/x", "", true},         {"../outside.txt", "", true},    {"sub/../../outside.txt", "", true},
      {"missing", "", false},          {"loop", "", true},
  };
  // O_PATH gives a descriptor that cannot be read from but can serve as the starting point for
  // opening paths below it.
  int rootFd = ::open((root / "photos").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(rootFd, 0);
  // Both ways of opening run through the same table, so they must agree on the bytes and also on
  // the reason for a refusal.
  for (auto open : {&openBeneath, &openBeneathByComponents}) {
    for (auto& c : cases) {
      SCOPED_TRACE(c.rel + (open == &openBeneath ? " (openat2)" : " (components)"));
      auto fd = open(rootFd, c.rel);
      if (c.bytes.empty()) {
        ASSERT_FALSE(fd);
        EXPECT_EQ(fd.error().outside, c.outside) << fd.error().reason;
        continue;
      }
      ASSERT_TRUE(fd) << fd.error().reason;
      // Sixteen bytes hold the longest content, OUTSIDE, so an open that escaped would show it in
      // the comparison.
      char buf[16] = {};
      EXPECT_EQ(std::string(buf, static_cast<size_t>(::read(fd->get(), buf, sizeof buf))), c.bytes);
    }
  }
  ::close(rootFd);
}

// Elements are replaced, never resolved: each dot of a ".." turns into an underscore, so
// "photos/../../etc/passwd" stays below /dl/photos. An empty element becomes one underscore, and
// so does a backslash within a name.
TEST(FolderDownloadPath, KeepsTheLayoutBelowTheTickedFolderWithSafeNames) {
  struct Case {
    std::string_view folder, key, want;
  } cases[] = {
      {"a/photos/", "a/photos/2024/x.jpg", "/dl/photos/2024/x.jpg"},
      {"a/photos/", "a/photos/2024/", "/dl/photos/2024"},
      {"a/photos/", "a/photos/", "/dl/photos"},
      {"photos/", "photos//x", "/dl/photos/_/x"},          // an empty element
      {"photos/", "photos/../../etc/passwd", "/dl/photos/__/__/etc/passwd"},
      {"../", "../x", "/dl/__/x"},
      {"p/", "p/a\\b", "/dl/p/a_b"},
  };
  for (auto& c : cases)
    EXPECT_EQ(folderDownloadPath("/dl", c.folder, c.key, false), c.want) << c.key;
}

TEST(KeysUnder, ListsEveryPageOfAFolderAndStopsAtAFailure) {
  objects::FakeStore store;
  // Starting at 100000 gives every key six digits, so text order equals number order and the last
  // key is 102499.
  for (int i = 0; i < 2500; ++i) store.buckets["b"]["f/" + std::to_string(100000 + i)] = "x";
  store.buckets["b"]["g/other"] = "x";
  // The sizes repeat in turn, so the pages hold 1000, 0, 700 and the remaining 800 keys. Only a
  // missing marker ends the listing; stopping at the empty page would return 1000.
  store.pageSizes = {1000, 0, 700};  // a short page and an empty one while more follow
  auto keys = keysUnder(store, "b", "f/");
  ASSERT_TRUE(keys);
  EXPECT_EQ(keys->size(), 2500u);
  EXPECT_EQ(keys->back(), "f/102499");

  // The fake counts list requests from its creation and picks page sizes by the same count, so
  // both start over from here.
  store.lists = 0;
  store.failListAt = 2;
  EXPECT_FALSE(keysUnder(store, "b", "f/"));
  // the pages before the failure are kept, with the failure beside them
  store.lists = 0;
  auto partial = listFolderKeys(store, "b", "f/");
  EXPECT_TRUE(partial.failure);
  // The first page of 1000 arrived before the second request failed.
  EXPECT_EQ(partial.keys.size(), 1000u);
  EXPECT_EQ(partial.sizes, std::vector<int64_t>(1000, 1)) << "each key's listed size goes with it";
}

TEST_F(FolderTree, SpoolFilesArePrivateAndGoUnlessFinished) {
  const std::string spool = (root / "drops").string();
  std::string kept;
  {
    // Of the dropped name only the extension reaches the spool's file name; the slash and dots
    // must not steer where the file is made.
    auto a = SpoolFile::create("x/../a.jpg", spool);
    ASSERT_TRUE(a) << a.error();
    ASSERT_TRUE(a->write("abc", 3));
    // Finishing hands over the path and keeps the file once the SpoolFile is gone. Without it the
    // destructor removes the file, as happens to b.
    kept = *a->finish();
    auto b = SpoolFile::create("b.jpg", spool);  // dropped unfinished
    ASSERT_TRUE(b);
  }
  EXPECT_TRUE(kept.ends_with(".jpg"));
  EXPECT_LE(fs::path(kept).filename().string().size(), 32u);
  struct stat info{};
  ASSERT_EQ(::stat(kept.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(spool.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // Only the finished copy is left.
  EXPECT_EQ(std::distance(fs::directory_iterator(spool), {}), 1);

  // a folder others may enter is not used
  fs::permissions(spool, fs::perms::group_all, fs::perm_options::add);
  EXPECT_FALSE(SpoolFile::create("c.jpg", spool));
  fs::remove_all(spool);
  fs::create_directories(root / "elsewhere");
  // A link in the spool's place is refused too, although it leads to an existing folder.
  fs::create_directory_symlink(root / "elsewhere", spool);
  EXPECT_FALSE(SpoolFile::create("c.jpg", spool));
}

TEST_F(FolderTree, ADroppedFilesCopyGoesWithItsCancelledOrDeletedTask) {
  // The old value is copied because setenv may invalidate the pointer getenv returned.
  const char* old = std::getenv("XDG_STATE_HOME");
  std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  ::setenv("XDG_STATE_HOME", (root / "state").c_str(), 1);
  std::vector<std::string> copies;
  for (auto name : {"a.bin", "b.bin", "c.bin"}) {
    // With no folder given, the spool is found through XDG_STATE_HOME, which now points into the
    // test's tree.
    auto spool = SpoolFile::create(name);
    ASSERT_TRUE(spool) << spool.error();
    copies.push_back(*spool->finish());
  }
  {
    // The App goes at the end of this block, so the checks below also show that closing it leaves
    // the waiting upload's copy alone.
    App app;  // signed out: its uploads wait for a sign-in
    app.enqueueUploads({{copies[0], "a.bin"}, {copies[1], "b.bin"}, {copies[2], "c.bin"}}, "b", "");
    auto tasks = app.transfers().snapshot();
    ASSERT_TRUE(std::ranges::all_of(tasks, [](auto& t) { return t->Status == TaskStatus::waiting; }));
    app.CancelTask(tasks[0]->ID);
    app.DeleteTask(tasks[1]->ID);
  }
  EXPECT_FALSE(fs::exists(copies[0]));
  EXPECT_FALSE(fs::exists(copies[1]));
  EXPECT_TRUE(fs::exists(copies[2])) << "an upload still to run keeps its copy";
  saved ? ::setenv("XDG_STATE_HOME", saved->c_str(), 1) : ::unsetenv("XDG_STATE_HOME");
}

// XDG_STATE_HOME set to a folder of the test, so the spool lives there.
class DropSpoolTest : public FolderTree {
 protected:
  // The base runs first because the new value is built from root. An unset variable stays nullopt,
  // so TearDown unsets it again and does not leave it empty.
  void SetUp() override {
    FolderTree::SetUp();
    if (const char* old = std::getenv("XDG_STATE_HOME")) saved = old;
    ::setenv("XDG_STATE_HOME", (root / "state").c_str(), 1);
  }
  void TearDown() override {
    // The variable is put back before the folder it points to is removed.
    saved ? ::setenv("XDG_STATE_HOME", saved->c_str(), 1) : ::unsetenv("XDG_STATE_HOME");
    FolderTree::TearDown();
  }
  std::string spooled(std::string_view name) {
    auto spool = SpoolFile::create(name);
    // EXPECT and not ASSERT, since ASSERT can only be used in functions returning void. A failure
    // gives an empty path.
    EXPECT_TRUE(spool) << spool.error();
    return spool ? *spool->finish() : std::string();
  }
  std::optional<std::string> saved;
};

TEST_F(DropSpoolTest, LongDroppedNamesKeepTheirNameInTheTaskAndTheRow) {
  // 255 bytes is the usual limit for a file name on Linux, so a copy that added anything to the
  // longest name could not be created.
  for (size_t length : {239u, 250u, 255u}) {
    const std::string name = std::string(length - 4, 'n') + ".txt";
    const std::string copy = spooled(name);
    ASSERT_FALSE(copy.empty()) << length;
    App app;
    // Each pair is the spooled copy and the name it was dropped under. The key and the row are
    // built from the second, never from the copy's own file name.
    app.enqueueUploads({{copy, name}}, "b", "in/");
    auto task = app.transfers().snapshot().at(0);
    EXPECT_EQ(task->RemotePath.load(), "in/" + name);
    EXPECT_EQ(task->DropName, name);
    EXPECT_EQ(toJson(*task)["dropName"], name);
  }
}

TEST_F(DropSpoolTest, OldCopiesGoOnlyWhenNoTaskRefersToThem) {
  const std::string waiting = spooled("waiting.bin"), orphan = spooled("orphan.bin"), fresh = spooled("fresh.bin");
  // Two copies get the same age, so only the task's reference can save the first. The fresh one
  // has no task either and is kept for its age.
  const auto sixDaysAgo = fs::file_time_type::clock::now() - std::chrono::hours(24 * 6);
  fs::last_write_time(waiting, sixDaysAgo);
  fs::last_write_time(orphan, sixDaysAgo);
  testing::RecordingHost host;
  App app;  // signed out: the upload waits for a sign-in, still needing its copy
  app.startup(&host);
  app.enqueueUploads({{waiting, "waiting.bin"}}, "b", "");
  ASSERT_EQ(app.transfers().snapshot().at(0)->Status.load(), TaskStatus::waiting);
  spooled("next.bin");       // a later drop arrives
  app.UploadDropped({}, "b", "");  // and is queued
  EXPECT_TRUE(fs::exists(waiting));
  EXPECT_FALSE(fs::exists(orphan));
  EXPECT_TRUE(fs::exists(fresh));
}

TEST_F(DropSpoolTest, SkippingAConflictRemovesTheDroppedCopy) {
  const std::string copy = spooled("a.bin");
  App app;
  // Signed in, because an upload of a signed-out App would wait and never reach the run function
  // below.
  testing::signInAs(app);
  kodo::ErrorRecord refused;
  refused.status = kodo::kFileExists;
  kodo::Error exists{kodo::Error::Kind::Service, "file exists", refused};
  // This run function stands in for the transfer and reports the conflict at once, so no request
  // is sent.
  TransferManager manager(app, {.run = [&](Task&, std::stop_token) -> kodo::Result<void> {
                                  return std::unexpected(uploadConflict(exists));
                                },
                                .openFolder = {}, .now = {}});
  manager.AddUpload("b", copy, "a.bin", {.folderRoot = {}, .dropName = "a.bin"});
  auto task = manager.snapshot().at(0);
  // The run happens on another thread, so the conflict has to be awaited before it can be
  // resolved.
  ASSERT_TRUE(testing::eventually([&] { return task->Conflict.load(); }));
  auto never = [](const std::string&, const std::string&) -> kodo::Result<std::string> { return ""; };
  ASSERT_TRUE(manager.ResolveUploadConflict(task->ID, "skip", never));
  // Skipping ends the task as canceled, and the copy goes with it, as with a cancelled waiting
  // task.
  EXPECT_EQ(task->Status.load(), TaskStatus::canceled);
  EXPECT_FALSE(fs::exists(copy));
}

}  // namespace
}  // namespace tarnwick
