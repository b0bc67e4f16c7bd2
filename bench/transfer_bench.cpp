// Transfers through the real App and its worker against the emulator on loopback, each beside
// a baseline in the same run:
//   download through App::Download and the worker  vs  `curl -o` of the same link;
//   upload through App::Upload and the worker      vs  the protocol layer's resumable upload;
// then many small uploads through App::Upload with one and with three transfers at once,
// then the idle back end with its reporter pushing to a host for 10 s.
// Usage: transfer_bench [MiB=1024] [rounds=1] [small files=500] [ms added to each small upload request=0]
// Each round runs both sides, in alternating order; the medians are compared.
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include "app/app.hpp"
#include "bench_support.hpp"
#include "kodo/auth.hpp"
#include "kodo/endpoints.hpp"
#include "kodo/http.hpp"
#include "kodo/record_store.hpp"
#include "kodo/resumable_upload.hpp"
#include "transfer/transfer_manager.hpp"


namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using tarnwick::TaskStatus;
using bench::cpuSeconds;
using bench::makeFile;
using bench::runProgram;
using bench::statusKiB;

constexpr const char* kBucket = "bench";
const kodo::Credentials kMac{"bench-ak", "bench-sk"};

// Sets the peak (VmHWM) back to the present RSS, so that each phase shows its own peak.
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

double seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

bool hasSize(const fs::path& path, int64_t size) {
  std::error_code ec;
  auto n = fs::file_size(path, ec);
  return !ec && n == static_cast<uintmax_t>(size);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The window's side of the back end: counts pushes and writes them as text, as a host does.
class BenchHost : public tarnwick::HostContext {
 public:
  void emit(std::string_view, nlohmann::json payload) override {
    written += payload.dump().size();
    ++pushes;
  }
  void emitOrdered(std::string_view, const nlohmann::ordered_json& payload) override {
    written += payload.dump().size();
    ++pushes;
  }
  std::expected<std::vector<std::string>, std::string> openMultipleFilesDialog() override { return chosen; }
  void leaveFullscreen() override {}

  std::vector<std::string> chosen;
  std::atomic<long> pushes = 0;
  std::atomic<size_t> written = 0;
};

// Waits for the newest task of the App's queue to finish; polls often, so the wall time is exact
// to a few milliseconds.
bool waitNewest(tarnwick::App& app, size_t before) {
  while (true) {
    auto tasks = app.transfers().snapshot();
    if (tasks.size() > before) {
      auto status = tasks.back()->Status.load();
      if (status == TaskStatus::done) return true;
      if (status == TaskStatus::error || status == TaskStatus::canceled) {
        std::fprintf(stderr, "task failed: %s\n", tasks.back()->ErrMsg.load().c_str());
        return false;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

struct Side {
  std::vector<double> wall;
  long peakKiB = std::numeric_limits<long>::min();
  bool ok = true;
};

// Times one run; records the peak RSS above idle that it reached.
void timed(Side& side, long idleKiB, const std::function<bool()>& body) {
  resetPeak();
  auto t0 = Clock::now();
  side.ok = body() && side.ok;
  side.wall.push_back(seconds(t0));
  side.peakKiB = std::max(side.peakKiB, statusKiB("VmHWM:") - idleKiB);
}

// The peak is that of this process above its idle size: for the curl baseline it shows that
// nothing here grows while a child does the work.
void report(const char* name, const Side& side, int64_t bytes) {
  double wall = median(side.wall);
  std::printf("  %-34s %s median %.2f s  %6.0f MiB/s  peak RSS %+.1f MiB\n", name, side.ok ? "ok  " : "FAIL",
              wall, static_cast<double>(bytes) / wall / (1 << 20), side.peakKiB / 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
  const int64_t mib = argc > 1 ? std::stoll(argv[1]) : 1024;
  const int rounds = argc > 2 ? std::max(1, std::stoi(argv[2])) : 1;
  const int smallFiles = argc > 3 ? std::max(1, std::stoi(argv[3])) : 500;
  // A round trip of a real network, which loopback lacks and several transfers at once hide.
  const int smallDelayMs = argc > 4 ? std::max(0, std::stoi(argv[4])) : 0;
  constexpr int64_t kSmallSize = 64 << 10;
  const int64_t bytes = mib << 20;

  // Downloads, records and the home folder all live in one folder of this run.
  char rootTemplate[] = "/tmp/tarnwick_transfer_bench.XXXXXX";
  if (!mkdtemp(rootTemplate)) return 1;
  const fs::path root = rootTemplate;
  fs::create_directories(root / "home" / "Downloads");
  fs::create_directories(root / "tmp");
  setenv("HOME", (root / "home").c_str(), 1);
  setenv("TMPDIR", (root / "tmp").c_str(), 1);
  struct Cleanup {
    fs::path root;
    ~Cleanup() {
      std::error_code ignored;
      fs::remove_all(root, ignored);
    }
  } cleanup{root};

  curl_global_init(CURL_GLOBAL_ALL);
  bench::Emulator emu;
  if (!emu.start()) {
    std::fprintf(stderr, "Error: the emulator did not start\n");
    return 1;
  }
  const std::string ca = emu.ca();
  const auto ucHosts = emu.ucHosts();
  if (!emu.post("/accounts", {{"ak", kMac.AccessKey}, {"sk", kMac.SecretKey}}) ||
      !emu.post("/buckets", {{"ak", kMac.AccessKey}, {"name", kBucket}, {"private", true}, {"region", "z0"}})) {
    std::fprintf(stderr, "Error: the emulator refused the account or bucket\n");
    return 1;
  }
  kodo::setRegionQueryHosts(ucHosts);
  auto http = kodo::httpSettings();
  http.caBundle = ca;
  kodo::setHttpSettings(http);

  const std::string source = (root / "source.bin").string();
  makeFile(source, bytes);
  const std::string warmFile = (root / "warm.bin").string();
  makeFile(warmFile, 64 << 10);
  if (!emu.putObject(kBucket, "bench.bin", source) || !emu.putObject(kBucket, "warm.bin", warmFile)) {
    std::fprintf(stderr, "Error: seeding the emulator failed\n");
    return 1;
  }

  BenchHost host;
  tarnwick::App app;
  // As the program does: the queue is written to the state folder at every change of status.
  app.transfers().attachStateFolder((root / "state").string());
  app.startup(&host);
  {
    auto account = std::make_shared<tarnwick::Account>();
    account->ak = kMac.AccessKey;
    account->sk = kMac.SecretKey;
    account->mac = kMac;
    account->bucketManager = std::make_shared<kodo::BucketClient>(kMac, ucHosts);
    app.setAccount(account);
  }
  const fs::path downloads = root / "home" / "Downloads";
  const std::string link = app.SourceShare(kBucket, "bench.bin", 3600);
  if (link.empty()) {
    std::fprintf(stderr, "Error: no download link\n");
    return 1;
  }
  auto curlDownload = [&](const std::string& url, const std::string& out) {
    return runProgram({"curl", "-sSf", "--cacert", ca, "-o", out, url});
  };
  auto taskDownload = [&](const std::string& key) {
    size_t before = app.transfers().snapshot().size();
    app.Download(kBucket, {key});
    return waitNewest(app, before);
  };
  auto taskUpload = [&](const std::string& file, const std::string& prefix) {
    size_t before = app.transfers().snapshot().size();
    host.chosen = {file};
    app.Upload(kBucket, prefix);
    return waitNewest(app, before);
  };
  const auto protocolRecords = kodo::RecordStore::open(root / "protocol_records");
  if (!protocolRecords) return 1;
  auto protocolUpload = [&](const std::string& file, const std::string& key) {
    auto token = kodo::MakeUploadToken(kMac, {kBucket, 3600});
    return kodo::resumableUploadFile(kodo::UploadSettings{.UseHttps = true}, {}, token, key, file,
                                     &*protocolRecords, [](int64_t, const kodo::PartAnswer&) {})
        .has_value();
  };

  // Region answers, connections and the worker's first wake-up are paid for before timing.
  bool warm = taskDownload("warm.bin") && curlDownload(app.SourceShare(kBucket, "warm.bin", 3600),
                                                       (root / "warm-curl.bin").string()) &&
              taskUpload(warmFile, "warm-task/") && protocolUpload(warmFile, "warm-protocol.bin");
  if (!warm) {
    std::fprintf(stderr, "Error: the warm-up transfers failed\n");
    return 1;
  }
  const long idleKiB = statusKiB("VmRSS:");
  std::printf("%lld MiB, %d round(s), emulator on loopback, idle RSS %.1f MiB\n", static_cast<long long>(mib),
              rounds, idleKiB / 1024.0);

  // All downloads come first, so that the buffers which uploads keep for reuse do not count
  // against the download's peak.
  Side curlSide, taskDown, protocolSide, taskUp;
  const std::string curlOut = (root / "curl.bin").string();
  const fs::path taskOut = downloads / "bench.bin";
  auto viaCurl = [&] {
    timed(curlSide, idleKiB, [&] { return curlDownload(link, curlOut) && hasSize(curlOut, bytes); });
    std::error_code ignored;
    fs::remove(curlOut, ignored);
  };
  auto viaTask = [&] {
    timed(taskDown, idleKiB, [&] { return taskDownload("bench.bin") && hasSize(taskOut, bytes); });
    std::error_code ignored;
    fs::remove(taskOut, ignored);  // the next round downloads afresh
  };
  for (int r = 0; r < rounds; ++r) {
    if (r % 2 == 0) {
      viaCurl(), viaTask();
    } else {
      viaTask(), viaCurl();
    }
  }
  for (int r = 0; r < rounds; ++r) {
    const std::string key = "r" + std::to_string(r);
    auto viaProtocol = [&] { timed(protocolSide, idleKiB, [&] { return protocolUpload(source, key + "-protocol.bin"); }); };
    auto viaTaskUp = [&] { timed(taskUp, idleKiB, [&] { return taskUpload(source, key + "-task/"); }); };
    if (r % 2 == 0) {
      viaProtocol(), viaTaskUp();
    } else {
      viaTaskUp(), viaProtocol();
    }
  }

  std::printf("download\n");
  report("curl -o of the same link", curlSide, bytes);
  report("App::Download through the worker", taskDown, bytes);
  std::printf("  wall-time ratio worker/curl %.3f (aim <= 1.1); worker peak RSS above idle %.1f MiB (aim <= 32)\n",
              median(taskDown.wall) / median(curlSide.wall), taskDown.peakKiB / 1024.0);
  std::printf("upload\n");
  report("resumable upload (protocol layer)", protocolSide, bytes);
  report("App::Upload through the worker", taskUp, bytes);
  std::printf("  wall-time ratio task/protocol %.3f (aim <= 1.1)\n", median(taskUp.wall) / median(protocolSide.wall));

  // Many small files: the time goes to requests, not bytes, so running several at once pays.
  std::vector<std::string> smallSources;
  for (int i = 0; i < smallFiles; ++i) {
    smallSources.push_back((root / ("small-" + std::to_string(i) + ".bin")).string());
    makeFile(smallSources.back(), kSmallSize);
  }
  auto smallUploads = [&](const std::string& prefix) {
    size_t before = app.transfers().snapshot().size();
    host.chosen = smallSources;
    app.Upload(kBucket, prefix);
    while (true) {
      auto tasks = app.transfers().snapshot();
      size_t finished = 0;
      for (size_t i = before; i < tasks.size(); ++i) {
        auto status = tasks[i]->Status.load();
        if (status == TaskStatus::error || status == TaskStatus::canceled) return false;
        finished += status == TaskStatus::done;
      }
      if (tasks.size() - before == smallSources.size() && finished == smallSources.size()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  };
  if (smallDelayMs > 0 && !emu.post("/faults", {{"host", "*"}, {"path", "*"}, {"kind", "delay"},
                                                 {"delayMs", smallDelayMs}, {"count", 100000000}})) {
    std::fprintf(stderr, "Error: the emulator refused the delay\n");
    return 1;
  }
  Side oneAtATime, threeAtOnce;
  for (int r = 0; r < rounds; ++r) {
    auto viaOne = [&] {
      app.transfers().setConcurrency(1);
      timed(oneAtATime, idleKiB, [&] { return smallUploads("small-1-" + std::to_string(r) + "/"); });
    };
    auto viaThree = [&] {
      app.transfers().setConcurrency(3);
      timed(threeAtOnce, idleKiB, [&] { return smallUploads("small-3-" + std::to_string(r) + "/"); });
    };
    if (r % 2 == 0) {
      viaOne(), viaThree();
    } else {
      viaThree(), viaOne();
    }
  }
  const int64_t smallBytes = kSmallSize * smallFiles;
  std::printf("%d uploads of %lld KiB, %d ms added to each request\n", smallFiles,
              static_cast<long long>(kSmallSize >> 10), smallDelayMs);
  report("one at a time (N = 1)", oneAtATime, smallBytes);
  report("three at once (N = 3)", threeAtOnce, smallBytes);
  std::printf("  speed-up N=3 over N=1 %.2fx (aim >= 2.5)\n", median(oneAtATime.wall) / median(threeAtOnce.wall));

  // The finished tasks stay listed, so every push carries their records.
  const long pushes0 = host.pushes;
  const double cpu0 = cpuSeconds();
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(10));
  const double idleCpu = (cpuSeconds() - cpu0) / seconds(t0);
  std::printf("idle back end, reporter running with %zu listed task(s): %.3f %% of a core, %ld pushes in 10 s "
              "(aim < 1 %%)\n",
              app.transfers().snapshot().size(), idleCpu * 100, host.pushes - pushes0);

  const bool ok = curlSide.ok && taskDown.ok && protocolSide.ok && taskUp.ok && oneAtATime.ok && threeAtOnce.ok;
  return ok ? 0 : 1;
}
