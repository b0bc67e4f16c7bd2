// The local door: a removal or replacement acts only on the file that was seen, moves the old file
// into the desktop's trash from its folder's descriptor, and never goes through a link.
#include "platform/local_door.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

namespace tarnwick::platform {
namespace {

namespace fs = std::filesystem;

class LocalDoor : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("local-door-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "folder");
    fs::create_directories(dir_ / "outside");
    setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
    root_ = OwnedFd(::open((dir_ / "folder").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  }
  void TearDown() override {
    setDoorFaultForTesting(nullptr);
    unsetenv("XDG_DATA_HOME");
    fs::remove_all(dir_);
  }
  fs::path at(const std::string& rel) const { return dir_ / "folder" / rel; }
  fs::path trash(const std::string& rel) const { return dir_ / "data/Trash" / rel; }
  static void write(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  }
  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  LocalSeen seen(const std::string& name) const {
    auto now = lookBeneath(root_.get(), name);
    EXPECT_TRUE(now && now->file) << name;
    return now && now->file ? *now->file : LocalSeen{};
  }
  static size_t count(const fs::path& folder) {
    if (!fs::exists(folder)) return 0;
    return static_cast<size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
  }
  fs::path dir_;
  OwnedFd root_;
};

// The change time has the kernel's coarse clock: a step past its tick lets an edit show in it.
void pastTheClockTick() { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }

// What `touch -d` does after an edit that kept the size: the modification time goes back.
void putTimesBack(const fs::path& path, const LocalSeen& seen) {
  timespec times[2] = {{0, UTIME_OMIT}, {seen.mtimeNs / 1'000'000'000, seen.mtimeNs % 1'000'000'000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST_F(LocalDoor, ARemovalTrashesOnlyTheFileThatWasSeen) {
  struct Case {
    std::string name;
    std::function<void(LocalDoor&, const fs::path&, const LocalSeen&)> after;  // what happens after it was seen
    bool trashed;
    std::string bytesLeft;  // at the name afterwards ("" : nothing there)
  } cases[] = {
      {"same.txt", nullptr, true, ""},
      {"edited, size and time put back.txt",
       [](LocalDoor&, const fs::path& path, const LocalSeen& seen) {
         pastTheClockTick();
         write(path, "EDITED");
         putTimesBack(path, seen);
       },
       false, "EDITED"},
      {"replaced.txt",
       [](LocalDoor&, const fs::path& path, const LocalSeen& seen) {
         write(path.string() + ".new", "OTHERS");
         putTimesBack(path.string() + ".new", seen);
         fs::rename(path.string() + ".new", path);
       },
       false, "OTHERS"},
      {"gone.txt", [](LocalDoor&, const fs::path& path, const LocalSeen&) { fs::remove(path); }, false, ""},
      {"now a folder.txt",
       [](LocalDoor&, const fs::path& path, const LocalSeen&) {
         fs::remove(path);
         fs::create_directory(path);
       },
       false, ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    write(at(c.name), "ORIGIN");
    auto before = seen(c.name);
    if (c.after) c.after(*this, at(c.name), before);
    auto removed = removeBeneath(root_.get(), at("").parent_path().string(), c.name, before);
    if (!c.trashed) {
      ASSERT_FALSE(removed);
      EXPECT_EQ(removed.error().kind, DoorError::Kind::conflict) << removed.error().reason;
      if (!c.bytesLeft.empty()) {
        EXPECT_EQ(read(at(c.name)), c.bytesLeft);
      }
      EXPECT_FALSE(fs::exists(trash("files/" + c.name)));
      EXPECT_FALSE(fs::exists(trash("info/" + c.name + ".trashinfo")));
      continue;
    }
    ASSERT_TRUE(removed) << removed.error().reason;
    EXPECT_EQ(*removed, Removed::toTrash);
    EXPECT_FALSE(fs::exists(fs::symlink_status(at(c.name))));
    EXPECT_EQ(read(trash("files/" + c.name)), "ORIGIN");
  }
}

TEST_F(LocalDoor, TheTrashRecordNamesTheOriginalPathEncodedAndTheLocalTime) {
  const std::string name = "a b%\xC3\xA9\x01.txt";
  write(at(name), "x");
  ASSERT_TRUE(removeBeneath(root_.get(), at("").parent_path().string(), name, seen(name)));
  const std::string info = read(trash("info/" + name + ".trashinfo"));
  const std::string folder = at("").parent_path().string();
  EXPECT_TRUE(info.starts_with("[Trash Info]\nPath=" + folder + "/a%20b%25%C3%A9%01.txt\n")) << info;
  EXPECT_TRUE(std::regex_search(info, std::regex("\nDeletionDate=\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\n$"))) << info;
  EXPECT_EQ(read(trash("files/" + name)), "x");
  EXPECT_EQ(fs::status(trash("files")).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(LocalDoor, ANameTakenInTheTrashGivesTheNextFreeOneAndEachKeepsItsRecord) {
  write(trash("files/a.txt"), "EARLIER");
  write(trash("info/a (2).txt.trashinfo"), "[Trash Info]\n");  // a record without its file is not reused
  write(at("a.txt"), "NOW");
  ASSERT_TRUE(removeBeneath(root_.get(), at("").parent_path().string(), "a.txt", seen("a.txt")));
  EXPECT_EQ(read(trash("files/a.txt")), "EARLIER");
  EXPECT_EQ(read(trash("files/a (3).txt")), "NOW");
  EXPECT_TRUE(fs::exists(trash("info/a (3).txt.trashinfo")));
  EXPECT_FALSE(fs::exists(trash("info/a.txt.trashinfo"))) << "no record was written over the taken name";
}

TEST_F(LocalDoor, KeepingNoDaysRemovesAtOnceAndOnlyTheFileSeen) {
  write(at("a.txt"), "x");
  auto before = seen("a.txt");
  auto removed = removeBeneath(root_.get(), dir_.string(), "a.txt", before, 0);
  ASSERT_TRUE(removed) << removed.error().reason;
  EXPECT_EQ(*removed, Removed::deleted);
  EXPECT_FALSE(fs::exists(at("a.txt")));
  EXPECT_EQ(count(trash("files")), 0u);
  write(at("a.txt"), "y");
  EXPECT_FALSE(removeBeneath(root_.get(), dir_.string(), "a.txt", before, 0));
  EXPECT_EQ(read(at("a.txt")), "y");
}

// A link on any element below the chosen folder is refused, even one that stays inside it; the
// chosen folder itself may be a link only where the user picked it so.
TEST_F(LocalDoor, NoLinkBelowTheChosenFolderIsFollowed) {
  write(dir_ / "outside/victim.txt", "OUTSIDE");
  write(at("real/in.txt"), "in");
  fs::create_directory_symlink(dir_ / "outside", at("out"));
  fs::create_directory_symlink("real", at("in-link"));
  struct Case {
    std::string folder;
    bool create;
  } refused[] = {{"out", false}, {"out", true}, {"out/new", true}, {"in-link", false}, {"../outside", false},
                 {"real/../../outside", false}};
  for (auto& c : refused) {
    SCOPED_TRACE(c.folder);
    auto opened = openFolderBeneath(root_.get(), c.folder, c.create);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().kind, DoorError::Kind::link) << opened.error().reason;
  }
  for (auto open : {&openFileBeneath, &openFileBeneathByComponents}) {
    EXPECT_FALSE(open(root_.get(), "out/victim.txt", O_RDONLY));
    EXPECT_FALSE(open(root_.get(), "in-link/in.txt", O_RDONLY));
    EXPECT_FALSE(open(root_.get(), "out/made.txt", O_WRONLY | O_CREAT | O_EXCL));
    EXPECT_TRUE(open(root_.get(), "real/in.txt", O_RDONLY));
  }
  auto made = openFolderBeneath(root_.get(), "new/deeper", true);
  EXPECT_TRUE(made) << made.error().reason;
  EXPECT_TRUE(fs::is_directory(at("new/deeper")));
  EXPECT_EQ(count(dir_ / "outside"), 1u) << "nothing was made outside";

  fs::create_directory_symlink(at(""), dir_ / "chosen-link");
  EXPECT_TRUE(openChosenFolder((dir_ / "chosen-link").string(), true));
  auto swapped = openChosenFolder((dir_ / "chosen-link").string(), false);
  ASSERT_FALSE(swapped);
  EXPECT_EQ(swapped.error().kind, DoorError::Kind::link);
}

TEST_F(LocalDoor, AReplacementTrashesTheSeenFileAndNeverOverwritesOneThatAppeared) {
  write(at("a.txt"), "OLD");
  write(at(".a.part"), "NEW");
  auto replaced = replaceBeneath(root_.get(), dir_.string(), ".a.part", "a.txt", seen("a.txt"));
  ASSERT_TRUE(replaced) << replaced.error().reason;
  EXPECT_EQ(*replaced, Removed::toTrash);
  EXPECT_EQ(read(at("a.txt")), "NEW");
  EXPECT_EQ(read(trash("files/a.txt")), "OLD");

  // nothing was seen at the name, and something is there now: it stays, and so does the new file
  write(at("b.txt"), "APPEARED");
  write(at(".b.part"), "NEW");
  auto appeared = replaceBeneath(root_.get(), dir_.string(), ".b.part", "b.txt", std::nullopt);
  ASSERT_FALSE(appeared);
  EXPECT_EQ(appeared.error().kind, DoorError::Kind::conflict);
  EXPECT_EQ(read(at("b.txt")), "APPEARED");
  EXPECT_EQ(read(at(".b.part")), "NEW");

  // the seen file is gone: the new one lands, nothing is trashed
  write(at(".c.part"), "NEW");
  auto gone = replaceBeneath(root_.get(), dir_.string(), ".c.part", "c.txt", LocalSeen{.inode = 1, .size = 3});
  ASSERT_TRUE(gone) << gone.error().reason;
  EXPECT_FALSE(*gone);
  EXPECT_EQ(read(at("c.txt")), "NEW");
}

// A fault at each system step of a replacement (the trash record, the move into the trash, the
// move back of a file written meanwhile, the new file's landing), one at a time, with and without
// a writer that edits the old file just before it is moved: the user's latest bytes are at the
// name or in the trash, the new file landed or waits at its own name, a record in the trash always
// has its file, and the answer is success exactly when the new file landed.
TEST_F(LocalDoor, AFaultAtAnyStepOfAReplacementLosesNeitherFile) {
  for (bool lateWriter : {false, true}) {
    for (int failAt = 0;; ++failAt) {
      SCOPED_TRACE("fault at step " + std::to_string(failAt) + (lateWriter ? ", with a late writer" : ""));
      fs::remove_all(dir_ / "data");
      fs::remove_all(at(""));
      fs::create_directories(at(""));
      root_ = OwnedFd(::open(at("").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
      write(at("a.txt"), "OLD");
      write(at(".a.part"), "NEW");
      const auto before = seen("a.txt");
      int step = 0;
      bool hit = false, wrote = false;
      setDoorFaultForTesting([&](DoorStep at) {
        if (lateWriter && at == DoorStep::moveToTrash) {
          write(this->at("a.txt"), "EDITED");
          wrote = true;
        }
        hit = hit || step == failAt;
        return step++ == failAt;
      });
      auto replaced = replaceBeneath(root_.get(), dir_.string(), ".a.part", "a.txt", before);
      setDoorFaultForTesting(nullptr);

      const std::string latest = wrote ? "EDITED" : "OLD";
      const bool landed = read(at("a.txt")) == "NEW";
      const bool latestInPlace = read(at("a.txt")) == latest;
      const bool latestInTrash = fs::exists(trash("files/a.txt")) && read(trash("files/a.txt")) == latest;
      EXPECT_TRUE(latestInPlace || latestInTrash);
      EXPECT_TRUE(landed || read(at(".a.part")) == "NEW");
      EXPECT_EQ(count(trash("info")), count(trash("files"))) << "a record without its file, or a file without";
      EXPECT_EQ(replaced.has_value(), landed);
      if (wrote) {
        EXPECT_FALSE(landed) << "a file written after it was seen is never replaced";
      }
      if (!hit) {
        EXPECT_EQ(replaced.has_value(), !lateWriter);
        break;
      }
    }
  }
}

}  // namespace
}  // namespace tarnwick::platform
