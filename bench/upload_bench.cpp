// Resumable upload of a large file and form upload of a medium one to the emulator on loopback,
// beside a plain parallel libcurl upload of the same parts in the same run, over HTTP and then
// over HTTPS (the emulator's self-signed certificate, trusted as the CA bundle of this run).
// Usage: upload_bench [resumableMiB=1024] [formMiB=64]
// Reports wall time, client CPU seconds per GiB and peak RSS above the idle process.
#include <curl/curl.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.hpp"
#include "kodo/auth.hpp"
#include "kodo/encoding.hpp"
#include "kodo/endpoints.hpp"
#include "kodo/form_upload.hpp"
#include "kodo/http.hpp"
#include "kodo/resumable_upload.hpp"


namespace {

using Clock = std::chrono::steady_clock;
using bench::cpuSeconds;
using bench::makeFile;
using bench::statusKiB;
using CurlEasy = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using CurlList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

size_t collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// The part MD5s of the baseline, computed before it is timed: the emulator checks a sent
// Content-MD5 in both runs, while only the client under test hashes while it runs.
std::vector<std::string> partMd5s(const std::string& path, int64_t size) {
  std::vector<std::string> out;
  std::ifstream in(path, std::ios::binary);
  std::string buffer(kodo::kPartSize, '\0');
  for (int64_t offset = 0; offset < size; offset += kodo::kPartSize) {
    auto n = std::min(kodo::kPartSize, size - offset);
    in.read(buffer.data(), n);
    out.push_back(kodo::md5Hex(std::string_view(buffer.data(), static_cast<size_t>(n))));
  }
  return out;
}

// The baseline: the same parts PUT by 4 threads with plain libcurl, then completed.
bool curlBaseline(const std::string& base, const std::string& token, const std::string& path,
                  int64_t size, const std::vector<std::string>& md5s, const std::string& ca) {
  std::string auth = "Authorization: UpToken " + token;
  auto post = [&](const std::string& url, const std::string& body) {
    CurlEasy curl(curl_easy_init(), curl_easy_cleanup);
    CurlList headers(curl_slist_append(nullptr, auth.c_str()), curl_slist_free_all);
    curl_slist_append(headers.get(), "Content-Type: application/json");
    std::string out;
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_CAINFO, ca.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &out);
    curl_easy_perform(curl.get());
    return nlohmann::json::parse(out, nullptr, false);
  };
  std::string objects = base + "/buckets/bench/objects/" + kodo::base64UrlEncode("baseline.bin") + "/uploads";
  auto init = post(objects, "");
  if (!init.is_object() || !init.contains("uploadId")) return false;
  std::string uploadUrl = objects + "/" + init["uploadId"].get<std::string>();
  const int64_t parts = (size + kodo::kPartSize - 1) / kodo::kPartSize;
  std::vector<std::string> etags(static_cast<size_t>(parts));
  std::atomic<int64_t> next = 0;
  int fd = open(path.c_str(), O_RDONLY);
  std::vector<std::jthread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      std::string buffer(kodo::kPartSize, '\0');
      CurlEasy curl(curl_easy_init(), curl_easy_cleanup);
      for (int64_t i; (i = next++) < parts;) {
        int64_t offset = i * kodo::kPartSize, n = std::min(kodo::kPartSize, size - offset);
        CurlList partHeaders(curl_slist_append(nullptr, auth.c_str()), curl_slist_free_all);
        curl_slist_append(partHeaders.get(), "Content-Type: application/octet-stream");
        curl_slist_append(partHeaders.get(), "Expect:");
        curl_slist_append(partHeaders.get(), ("Content-MD5: " + md5s[static_cast<size_t>(i)]).c_str());
        if (pread(fd, buffer.data(), static_cast<size_t>(n), offset) != n) return;
        std::string url = uploadUrl + "/" + std::to_string(i + 1), out;
        curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl.get(), CURLOPT_CAINFO, ca.c_str());
        curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, partHeaders.get());
        curl_easy_setopt(curl.get(), CURLOPT_CUSTOMREQUEST, "PUT");
        curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, buffer.data());
        curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(n));
        curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, collect);
        curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &out);
        curl_easy_perform(curl.get());
        auto answer = nlohmann::json::parse(out, nullptr, false);
        if (answer.is_object() && answer.contains("etag")) etags[static_cast<size_t>(i)] = answer["etag"];
      }
    });
  }
  threads.clear();
  close(fd);
  nlohmann::json list = nlohmann::json::array();
  for (int64_t i = 0; i < parts; ++i) list.push_back({{"partNumber", i + 1}, {"etag", etags[static_cast<size_t>(i)]}});
  auto done = post(uploadUrl, nlohmann::json{{"parts", list}}.dump());
  return done.is_object() && done.contains("hash");
}

template <typename F>
void measure(const char* name, int64_t bytes, long idleKiB, F run) {
  double cpu0 = cpuSeconds();
  auto t0 = Clock::now();
  bool ok = run();
  double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  double cpu = cpuSeconds() - cpu0;
  double gib = static_cast<double>(bytes) / (1 << 30);
  std::printf("%-22s %s wall %.2f s  %.0f MiB/s  client CPU %.2f s/GiB  peak RSS +%.1f MiB\n", name,
              ok ? "ok  " : "FAIL", wall, bytes / wall / (1 << 20), cpu / gib,
              (statusKiB("VmHWM:") - idleKiB) / 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
  const int64_t resumableBytes = (argc > 1 ? std::stoll(argv[1]) : 1024) << 20;
  const int64_t formBytes = (argc > 2 ? std::stoll(argv[2]) : 64) << 20;
  curl_global_init(CURL_GLOBAL_ALL);
  bench::Emulator emu;
  if (!emu.start()) {
    std::fprintf(stderr, "Error: the emulator did not start\n");
    return 1;
  }
  if (!emu.post("/accounts", {{"ak", "bench-ak"}, {"sk", "bench-sk"}}) ||
      !emu.post("/buckets", {{"ak", "bench-ak"}, {"name", "bench"}, {"private", false}, {"region", "z0"}})) {
    std::fprintf(stderr, "Error: the emulator refused the account or the bucket\n");
    return 1;
  }
  kodo::setRegionQueryHosts(emu.ucHosts());
  auto http = kodo::httpSettings();
  http.caBundle = emu.ca();
  kodo::setHttpSettings(http);

  const std::string file = "/tmp/tarnwick_upload_bench.bin";
  makeFile(file, resumableBytes);
  std::string content(static_cast<size_t>(formBytes), 'x');
  const kodo::Credentials cred{"bench-ak", "bench-sk"};
  const std::string token = kodo::MakeUploadToken(cred, {"bench", 0});
  // warm the region answer and the connections, so that neither run pays for them
  (void)kodo::formUpload({false}, {}, token, "warm", "w");
  (void)kodo::formUpload({true}, {}, token, "warm", "w");
  const long idleKiB = statusKiB("VmRSS:");
  const auto md5s = partMd5s(file, resumableBytes);

  for (bool https : {false, true}) {
    const char* scheme = https ? "https" : "http";
    const std::string up = std::string(scheme) + "://up-z0.kodo.localhost:" + std::to_string(emu.port());
    std::printf("resumable %lld MiB, form %lld MiB, emulator on loopback over %s\n",
                static_cast<long long>(resumableBytes >> 20), static_cast<long long>(formBytes >> 20),
                scheme);
    measure("curl parallel parts", resumableBytes, idleKiB,
            [&] { return curlBaseline(up, token, file, resumableBytes, md5s, emu.ca()); });
    measure("resumable upload", resumableBytes, idleKiB, [&] {
      return kodo::resumableUploadFile({https}, {}, token, "resumable.bin", file, nullptr, {})
          .has_value();
    });
    measure("form upload", formBytes, idleKiB,
            [&] { return kodo::formUpload({https}, {}, token, "form.bin", content).has_value(); });
  }
  std::remove(file.c_str());
  return 0;
}
