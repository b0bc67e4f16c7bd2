// A seeded storm of faults on every host while one manager uploads and
// downloads and folder operations move, copy and delete thousands of keys;
// afterwards every byte, every key set and every count is checked.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <iostream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "integration/emulator_fixture.hpp"
#include "integration/transfer_support.hpp"
#include "kodo/encoding.hpp"
#include "kodo/http.hpp"
#include "kodo/request.hpp"
#include "reliability/reliability_support.hpp"
#include "unit/transfer_test_support.hpp"

namespace tarnwick::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

constexpr int kUploads = 40;
constexpr int kDownloads = 40;
constexpr int64_t kPart = 4 * MiB;

// Stalls end after this many seconds without a byte, so that each costs
// seconds, not the minute of the default.
constexpr long kStallSeconds = 2;

class HttpSettingsGuard {
 public:
  HttpSettingsGuard() : saved_(kodo::httpSettings()) {
    auto s = saved_;
    s.lowSpeedBytes = 1;
    s.lowSpeedSeconds = kStallSeconds;
    s.connectTimeoutSeconds = 5;
    kodo::setHttpSettings(s);
  }
  ~HttpSettingsGuard() { kodo::setHttpSettings(saved_); }

 private:
  kodo::HttpSettings saved_;
};

// The storm: about one request in five on every host gets one of the six
// faults (a lost answer among them: the request is carried out, the answer never
// comes), and list pages now and then come back empty with a marker.
void startStorm(Emulator& emu, const std::vector<std::string>& bucketDomains) {
  const json common[] = {
      {{"kind", "status"}, {"status", 503}, {"probability", 0.05}, {"seed", 11}},
      {{"kind", "reset"}, {"probability", 0.04}, {"seed", 12}},
      {{"kind", "truncate"}, {"probability", 0.04}, {"seed", 13}},
      {{"kind", "stall"}, {"probability", 0.03}, {"seed", 14}},
      {{"kind", "drop"}, {"probability", 0.02}, {"seed", 16}},
  };
  for (json f : common) {
    f["host"] = "*";
    f["path"] = "*";
    f["count"] = 1000000;
    emu.addFault(f);
  }
  std::vector<std::string> checked = {"uc.kodo.localhost",  "uc2.kodo.localhost",
                                      "uc3.kodo.localhost", "up-z0.kodo.localhost",
                                      "upload-z0.kodo.localhost", "rs-z0.kodo.localhost",
                                      "rs2-z0.kodo.localhost", "rsf-z0.kodo.localhost"};
  checked.insert(checked.end(), bucketDomains.begin(), bucketDomains.end());
  // The service may answer a list page short or empty while more follow (only the marker
  // tells); walks must go on over such pages.
  emu.addFault({{"host", "rsf-z0.kodo.localhost"}, {"path", "/list"}, {"kind", "shortPage"},
                {"size", 0}, {"probability", 0.2}, {"seed", 15}, {"count", 1000000}});
  int seed = 20;
  for (auto& host : checked)
    emu.addFault({{"host", host}, {"path", "*"}, {"kind", "noReqid"}, {"probability", 0.05},
                  {"seed", seed++}, {"count", 1000000}});
}

struct FileCase {
  std::string bucket;
  std::string key;
  fs::path local;
  int64_t size = 0;
  std::string md5;
  std::shared_ptr<Task> task;
};

// Sizes 0 to `max`: the edges of the 4 MiB part first, the rest drawn.
std::vector<int64_t> drawSizes(int n, int64_t max, std::mt19937_64& rng) {
  std::vector<int64_t> sizes;
  for (int64_t s : {int64_t{0}, int64_t{1}, kPart - 1, kPart, kPart + 1, 2 * kPart + 3, max})
    if (s <= max && static_cast<int>(sizes.size()) < n) sizes.push_back(s);
  std::uniform_int_distribution<int64_t> any(0, max);
  while (static_cast<int>(sizes.size()) < n) sizes.push_back(any(rng));
  return sizes;
}

enum class FolderKind { Move, Copy, Delete };

struct FolderOp {
  std::string name;
  FolderKind kind;
  std::string srcBucket, srcPrefix, dstBucket, dstPrefix;
  int keys = 0;
  bool marker = false;  // the folder's own marker object among the keys
  // A move goes there and back and there again; a copy is made again over
  // itself. Each round is repeated until it succeeds.
  int rounds = 1;

  std::vector<std::string> names{};  // below the prefix
  int attempts = 0;
  // Per round, of the attempt that succeeded: its count, and the keys under
  // the source prefix when it began.
  std::vector<std::pair<int64_t, int64_t>> counted{};
  std::vector<std::string> errors{};
};

std::string contentOf(const std::string& name) { return "content of " + name; }

std::map<std::string, std::string> md5sUnder(Emulator& emu, const std::string& bucket,
                                             const std::string& prefix) {
  std::map<std::string, std::string> out;
  json list = emu.listObjects(bucket);
  if (!list.is_array()) return out;
  for (auto& o : list) {
    std::string key = o.value("key", "");
    if (key.starts_with(prefix)) out[key.substr(prefix.size())] = o.value("md5", "");
  }
  return out;
}

OpResult<int64_t> runFolderOp(App& app, const FolderOp& op) {
  switch (op.kind) {
    case FolderKind::Move:
      return app.AdvMove(op.srcBucket, op.srcPrefix, op.dstBucket, op.dstPrefix);
    case FolderKind::Copy:
      return app.AdvCopy(op.srcBucket, op.srcPrefix, op.dstBucket, op.dstPrefix);
    case FolderKind::Delete:
      return app.DeletePath(op.srcBucket, op.srcPrefix);
  }
  return std::unexpected(std::string("unknown operation"));
}

std::string describe(const Task& t) {
  return t.Type + " " + t.Bucket + "/" + t.RemotePath.load() + " status " +
         std::string(statusName(t.Status.load())) + ", " + std::to_string(t.Current.load()) + " of " +
         std::to_string(t.Size.load()) + " bytes, error \"" + t.ErrMsg.load() + "\"";
}

TEST(FaultStorm, TransfersAndFolderOperationsComeOutWholeUnderSeededFaults) {
  const auto started = Clock::now();
  const double scale = stormScale();
  const int64_t maxSize = std::max<int64_t>(1, static_cast<int64_t>(40 * MiB * scale));
  Emulator& emu = Emulator::fresh();
  HttpSettingsGuard quickStalls;
  const kodo::Credentials mac{"storm-ak", "storm-sk"};
  emu.addAccount(mac.AccessKey, mac.SecretKey);
  emu.addBucket(mac.AccessKey, "storm-a", true, "z0");
  emu.addBucket(mac.AccessKey, "storm-b", false, "z0");
  const std::vector<std::string> domains = {"storm-a.z0.kodo.localhost", "storm-b.z0.kodo.localhost"};

  const fs::path root = fs::temp_directory_path() / ("tarnwick_storm_" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "src");
  fs::create_directories(root / "Downloads");
  fs::create_directories(root / "outside");
  struct Cleanup {
    fs::path root;
    ~Cleanup() { fs::remove_all(root); }
  } cleanup{root};

  std::mt19937_64 rng(20250611);
  std::vector<FileCase> uploads, downloads;
  auto upSizes = drawSizes(kUploads, maxSize, rng);
  auto downSizes = drawSizes(kDownloads, maxSize, rng);
  for (int i = 0; i < kUploads; ++i) {
    FileCase c{i % 2 ? "storm-b" : "storm-a", "up/" + std::to_string(i) + "-" + std::to_string(upSizes[i]) + ".bin",
               root / "src" / ("u" + std::to_string(i) + ".bin"), upSizes[i], "", nullptr};
    auto bytes = randomBytes(static_cast<size_t>(c.size), 1000 + i);
    writeFile(c.local, bytes);
    c.md5 = kodo::md5Hex(bytes);
    uploads.push_back(std::move(c));
  }
  for (int i = 0; i < kDownloads; ++i) {
    FileCase c{i % 2 ? "storm-a" : "storm-b", "dl/" + std::to_string(i) + "-" + std::to_string(downSizes[i]) + ".bin",
               root / "Downloads" / ("d" + std::to_string(i) + ".bin"), downSizes[i], "", nullptr};
    auto bytes = randomBytes(static_cast<size_t>(c.size), 2000 + i);
    emu.putObject(c.bucket, c.key, bytes);
    c.md5 = kodo::md5Hex(bytes);
    downloads.push_back(std::move(c));
  }

  std::vector<FolderOp> ops = {
      {"move across buckets", FolderKind::Move, "storm-a", "move-src/", "storm-b", "moved/", 1500, true, 3},
      {"copy in one bucket", FolderKind::Copy, "storm-b", "copy-src/", "storm-b", "copy-dst/", 1200, false, 2},
      {"delete", FolderKind::Delete, "storm-a", "del/", "", "", 1000, true, 1},
      {"move in one bucket", FolderKind::Move, "storm-b", "ren-src/", "storm-b", "ren-dst/", 800, false, 3},
      {"copy across buckets", FolderKind::Copy, "storm-a", "xcopy/", "storm-b", "xcopy-dst/", 700, false, 2},
  };
  int totalKeys = 0;
  for (auto& op : ops) {
    if (op.marker) op.names.push_back("");
    for (int i = 0; static_cast<int>(op.names.size()) < op.keys; ++i)
      op.names.push_back(i % 97 == 5 ? "子目录 " + std::to_string(i % 3) + "/名 " + std::to_string(i) + ".txt"
                                     : "d" + std::to_string(i % 7) + "/f" + std::to_string(i) + ".txt");
    for (auto& n : op.names) emu.putObject(op.srcBucket, op.srcPrefix + n, contentOf(n));
    totalKeys += op.keys;
  }

  TransferRig rig(root, emu.ucHosts(), mac);
  rig.manager->setConcurrency(3);  // three transfers at once, as the program runs by default
  // Warm up without faults, so that the part senders, the worker and their
  // connections exist before the counts are taken: a file large enough to go in parts.
  {
    auto warmLocal = root / "src" / "warm.bin";
    writeFile(warmLocal, randomBytes(4 * MiB, 1));
    auto up = rig.add("upload", "storm-a", warmLocal.string(), "warm.bin");
    ASSERT_TRUE(tarnwick::testing::eventually([&] { return up->Status == TaskStatus::done; },
                                              std::chrono::seconds(60)));
    auto down = rig.add("download", "storm-a", (root / "warm.bin").string(), "warm.bin");
    ASSERT_TRUE(tarnwick::testing::eventually([&] { return down->Status == TaskStatus::done; },
                                              std::chrono::seconds(60)));
    rig.manager->DeleteRecord(up->ID);
    rig.manager->DeleteRecord(down->ID);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  // A link where a download wants to write (never followed), and the files
  // outside the download folder as they are before the storm.
  writeFile(root / "outside" / "linked.txt", "a file outside the download folder\n");
  fs::create_symlink(root / "outside" / "linked.txt", root / "Downloads" / "d1.bin");
  const std::string linkState = "link " + (root / "outside" / "linked.txt").string();
  const auto outsideBefore = treeState(root / "outside");
  const auto sourcesBefore = treeState(root / "src");
  const ProcessCounts before = processCounts();
  const int64_t retriesBefore = kodo::retriedAttempts();
  emu.clearLog();
  const json faultsBefore = emu.faultCounts();
  const auto stormStarted = Clock::now();

  startStorm(emu, domains);
  for (int i = 0; i < std::max(kUploads, kDownloads); ++i) {
    if (i < kUploads) uploads[i].task = rig.add("upload", uploads[i].bucket, uploads[i].local.string(), uploads[i].key);
    if (i < kDownloads)
      downloads[i].task = rig.add("download", downloads[i].bucket, downloads[i].local.string(), downloads[i].key);
  }

  std::atomic<bool> stopOps{false};
  std::atomic<int> opsDone{0};
  std::vector<std::jthread> opThreads;
  for (auto& op : ops) {
    opThreads.emplace_back([&, &op = op] {
      for (int round = 0; round < op.rounds && !stopOps; ++round) {
        FolderOp leg = op;
        if (op.kind == FolderKind::Move && round % 2 == 1) {
          std::swap(leg.srcBucket, leg.dstBucket);
          std::swap(leg.srcPrefix, leg.dstPrefix);
        }
        while (!stopOps) {
          ++op.attempts;
          auto present = static_cast<int64_t>(md5sUnder(emu, leg.srcBucket, leg.srcPrefix).size());
          auto r = runFolderOp(rig.app, leg);
          if (r) {
            op.counted.emplace_back(*r, present);
            break;
          }
          op.errors.push_back(r.error());
        }
      }
      ++opsDone;
    });
  }

  int resumes = 0;
  const auto deadline = stormStarted + std::chrono::seconds(static_cast<int>(360 * std::max(1.0, scale)));
  bool settled = false;
  while (!settled) {
    settled = opsDone == static_cast<int>(ops.size());
    for (auto& t : rig.manager->snapshot()) {
      auto status = t->Status.load();
      if (status == TaskStatus::error) {
        rig.manager->ResumeTask(t->ID);
        ++resumes;
        settled = false;
      } else if (status != TaskStatus::done && status != TaskStatus::skipped) {
        // skipped: a resumed upload whose bytes had landed found its key holding them
        settled = false;
      }
    }
    if (settled) break;
    if (Clock::now() > deadline) {
      std::ostringstream stuck;
      for (auto& t : rig.manager->snapshot()) {
        auto status = t->Status.load();
        if (status != TaskStatus::done && status != TaskStatus::skipped)
          stuck << "\n  task " << describe(*t);
      }
      stopOps = true;
      for (auto& t : rig.manager->snapshot()) rig.manager->CancelTask(t->ID);
      opThreads.clear();  // each ends after the attempt it is in
      for (auto& op : ops)
        if (static_cast<int>(op.counted.size()) < op.rounds)
          stuck << "\n  folder operation " << op.name << " in round " << op.counted.size() + 1 << " after "
                << op.attempts << " attempts";
      ADD_FAILURE() << "the storm did not settle within the deadline; still open:" << stuck.str();
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  opThreads.clear();  // joins
  const double stormSeconds = secondsSince(stormStarted);
  emu.clearFaults();
  const json faultsAfter = emu.faultCounts();
  const auto log = emu.log();
  const int64_t retries = kodo::retriedAttempts() - retriesBefore;
  if (::testing::Test::HasFailure()) return;

  // Bytes: every object and every downloaded file against its source.
  int64_t bytesVerified = 0;
  int mismatches = 0;
  for (auto& c : uploads) {
    auto stored = emu.getObject(c.bucket, c.key);
    EXPECT_TRUE(c.task->Status.load() == TaskStatus::done || c.task->Status.load() == TaskStatus::skipped)
        << describe(*c.task);
    std::string got = stored ? kodo::md5Hex(*stored) : "(missing)";
    if (got != c.md5) {
      ++mismatches;
      ADD_FAILURE() << "uploaded object " << c.bucket << "/" << c.key << " (" << c.size
                    << " bytes) differs from its source: " << (stored ? stored->size() : 0) << " bytes";
    }
    bytesVerified += c.size;
  }
  std::set<std::string> expectedFiles;
  for (auto& c : downloads) {
    EXPECT_EQ(c.task->Status.load(), TaskStatus::done) << describe(*c.task);
    fs::path local = c.task->LocalPath.load();
    expectedFiles.insert(local.filename().string());
    std::error_code ec;
    auto size = fs::file_size(local, ec);
    if (fileMd5(local) != c.md5) {
      ++mismatches;
      ADD_FAILURE() << "downloaded file " << local << " (" << (ec ? -1 : static_cast<int64_t>(size))
                    << " bytes) differs from " << c.bucket << "/" << c.key << " (" << c.size << " bytes)";
    }
    bytesVerified += c.size;
  }
  expectedFiles.insert("d1.bin");
  std::set<std::string> files;
  for (auto& e : fs::directory_iterator(root / "Downloads")) files.insert(e.path().filename().string());
  EXPECT_EQ(files, expectedFiles) << "the Downloads folder holds other files than the downloads";
  // Outside the download folder nothing changed; inside it no final name holds other bytes than its object's.
  EXPECT_EQ(treeState(root / "outside"), outsideBefore);
  EXPECT_EQ(treeState(root / "src"), sourcesBefore);
  std::map<std::string, std::string> allowedInDownloads = {{"d1.bin", linkState}};
  for (auto& c : downloads) allowedInDownloads[fs::path(c.task->LocalPath.load()).filename().string()] = c.md5;
  for (auto& problem : downloadFolderProblems(root / "Downloads", allowedInDownloads)) ADD_FAILURE() << problem;

  // Keys: each folder operation left exactly its expected sets, and in each
  // round the attempt that succeeded counted every key it found.
  int repeats = 0, walks = 0;
  for (auto& op : ops) {
    repeats += op.attempts - static_cast<int>(op.counted.size());
    walks += op.attempts;
    std::map<std::string, std::string> source;
    for (auto& n : op.names) source[n] = kodo::md5Hex(contentOf(n));
    auto srcNow = md5sUnder(emu, op.srcBucket, op.srcPrefix);
    EXPECT_EQ(static_cast<int>(op.counted.size()), op.rounds) << op.name;
    for (size_t round = 0; round < op.counted.size(); ++round) {
      auto [count, present] = op.counted[round];
      if (op.kind == FolderKind::Copy) {
        EXPECT_EQ(count, op.keys) << op.name << ", round " << round + 1;
      } else {
        EXPECT_EQ(count, present) << op.name << ", round " << round + 1
                                  << ": the attempt that succeeded counted other than what it found";
        EXPECT_LE(count, op.keys) << op.name << ", round " << round + 1;
      }
    }
    if (op.kind == FolderKind::Copy) {
      EXPECT_EQ(srcNow, source) << op.name << ": the source changed";
    } else {
      EXPECT_TRUE(srcNow.empty()) << op.name << ": " << srcNow.size() << " keys left under the source";
    }
    if (op.kind != FolderKind::Delete) {
      auto dstNow = md5sUnder(emu, op.dstBucket, op.dstPrefix);
      if (dstNow != source) {
        int missing = 0, wrong = 0, extra = 0;
        for (auto& [n, m] : source) {
          auto it = dstNow.find(n);
          if (it == dstNow.end()) ++missing;
          else if (it->second != m) ++wrong;
        }
        for (auto& [n, m] : dstNow) extra += source.contains(n) ? 0 : 1;
        ADD_FAILURE() << op.name << ": destination has " << missing << " keys missing, " << wrong
                      << " with other bytes, " << extra << " not expected";
      }
    }
  }

  // Threads and files: none left behind once the manager is idle. Kept
  // connections are bounded by libcurl's cache of each sending thread.
  ProcessCounts after;
  tarnwick::testing::eventually([&] {
    after = processCounts();
    return after.threads <= before.threads && after.otherFds <= before.otherFds;
  }, std::chrono::seconds(5));
  EXPECT_LE(after.threads, before.threads);
  EXPECT_LE(after.otherFds, before.otherFds);
  // Up to 16 idle libcurl handles are kept for reuse beside the four part
  // senders' and the worker's own, and each handle keeps up to five connections
  // (one per host it talked to): bounded, whatever the number of requests.
  EXPECT_LE(after.sockets, before.sockets + (16 + 5) * 5);

  int64_t injected = faultsAfter.value("injected", int64_t{0}) - faultsBefore.value("injected", int64_t{0});
  std::ostringstream kinds;
  for (auto& [kind, n] : faultsAfter["byKind"].items()) {
    int64_t fired = n.get<int64_t>() - faultsBefore["byKind"].value(kind, int64_t{0});
    kinds << " " << kind << "=" << fired;
    if (kind != "delay") {
      EXPECT_GT(fired, 0) << "the storm never injected " << kind;
    }
  }
  EXPECT_GT(retries, 0);

  std::map<std::string, std::pair<int, int>> perHost;  // requests, faults
  for (auto& r : log) {
    auto& [sent, faulted] = perHost[r.host.ends_with(".kodo.localhost") ? r.host.substr(0, r.host.find('.')) : r.host];
    ++sent;
    faulted += r.fault.empty() ? 0 : 1;
  }
  std::ostringstream hosts;
  for (auto& [host, n] : perHost) hosts << " " << host << " " << n.first << "/" << n.second;

  std::cout << "[storm] scale " << scale << ", sizes 0-" << maxSize << " bytes, " << kUploads << " uploads, "
            << kDownloads << " downloads, " << ops.size() << " folder operations over " << totalKeys << " keys\n"
            << "[storm] requests sent " << log.size() << ", faults injected " << injected << " ("
            << kinds.str().substr(1) << "), share " << (log.empty() ? 0.0 : double(injected) / double(log.size()))
            << "\n"
            << "[storm] requests/faults by host:" << hosts.str() << "\n"
            << "[storm] client retries " << retries << ", task resumes " << resumes << ", folder walks " << walks
            << " of which repeats " << repeats << "\n"
            << "[storm] bytes verified " << bytesVerified << ", mismatches " << mismatches << "\n"
            << "[storm] threads " << before.threads << " -> " << after.threads << ", fds " << before.otherFds
            << " -> " << after.otherFds << ", sockets " << before.sockets << " -> " << after.sockets << "\n"
            << "[storm] storm " << stormSeconds << " s, whole test " << secondsSince(started) << " s\n";
}

}  // namespace
}  // namespace tarnwick::test
