/*
 * Drives App's upload and download entry points with a recording host in place of the real window,
 * then compares three results: the queued tasks, the text returned and the messages pushed. The
 * host supplies the dialog's answer and has to be handed to startup before any operation. Tasks
 * are read back through the transfer manager's snapshot. Nobody is signed in here, so the tests
 * look at tasks as they were queued, not at finished transfers.
 */
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "app/app.hpp"
#include "transfer/transfer_manager.hpp"
#include "unit/transfer_test_support.hpp"

namespace tarnwick {
namespace {

// The two overloads let field() read plain string members and AtomicText members with the same
// code.
std::string textOf(const std::string& text) { return text; }
std::string textOf(const AtomicText& text) { return text.load(); }

// Values come in snapshot order, which the tests compare with the order of queueing.
template <typename Member>
std::vector<std::string> field(App& app, const Member Task::*member) {
  std::vector<std::string> out;
  for (auto& task : app.transfers().snapshot()) out.push_back(textOf((*task).*member));
  return out;
}

std::vector<std::string> localPaths(App& app) {
  std::vector<std::string> out;
  for (auto& task : app.transfers().snapshot()) out.push_back(task->LocalPath.load());
  return out;
}

TEST(TransferAppOps, UploadQueuesEachChosenFileUnderThePrefixAndSaysWhatItCouldNot) {
  namespace fs = std::filesystem;
  // The process id keeps test processes running side by side out of each other's files.
  const fs::path dir = fs::temp_directory_path() / ("app-ops-upload-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // The stream is a temporary, closed at the end of its statement, so the bytes are on disk before
  // the path is used.
  auto file = [&](const std::string& name, std::string_view bytes) {
    std::ofstream(dir / name, std::ios::binary) << bytes;
    return (dir / name).string();
  };
  const std::string a = file("a.txt", "abc"), b = file("b.png", "12345"), c = file("c", "");
  // A lone 0xE9 before a dot and a 0xFF byte are both invalid UTF-8. The files do exist, so only
  // their names can cause the refusal.
  const std::string bad = file("caf\xe9.txt", "x"), ok = file("ok.txt", "ok"), worse = file("\xff.bin", "");
  const std::string gone = (dir / "gone.txt").string();
  struct Case {
    std::string name;
    // An empty list stands for a cancelled dialog, an unexpected value for one that failed.
    std::expected<std::vector<std::string>, std::string> answer;
    std::vector<std::string> keys;
    std::vector<int64_t> sizes;
    std::string said;
    std::vector<std::pair<std::string, std::string>> pushes;
  };
  // Names that are not UTF-8 are reported by showMsg, while bad or missing paths come back in the
  // returned text, which then also carries the queued count in place of the toast. The doubled
  // backslashes are JSON escaping: the user reads caf\xE9.txt.
  const std::vector<Case> cases = {
      {"three files, each with its size from the start",
       std::vector<std::string>{a, b, c},
       {"pics/2024/a.txt", "pics/2024/b.png", "pics/2024/c"},
       {3, 5, 0},
       "",
       {{"showToast", R"({"text":"已加入上传队列","tone":"ok"})"}}},
      {"a name that cannot be a key is refused alone",
       std::vector<std::string>{bad, ok},
       {"pics/2024/ok.txt"},
       {2},
       "",
       {{"showMsg", "\"文件名不是有效的 UTF-8 文本，不能作为对象名上传: caf\\\\xE9.txt\""},
        {"showToast", R"({"text":"已加入上传队列","tone":"ok"})"}}},
      {"every name refused: nothing queued, no toast",
       std::vector<std::string>{worse},
       {},
       {},
       "",
       {{"showMsg", "\"文件名不是有效的 UTF-8 文本，不能作为对象名上传: \\\\xFF.bin\""}}},
      {"a relative path and a missing one are refused with their reasons, the rest goes",
       std::vector<std::string>{"a.txt", gone, a, "C:\\docs\\b.png"},
       {"pics/2024/a.txt"},
       {3},
       "已加入上传队列 1 个文件；未能上传 a.txt: 不是完整路径；未能上传 " + gone + ": 不存在；未能上传 C:\\docs\\b.png: 不是完整路径",
       {}},
      {"nothing could be queued: no toast, only the reason",
       std::vector<std::string>{gone},
       {},
       {},
       "未能上传 " + gone + ": 不存在",
       {}},
      {"dialog cancelled", std::vector<std::string>{}, {}, {}, "", {}},
      {"dialog failed", std::unexpected(std::string("no display")), {}, {}, "", {{"showMsg", "\"no display\""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    App app;
    testing::RecordingHost host;
    host.dialogAnswer = c.answer;
    app.startup(&host);
    EXPECT_EQ(app.Upload("photos", "pics/2024/"), c.said);
    EXPECT_EQ(field(app, &Task::RemotePath), c.keys);
    for (auto& type : field(app, &Task::Type)) EXPECT_EQ(type, "upload");
    std::vector<int64_t> sizes;
    for (auto& task : app.transfers().snapshot()) sizes.push_back(task->Size.load());
    EXPECT_EQ(sizes, c.sizes);
    // Pushes whose name starts with Transfer report the queue itself and are left out of the
    // comparison.
    std::vector<std::pair<std::string, std::string>> seen;
    for (auto& p : host.pushes())
      if (!p.first.starts_with("Transfer")) seen.push_back(p);
    EXPECT_EQ(seen, c.pushes);
  }
  fs::remove_all(dir);
}

TEST(TransferAppOps, DownloadQueuesIntoTheHomeDownloadsFolder) {
  const char* oldHome = std::getenv("HOME");
  const char* oldConfig = std::getenv("XDG_CONFIG_HOME");
  // Copied before setenv, which may invalidate the pointers getenv returned; afterwards those are
  // only tested for null.
  std::string saved = oldHome ? oldHome : "", savedConfig = oldConfig ? oldConfig : "";
  const std::string home = std::filesystem::temp_directory_path() / ("app-ops-home-" + std::to_string(::getpid()));
  ::setenv("HOME", home.c_str(), 1);
  ::unsetenv("XDG_CONFIG_HOME");
  testing::RecordingHost host;  // outlives the App, whose reporter pushes to it
  App app;
  app.startup(&host);
  // The last part of each key names the file. The final ".." of "../.." becomes "__", so the path
  // stays inside Downloads, and two equal names are still equal at this stage.
  EXPECT_EQ(app.Download("photos", {"photos/2024/a.jpg", "b/a.jpg", "../.."}), "");
  EXPECT_EQ(localPaths(app), (std::vector<std::string>{home + "/Downloads/a.jpg", home + "/Downloads/a.jpg",
                                                       home + "/Downloads/__"}));
  EXPECT_EQ(field(app, &Task::RemotePath), (std::vector<std::string>{"photos/2024/a.jpg", "b/a.jpg", "../.."}));
  EXPECT_EQ(host.payloadsOf("showToast"), std::vector<std::string>{R"({"text":"已加入下载队列","tone":"ok"})"});

  // Sizes pair with keys by position. The "?" is not a number, so d.bin is queued with size 0, as
  // unknown.
  auto listed = app.DownloadListed("photos", {"c.bin", "d.bin"}, nlohmann::json::array({1234, "?"}));
  ASSERT_TRUE(listed.has_value());
  std::vector<int64_t> sizes;
  for (auto& task : app.transfers().snapshot()) sizes.push_back(task->Size.load());
  EXPECT_EQ(sizes, (std::vector<int64_t>{0, 0, 0, 1234, 0})) << "a listed size shows before the download starts";
  // One key with no sizes is refused, since the lists must be equally long.
  EXPECT_FALSE(app.DownloadListed("photos", {"e.bin"}, nlohmann::json::array()).has_value());

  EXPECT_EQ(app.Download("photos", {}), "");
  EXPECT_EQ(host.payloadsOf("showToast").size(), 2u) << "no toast without a task";
  if (oldHome) ::setenv("HOME", saved.c_str(), 1);
  else ::unsetenv("HOME");
  if (oldConfig) ::setenv("XDG_CONFIG_HOME", savedConfig.c_str(), 1);
  std::filesystem::remove_all(home);
}

}  // namespace
}  // namespace tarnwick
