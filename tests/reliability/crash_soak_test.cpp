// Kills a transferring process with SIGKILL at seeded random moments and
// starts it again with the transfers it has not finished, until all have:
// the records stay readable after every kill, the bytes come out whole, a
// final name never holds a partial download, and files that are not the
// program's own are left as they were.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "integration/child_process.hpp"
#include "integration/emulator_fixture.hpp"
#include "integration/transfer_support.hpp"
#include "kodo/encoding.hpp"
#include "kodo/endpoints.hpp"
#include "kodo/http.hpp"
#include "reliability/reliability_support.hpp"
#include "unit/transfer_test_support.hpp"

namespace tarnwick::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

constexpr const char* kChildVar = "TARNWICK_SOAK_CHILD";
constexpr int kKills = 20;
// Downloads run at this rate and every part waits this long at the
// emulator, so that a kill finds work half done rather than all or nothing.
// Three transfers run at once, each at a third of the pace one alone had.
constexpr int kAtOnce = 3;
constexpr int64_t kDownloadRate = 5 * MiB / kAtOnce;
constexpr int kPartDelayMs = 250 * kAtOnce;
// A transfer that fails is resumed, but only this often within one run of the child, and
// every resume is noted in resumes.txt with its error: a failure is never retried unseen.
constexpr int kResumesPerRun = 2;
// Resumes allowed over the whole soak: no more than one failure per kill.
constexpr int kResumesInAll = kKills;

// The transferring process: queues the transfers of queue.json, resumes
// those that fail (a bounded number of times, noting each in resumes.txt),
// notes each finished one in done.txt, ends when all are.
TEST(CrashSoakChild, Run) {
  if (envText(kChildVar).empty()) GTEST_SKIP() << "started only by the crash soak";
  std::vector<std::string> ucHosts;
  std::stringstream hosts(envText("SOAK_UC_HOSTS"));
  for (std::string h; std::getline(hosts, h, ',');) ucHosts.push_back(h);
  kodo::setRegionQueryHosts(ucHosts);
  auto http = kodo::httpSettings();
  http.caBundle = envText("SOAK_CA");
  kodo::setHttpSettings(http);

  const fs::path root = envText("SOAK_ROOT");
  TransferRig rig(root, ucHosts, {envText("SOAK_AK"), envText("SOAK_SK")});
  rig.manager->setConcurrency(kAtOnce);
  rig.settings.downloadBytesPerSecond = kDownloadRate;
  json queue = json::parse(fileBytes(root / "queue.json"));
  std::map<std::string, std::shared_ptr<Task>> open;
  for (auto& t : queue)
    open[t.at("index").get<std::string>()] =
        rig.add(t.at("type"), t.at("bucket"), t.at("local"), t.at("key"));
  int done = ::open((root / "done.txt").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  ASSERT_GE(done, 0);
  int resumes = ::open((root / "resumes.txt").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  ASSERT_GE(resumes, 0);
  std::map<std::string, int> resumed;
  auto until = Clock::now() + std::chrono::minutes(3);
  while (!open.empty() && Clock::now() < until) {
    for (auto it = open.begin(); it != open.end();) {
      auto status = it->second->Status.load();
      if (status == TaskStatus::done) {
        std::string line = it->first + "\n";
        ASSERT_EQ(::write(done, line.data(), line.size()), static_cast<ssize_t>(line.size()));
        it = open.erase(it);
        continue;
      }
      if (status == TaskStatus::error) {
        std::string error = it->second->ErrMsg.load();
        if (resumed[it->first]++ == kResumesPerRun) {
          ADD_FAILURE() << "transfer " << it->first << " failed " << resumed[it->first]
                        << " times in one run, last: " << error;
          it = open.erase(it);
          continue;
        }
        std::string line = it->first + "\t" + error + "\n";
        ASSERT_EQ(::write(resumes, line.data(), line.size()), static_cast<ssize_t>(line.size()));
        rig.manager->ResumeTask(it->second->ID);
      }
      ++it;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ::close(done);
  ::close(resumes);
  for (auto& [index, task] : open)
    ADD_FAILURE() << "transfer " << index << " did not end: " << task->ErrMsg.load();
}

struct Transfer {
  std::string index;
  std::string type;
  std::string key;
  fs::path local;     // as queued
  fs::path expected;  // where the bytes must end up
  int64_t size = 0;
  std::string md5;
};

struct Sentinel {
  fs::path path;
  std::string bytes;
  fs::file_time_type modified;
};

// Every record is whole JSON; a name starting with "." is a temporary file
// that the kill caught before its rename, and not a record.
void expectRecordsReadable(const fs::path& folder, const std::set<std::string>& foreign, int kill) {
  std::error_code ec;
  for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.starts_with(".") || foreign.contains(name)) continue;
    auto text = fileBytes(it->path());
    if (!fs::exists(it->path())) continue;  // removed since it was listed
    EXPECT_FALSE(json::parse(text, nullptr, false).is_discarded())
        << "after kill " << kill << " the record " << name << " is not JSON: " << text.substr(0, 200);
  }
}

// An upload record that lists stored parts: the kill came mid-upload.
bool uploadRecordWithParts(const fs::path& folder) {
  std::error_code ec;
  for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.starts_with(".") || name.starts_with("download-")) continue;
    json record = json::parse(fileBytes(it->path()), nullptr, false);
    if (record.is_object() && record.contains("parts") && record["parts"].is_array() && !record["parts"].empty())
      return true;
  }
  return false;
}

TEST(CrashSoak, TransfersKilledAtRandomMomentsEndByteIdenticalAndTouchNoForeignFile) {
  const auto started = Clock::now();
  Emulator& emu = Emulator::fresh();
  const kodo::Credentials mac{"soak-ak", "soak-sk"};
  const std::string bucket = "soak";
  emu.addAccount(mac.AccessKey, mac.SecretKey);
  emu.addBucket(mac.AccessKey, bucket, true, "z0");

  const fs::path root = fs::temp_directory_path() / ("tarnwick_soak_" + std::to_string(::getpid()));
  fs::remove_all(root);
  for (auto* sub : {"src", "Downloads", "records", "outside"}) fs::create_directories(root / sub);
  struct Cleanup {
    fs::path root;
    ~Cleanup() { fs::remove_all(root); }
  } cleanup{root};

  // Queued in turns, so that kills fall on uploads and downloads alike.
  const std::vector<int64_t> upSizes = {1, 4 * MiB + 1, 9 * MiB, 24 * MiB, 33 * MiB};
  const std::vector<int64_t> downSizes = {0, 1, 4 * MiB, 13 * MiB, 30 * MiB, 40 * MiB};
  std::vector<Transfer> transfers;
  for (size_t i = 0; i < std::max(upSizes.size(), downSizes.size()); ++i) {
    if (i < upSizes.size()) {
      Transfer t{"u" + std::to_string(i), "upload", "up/u" + std::to_string(i) + ".bin",
                 root / "src" / ("u" + std::to_string(i) + ".bin"), {}, upSizes[i], ""};
      auto bytes = randomBytes(static_cast<size_t>(t.size), 300 + static_cast<unsigned>(i));
      writeFile(t.local, bytes);
      t.md5 = kodo::md5Hex(bytes);
      transfers.push_back(std::move(t));
    }
    if (i < downSizes.size()) {
      std::string name = "d" + std::to_string(i);
      Transfer t{name, "download", "dl/" + name + ".bin", root / "Downloads" / (name + ".bin"),
                 root / "Downloads" / (name + ".bin"), downSizes[i], ""};
      auto bytes = randomBytes(static_cast<size_t>(t.size), 400 + static_cast<unsigned>(i));
      emu.putObject(bucket, t.key, bytes);
      t.md5 = kodo::md5Hex(bytes);
      transfers.push_back(std::move(t));
    }
  }

  // Files that are not the program's: one where a download wants to write,
  // so that download must take a numbered name beside it.
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
  std::vector<Sentinel> sentinels = {
      {root / "Downloads" / "notes.txt", "the user's own notes\n", old},
      {root / "Downloads" / "d3.bin", "a file of the same name, not a download\n", old - std::chrono::hours(1)},
      {root / "records" / "keep.txt", "not a record\n", old - std::chrono::hours(2)},
  };
  for (auto& s : sentinels) {
    writeFile(s.path, s.bytes);
    fs::last_write_time(s.path, s.modified);
  }
  // A link where another download wants to write: it is never followed.
  writeFile(root / "outside" / "linked.txt", "a file outside the download folder\n");
  fs::create_symlink(root / "outside" / "linked.txt", root / "Downloads" / "d4.bin");
  for (auto& t : transfers) {
    if (t.index == "d3") t.expected = root / "Downloads" / "d3 (1).bin";
    if (t.index == "d4") t.expected = root / "Downloads" / "d4 (1).bin";
  }
  // Outside the download folder nothing changes; inside it every name is a
  // partial file's, a sentinel's as it was, or a download's with exactly its bytes.
  const auto outsideBefore = treeState(root / "outside");
  const auto sourcesBefore = treeState(root / "src");
  std::map<std::string, std::string> allowedInDownloads = {{"d4.bin", "link " + (root / "outside" / "linked.txt").string()}};
  for (auto& s : sentinels)
    if (s.path.parent_path() == root / "Downloads") allowedInDownloads[s.path.filename().string()] = kodo::md5Hex(s.bytes);
  for (auto& t : transfers)
    if (t.type == "download") allowedInDownloads[t.expected.filename().string()] = t.md5;
  auto expectNothingForeignChanged = [&](int kill) {
    EXPECT_EQ(treeState(root / "outside"), outsideBefore) << "after kill " << kill;
    EXPECT_EQ(treeState(root / "src"), sourcesBefore) << "after kill " << kill;
    for (auto& problem : downloadFolderProblems(root / "Downloads", allowedInDownloads))
      ADD_FAILURE() << "after kill " << kill << ": " << problem;
  };
  const std::set<std::string> foreignRecords = {"keep.txt"};

  emu.addFault({{"host", "*"}, {"path", "/buckets/"}, {"method", "PUT"}, {"kind", "delay"},
                {"delayMs", kPartDelayMs}, {"count", 1000000}});

  std::string uc;
  for (auto& h : emu.ucHosts()) uc += (uc.empty() ? "" : ",") + h;
  const std::vector<std::string> vars = {std::string(kChildVar) + "=1", "SOAK_UC_HOSTS=" + uc,
                                         "SOAK_CA=" + emu.caPath(), "SOAK_ROOT=" + root.string(),
                                         "SOAK_AK=" + mac.AccessKey, "SOAK_SK=" + mac.SecretKey};
  const std::string childLog = (root / "child.log").string();
  std::set<std::string> finished;
  auto readFinished = [&] {
    std::stringstream lines(fileBytes(root / "done.txt"));
    for (std::string l; std::getline(lines, l);) finished.insert(l);
  };
  ChildProcess child;
  auto startChild = [&] {
    json queue = json::array();
    for (auto& t : transfers)
      if (!finished.contains(t.index))
        queue.push_back({{"index", t.index}, {"type", t.type}, {"bucket", bucket},
                         {"local", t.local.string()}, {"key", t.key}});
    writeFile(root / "queue.json", queue.dump());
    return child.start("CrashSoakChild.Run", vars, childLog);
  };
  auto failedChild = [&](int status) {
    return !WIFEXITED(status) || WEXITSTATUS(status) != 0 ? "child failed:\n" + fileBytes(childLog)
                                                          : std::string();
  };

  // Early kills land in start-up, region queries and the first record
  // writes; later ones in parts on the wire and half-written downloads.
  std::mt19937 rng(4242);
  std::uniform_int_distribution<int> early(20, 250), later(250, 1200);
  std::bernoulli_distribution isEarly(0.3);
  int kills = 0, restarts = 0, earlyKills = 0, midUploads = 0, partialDownloads = 0;
  bool ended = false;
  std::map<std::string, int> killedDuring;  // first unfinished transfer at each kill
  while (kills < kKills && !ended) {
    ASSERT_TRUE(startChild());
    restarts += kills > 0 ? 1 : 0;
    auto wait = std::chrono::milliseconds(isEarly(rng) ? early(rng) : later(rng));
    auto until = Clock::now() + wait;
    std::optional<int> exited;
    while (Clock::now() < until && !(exited = child.poll()))
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (exited) {
      ASSERT_EQ(failedChild(*exited), "");
      ended = true;  // everything finished before this kill was due
    } else {
      int status = child.kill();
      if (WIFSIGNALED(status)) {
        ++kills;
      } else {
        ASSERT_EQ(failedChild(status), "");
        ended = true;
      }
    }
    expectRecordsReadable(root / "records", foreignRecords, kills);
    expectNothingForeignChanged(kills);
    midUploads += uploadRecordWithParts(root / "records") ? 1 : 0;
    for (auto& partial : partialFiles(root / "Downloads")) {
      std::error_code ec;
      if (fs::file_size(partial, ec) > 0 && !ec) {
        ++partialDownloads;
        break;
      }
    }
    earlyKills += wait.count() < 250 ? 1 : 0;
    readFinished();
    for (auto& t : transfers)
      if (!finished.contains(t.index)) {
        ++killedDuring[t.type];
        break;
      }
    if (::testing::Test::HasFailure()) return;
  }
  if (!ended) {
    ASSERT_TRUE(startChild());
    ++restarts;
    auto until = Clock::now() + std::chrono::minutes(3);
    std::optional<int> exited;
    while (Clock::now() < until && !(exited = child.poll()))
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(exited) << "the last run did not end within 3 minutes";
    ASSERT_EQ(failedChild(*exited), "");
    readFinished();
  }
  emu.clearFaults();

  expectNothingForeignChanged(kills);
  int64_t bytesVerified = 0;
  std::set<std::string> expectedFiles = {"d4.bin"};
  for (auto& s : sentinels)
    if (s.path.parent_path() == root / "Downloads") expectedFiles.insert(s.path.filename().string());
  for (auto& t : transfers) {
    EXPECT_TRUE(finished.contains(t.index)) << t.index << " never finished";
    if (t.type == "upload") {
      auto stored = emu.getObject(bucket, t.key);
      EXPECT_EQ(stored ? kodo::md5Hex(*stored) : "(missing)", t.md5) << "object " << t.key;
    } else {
      expectedFiles.insert(t.expected.filename().string());
      EXPECT_EQ(fileMd5(t.expected), t.md5) << "download " << t.expected;
    }
    bytesVerified += t.size;
  }
  std::set<std::string> files;
  for (auto& e : fs::directory_iterator(root / "Downloads")) files.insert(e.path().filename().string());
  EXPECT_EQ(files, expectedFiles);
  for (auto& s : sentinels) {
    EXPECT_EQ(fileBytes(s.path), s.bytes) << s.path << " was changed";
    std::error_code ec;
    EXPECT_EQ(fs::last_write_time(s.path, ec), s.modified) << s.path << " was touched";
  }

  // Every resume of a failed transfer, counted, with the first error of each transfer.
  std::map<std::string, std::pair<int, std::string>> resumedTransfers;
  int resumesInAll = 0;
  std::stringstream resumeLines(fileBytes(root / "resumes.txt"));
  for (std::string l; std::getline(resumeLines, l);) {
    auto tab = l.find('\t');
    auto& [count, firstError] = resumedTransfers[l.substr(0, tab)];
    if (count++ == 0 && tab != std::string::npos) firstError = l.substr(tab + 1);
    ++resumesInAll;
  }
  for (auto& [index, entry] : resumedTransfers)
    std::cout << "[soak] " << index << " resumed " << entry.first << " times, first after: "
              << entry.second << "\n";
  EXPECT_LE(resumesInAll, kResumesInAll) << "failed transfers were resumed too often";

  std::cout << "[soak] kills " << kills << " (" << killedDuring["upload"] << " during uploads, "
            << killedDuring["download"] << " during downloads; " << earlyKills << " within 250 ms of the start, "
            << midUploads << " with stored parts on record, " << partialDownloads
            << " with a download half written), restarts " << restarts
            << ", resumes " << resumesInAll << ", bytes verified " << bytesVerified << ", " << secondsSince(started) << " s\n";
  EXPECT_EQ(kills, kKills) << "the transfers ended before all kills were made";
}

}  // namespace
}  // namespace tarnwick::test
