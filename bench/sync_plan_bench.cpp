// Planning a second sync of an unchanged folder against the emulator with a delay added to each
// request (a network's round trip), two ways in the same run:
//   the planner (readAndPlan): one listing of the bucket folder in pages beside the local walk,
//   local hashes from the hash index;
//   a client asking the service for each file (stat per file, a few at once).
// Usage: sync_plan_bench [files=20000] [ms added to each request=20] [stats at once=8]
// Prints both times, their ratio and the files hashed by the second run.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include "bench_support.hpp"
#include "kodo/bucket_client.hpp"
#include "kodo/endpoints.hpp"
#include "kodo/etag.hpp"
#include "kodo/http.hpp"
#include "sync/hash_index.hpp"
#include "sync/local_hashes.hpp"
#include "sync/local_walk.hpp"
#include "sync/plan_reader.hpp"
#include "sync/remote_listing.hpp"
#include "sync/sync_plan.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tarnwick::sync;
using Clock = std::chrono::steady_clock;

constexpr const char* kBucket = "bench";
// The trailing slash matters: relative paths are appended to it directly, so file 45 becomes the
// key `photos/d5/file-45.txt`.
constexpr const char* kFolder = "photos/";
// One pair for both ends: it creates the emulator's account and is handed to the client, so the
// two must agree.
const kodo::Credentials kMac{"bench-ak", "bench-sk"};

double seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// Spreads the files over 20 folders by remainder: 45 % 20 = 5 gives `d5/file-45.txt`. Seeding and
// the local writer both use it, which is what makes the two sides line up.
std::string relPath(int i) { return "d" + std::to_string(i % 20) + "/file-" + std::to_string(i) + ".txt"; }
// The number makes the contents differ from file to file, while both sides get identical bytes for
// the same number.
std::string contentOf(int i) { return "content of file " + std::to_string(i) + std::string(100, 'x'); }

// Puts the objects through the control API over one kept-alive connection.
bool seed(const bench::Emulator& emu, int files) {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, ("X-Emulator-Token: " + emu.ready["controlToken"].get<std::string>()).c_str());
  headers = curl_slist_append(headers, "Content-Type: text/plain");
  // A header name with nothing after the colon makes libcurl leave that header out, so no PUT
  // waits for a 100 Continue answer.
  headers = curl_slist_append(headers, "Expect:");
  // libcurl keeps just the pointer to the list, so the list has to live until the last transfer of
  // the loop is over.
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> owned(headers, curl_slist_free_all);
  const std::string control = emu.ready["control"].get<std::string>();
  for (int i = 0; i < files; ++i) {
    const std::string body = contentOf(i);
    // Escaping turns the slashes into %2F, so the whole key travels as one query value. Length 0
    // lets libcurl measure the string itself; the result is libcurl's memory and is freed once it
    // has been copied into the URL.
    char* key = curl_easy_escape(curl.get(), (kFolder + relPath(i)).c_str(), 0);
    const std::string url = control + "/objects?bucket=" + kBucket + "&key=" + key;
    curl_free(key);
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    // POSTFIELDS below would make this a POST; the custom request changes the method word and
    // keeps the body.
    curl_easy_setopt(curl.get(), CURLOPT_CUSTOMREQUEST, "PUT");
    curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers);
    // The body is not copied by libcurl, so it must stay alive until the perform call of the same
    // pass returns.
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    // Drops the answer's body, which would otherwise go to stdout. Returning the full size says it
    // was consumed; any smaller number aborts the transfer. The plus sign turns the lambda into
    // the plain function pointer that a variadic call needs.
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t n, void*) { return size * n; });
    long status = 0;
    if (curl_easy_perform(curl.get()) != CURLE_OK) return false;
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
    if (status != 200) return false;
  }
  return true;
}

// An empty error means success. The phase times are filled by planOnce alone; a run from
// plannerOnce leaves them at 0, because there the phases happen inside readAndPlan.
struct Run {
  double seconds = 0;
  double walk = 0, remote = 0, hashes = 0, planning = 0;  // the phases' shares
  // Calls of the hasher, that is, files whose content was read because the index did not supply
  // the hash.
  int hashed = 0;
  SyncPlan plan;
  std::string error;
};

Run failed(std::string text) {
  Run run;
  run.error = std::move(text);
  return run;
}

// Walk, the remote side as `readRemote` gives it, hashes through the index, plan.
template <typename ReadRemote>
Run planOnce(const std::string& root, const std::string& indexFile, ReadRemote readRemote) {
  Run run;
  // Opening the index counts towards the total but belongs to no phase, so the phases add up to
  // slightly less than the total.
  auto start = Clock::now();
  auto index = HashIndex::open(indexFile);
  if (!index) return failed(index.error().text);
  auto phase = Clock::now();
  auto local = walkLocalFolder(root, PathFilter{});
  if (!local) return failed(local.error().text);
  run.walk = seconds(phase);
  phase = Clock::now();
  // The reader receives the local list because the stat variant has nothing else to tell it which
  // keys to ask for.
  auto remote = readRemote(*local);
  if (!remote) return failed(remote.error().text);
  run.remote = seconds(phase);
  phase = Clock::now();
  PairRules rules;
  FileHasher counted = [&](const std::string& path) {
    ++run.hashed;
    return kodo::fileEtag(path);
  };
  // Which hashes are wanted depends on both sides, so this step has to wait for the remote
  // entries.
  auto filled = fillHashes(root, *local, hashesWanted(*local, *remote, rules), *index, counted);
  if (!filled) return failed(filled.error().text);
  run.hashes = seconds(phase);
  phase = Clock::now();
  run.plan = makeSyncPlan(*local, *remote, rules);
  run.planning = seconds(phase);
  run.seconds = seconds(start);
  return run;
}

// The planner as the operation runs it: walk and listing side by side, hashes, plan.
Run plannerOnce(const kodo::BucketClient& client, const std::string& root, const std::string& indexFile) {
  Run run;
  auto start = Clock::now();
  FileHasher counted = [&](const std::string& path) {
    ++run.hashed;
    return kodo::fileEtag(path);
  };
  auto plan = readAndPlan(client, {root, kBucket, kFolder}, PairRules{}, indexFile, counted);
  if (!plan) return failed(plan.error().text);
  run.plan = std::move(*plan);
  run.seconds = seconds(start);
  return run;
}

void print(const char* name, const Run& run) {
  const auto& p = run.plan;
  std::printf("%-32s %8.2f s  unchanged %lld, new %lld, changed %lld, by time %lld; files hashed %d\n", name,
              run.seconds, static_cast<long long>(p.count(PlanGroup::Unchanged)),
              static_cast<long long>(p.count(PlanGroup::New)), static_cast<long long>(p.count(PlanGroup::Changed)),
              static_cast<long long>(p.count(PlanGroup::ByTime)), run.hashed);
  // Both at zero marks a run without phase times, so the second line is left out.
  if (run.walk + run.remote == 0) return;
  std::printf("%-32s walk %.2f s, remote side %.2f s, hashes from the index %.2f s, plan %.2f s\n", "",
              run.walk, run.remote, run.hashes, run.planning);
}

}  // namespace

int main(int argc, char** argv) {
  const int files = argc > 1 ? std::atoi(argv[1]) : 20000;
  const int delayMs = argc > 2 ? std::atoi(argv[2]) : 20;
  const int atOnce = argc > 3 ? std::atoi(argv[3]) : 8;
  // A delay of 0 is valid and skips the fault rule further down.
  if (files < 1 || delayMs < 0 || atOnce < 1) {
    std::fprintf(stderr, "Usage: sync_plan_bench [files=20000] [ms added to each request=20] [stats at once=8]\n");
    return 2;
  }

  // A writable array, since mkdtemp replaces the X's in place.
  char tmpl[] = "/tmp/sync-plan-bench-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const fs::path root = tmpl;
  // Runs on every return from main. It is declared before the emulator, so the emulator is stopped
  // first and the folder removed afterwards; the error_code form keeps the destructor from
  // throwing.
  struct Cleanup {
    fs::path root;
    ~Cleanup() {
      std::error_code ignored;
      fs::remove_all(root, ignored);
    }
  } cleanup{root};
  const std::string folder = (root / "folder").string();
  const std::string indexFile = (root / "state" / "sync_hashes.sqlite3").string();

  curl_global_init(CURL_GLOBAL_ALL);
  bench::Emulator emu;
  if (!emu.start()) {
    std::fprintf(stderr, "Error: the emulator did not start\n");
    return 1;
  }
  if (!emu.post("/accounts", {{"ak", kMac.AccessKey}, {"sk", kMac.SecretKey}}) ||
      !emu.post("/buckets", {{"ak", kMac.AccessKey}, {"name", kBucket}, {"private", true}, {"region", "z0"}})) {
    std::fprintf(stderr, "Error: the emulator refused the account or bucket\n");
    return 1;
  }
  // Hosts and CA are set before the first request of the client. The settings are read, changed
  // and put back, which keeps the other values as they were.
  kodo::setRegionQueryHosts(emu.ucHosts());
  auto http = kodo::httpSettings();
  http.caBundle = emu.ca();
  kodo::setHttpSettings(http);
  const kodo::BucketClient client(kMac, emu.ucHosts());

  // The size shown is that of file 0, 17 + 100 = 117 bytes; longer numbers add a byte per digit.
  std::printf("%d files of %zu bytes in 20 folders, %d ms added to each request, %d stats at once\n", files,
              contentOf(0).size(), delayMs, atOnce);
  auto start = Clock::now();
  if (!seed(emu, files)) {
    std::fprintf(stderr, "Error: seeding the emulator failed\n");
    return 1;
  }
  for (int i = 0; i < files; ++i) {
    auto path = fs::path(folder) / relPath(i);
    fs::create_directories(path.parent_path());
    // The temporary stream closes at the end of the statement, so the bytes are written before the
    // times are set below.
    std::ofstream(path, std::ios::binary) << contentOf(i);
  }
  // written a while ago, as a folder synced before: the index keeps hashes of settled files only
  timespec past[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
  // Needs its own step after writing, because a write moves the modification time back to now.
  for (int i = 0; i < files; ++i) utimensat(AT_FDCWD, (fs::path(folder) / relPath(i)).c_str(), past, 0);
  std::printf("set up in %.1f s\n", seconds(start));

  // A client that asks the service about each local file, a few at once.
  auto statted = [&](const std::vector<LocalEntry>& local) -> kodo::Result<std::vector<RemoteEntry>> {
    // One slot per file, sized up front: workers write to different elements without a lock, and
    // the result keeps the local order.
    std::vector<std::optional<RemoteEntry>> found(local.size());
    std::vector<std::string> errors(local.size());
    std::atomic<size_t> next{0};
    std::vector<std::jthread> workers;
    for (int w = 0; w < atOnce; ++w)
      workers.emplace_back([&] {
        // The atomic increment gives each index to one worker. With 3 files and 2 workers, indexes
        // 0 to 2 are handled, then the workers draw 3 and 4 and stop.
        for (size_t i; (i = next++) < local.size();) {
          auto info = client.StatKey(kBucket, kFolder + local[i].path);
          if (info) {
            found[i] = RemoteEntry{local[i].path, info->Fsize, info->PutTime, info->Hash};
          } else if (info.error().status() != 612) {
            // Status 612 is not recorded as an error: the slot stays empty and the file is missing
            // from the remote list, so the plan sees it as local only.
            errors[i] = info.error().text;
          }
        }
      });
    // Destroying the jthreads joins them; reading the slots before that would race with the
    // workers.
    workers.clear();
    std::vector<RemoteEntry> remote;
    for (size_t i = 0; i < local.size(); ++i) {
      // The first error in list order fails the whole read, even if other files were answered.
      if (!errors[i].empty()) return std::unexpected(kodo::Error::local(errors[i]));
      if (found[i]) remote.push_back(std::move(*found[i]));
    }
    return remote;
  };

  // Fills the index that both later runs open, so neither is charged for the initial hashing.
  auto first = plannerOnce(client, folder, indexFile);
  if (!first.error.empty()) {
    std::fprintf(stderr, "Error: %s\n", first.error.c_str());
    return 1;
  }
  print("first run (no delay, fills index)", first);

  // Added after the first run, so seeding and filling the index go at full speed while both
  // compared runs meet the same delay.
  if (delayMs > 0 &&
      !emu.post("/faults", {{"host", "*"}, {"path", "*"}, {"kind", "delay"}, {"delayMs", delayMs}, {"count", 1'000'000'000}})) {
    std::fprintf(stderr, "Error: the emulator refused the delay\n");
    return 1;
  }
  auto second = plannerOnce(client, folder, indexFile);
  // With the defaults, 20000 files over 8 workers at 20 ms per request come to about 50 s of
  // waiting, if a stat takes one request.
  auto perFile = planOnce(folder, indexFile, statted);
  for (const Run* run : {&second, &perFile})
    if (!run->error.empty()) {
      std::fprintf(stderr, "Error: %s\n", run->error.c_str());
      return 1;
    }
  print("second run, planner", second);
  print("second run, stat per file", perFile);
  // Compares the counts, not the entries, and a difference leaves the exit status at 0.
  if (second.plan.counts != perFile.plan.counts) std::printf("warning: the two plans differ\n");
  // Above 1 the planner is faster: 50 s against 2 s prints 25.0x.
  std::printf("ratio (stat per file / planner): %.1fx; files hashed on the second run: %d\n",
              perFile.seconds / second.seconds, second.hashed);
  return 0;
}
