/*
 * Builds a small real tree in a per-process temporary folder and runs checkUploadSource over paths
 * into it, comparing refusal text, folder flag and size. An empty refusal means the path is
 * accepted; each refused path is expected to report no folder and size 0.
 */
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "transfer/upload_source.hpp"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

TEST(UploadSource, APathIsCheckedBeforeItIsQueued) {
  const fs::path dir = fs::temp_directory_path() / ("upload-source-" + std::to_string(::getpid()));
  fs::create_directories(dir / "folder");
  std::ofstream(dir / "seven.bin", std::ios::binary) << "1234567";
  fs::create_symlink(dir / "seven.bin", dir / "link");
  // The target is never created: the link exists but following it fails, so it is refused like a
  // missing path, while the link above resolves to the 7-byte file.
  fs::create_symlink(dir / "nowhere", dir / "broken");
  struct Case {
    std::string path, refusal;
    bool folder;
    int64_t size;
  } cases[] = {
      {"", "不是完整路径", false, 0},
      {"seven.bin", "不是完整路径", false, 0},
      {"./seven.bin", "不是完整路径", false, 0},
      {"~/seven.bin", "不是完整路径", false, 0},
      {(dir / "seven.bin").string(), "", false, 7},
      {(dir / "link").string(), "", false, 7},
      {(dir / "folder").string(), "", true, 0},
      {(dir / "gone").string(), "不存在", false, 0},
      {(dir / "seven.bin/inside").string(), "不存在", false, 0},
      {(dir / "broken").string(), "不存在", false, 0},
      {"/dev/null", "不是文件或文件夹", false, 0},
  };
  for (auto& c : cases) {
    auto got = checkUploadSource(c.path);
    EXPECT_EQ(got.refusal, c.refusal) << c.path;
    EXPECT_EQ(got.folder, c.folder) << c.path;
    EXPECT_EQ(got.size, c.size) << c.path;
  }
  if (::geteuid() != 0) {  // the superuser reads everything
    // Has to come after the table, whose rows for seven.bin and the link expect a readable file.
    fs::permissions(dir / "seven.bin", fs::perms::none);
    EXPECT_EQ(checkUploadSource((dir / "seven.bin").string()).refusal, "没有读取权限");
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tarnwick
