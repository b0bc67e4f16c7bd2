/*
 * Checks where a user's downloads, records and other state are placed, and that a state folder
 * open to tampering is turned down. Tests steer the lookup through HOME and the XDG variables,
 * changed by ScopedEnv and put back at scope end, and the fixture gives each a temporary root to
 * work in. plantedFolders supplies the bad folders to two tests: one opens a record store directly
 * on them, the other puts them in the place of the whole state folder.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "app/app.hpp"
#include "kodo/record_store.hpp"
#include "platform/paths.hpp"
#include "sync/hash_index.hpp"
#include "sync/sync_pairs.hpp"
#include "transfer/drop_spool.hpp"
#include "transfer/transfer_state.hpp"
#include "transfer/download_record.hpp"
#include "transfer/transfer_manager.hpp"
#include "unit/transfer_test_support.hpp"

namespace tarnwick {
namespace {
namespace fs = std::filesystem;

// Sets (or with nullptr unsets) one environment variable for a scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // Copied before the variable changes, because the pointer from getenv may not survive setenv.
    // Left empty when the variable was unset, so the destructor unsets it again instead of leaving
    // an empty value.
    if (const char* old = std::getenv(name)) old_ = old;
    value ? ::setenv(name, value, 1) : ::unsetenv(name);
  }
  ~ScopedEnv() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }

 private:
  // The caller's pointer, not a copy: the name must outlive this object, as the string literals
  // passed here do.
  const char* name_;
  std::optional<std::string> old_;
};

class UserFoldersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name together keep tests running at the same time out of each other's
    // folders.
    root = fs::temp_directory_path() / ("user-folders-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    fs::create_directories(root);
  }
  void TearDown() override { fs::remove_all(root); }
  fs::path root;
};

// The value must be quoted and start with / or with $HOME as a whole name, so $HOMEX is refused.
// The last matching line wins, a trailing slash is dropped and backslash escapes are undone.
TEST(UserDirsFile, DownloadFolderIsReadAsTheDesktopWritesIt) {
  struct Case {
    std::string text;
    std::optional<std::string> want;
  };
  const std::vector<Case> cases = {
      {"XDG_DESKTOP_DIR=\"$HOME/桌面\"\nXDG_DOWNLOAD_DIR=\"$HOME/下载\"\n", "/home/u/下载"},
      {"# comment\n  XDG_DOWNLOAD_DIR = \"/data/dl/\"  \n", "/data/dl"},
      {"XDG_DOWNLOAD_DIR=\"$HOME/My \\\"Files\\\"\"", "/home/u/My \"Files\""},
      {"XDG_DOWNLOAD_DIR=\"$HOME\"", "/home/u"},
      {"XDG_DOWNLOAD_DIR=\"$HOME/a\"\nXDG_DOWNLOAD_DIR=\"$HOME/b\"", "/home/u/b"},
      {"XDG_DOWNLOAD_DIR=$HOME/unquoted", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"relative/dl\"", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"$HOMEX/dl\"", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"$HOME/open", std::nullopt},
      {"XDG_DOWNLOAD_DIRS=\"/x\"", std::nullopt},
      {"XDG_MUSIC_DIR=\"$HOME/Music\"", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(platform::userDirsDownloadFolder(c.text, "/home/u"), c.want) << c.text;
}

TEST_F(UserFoldersTest, DownloadMakesTheDesktopsDownloadFolderWhenMissing) {
  ScopedEnv home("HOME", root.c_str());
  // With this unset the configuration is looked up in .config under HOME, where the test writes
  // its file below.
  ScopedEnv config("XDG_CONFIG_HOME", nullptr);
  testing::RecordingHost host;  // outlives the App, whose reporter pushes to it
  App app;
  app.startup(&host);

  // No user-dirs.dirs exists yet, so the folder falls back to Downloads under HOME.
  app.Download("photos", {"a.jpg"});
  EXPECT_TRUE(fs::is_directory(root / "Downloads"));

  fs::create_directories(root / ".config");
  std::ofstream(root / ".config" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/下载\"\n";
  // The file appeared after startup and still counts, so the folder is looked up for each
  // download. The first task keeps the path it was queued with.
  app.Download("photos", {"b.jpg"});
  EXPECT_TRUE(fs::is_directory(root / "下载"));
  auto tasks = app.transfers().snapshot();
  ASSERT_EQ(tasks.size(), 2u);
  EXPECT_EQ(tasks[0]->LocalPath.load(), (root / "Downloads" / "a.jpg").string());
  EXPECT_EQ(tasks[1]->LocalPath.load(), (root / "下载" / "b.jpg").string());
}

TEST_F(UserFoldersTest, RecordsLiveInTheUsersStateFolder) {
  ScopedEnv home("HOME", "/home/u");
  {
    ScopedEnv state("XDG_STATE_HOME", nullptr);
    EXPECT_EQ(platform::recordFolder(), "/home/u/.local/state/tarnwick/qiniu_record");
  }
  {
    ScopedEnv state("XDG_STATE_HOME", "/var/st");
    EXPECT_EQ(platform::recordFolder(), "/var/st/tarnwick/qiniu_record");
  }
  // A relative value is treated as if unset; it would otherwise depend on the working directory.
  ScopedEnv state("XDG_STATE_HOME", "relative/st");
  EXPECT_EQ(platform::recordFolder(), "/home/u/.local/state/tarnwick/qiniu_record");
}

TEST_F(UserFoldersTest, NewRecordFolderIsTheUsersAlone) {
  auto store = kodo::RecordStore::open(root / "state" / "qiniu_record");
  ASSERT_TRUE(store) << store.error().text;
  struct stat info{};
  // lstat looks at the entry itself, so a link in its place would not pass for the folder. The
  // mask below drops the file type bits.
  ASSERT_EQ(::lstat((root / "state" / "qiniu_record").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

// One way to prepare a bad folder at a given path, with the words its refusal must contain.
struct PlantedFolder {
  std::string name;
  std::function<bool(const fs::path&)> plant;  // false: cannot be planted here
  std::string reason;
};

// Folders that whoever planted them could use to plant records, hashes or spooled files.
std::vector<PlantedFolder> plantedFolders(const fs::path& root) {
  return {
      {"symbolic link",
       [root](const fs::path& at) {
         fs::create_directories(root / "elsewhere");
         // The target is private to the user, which leaves the link itself as the only ground for
         // refusal.
         fs::permissions(root / "elsewhere", fs::perms::owner_all);
         fs::create_directory_symlink(root / "elsewhere", at);
         return true;
       },
       "is a symbolic link"},
      {"other owner",
       [](const fs::path& at) {
         fs::create_directory(at);
         fs::permissions(at, fs::perms::owner_all);
         // Giving a folder away needs root, so the user check comes first and chown is not even
         // tried otherwise. The mode is already owner-only, leaving ownership as the sole ground.
         return ::geteuid() == 0 && ::chown(at.c_str(), 65534, 65534) == 0;
       },
       "belongs to another user"},
      {"group-writable",
       [](const fs::path& at) {
         fs::create_directory(at);
         // Set explicitly because the umask usually strips group write from a newly created
         // folder.
         fs::permissions(at, fs::perms::owner_all | fs::perms::group_all);
         return true;
       },
       "is writable by other users"},
      {"world-writable sticky",
       [](const fs::path& at) {
         fs::create_directory(at);
         // The sticky bit only stops users from removing or renaming each other's entries; they
         // could still add their own, so it does not excuse the folder.
         fs::permissions(at, fs::perms::all | fs::perms::sticky_bit);
         return true;
       },
       "is writable by other users"},
  };
}

TEST_F(UserFoldersTest, PlantedRecordFoldersAreRefused) {
  const auto cases = plantedFolders(root);
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    fs::path at = root / ("records-" + std::to_string(i));
    if (!cases[i].plant(at)) {
      std::printf("skipped \"%s\": needs root\n", cases[i].name.c_str());
      continue;
    }
    auto store = kodo::RecordStore::open(at);
    ASSERT_FALSE(store);
    EXPECT_NE(store.error().text.find(cases[i].reason), std::string::npos) << store.error().text;

    // A download then keeps no record: a record planted there is never read.
    const std::string folder = at.string(), local = (root / "a.jpg").string();
    const ObjectIdentity object{"photos", "a.jpg", "Fhash", 4};
    // The write reports success although nothing is kept, so only the read after it shows that the
    // folder is not used.
    EXPECT_TRUE(writeDownloadRecord(folder, {object, local, local + ".part", {1, 2, 3, 4}, true, "1"}));
    EXPECT_FALSE(readDownloadRecord(folder, local));
  }
}

// A refused state folder is refused for every use, not only for the records' subfolder: the
// queue, the spool, the sync pairs and hashes and the records all stay out of it.
TEST_F(UserFoldersTest, ARefusedStateFolderIsUsedForNothing) {
  const auto cases = plantedFolders(root);
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const fs::path state = root / ("state-" + std::to_string(i));
    // Creates just the parent. The tarnwick entry is left to plant, since making a symbolic link
    // fails where something already exists.
    fs::create_directories(state);
    ScopedEnv env("XDG_STATE_HOME", state.c_str());
    if (!cases[i].plant(state / "tarnwick")) {
      std::printf("skipped \"%s\": needs root\n", cases[i].name.c_str());
      continue;
    }
    EXPECT_NE(platform::stateFolderRefusal().find(cases[i].reason), std::string::npos) << platform::stateFolderRefusal();
    // An empty path is the sign of refusal, and the paths derived from it come back empty too
    // rather than turning into relative ones.
    EXPECT_EQ(platform::stateFolder(), "");
    EXPECT_EQ(platform::recordFolder(), "");
    EXPECT_EQ(sync::HashIndex::defaultFile(), "");
    EXPECT_EQ(sync::SyncPairStore::defaultFolder(), "");
    EXPECT_FALSE(SpoolFile::create("a.txt"));
    {
      // Handed the empty path, the queue must still be able to say why it was refused, and saving
      // must fail.
      TransferState queue(platform::stateFolder());
      EXPECT_NE(queue.refusal().find(cases[i].reason), std::string::npos) << queue.refusal();
      EXPECT_FALSE(queue.savePrefs({}));
    }
    // nothing was put there
    std::error_code ec;
    // Anything written through the link would land in its target, so that is the folder to
    // inspect.
    const fs::path target = fs::is_symlink(state / "tarnwick") ? root / "elsewhere" : state / "tarnwick";
    // is_empty returns false on an error, so a folder that cannot be read fails the check instead
    // of passing.
    EXPECT_TRUE(fs::is_empty(target, ec)) << target;
  }
}

}  // namespace
}  // namespace tarnwick
