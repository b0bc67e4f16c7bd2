// Whole folders both ways through the App's own queue, against the emulator.
#include <sys/stat.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <set>

#include "integration/transfer_fixture.hpp"

namespace tarnwick::test {
namespace {
namespace fs = std::filesystem;

// Sets an environment variable for the lifetime of the object, then puts back what was there
// before. The environment belongs to the whole process, so two live objects for the same name must
// end in reverse order of their creation.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    // The old value is copied into a string before setenv runs, because the pointer from getenv
    // may no longer hold the old text once the variable is changed.
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  // An empty optional means the variable did not exist, and it is then removed. A variable that
  // existed with an empty value is set back to empty, which a program can tell apart from a
  // missing one.
  ~ScopedEnv() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }

 private:
  // Just the pointer is kept, so the name must outlive the object. The fixture passes string
  // literals, which do.
  const char* name_;
  std::optional<std::string> old_;
};

// Fixture for tests that drive the App's queue: enqueue or download, wait until the tasks settle,
// then compare the task rows, the emulator's objects and request log, and the local files. The two
// XDG variables point into the test's own folder, so downloads and saved state stay out of the
// real home directory.
class FolderTransfers : public TransferTest {
 protected:
  // Records, and the download folder named by the user-dirs file, inside the test's folder.
  void SetUp() override {
    TransferTest::SetUp();
    fs::create_directories(root / "config");
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before XDG_CONFIG_HOME leads anyone to it.
    std::ofstream(root / "config/user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"" << (root / "Downloads").string() << "\"\n";
    state.emplace("XDG_STATE_HOME", (root / "state").string());
    config.emplace("XDG_CONFIG_HOME", (root / "config").string());
  }
  void TearDown() override {
    // The variables are restored in the reverse order of SetUp, while the base fixture is still
    // standing.
    config.reset();
    state.reset();
    TransferTest::TearDown();
  }
  App& app() { return rig->app; }
  // Polls for up to five minutes until the queue holds exactly count tasks and they have finished.
  // The count matters: all_of is true for an empty list, so without it the wait could end before a
  // folder walk had queued anything. A failed task counts as settled, so callers check the status
  // themselves. The count covers the whole queue, not one job.
  bool allSettled(size_t count) {
    return tarnwick::testing::eventually([&] {
      auto tasks = app().transfers().snapshot();
      return tasks.size() == count && std::ranges::all_of(tasks, [](auto& t) {
               return t->Status == TaskStatus::done || t->Status == TaskStatus::error;
             });
    }, std::chrono::minutes(5));
  }
  // Returns a copy of the first job row, or a JSON null when there is none yet. With several jobs
  // in the list it does not choose between them, so tests that use it keep one job at a time.
  nlohmann::json jobRow() {
    // Kept in a local because the loop refers into it; a range taken from a member of a temporary
    // would dangle.
    const auto rows = app().TransferRows();
    for (auto& row : rows["rows"])
      if (row["Kind"] == "job") return row;
    return nullptr;
  }
  // Counts logged requests by path prefix; each comparison adds 0 or 1. Call clearLog first to
  // count from a known point.
  int requestsAt(std::string_view pathStart) {
    int n = 0;
    for (auto& r : emu->log()) n += r.path.starts_with(pathStart);
    return n;
  }
  // Counts requests, not files: an upload sent in several parts adds more than one.
  int uploadRequests() {
    int sent = 0;
    for (auto& r : emu->log()) sent += r.host.starts_with("up-");
    return sent;
  }
  // Optional, so that SetUp can create them once the root folder is known and TearDown can end
  // them before the base clean-up.
  std::optional<ScopedEnv> state, config;
};

// Uploads 300 files plus four awkward entries: an empty folder, a link to a file outside, a link
// to a parent folder and a FIFO. The files and the FIFO become tasks, 301 in all; the empty folder
// becomes an object and the links leave no trace.
TEST_F(FolderTransfers, AFolderTreeIsUploadedExactlyWithoutFollowingALinkOut) {
  const fs::path tree = root / "pick/tree";
  std::map<std::string, std::string> want;  // key -> bytes
  for (int i = 0; i < 300; ++i) {
    // Spreads the files over 3 x 4 x 5 = 60 leaf folders, five in each. For i = 37 the name is
    // d1/e0/f3/n37.bin: 37 % 3 = 1, 37 / 3 % 4 = 0 and 37 / 12 % 5 = 3.
    std::string rel = "d" + std::to_string(i % 3) + "/e" + std::to_string(i / 3 % 4) + "/f" +
                      std::to_string(i / 12 % 5) + "/n" + std::to_string(i) + ".bin";
    fs::create_directories((tree / rel).parent_path());
    // Sizes run from 1 to 3000 bytes, so no file is empty; i = 37 gives 1 + 1369 % 3000 = 1370.
    want["up/tree/" + rel] = randomBytes(1 + i * 37 % 3000, i);
    writeFile(tree / rel, want["up/tree/" + rel]);
  }
  fs::create_directories(tree / "d0/empty");
  writeFile(root / "pick/secret.txt", "not for upload");
  fs::create_symlink(root / "pick/secret.txt", tree / "d1/out");
  // This link leads back to the folder that holds the tree. A walk that followed it would find the
  // secret file, and the tree again inside itself.
  fs::create_directory_symlink(root / "pick", tree / "d1/up");
  // Opening a FIFO for reading normally blocks until a writer appears, and there is none here. The
  // upload has to recognise it and fail, or the wait below would time out.
  ASSERT_EQ(::mkfifo((tree / "d2/pipe").c_str(), 0600), 0);  // cannot be read as a file

  app().enqueueUploads({{tree.string(), "tree"}}, bucket, "up/");
  ASSERT_TRUE(allSettled(301));

  std::vector<std::string> failures;
  for (auto& t : app().transfers().snapshot()) {
    if (t->Status == TaskStatus::error) failures.push_back(t->RemotePath.load() + ": " + t->ErrMsg.load());
  }
  // Stops the test here on a mismatch, since failures[0] is read next.
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_TRUE(failures[0].starts_with("up/tree/d2/pipe: ")) << failures[0];
  // one row for the whole folder, with its counts and what happened
  auto rows = app().TransferRows()["rows"];
  ASSERT_EQ(rows.size(), 1u) << rows.dump();
  EXPECT_EQ(rows[0]["Kind"], "job");
  EXPECT_EQ(rows[0]["RemotePath"], "up/tree/");
  EXPECT_EQ(rows[0]["Status"], "error");
  // The 301 is 300 regular files plus the FIFO, which is found and counted although it cannot be
  // sent. Done and Failed add up to it.
  EXPECT_EQ(rows[0]["Total"], 301);
  EXPECT_EQ(rows[0]["Found"], 301);
  EXPECT_EQ(rows[0]["Done"], 300);
  EXPECT_EQ(rows[0]["Failed"], 1);
  EXPECT_EQ(rows[0]["ErrMsg"], "完成 300 个，失败 1 个");
  auto failed = app().JobTasks(rows[0]["ID"], 0, 500, "failed");
  ASSERT_TRUE(failed);
  EXPECT_EQ((*failed)["total"], 1);
  EXPECT_EQ((*failed)["tasks"][0]["remotePath"], "up/tree/d2/pipe");
  EXPECT_NE(failures[0].find("不是普通文件"), std::string::npos) << failures[0];

  std::set<std::string> keys;
  for (auto& o : emu->listObjects(bucket)) keys.insert(o.at("key").get<std::string>());
  // An empty folder has no file to carry its name, so it is stored as a key ending in a slash.
  // Comparing whole sets also catches extra keys, such as anything below d1/out or d1/up.
  std::set<std::string> expected{"up/tree/d0/empty/"};
  for (auto& [key, bytes] : want) expected.insert(key);
  EXPECT_EQ(keys, expected);
  // Compares inside ASSERT_TRUE so that a mismatch prints the key and not the random bytes.
  for (auto& [key, bytes] : want) ASSERT_TRUE(emu->getObject(bucket, key) == bytes) << key;
}

// Queues a small folder, replaces part of it before the upload can start, and checks that the task
// fails with the right message. What was true when the folder was walked must be checked again
// when the file is opened.
TEST_F(FolderTransfers, AFileSwappedAfterQueueingIsReadOnlyInsideTheChosenFolder) {
  struct Case {
    std::string name;
    std::function<void(const fs::path& tree, const fs::path& outside)> swap;
    std::string error;  // empty: done, with the bytes found inside the folder
    std::string bytes;
  };
  // Each swap receives the chosen tree and its parent folder, which holds secret.txt and counts as
  // outside.
  const std::vector<Case> cases = {
      {"file to a link out", [](auto& tree, auto& out) {
         fs::remove(tree / "sub/a.txt");
         fs::create_symlink(out / "secret.txt", tree / "sub/a.txt");
       }, "已不是所选文件夹", ""},
      {"file to a relative link out", [](auto& tree, auto&) {
         fs::remove(tree / "sub/a.txt");
         // The target is resolved from the link's own folder, tree/sub, so two steps up lead to
         // secret.txt beside the tree.
         fs::create_symlink("../../secret.txt", tree / "sub/a.txt");
       }, "已不是所选文件夹", ""},
      {"its folder to a link out", [](auto& tree, auto& out) {
         // Here the last part of the path is an ordinary file and a folder above it is the link.
         // Checking a.txt alone for being a link would miss this.
         fs::rename(tree / "sub", tree / "sub-moved");
         fs::create_directory_symlink(out, tree / "sub");
         writeFile(out / "a.txt", "OUTSIDE");
       }, "已不是所选文件夹", ""},
      {"file to a FIFO", [](auto& tree, auto&) {
         fs::remove(tree / "sub/a.txt");
         ASSERT_EQ(::mkfifo((tree / "sub/a.txt").c_str(), 0600), 0);
       }, "不是普通文件", ""},
      // not followed even though it stays inside: the open takes no link, so none can be swapped
      // to lead out between its check and its use
      {"file to a link inside", [](auto& tree, auto&) {
         fs::remove(tree / "sub/a.txt");
         fs::create_symlink("../b.txt", tree / "sub/a.txt");
       }, "已不是所选文件夹", ""},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    auto& c = cases[i];
    SCOPED_TRACE(c.name);
    // Each case has its own local folder and key prefix, because tasks and objects of earlier
    // cases stay in place.
    const fs::path pick = root / ("pick" + std::to_string(i)), tree = pick / "tree";
    fs::create_directories(tree / "sub");
    writeFile(tree / "sub/a.txt", "ay");
    writeFile(tree / "b.txt", "bee");
    writeFile(pick / "secret.txt", "OUTSIDE");
    // Queued while signed out, the tasks wait for a sign-in; the swap comes before it.
    auto account = app().account();
    app().setAccount(nullptr);
    app().enqueueUploads({{tree.string(), "tree"}}, bucket, "swap" + std::to_string(i) + "/");
    // Both files must be queued before the swap; otherwise the walk itself would meet the swapped
    // entry and the later check at opening would go untested.
    app().transfers().waitForWalks();
    auto tasks = app().transfers().snapshot();
    // The snapshot still holds the tasks of earlier cases, and the newest are at its end. In the
    // third case it has six, and the first four are dropped.
    tasks.erase(tasks.begin(), tasks.end() - 2);
    ASSERT_TRUE(std::ranges::all_of(tasks, [](auto& t) { return t->Status == TaskStatus::waiting; }));
    c.swap(tree, pick);
    app().setAccount(account);
    // The account must be back before the tasks are resumed, since they were held for want of one.
    for (auto& t : tasks) app().ResumeTask(t->ID);
    ASSERT_TRUE(tarnwick::testing::eventually([&] {
      return std::ranges::all_of(tasks, [](auto& t) { return t->Status == TaskStatus::done || t->Status == TaskStatus::error; });
    }, std::chrono::seconds(60)));
    // The two files may be queued in either order, so the task is picked by its key. The assertion
    // on the full key below confirms the choice.
    auto& swapped = tasks[0]->RemotePath.load().ends_with("sub/a.txt") ? tasks[0] : tasks[1];
    const std::string key = "swap" + std::to_string(i) + "/tree/sub/a.txt";
    ASSERT_EQ(swapped->RemotePath.load(), key);
    if (c.error.empty()) {
      EXPECT_EQ(swapped->Status.load(), TaskStatus::done) << swapped->ErrMsg.load();
      EXPECT_EQ(emu->getObject(bucket, key), c.bytes);
    } else {
      EXPECT_EQ(swapped->Status.load(), TaskStatus::error);
      EXPECT_NE(swapped->ErrMsg.load().find(c.error), std::string::npos) << swapped->ErrMsg.load();
    }
  }
  // nothing from outside a chosen folder ever reached the service
  for (auto& o : emu->listObjects(bucket)) {
    auto key = o.at("key").get<std::string>();
    // Both secret.txt and the a.txt planted by the folder swap hold this text, so one comparison
    // covers a leak through either, under whatever key it was stored.
    EXPECT_NE(emu->getObject(bucket, key), "OUTSIDE") << key;
  }
}

// Covers zero-length files both in a folder and as a single upload, next to a file with content,
// and a name that begins with a dot.
TEST_F(FolderTransfers, EmptyFilesUploadAsEmptyObjects) {
  const fs::path src = root / "pick/src";
  fs::create_directories(src / "pkg");
  writeFile(src / "pkg/__init__.py", "");
  writeFile(src / "pkg/main.py", "print(1)\n");
  writeFile(src / ".keep", "");
  app().enqueueUploads({{src.string(), "src"}}, bucket, "code/");
  auto single = rig->add("upload", bucket, (src / ".keep").string(), "lone-empty");
  ASSERT_TRUE(settled(single));
  EXPECT_EQ(single->Status.load(), TaskStatus::done) << single->ErrMsg.load();
  // Three is the number of files in the folder; the single upload was waited for on its own above.
  ASSERT_TRUE(allSettled(3));
  for (auto& t : app().transfers().snapshot())
    EXPECT_EQ(t->Status, TaskStatus::done) << t->RemotePath.load() << ": " << t->ErrMsg.load();
  std::map<std::string, int64_t> sizes;
  for (auto& o : emu->listObjects(bucket)) sizes[o.at("key").get<std::string>()] = o.at("fsize").get<int64_t>();
  // main.py has nine bytes: eight characters and the newline.
  EXPECT_EQ(sizes, (std::map<std::string, int64_t>{{"code/src/.keep", 0},
                                                   {"code/src/pkg/__init__.py", 0},
                                                   {"code/src/pkg/main.py", 9},
                                                   {"lone-empty", 0}}));
}

// Changes a file after its first part has been sent and expects the task to fail without leaving
// an object. Otherwise the stored object could mix bytes of the old and new content.
TEST_F(FolderTransfers, AFileChangedWhileItIsUploadedFails) {
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> change;
  };
  const std::vector<Case> cases = {
      {"grown", [](auto& f) { std::ofstream(f, std::ios::app) << "more"; }},
      {"rewritten in place, same size", [](auto& f) {
         // Opening for both reading and writing does not truncate, so the first four bytes change
         // and the size stays. The temporary stream closes before the time is set; a later flush
         // would overwrite that time.
         std::fstream(f, std::ios::in | std::ios::out | std::ios::binary).write("XXXX", 4);
         fs::last_write_time(f, fs::last_write_time(f) + std::chrono::seconds(5));
       }},
      {"touched", [](auto& f) { fs::last_write_time(f, fs::last_write_time(f) + std::chrono::seconds(5)); }},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    auto& c = cases[i];
    SCOPED_TRACE(c.name);
    const fs::path file = root / ("big" + std::to_string(i) + ".bin");
    writeFile(file, randomBytes(9 * MiB, 3));
    // The wait below looks for a PUT in the log. One left from the previous case would end it at
    // once, and the file would change before its upload had begun.
    emu->clearLog();
    // the parts are held at the service long enough for the file to change under them
    emu->addFault({{"host", "up-z0.kodo.localhost"}, {"path", "/buckets"}, {"method", "PUT"},
                   {"kind", "delay"}, {"delayMs", 1500}, {"count", 3}});
    const std::string key = "changed" + std::to_string(i) + ".bin";
    auto task = rig->add("upload", bucket, file.string(), key);
    // A logged PUT shows that the upload has begun reading the file, and the delay keeps it from
    // finishing before the change.
    ASSERT_TRUE(tarnwick::testing::eventually([&] {
      for (auto& r : requestsTo(emu->log(), "up-z0.kodo.localhost"))
        if (r.method == "PUT") return true;
      return false;
    }, std::chrono::seconds(30)));
    c.change(file);
    ASSERT_TRUE(settled(task));
    EXPECT_EQ(task->Status.load(), TaskStatus::error);
    EXPECT_NE(task->ErrMsg.load().find("文件在上传过程中被修改"), std::string::npos) << task->ErrMsg.load();
    for (auto& o : emu->listObjects(bucket)) EXPECT_NE(o.at("key").get<std::string>(), key);
    // Removes any delay not used up, so it does not spill into the next case.
    emu->clearFaults();
  }
}

// A listing that breaks off midway marks its own job as failed, while the keys already listed are
// still downloaded and the other folder is untouched.
TEST_F(FolderTransfers, AFolderWhoseListingFailsIsSaidAndTheRestIsQueued) {
  for (auto k : {"bad/1", "bad/2", "bad/3", "bad/4", "good/x", "good/y", "c.txt"}) emu->putObject(bucket, k, k);
  // the first folder lists one page of two keys, then its next page fails
  emu->addFault({{"host", "*"}, {"path", "/list"}, {"kind", "shortPage"}, {"size", 2}, {"count", 1}});
  // Each fault is used once, in the order added, and the test relies on bad/ being listed first:
  // its first request gets two keys, its second gets the 400, and good/ is then listed normally.
  emu->addFault({{"host", "*"}, {"path", "/list"}, {"kind", "status"}, {"status", 400}, {"count", 1},
                 {"body", R"({"error":"listing refused"})"}});
  // The folders are read after the answer: the listing's failure is the job's own.
  EXPECT_EQ(app().Download(bucket, {"bad/", "good/", "c.txt"}), "");
  app().transfers().waitForWalks();
  // Five tasks: bad/1 and bad/2 from the one good page, two from good/, and c.txt.
  ASSERT_TRUE(allSettled(5));
  std::map<std::string, std::pair<std::string, std::string>> jobs;  // folder -> status, text
  const auto answer = app().TransferRows();  // kept: the loop reads into it
  // Uses value with a default because a row need not have a Kind. c.txt was picked as a single
  // file, so it does not appear among the jobs.
  for (auto& row : answer["rows"])
    if (row.value("Kind", "") == "job") jobs[row["RemotePath"]] = {row["Status"], row["ErrMsg"]};
  EXPECT_EQ(jobs, (std::map<std::string, std::pair<std::string, std::string>>{
                      {"bad/", {"error", "完成 2 个；未能读取文件夹 bad/: listing refused"}},
                      {"good/", {"done", "完成 2 个"}}}));
  std::multiset<std::string> keys;
  for (auto& t : app().transfers().snapshot()) {
    EXPECT_EQ(t->Status, TaskStatus::done) << t->RemotePath.load() << ": " << t->ErrMsg.load();
    keys.insert(t->RemotePath.load());
  }
  // A multiset, so a key queued twice would show.
  EXPECT_EQ(keys, (std::multiset<std::string>{"bad/1", "bad/2", "good/x", "good/y", "c.txt"}));
}

// Downloads a folder of 24 nested files, one file whose name is taken locally, and an empty-folder
// marker.
TEST_F(FolderTransfers, ATickedFolderIsDownloadedIntoItsLayoutWithFreeNames) {
  std::map<std::string, std::string> want;  // local path below Downloads -> bytes
  for (int i = 0; i < 24; ++i) {
    std::string rel = "l" + std::to_string(i % 2) + "/m" + std::to_string(i % 3) + "/k" + std::to_string(i) + ".txt";
    std::string bytes = randomBytes(10 + i * 101, i);
    emu->putObject(bucket, "dl/photos/" + rel, bytes);
    want["photos/" + rel] = bytes;
  }
  emu->putObject(bucket, "dl/photos/a.txt", "remote a");
  // A key that ends in a slash stands for a folder. It is made as a directory and adds no task, so
  // the wait below expects 24 + 1 = 25.
  emu->putObject(bucket, "dl/photos/empty/", "");
  // Shares the text dl/photos but not the prefix dl/photos/. If it were matched, it would show up
  // in the comparison of the whole Downloads folder.
  emu->putObject(bucket, "dl/photosx/not-this.txt", "no");
  // a file of the user's own where the download would go: kept both, the download takes a free name
  fs::create_directories(root / "Downloads/photos");
  writeFile(root / "Downloads/photos/a.txt", "mine");
  want["photos/a (1).txt"] = "remote a";
  want["photos/a.txt"] = "mine";

  EXPECT_EQ(app().Download(bucket, {"dl/photos/"}), "");
  // Before the job exists jobRow gives null, and indexing a null JSON value by key gives null
  // again, so the comparison is just false and the polling goes on.
  ASSERT_TRUE(tarnwick::testing::eventually([&] { return jobRow()["Status"] == "asking"; })) << jobRow().dump();
  EXPECT_EQ(app().ResolveJobClashes(jobRow()["ID"].get<std::string>(), "keepBoth"), "");
  ASSERT_TRUE(allSettled(25));
  for (auto& t : app().transfers().snapshot())
    EXPECT_EQ(t->Status, TaskStatus::done) << t->RemotePath.load() << ": " << t->ErrMsg.load();

  std::map<std::string, std::string> got;
  for (auto& e : fs::recursive_directory_iterator(root / "Downloads"))
    if (e.is_regular_file()) got[fs::relative(e.path(), root / "Downloads").string()] = fileBytes(e.path());
  // Prints names and sizes for the failure message, as the contents are random bytes.
  auto names = [](const std::map<std::string, std::string>& files) {
    std::string out;
    for (auto& [name, bytes] : files) out += name + " (" + std::to_string(bytes.size()) + ") ";
    return out;
  };
  EXPECT_TRUE(got == want) << "got " << names(got) << "\nwant " << names(want);
  EXPECT_TRUE(fs::is_directory(root / "Downloads/photos/empty"));
}

// A link inside the download folder (made by the user, or by a program) is never followed: a
// key below it cannot plant a file where it points; the rest of the folder still downloads. A
// name longer than the file system holds fails before its object is fetched, leaving nothing.
TEST_F(FolderTransfers, AFolderDownloadWritesNothingThroughALinkAndNoOverlongName) {
  fs::create_directories(root / "outside");
  fs::create_directories(root / "Downloads/photos");
  fs::create_directory_symlink(root / "outside", root / "Downloads/photos/home");
  // 300 bytes in one path component, beyond the 255 that the expected message names.
  const std::string overlong(300, 'n');
  emu->putObject(bucket, "photos/home/.config/autostart/x.desktop", "planted");
  emu->putObject(bucket, "photos/home/y.txt", "planted");
  emu->putObject(bucket, "photos/" + overlong, "long");
  emu->putObject(bucket, "photos/ok.txt", "ok");
  emu->clearLog();

  EXPECT_EQ(app().Download(bucket, {"photos/"}), "");
  ASSERT_TRUE(allSettled(4));
  std::map<std::string, std::string> errors;
  for (auto& t : app().transfers().snapshot()) errors[t->RemotePath.load()] = t->ErrMsg.load();
  EXPECT_EQ(errors["photos/ok.txt"], "");
  EXPECT_NE(errors["photos/home/y.txt"].find("符号链接"), std::string::npos) << errors["photos/home/y.txt"];
  EXPECT_NE(errors["photos/home/.config/autostart/x.desktop"].find("符号链接"), std::string::npos);
  EXPECT_NE(errors["photos/" + overlong].find("超过 255 字节"), std::string::npos) << errors["photos/" + overlong];
  // Also shows that the parent folders .config/autostart were not created through the link before
  // the failure.
  EXPECT_TRUE(fs::is_empty(root / "outside")) << "nothing was made where the link points";
  std::set<std::string> names;
  // Lists one level without following the link, so home appears as an entry of its own.
  for (auto& e : fs::directory_iterator(root / "Downloads/photos")) names.insert(e.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"home", "ok.txt"})) << "no partial file is left";
  // only ok.txt was asked about or fetched: the others failed before any request of theirs
  int stats = 0;
  for (auto& request : emu->log()) {
    stats += request.path.starts_with("/stat/");
    if (request.path.starts_with("/photos/")) {
      EXPECT_EQ(request.path, "/photos/ok.txt");
    }
  }
  EXPECT_EQ(stats, 1);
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
    // Compares by content and reads the path from the task, so the test does not depend on which
    // local names such keys are given.
    got.insert(fileBytes(t->LocalPath.load()));
  }
  EXPECT_EQ(got, (std::multiset<std::string>{"the one with dots", "here"}));
}

// 1 500 files, 1 490 of them already there: two batched looks, no stat per file, and only the
// ten new files are sent.
TEST_F(FolderTransfers, AFolderJobLooksAtItsKeysInBatchesOfAThousand) {
  const fs::path tree = root / "pick/tree";
  fs::create_directories(tree);
  for (int i = 0; i < 1500; ++i) {
    const std::string name = "f" + std::to_string(i) + ".txt", bytes = "file " + std::to_string(i);
    writeFile(tree / name, bytes);
    // The first ten files are left out of the bucket; the other 1490 are stored with the same
    // bytes and should be skipped.
    if (i >= 10) emu->putObject(bucket, "up/tree/" + name, bytes);
  }
  // Clears the requests logged so far, so the counts below belong to the job alone.
  emu->clearLog();
  app().enqueueUploads({{tree.string(), "tree"}}, bucket, "up/");
  ASSERT_TRUE(tarnwick::testing::eventually([&] { return jobRow() != nullptr && jobRow()["Status"] == "done"; },
                                            std::chrono::minutes(3)))
      << jobRow().dump();
  auto row = jobRow();
  EXPECT_EQ(row["Done"], 10);
  EXPECT_EQ(row["Skipped"], 1490);
  EXPECT_EQ(row["ErrMsg"], "完成 10 个，跳过 1 490 个（已存在相同内容）");
  // 1500 keys in batches of at most 1000 make two requests, of 1000 and 500.
  EXPECT_EQ(requestsAt("/batch"), 2);
  EXPECT_EQ(requestsAt("/stat/"), 0);
  // Each of these tiny files goes up in one request, so ten requests also mean ten files.
  EXPECT_EQ(uploadRequests(), 10);
}

// A folder download into a folder that holds some of its files: those of the same content are
// skipped, and the job asks once about those of other content; each answer does what it says to
// every one of them, and nothing is left as "name (1)" unless both were to be kept.
TEST_F(FolderTransfers, AFolderDownloadSkipsTheSameFilesAndAsksOnceAboutTheOthers) {
  struct Case {
    std::string choice;
    std::map<std::string, std::string> want;  // every local file after the job, below its folder
    std::string summary;
  };
  // Both texts are six bytes long, so a comparison by size alone would take the two files for the
  // same. longer.txt covers the case where the sizes differ.
  const std::string sameSize = "REMOTE";  // other.txt's remote bytes, the size of the local "mine!!"
  // In each case same.txt is skipped and new.txt is downloaded; the choice decides about other.txt
  // and longer.txt. Overwrite and keepBoth therefore finish 1 + 2 = 3 files, and skip finishes
  // one.
  const std::vector<Case> cases = {
      {"overwrite",
       {{"same.txt", "same"}, {"new.txt", "new"}, {"other.txt", sameSize}, {"longer.txt", "remote longer"}},
       "完成 3 个，跳过 1 个（已存在相同内容）"},
      {"skip",
       {{"same.txt", "same"}, {"new.txt", "new"}, {"other.txt", "mine!!"}, {"longer.txt", "mine"}},
       "完成 1 个，跳过 1 个（已存在相同内容），跳过 2 个（本地已有同名文件）"},
      {"keepBoth",
       {{"same.txt", "same"}, {"new.txt", "new"}, {"other.txt", "mine!!"}, {"longer.txt", "mine"},
        {"other (1).txt", sameSize}, {"longer (1).txt", "remote longer"}},
       "完成 3 个，跳过 1 个（已存在相同内容）"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.choice);
    // Removes the finished job of the previous case, because jobRow returns the first job it
    // finds.
    app().transfers().ClearFinished();
    const std::string prefix = "dl/" + c.choice + "/";
    emu->putObject(bucket, prefix + "same.txt", "same");
    emu->putObject(bucket, prefix + "new.txt", "new");
    emu->putObject(bucket, prefix + "other.txt", sameSize);
    emu->putObject(bucket, prefix + "longer.txt", "remote longer");
    const fs::path local = root / "Downloads" / c.choice;
    fs::create_directories(local);
    writeFile(local / "same.txt", "same");
    writeFile(local / "other.txt", "mine!!");
    writeFile(local / "longer.txt", "mine");
    emu->clearLog();

    // Creates the job and runs its walk directly, so that the job's id and its local folder are
    // known to the test from the start.
    app().transfers().NewJob("download", bucket, local.string(), prefix);
    auto row = jobRow();
    ASSERT_FALSE(row.is_null());
    const std::string jobId = row["ID"];
    app().walkFolderDownload(jobId, bucket, prefix, (root / "Downloads").string(), false, *app().account());
    ASSERT_TRUE(tarnwick::testing::eventually([&] { return jobRow()["Status"] == "asking"; }))
        << jobRow().dump();
    row = jobRow();
    // The clashes are other.txt and longer.txt, the skipped file is same.txt and the finished one
    // is new.txt. The job asks after the files that need no answer are dealt with.
    EXPECT_EQ(row["Clashes"], 2);
    EXPECT_EQ(row["Skipped"], 1);
    EXPECT_EQ(row["Done"], 1);
    for (auto& r : gets()) EXPECT_FALSE(r.path.ends_with("same.txt")) << "the same content is not fetched";
    EXPECT_EQ(fileBytes(local / "other.txt"), "mine!!") << "nothing is replaced before the answer";

    // The resume is accepted without an error, yet the question must stay open, or files could be
    // replaced without the user's choice.
    EXPECT_EQ(app().ResumeJob(jobId), "");
    EXPECT_EQ(jobRow()["Clashes"], 2) << "a resume is not the answer";
    EXPECT_EQ(app().ResolveJobClashes(jobId, c.choice), "");
    ASSERT_TRUE(tarnwick::testing::eventually([&] {
      auto s = jobRow()["Status"];
      // Accepts either end state, so a failed job is reported through its summary below and not as
      // a timeout.
      return s == "done" || s == "error";
    })) << jobRow().dump();
    EXPECT_EQ(jobRow()["ErrMsg"], c.summary);

    std::map<std::string, std::string> got;
    for (auto& e : fs::directory_iterator(local))
      if (e.is_regular_file()) got[e.path().filename().string()] = fileBytes(e.path());
    EXPECT_EQ(got, c.want);
  }
}

// Two refusals: an answer outside overwrite, skip and keepBoth for a job that exists, and a valid
// answer for a job that does not.
TEST_F(FolderTransfers, AnUnknownAnswerToClashesIsRefused) {
  const std::string jobId = app().transfers().NewJob("download", bucket, (root / "Downloads/x").string(), "x/");
  EXPECT_NE(app().ResolveJobClashes(jobId, "replace"), "");
  EXPECT_EQ(app().ResolveJobClashes("no-such-job", "skip"), "找不到这个任务");
}

}  // namespace
}  // namespace tarnwick::test

namespace tarnwick::test {
namespace {

// The class chosen with an upload is the class the service stores, whichever way the bytes go:
// a form upload (empty file), a resumable one (large file), and each file of a folder.
TEST_F(FolderTransfers, UploadsLandInTheClassChosenWithThem) {
  const fs::path pick = root / "pick";
  fs::create_directories(pick / "tree/sub");
  writeFile(pick / "empty.txt", "");
  writeFile(pick / "small.txt", "a few bytes");
  writeFile(pick / "large.bin", randomBytes(9 * MiB, 5));
  writeFile(pick / "plain.txt", "standard");
  writeFile(pick / "tree/a.txt", "a");
  writeFile(pick / "tree/sub/b.txt", "b");
  struct Case {
    std::string name;
    int fileType;
    std::vector<std::string> keys;
  };
  const std::vector<Case> cases = {
      {"empty.txt", 2, {"in/empty.txt"}},
      {"small.txt", 1, {"in/small.txt"}},
      {"large.bin", 4, {"in/large.bin"}},
      {"plain.txt", 0, {"in/plain.txt"}},
      {"tree", 3, {"in/tree/a.txt", "in/tree/sub/b.txt"}},
  };
  // Each entry is enqueued by its own call because the class applies to the whole call; both files
  // of the tree get class 3.
  for (auto& c : cases) app().enqueueUploads({{(pick / c.name).string(), c.name}}, bucket, "in/", c.fileType);
  // Six tasks: four single files and the two in the tree.
  ASSERT_TRUE(allSettled(6));
  for (auto& t : app().transfers().snapshot())
    EXPECT_EQ(t->Status, TaskStatus::done) << t->RemotePath.load() << ": " << t->ErrMsg.load();
  auto manager = app().account()->bucketManager;
  for (auto& c : cases) {
    for (auto& key : c.keys) {
      SCOPED_TRACE(key);
      // Asks the service for the stored class, so the check does not rest on what the task says
      // about itself.
      auto info = manager->StatKey(bucket, key, {});
      ASSERT_TRUE(info) << info.error().text;
      EXPECT_EQ(info->Type, c.fileType);
    }
  }
  // each task's row says its class
  for (auto& t : app().transfers().snapshot()) {
    if (t->RemotePath.load() == "in/small.txt") {
      EXPECT_EQ(toJson(*t)["fileType"], 1);
    }
  }
}

}  // namespace
}  // namespace tarnwick::test
