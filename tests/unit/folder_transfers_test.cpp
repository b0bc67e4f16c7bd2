#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "app/app.hpp"
#include "transfer/drop_spool.hpp"
#include "transfer/transfer_manager.hpp"
#include "transfer/folder_download.hpp"
#include "transfer/folder_upload.hpp"
#include "unit/fake_object_store.hpp"
#include "unit/transfer_test_support.hpp"

namespace tarnwick {
namespace {
namespace fs = std::filesystem;

class FolderTree : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() / ("folder-tree-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    fs::create_directories(root);
  }
  void TearDown() override { fs::remove_all(root); }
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
  fs::create_symlink(root / "photos/a.txt", root / "photos/inner-link");
  fs::create_symlink(root / "outside.txt", root / "photos/out-link");
  fs::create_symlink("/", root / "photos/root-link");
  fs::create_symlink(root / "photos/2024", root / "photos/folder-link");  // would loop
  fs::create_symlink(root / "gone", root / "photos/broken-link");
  fs::create_directories(root / "photos/only-links");
  fs::create_symlink(root, root / "photos/only-links/up");

  auto entries = folderUploadEntries(root / "photos", "up/photos/");
  std::vector<std::string> got;
  for (auto& e : entries) got.push_back((e.marker ? "marker " : "file ") + e.key);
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
      EXPECT_TRUE(e.localPath.starts_with(fs::canonical(root / "photos").string())) << e.localPath;
    }
  }
}

TEST_F(FolderTree, AnEmptyChosenFolderIsOneMarker) {
  fs::create_directories(root / "blank");
  auto entries = folderUploadEntries(root / "blank/", "p/blank/");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_TRUE(entries[0].marker);
  EXPECT_EQ(entries[0].key, "p/blank/");
}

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
  for (int i = 0; i < 2500; ++i) store.buckets["b"]["f/" + std::to_string(100000 + i)] = "x";
  store.buckets["b"]["g/other"] = "x";
  store.pageSizes = {1000, 0, 700};  // a short page and an empty one while more follow
  auto keys = keysUnder(store, "b", "f/");
  ASSERT_TRUE(keys);
  EXPECT_EQ(keys->size(), 2500u);
  EXPECT_EQ(keys->back(), "f/102499");

  store.lists = 0;
  store.failListAt = 2;
  EXPECT_FALSE(keysUnder(store, "b", "f/"));
}

TEST_F(FolderTree, SpoolFilesArePrivateAndGoUnlessFinished) {
  const std::string spool = (root / "drops").string();
  std::string kept;
  {
    auto a = SpoolFile::create("x/../a.jpg", spool);
    ASSERT_TRUE(a) << a.error();
    ASSERT_TRUE(a->write("abc", 3));
    kept = *a->finish();
    auto b = SpoolFile::create("b.jpg", spool);  // dropped unfinished
    ASSERT_TRUE(b);
  }
  EXPECT_TRUE(kept.ends_with("-a.jpg"));
  struct stat info{};
  ASSERT_EQ(::stat(kept.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(spool.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(std::distance(fs::directory_iterator(spool), {}), 1);

  // a folder others may enter is not used
  fs::permissions(spool, fs::perms::group_all, fs::perm_options::add);
  EXPECT_FALSE(SpoolFile::create("c.jpg", spool));
  fs::remove_all(spool);
  fs::create_directories(root / "elsewhere");
  fs::create_directory_symlink(root / "elsewhere", spool);
  EXPECT_FALSE(SpoolFile::create("c.jpg", spool));
}

TEST_F(FolderTree, ADroppedFilesCopyGoesWithItsCancelledOrDeletedTask) {
  const char* old = std::getenv("XDG_STATE_HOME");
  std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  ::setenv("XDG_STATE_HOME", (root / "state").c_str(), 1);
  std::vector<std::string> copies;
  for (auto name : {"a.bin", "b.bin", "c.bin"}) {
    auto spool = SpoolFile::create(name);
    ASSERT_TRUE(spool) << spool.error();
    copies.push_back(*spool->finish());
  }
  {
    App app;  // signed out: its uploads end at once in an error, which could be resumed
    app.enqueueUploads({{copies[0], "a.bin"}, {copies[1], "b.bin"}, {copies[2], "c.bin"}}, "b", "");
    ASSERT_TRUE(testing::eventually([&] {
      auto tasks = app.transfers().snapshot();
      return std::ranges::all_of(tasks, [](auto& t) { return t->Status == TaskStatus::error; });
    }));
    auto tasks = app.transfers().snapshot();
    app.CancelTask(tasks[0]->ID);
    app.DeleteTask(tasks[1]->ID);
  }
  EXPECT_FALSE(fs::exists(copies[0]));
  EXPECT_FALSE(fs::exists(copies[1]));
  EXPECT_TRUE(fs::exists(copies[2])) << "an upload that failed keeps its copy for a retry";
  saved ? ::setenv("XDG_STATE_HOME", saved->c_str(), 1) : ::unsetenv("XDG_STATE_HOME");
}

}  // namespace
}  // namespace tarnwick
