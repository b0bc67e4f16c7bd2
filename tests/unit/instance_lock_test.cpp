// One program per state folder: the lock, and the socket through which a later start
// reaches the running program.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>

#include <gtest/gtest.h>

#include "platform/instance_channel.hpp"
#include "platform/instance_lock.hpp"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs the lock and the socket against real files in a temporary folder. lockStateFolder answers
// in two layers: an error when the lock cannot be tried, and a false value when it is held
// already. askRunningInstance fetches the line that the callback given to serveLaterStarts
// returns. Each test makes its own StateRoot, whose path depends on the process id alone, so two
// of them alive at once in one process would wipe each other's files.
struct StateRoot {
  StateRoot() {
    root = fs::temp_directory_path() / ("tarnwick-instance-" + std::to_string(::getpid()));
    // Process ids come round again, so what a run that never reached its destructor left behind is
    // cleared first.
    fs::remove_all(root);
    fs::create_directories(root);
  }
  ~StateRoot() { fs::remove_all(root); }
  fs::path root;
};

TEST(InstanceLock, OneHolderPerStateFolder) {
  StateRoot temp;
  const std::string folder = (temp.root / "state" / "tarnwick").string();
  auto first = platform::lockStateFolder(folder);
  ASSERT_TRUE(first) << first.error();
  EXPECT_TRUE(*first) << "made and taken";
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
  // The same process asks again and is still refused. An fcntl record lock, which belongs to the
  // process, would be granted here.
  auto second = platform::lockStateFolder(folder);
  ASSERT_TRUE(second) << second.error();
  EXPECT_FALSE(*second) << "held already";
  auto other = platform::lockStateFolder((temp.root / "other").string());
  ASSERT_TRUE(other);
  EXPECT_TRUE(*other) << "another folder is another program";

  fs::create_directories(temp.root / "elsewhere");
  fs::create_directories(temp.root / "with-link");
  // The link's target does not exist, so an open that followed it and created the file would leave
  // "planted" in the other folder. The last check looks for exactly that.
  fs::create_symlink(temp.root / "elsewhere" / "planted", temp.root / "with-link" / "instance.lock");
  auto planted = platform::lockStateFolder((temp.root / "with-link").string());
  EXPECT_FALSE(planted) << "a lock file that is a link is not followed";
  EXPECT_FALSE(fs::exists(temp.root / "elsewhere" / "planted"));
}

TEST(InstanceChannel, ALaterStartGetsTheRunningProgramsLine) {
  StateRoot temp;
  // one folder within the socket address's 108 bytes, one past them
  const std::vector<fs::path> folders = {temp.root / "short", temp.root / std::string(120, 'd') / "tarnwick"};
  for (auto& folder : folders) {
    SCOPED_TRACE(folder.string().size());
    fs::create_directories(folder);
    EXPECT_FALSE(platform::askRunningInstance(folder.string(), 200ms)) << "nobody serves yet";
    // the serving thread outlives this test
    auto asked = std::make_shared<std::atomic<int>>(0);
    auto served = platform::serveLaterStarts(folder.string(), [asked] {
      ++*asked;
      return std::string("browser /run/user/1/tarnwick-1.html");
    });
    ASSERT_TRUE(served) << served.error();
    EXPECT_EQ(fs::status(folder / "instance.sock").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    // Two asks must run the callback twice, as the count of 2 below shows: the line is made anew
    // for each start, not kept from the first.
    for (int i = 0; i < 2; ++i) {
      auto reply = platform::askRunningInstance(folder.string(), 2s);
      ASSERT_TRUE(reply) << reply.error();
      EXPECT_EQ(*reply, "browser /run/user/1/tarnwick-1.html");
    }
    EXPECT_EQ(asked->load(), 2);
  }

  // Something else under the socket's name is not asked.
  const fs::path planted = temp.root / "planted";
  fs::create_directories(planted);
  std::ofstream(planted / "instance.sock") << "x";
  // The exact error text matters: it shows the plain file was turned down for what it is, not
  // after a connection failed or timed out.
  auto reply = platform::askRunningInstance(planted.string(), 200ms);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "instance.sock is not a socket of this user");
}

}  // namespace
}  // namespace tarnwick
