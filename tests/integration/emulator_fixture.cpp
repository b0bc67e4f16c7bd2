/*
 * Runs the storage emulator as a child process and drives it over HTTP for the tests. The
 * constructor forks node, reads one JSON ready line from the child's stdout, keeps the port, CA,
 * control URL and token from it, and then configures the client library. The helper methods build
 * a path and a body and go through control(), which sends the token and reports transport errors
 * as test failures; controlJson() adds the check for status 200 and the parsing. The library's
 * settings and region cache are process-wide, so calls that change the emulator's region answers
 * also clear that cache.
 */
#include "integration/emulator_fixture.hpp"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "kodo/endpoints.hpp"
#include "kodo/http.hpp"

namespace tarnwick::test {
namespace {

using nlohmann::json;
using CurlEasy = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using CurlList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

// libcurl calls this once per received chunk, and a return value other than the chunk's size
// aborts the transfer.
size_t collect(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// Percent-encodes each byte outside the unreserved set, so a key's "/", "&" or space cannot break
// the query: "d/a b" becomes "d%2Fa%20b", since "/" is 0x2F and gives hex[2] and hex[15]. The loop
// variable is unsigned because isalnum needs a non-negative value and the shift must index hex
// within 0 to 15, also for UTF-8 bytes.
std::string escape(std::string_view s) {
  std::string out;
  static const char* hex = "0123456789ABCDEF";
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// Reads the one ready line; the emulator prints nothing else.
std::string readReadyLine(int fd) {
  std::string line;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (line.find('\n') == std::string::npos) {
    // The time left is worked out anew from a fixed deadline, so output arriving in small pieces
    // does not extend the 30 s.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) throw std::runtime_error("the emulator did not report ready within 30 s");
    pollfd p{fd, POLLIN, 0};
    // A timeout or an interrupted poll goes back to the deadline check, which decides whether to
    // give up.
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[4096];
    ssize_t n = read(fd, buf, sizeof buf);
    // Zero means end of file: the child has gone, execl failure included. The partial line goes
    // into the message as a clue.
    if (n <= 0) throw std::runtime_error("the emulator ended before it was ready: " + line);
    line.append(buf, static_cast<size_t>(n));
  }
  return line.substr(0, line.find('\n'));
}

}  // namespace

// The lookup is case-sensitive and the log holds lower-case names, so ask for "host", not "Host".
// A value that is not a string also gives "".
std::string LoggedRequest::header(std::string_view name) const {
  auto it = headers.find(std::string(name));
  return it != headers.end() && it->is_string() ? it->get<std::string>() : std::string();
}

Emulator& Emulator::shared() {
  static Emulator emulator;
  return emulator;
}

// The same object and process as shared(), so a reset here also wipes what other holders of the
// reference set up.
Emulator& Emulator::fresh() {
  Emulator& e = shared();
  e.reset();
  return e;
}

Emulator::Emulator() {
  // once per process, before any request thread runs
  curl_global_init(CURL_GLOBAL_DEFAULT);

  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  // TARNWICK_EMULATOR_DIR runs another copy of the emulator (a snapshot under test, say)
  const char* dir = std::getenv("TARNWICK_EMULATOR_DIR");
  // A variable that is set but empty counts as unset.
  const std::string script = dir && *dir ? std::string(dir) : std::string(TARNWICK_SOURCE_DIR) + "/tools/kodo-emulator";
  const char* node = "/usr/bin/node";
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // the emulator must not outlive a test binary that crashes
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    close(fds[1]);
    // Port 0 leaves the choice of port to the child; the ready line tells which one it got.
    execl(node, node, script.c_str(), "--port", "0", static_cast<char*>(nullptr));
    _exit(127);
  }
  // The child must hold the only write end, or read() in readReadyLine could not report end of
  // file when it dies.
  close(fds[1]);
  pid_ = pid;
  // Stays open until the destructor, because a child writing to a pipe without a reader gets
  // SIGPIPE or an error.
  stdoutFd_ = fds[0];

  // Strict on purpose of use: parse() and at() throw on malformed text or a missing field, so no
  // half-filled emulator reaches a test.
  json ready = json::parse(readReadyLine(stdoutFd_));
  port_ = ready.at("port").get<int>();
  ucHosts_ = ready.at("ucHosts").get<std::vector<std::string>>();
  ca_ = ready.at("ca").get<std::string>();
  controlUrl_ = ready.at("control").get<std::string>();
  controlToken_ = ready.at("controlToken").get<std::string>();
  for (auto& a : ready.at("accounts")) accounts_.push_back({a.at("ak"), a.at("sk")});
  // Comes last because it passes on ucHosts_ and ca_, filled in above.
  configureClient();
}

Emulator::~Emulator() {
  // The guard matters: kill() with 0 or -1 addresses whole groups of processes. waitpid then reaps
  // the child, so no zombie remains.
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  if (stdoutFd_ >= 0) close(stdoutFd_);
}

void Emulator::configureClient() {
  kodo::setRegionQueryHosts(ucHosts_);
  // Changes a copy of the current settings, so other fields survive, such as the lowSpeedSeconds
  // that the fault sweep sets before its many resets.
  kodo::HttpSettings settings = kodo::httpSettings();
  settings.caBundle = ca_;
  kodo::setHttpSettings(settings);
  kodo::clearRegionCache();
}

// The result carries the port, while logged hosts do not, so it cannot be passed to requestsTo()
// as it is.
std::string Emulator::host(std::string_view service, std::string_view region) const {
  return std::string(service) + "-" + std::string(region) + ".kodo.localhost:" + std::to_string(port_);
}

// Returns whatever status the emulator gave and leaves judging it to the caller. On a transport
// error the running test fails and the status stays 0, which callers comparing with 200 also treat
// as failure.
Emulator::Answer Emulator::control(const std::string& method, const std::string& pathAndQuery,
                                   std::string_view body, const std::string& contentType) {
  CurlEasy curl(curl_easy_init(), curl_easy_cleanup);
  Answer answer;
  std::string url = controlUrl_ + pathAndQuery;
  CurlList headers(nullptr, curl_slist_free_all);
  // The bare "Expect:" stops libcurl from adding "Expect: 100-continue" and waiting for an interim
  // answer before larger bodies.
  for (std::string h : {"X-Emulator-Token: " + controlToken_, "Content-Type: " + contentType, std::string("Expect:")}) {
    curl_slist* l = curl_slist_append(headers.get(), h.c_str());
    // Appending to a non-empty list returns the same head, so ownership is released first; reset()
    // alone would free the list just extended.
    headers.release();
    headers.reset(l);
  }
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 30L);
  if (method != "GET" && method != "DELETE") {
    // libcurl keeps only the pointer, so body must live until curl_easy_perform returns. The
    // explicit size lets it hold zero bytes and lack a terminator. CURLOPT_CUSTOMREQUEST keeps PUT
    // from going out as POST.
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  }
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &answer.body);
  CURLcode code = curl_easy_perform(curl.get());
  if (code != CURLE_OK) {
    ADD_FAILURE() << "emulator control " << method << " " << pathAndQuery << ": " << curl_easy_strerror(code);
    return answer;
  }
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &answer.status);
  return answer;
}

// A null body is sent as no bytes rather than the text "null". The result is null after a bad
// status or an empty answer, and a discarded value for text that is not JSON, so callers check its
// type before use.
json Emulator::controlJson(const std::string& method, const std::string& pathAndQuery, const json& body) {
  Answer a = control(method, pathAndQuery, body.is_null() ? std::string() : body.dump());
  if (a.status != 200) {
    ADD_FAILURE() << "emulator control " << method << " " << pathAndQuery << " answered " << a.status << ": "
                  << a.body;
    return json();
  }
  return json::parse(a.body.empty() ? "null" : a.body, nullptr, false);
}

void Emulator::reset() {
  controlJson("POST", "/reset", json::object());
  // Region answers cached for the old buckets must not outlive them.
  configureClient();
}

void Emulator::addAccount(const std::string& ak, const std::string& sk) {
  controlJson("POST", "/accounts", {{"ak", ak}, {"sk", sk}});
}

void Emulator::addBucket(const std::string& ak, const std::string& name, bool isPrivate,
                         const std::string& region, const std::vector<std::string>& domains) {
  json b = {{"ak", ak}, {"name", name}, {"private", isPrivate}, {"region", region}};
  // Without domains the field is left out altogether, not sent as an empty array.
  if (!domains.empty()) b["domains"] = domains;
  controlJson("POST", "/buckets", b);
}

void Emulator::putObject(const std::string& bucket, const std::string& key, std::string_view bytes,
                         const std::string& contentType) {
  Answer a = control("PUT", "/objects?bucket=" + escape(bucket) + "&key=" + escape(key), bytes,
                     contentType.empty() ? "application/octet-stream" : contentType);
  if (a.status != 200) ADD_FAILURE() << "putObject " << bucket << "/" << key << ": " << a.status << " " << a.body;
}

void Emulator::putArchived(const std::string& bucket, const std::string& key, std::string_view bytes,
                           bool restored) {
  Answer a = control("PUT", "/objects?bucket=" + escape(bucket) + "&key=" + escape(key) + "&type=2" +
                                (restored ? "&restoreStatus=2" : ""),
                     bytes, "application/octet-stream");
  if (a.status != 200) ADD_FAILURE() << "putArchived " << bucket << "/" << key << ": " << a.status << " " << a.body;
}

void Emulator::putClassed(const std::string& bucket, const std::string& key, std::string_view bytes,
                          int type, int restoreStatus) {
  // Type 3 with restoreStatus 1 ends the query in "&type=3&restoreStatus=1"; a restoreStatus of 0
  // is not sent.
  Answer a = control("PUT", "/objects?bucket=" + escape(bucket) + "&key=" + escape(key) +
                                "&type=" + std::to_string(type) +
                                (restoreStatus ? "&restoreStatus=" + std::to_string(restoreStatus) : ""),
                     bytes, "application/octet-stream");
  if (a.status != 200) ADD_FAILURE() << "putClassed " << bucket << "/" << key << ": " << a.status << " " << a.body;
}

void Emulator::setRestoreDelay(int64_t seconds) { controlJson("POST", "/restore-delay", {{"seconds", seconds}}); }

void Emulator::advanceClock(int64_t seconds) { controlJson("POST", "/clock", {{"advanceSeconds", seconds}}); }

// Any status but 200 gives nullopt, so an empty optional alone does not prove that the object is
// missing.
std::optional<std::string> Emulator::getObject(const std::string& bucket, const std::string& key) {
  Answer a = control("GET", "/objects?bucket=" + escape(bucket) + "&key=" + escape(key), "");
  if (a.status != 200) return std::nullopt;
  return a.body;
}

void Emulator::deleteObject(const std::string& bucket, const std::string& key) {
  // The status is ignored, which lets a missing object pass; a transport error still fails the
  // test.
  control("DELETE", "/objects?bucket=" + escape(bucket) + "&key=" + escape(key), "");
}

json Emulator::listObjects(const std::string& bucket) {
  return controlJson("GET", "/objects?bucket=" + escape(bucket), json());
}

void Emulator::addFault(const json& fault) { controlJson("POST", "/faults", fault); }

void Emulator::clearFaults() { controlJson("DELETE", "/faults", json()); }

json Emulator::faultCounts() { return controlJson("GET", "/faults", json()); }

std::vector<LoggedRequest> Emulator::log() {
  std::vector<LoggedRequest> out;
  json entries = controlJson("GET", "/log", json());
  if (!entries.is_array()) return out;
  for (auto& e : entries) {
    LoggedRequest r;
    r.host = e.value("host", "");
    r.method = e.value("method", "");
    r.path = e.value("path", "");
    r.query = e.value("query", "");
    // value() falls back only when a field is absent and throws when its type does not fit, so the
    // fields that may be null are tested by type first.
    if (e.contains("headers")) r.headers = e["headers"];
    r.hasDate = e.value("hasDate", false);
    // The default fixes the type read: a plain 0 would narrow the length to int.
    r.bodyLength = e.value("bodyLength", int64_t{0});
    if (e.contains("bodyMd5") && e["bodyMd5"].is_string()) r.bodyMd5 = e["bodyMd5"];
    if (e.contains("status") && e["status"].is_number_integer()) r.status = e["status"].get<int>();
    if (e.contains("fault") && e["fault"].is_string()) r.fault = e["fault"];
    r.tls = e.value("tls", false);
    if (auto c = e.find("conn"); c != e.end() && c->is_number_integer()) r.conn = c->get<int64_t>();
    r.resumed = e.value("resumed", false);
    r.key = e.value("key", "");
    out.push_back(std::move(r));
  }
  return out;
}

void Emulator::clearLog() { controlJson("DELETE", "/log", json()); }

void Emulator::setClockOffset(int64_t seconds) { controlJson("POST", "/clock", {{"offsetSeconds", seconds}}); }

void Emulator::regionOverride(const std::string& bucket, const json& v4, const json& v2) {
  controlJson("POST", "/region-override", {{"bucket", bucket}, {"v4", v4}, {"v2", v2}});
  // Otherwise the library could go on using an answer stored before the override.
  kodo::clearRegionCache();
}

void Emulator::clearRegionOverrides() {
  controlJson("DELETE", "/region-override", json());
  kodo::clearRegionCache();
}

void Emulator::setPageSize(std::optional<int> size) {
  // No size is sent as an explicit null, which lifts an earlier limit.
  controlJson("POST", "/page-size", {{"size", size ? json(*size) : json(nullptr)}});
}

// Matches the whole name exactly and returns copies in log order.
std::vector<LoggedRequest> requestsTo(const std::vector<LoggedRequest>& log, std::string_view host) {
  std::vector<LoggedRequest> out;
  for (auto& r : log)
    if (r.host == host) out.push_back(r);
  return out;
}

}  // namespace tarnwick::test
