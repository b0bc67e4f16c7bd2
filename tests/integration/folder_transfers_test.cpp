// Whole folders both ways through the App's own queue, against the emulator.
#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <set>

#include "integration/transfer_fixture.hpp"

namespace tarnwick::test {
namespace {
namespace fs = std::filesystem;

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

class FolderTransfers : public TransferTest {
 protected:
  // Records, and the download folder named by the user-dirs file, inside the test's folder.
  void SetUp() override {
    TransferTest::SetUp();
    fs::create_directories(root / "config");
    std::ofstream(root / "config/user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"" << (root / "Downloads").string() << "\"\n";
    state.emplace("XDG_STATE_HOME", (root / "state").string());
    config.emplace("XDG_CONFIG_HOME", (root / "config").string());
  }
  void TearDown() override {
    config.reset();
    state.reset();
    TransferTest::TearDown();
  }
  App& app() { return rig->app; }
  bool allSettled(size_t count) {
    return tarnwick::testing::eventually([&] {
      auto tasks = app().transfers().snapshot();
      return tasks.size() == count && std::ranges::all_of(tasks, [](auto& t) {
               return t->Status == TaskStatus::done || t->Status == TaskStatus::error;
             });
    }, std::chrono::minutes(5));
  }
  std::optional<ScopedEnv> state, config;
};

TEST_F(FolderTransfers, AFolderTreeIsUploadedExactlyWithoutFollowingALinkOut) {
  const fs::path tree = root / "pick/tree";
  std::map<std::string, std::string> want;  // key -> bytes
  for (int i = 0; i < 300; ++i) {
    std::string rel = "d" + std::to_string(i % 3) + "/e" + std::to_string(i / 3 % 4) + "/f" +
                      std::to_string(i / 12 % 5) + "/n" + std::to_string(i) + ".bin";
    fs::create_directories((tree / rel).parent_path());
    want["up/tree/" + rel] = randomBytes(1 + i * 37 % 3000, i);
    writeFile(tree / rel, want["up/tree/" + rel]);
  }
  fs::create_directories(tree / "d0/empty");
  writeFile(root / "pick/secret.txt", "not for upload");
  fs::create_symlink(root / "pick/secret.txt", tree / "d1/out");
  fs::create_directory_symlink(root / "pick", tree / "d1/up");
  ASSERT_EQ(::mkfifo((tree / "d2/pipe").c_str(), 0600), 0);  // cannot be read as a file

  app().enqueueUploads({{tree.string(), "tree"}}, bucket, "up/");
  ASSERT_TRUE(allSettled(301));

  std::vector<std::string> failures;
  for (auto& t : app().transfers().snapshot()) {
    if (t->Status == TaskStatus::error) failures.push_back(t->RemotePath.load() + ": " + t->ErrMsg.load());
  }
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_TRUE(failures[0].starts_with("up/tree/d2/pipe: ")) << failures[0];
  EXPECT_NE(failures[0].find("不是普通文件"), std::string::npos) << failures[0];

  std::set<std::string> keys;
  for (auto& o : emu->listObjects(bucket)) keys.insert(o.at("key").get<std::string>());
  std::set<std::string> expected{"up/tree/d0/empty/"};
  for (auto& [key, bytes] : want) expected.insert(key);
  EXPECT_EQ(keys, expected);
  for (auto& [key, bytes] : want) ASSERT_TRUE(emu->getObject(bucket, key) == bytes) << key;
}

TEST_F(FolderTransfers, ATickedFolderIsDownloadedIntoItsLayoutWithFreeNames) {
  std::map<std::string, std::string> want;  // local path below Downloads -> bytes
  for (int i = 0; i < 24; ++i) {
    std::string rel = "l" + std::to_string(i % 2) + "/m" + std::to_string(i % 3) + "/k" + std::to_string(i) + ".txt";
    std::string bytes = randomBytes(10 + i * 101, i);
    emu->putObject(bucket, "dl/photos/" + rel, bytes);
    want["photos/" + rel] = bytes;
  }
  emu->putObject(bucket, "dl/photos/a.txt", "remote a");
  emu->putObject(bucket, "dl/photos/empty/", "");
  emu->putObject(bucket, "dl/photosx/not-this.txt", "no");
  // a file of the user's own where the download would go: it takes a free name
  fs::create_directories(root / "Downloads/photos");
  writeFile(root / "Downloads/photos/a.txt", "mine");
  want["photos/a (1).txt"] = "remote a";
  want["photos/a.txt"] = "mine";

  EXPECT_EQ(app().Download(bucket, {"dl/photos/"}), "");
  ASSERT_TRUE(allSettled(25));
  for (auto& t : app().transfers().snapshot())
    EXPECT_EQ(t->Status, TaskStatus::done) << t->RemotePath.load() << ": " << t->ErrMsg.load();

  std::map<std::string, std::string> got;
  for (auto& e : fs::recursive_directory_iterator(root / "Downloads"))
    if (e.is_regular_file()) got[fs::relative(e.path(), root / "Downloads").string()] = fileBytes(e.path());
  auto names = [](const std::map<std::string, std::string>& files) {
    std::string out;
    for (auto& [name, bytes] : files) out += name + " (" + std::to_string(bytes.size()) + ") ";
    return out;
  };
  EXPECT_TRUE(got == want) << "got " << names(got) << "\nwant " << names(want);
  EXPECT_TRUE(fs::is_directory(root / "Downloads/photos/empty"));
}

TEST_F(FolderTransfers, KeysWithDotSegmentsAreDownloadedAsThemselves) {
  // "a/../b" is its own object: a client that tidies the path fetches "b" or nothing
  const std::map<std::string, std::string> objects = {
      {"dots/../up.txt", "the one with dots"}, {"dots/./here.txt", "here"}, {"up.txt", "a different object"}};
  for (auto& [key, bytes] : objects) emu->putObject(bucket, key, bytes);

  EXPECT_EQ(app().Download(bucket, {"dots/../up.txt", "dots/./here.txt"}), "");
  ASSERT_TRUE(allSettled(2));
  std::multiset<std::string> got;
  for (auto& t : app().transfers().snapshot()) {
    EXPECT_EQ(t->Status, TaskStatus::done) << t->RemotePath.load() << ": " << t->ErrMsg.load();
    got.insert(fileBytes(t->LocalPath.load()));
  }
  EXPECT_EQ(got, (std::multiset<std::string>{"the one with dots", "here"}));
}

}  // namespace
}  // namespace tarnwick::test
