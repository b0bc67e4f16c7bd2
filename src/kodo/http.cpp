/*
 * Sends one HTTP request through libcurl and returns either a response or a classified transport
 * failure. sendHttp() borrows an easy handle from a process-wide idle pool, sets its options
 * afresh and runs the transfer. The callbacks share one Transfer on its stack; an error raised in
 * a callback is kept there, because libcurl itself reports just an abort code. An answer of any
 * status is a response, and judging it is left to the caller. Settings, idle handles and the DNS
 * and TLS session caches are shared between threads behind locks.
 */
#include "kodo/http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "kodo/bandwidth.hpp"
#include "kodo/curl_options.hpp"
#include "kodo/stall_setting.hpp"
#include "kodo/version.hpp"

namespace kodo {
namespace {

using CurlList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

std::mutex settingsMu;
// Guarded by settingsMu; empty until the first httpSettings() or setHttpSettings().
std::optional<HttpSettings> currentSettings;

HttpSettings settingsFromEnvironment() {
  HttpSettings s;
  if (const char* ca = std::getenv("TARNWICK_CA_BUNDLE")) s.caBundle = ca;
  if (auto stall = stallSecondsSetting(std::getenv("TARNWICK_STALL_SECONDS"))) s.lowSpeedSeconds = *stall;
  return s;
}

std::string lower(std::string_view s) {
  std::string out(s);
  // The cast is needed because tolower is undefined for negative char values.
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  // libcurl passes header lines with their line ending, so CR and LF go too.
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' ||
                        s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// DNS answers and TLS sessions are shared by every thread; connections live in the idle
// easy handles below (libcurl does not support a connection cache shared across threads).
std::array<std::mutex, CURL_LOCK_DATA_LAST> shareLocks;

// libcurl names the cache it is about to use, so each kind of data has its own mutex and DNS
// lookups do not hold up TLS sessions.
void lockShare(CURL*, curl_lock_data data, curl_lock_access, void*) { shareLocks[data].lock(); }
void unlockShare(CURL*, curl_lock_data data, void*) { shareLocks[data].unlock(); }

// The static is set up once even when threads race here. If that fails it stays null, and
// applyCommonOptions() leaves sharing out.
CURLSH* sharedCaches() {
  // Never cleaned up: easy handles of threads that end after static destruction still use it.
  static CURLSH* share = [] {
    CURLSH* sh = curl_share_init();
    if (!sh) return sh;
    curl_share_setopt(sh, CURLSHOPT_LOCKFUNC, lockShare);
    curl_share_setopt(sh, CURLSHOPT_UNLOCKFUNC, unlockShare);
    curl_share_setopt(sh, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(sh, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    return sh;
  }();
  return share;
}

// Idle easy handles of the whole process, each with the connections it keeps open. A request
// takes one that last spoke to its host when there is one, so connections and TLS sessions
// outlive the thread that opened them (transfer threads end whenever the queue runs dry).
struct IdleHandle {
  // Owned by the pool while listed. A lease takes the entry out, so two threads do not use one
  // handle at the same time.
  CURL* curl;
  std::string origin;  // scheme://host:port of its last request
};
// A handle given back when the pool is full is closed together with its connections.
constexpr size_t kIdleHandles = 16;
std::mutex idleMu;
std::vector<IdleHandle>& idleHandles() {
  // Never destroyed: threads that end after static destruction may still hand handles back.
  static auto* idle = new std::vector<IdleHandle>();
  return *idle;
}

std::string originOf(std::string_view url) {
  auto scheme = url.find("://");
  if (scheme == std::string_view::npos) return {};
  auto end = url.find_first_of("/?#", scheme + 3);
  return lower(url.substr(0, end));
}

// Lives on the stack of sendHttp() for one transfer; the pointers are borrowed from its arguments.
struct Transfer {
  const HttpRequest* request = nullptr;
  const BodySink* sink = nullptr;
  std::stop_token stop;
  HttpResponse response;
  // Kept apart from response.status, which is set after the transfer, because onBody() must know
  // the status earlier.
  int blockStatus = 0;  // status of the header block being received
  size_t bodyOffset = 0;
  std::optional<Error> sourceError;
  std::optional<Error> sinkError;
};

bool success(int status) { return status >= 200 && status <= 299; }

// Called once per header line. It returns the full length even for lines it ignores, since any
// other value makes libcurl abort.
size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    // a new header block: an interim 100, a redirect, or the final answer
    t->response.headers.clear();
    // Without this, the length from a redirect would remain when the final answer announces none.
    t->response.contentLength.reset();
    t->blockStatus = 0;
    auto space = line.find(' ');
    if (space != std::string_view::npos) {
      auto rest = line.substr(space + 1);
      // For "HTTP/1.1 200 OK" the number is read from "200 OK" and stops at the blank. A line that
      // cannot be parsed leaves 0, which does not count as success.
      std::from_chars(rest.data(), rest.data() + rest.size(), t->blockStatus);
    }
    return line.size();
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return line.size();
  std::string name = lower(trim(line.substr(0, colon)));
  std::string value(trim(line.substr(colon + 1)));
  if (name == "content-length") {
    int64_t n = 0;
    auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    // The whole value must be a number; "12abc" leaves the length unset.
    if (ec == std::errc() && p == value.data() + value.size()) t->response.contentLength = n;
  }
  // Stored in lower case, which HttpResponse::header() relies on.
  t->response.headers.emplace_back(std::move(name), std::move(value));
  return line.size();
}

// Only the body of a 2xx answer goes to the sink. Other bodies are collected in the response, so
// an error message does not end up in the caller's output.
size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view piece(data, size * count);
  if (t->sink && *t->sink && success(t->blockStatus)) {
    if (auto r = (*t->sink)(piece); !r) {
      t->sinkError = std::move(r.error());
      return CURL_WRITEFUNC_ERROR;
    }
    return piece.size();
  }
  t->response.body.append(piece);
  return piece.size();
}

// Supplies the next piece of the request body. Returning 0 tells libcurl that the body is
// complete.
size_t onRead(char* into, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t room = size * count;
  TokenBucket* limit = t->request->uploadLimited ? &uploadBandwidth() : nullptr;
  if (limit) {
    // With a rate set, a read is capped at limitedPiece(rate), so the bandwidth is drawn in
    // pieces; a rate of 0 leaves libcurl's whole buffer.
    if (const int64_t rate = limit->rate(); rate > 0) room = std::min(room, limitedPiece(rate));
  }
  size_t n = 0;
  if (t->request->stream) {
    auto r = t->request->stream->read(std::span<char>(into, room));
    if (!r) {
      t->sourceError = std::move(r.error());
      return CURL_READFUNC_ABORT;
    }
    n = *r;
  } else {
    const std::string& body = t->request->body;
    // Becomes 0 once bodyOffset has reached the end of the body.
    n = std::min(room, body.size() - t->bodyOffset);
    std::memcpy(into, body.data() + t->bodyOffset, n);
    t->bodyOffset += n;
  }
  // A stop during the wait for the limit aborts; the caller then sees the stop.
  if (limit && n > 0 && !limit->draw(static_cast<int64_t>(n), t->stop)) return CURL_READFUNC_ABORT;
  return n;
}

// libcurl calls this when it must send the body again, for instance after a redirect or when a
// reused connection turns out dead. Only a return to the start is supported; a stream without a
// rewind function refuses.
int onSeek(void* user, curl_off_t offset, int origin) {
  auto* t = static_cast<Transfer*>(user);
  if (offset != 0 || origin != SEEK_SET) return CURL_SEEKFUNC_CANTSEEK;
  if (t->request->stream) {
    if (!t->request->stream->rewind) return CURL_SEEKFUNC_CANTSEEK;
    if (auto r = t->request->stream->rewind(); !r) {
      t->sourceError = std::move(r.error());
      return CURL_SEEKFUNC_FAIL;
    }
    return CURL_SEEKFUNC_OK;
  }
  t->bodyOffset = 0;
  return CURL_SEEKFUNC_OK;
}

// libcurl also calls this while no data moves, so a stop is noticed on a stalled connection. A
// nonzero value ends the transfer.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  return t->stop.stop_requested() ? 1 : 0;
}

// The curl code alone is too coarse for some failures, so the system error refines it: a failed
// connect with ETIMEDOUT is a Timeout, with ECONNREFUSED a ConnectionRefused, and with other
// values Other.
TransportFailure classifyCurl(CURLcode code, long osErrno) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return TransportFailure::Timeout;
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
      return TransportFailure::UnexpectedEof;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
      // A connection reset during the transfer is grouped with refused ones, not with broken ones.
      if (osErrno == ECONNRESET || osErrno == ECONNABORTED) return TransportFailure::ConnectionRefused;
      return TransportFailure::ConnectionBroken;
    case CURLE_COULDNT_CONNECT:
      if (osErrno == ETIMEDOUT) return TransportFailure::Timeout;
      if (osErrno == ECONNREFUSED || osErrno == ECONNRESET || osErrno == ECONNABORTED)
        return TransportFailure::ConnectionRefused;
      return TransportFailure::Other;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return TransportFailure::HostUnresolved;
    default:
      return TransportFailure::Other;
  }
}

// Failures that can strike after the status line has arrived. sendHttp() combines this with a
// known status to keep the answer.
bool isBodyReadFailure(CURLcode code) {
  return code == CURLE_PARTIAL_FILE || code == CURLE_RECV_ERROR ||
         code == CURLE_OPERATION_TIMEDOUT || code == CURLE_GOT_NOTHING;
}

}  // namespace

HandleLease::HandleLease(std::string_view url) : origin_(originOf(url)) {
  {
    std::lock_guard lock(idleMu);
    auto& idle = idleHandles();
    if (!idle.empty()) {
      // The newest idle handle for the same host keeps a warm connection.
      auto same = std::find_if(idle.rbegin(), idle.rend(),
                               [&](const IdleHandle& h) { return h.origin == origin_; });
      // base() points one past the element found, hence the step back. Without a match the newest
      // handle of any host is reused instead of creating another.
      auto it = same == idle.rend() ? idle.end() - 1 : std::prev(same.base());
      curl_ = it->curl;
      idle.erase(it);
    }
  }
  // A reset keeps the handle's open connections and caches.
  if (curl_) curl_easy_reset(curl_);
  else curl_ = curl_easy_init();
}

// Handles are added at the end, which is what makes the last entry the newest for the next lease.
HandleLease::~HandleLease() {
  if (!curl_) return;
  {
    std::lock_guard lock(idleMu);
    auto& idle = idleHandles();
    if (idle.size() < kIdleHandles) {
      idle.push_back({curl_, std::move(origin_)});
      return;
    }
  }
  // Done outside the lock, since closing connections may take time and would hold up other
  // requests.
  curl_easy_cleanup(curl_);
}

// Returns a copy, so a request keeps its settings when another thread replaces them.
HttpSettings httpSettings() {
  std::lock_guard lock(settingsMu);
  if (!currentSettings) currentSettings = settingsFromEnvironment();
  return *currentSettings;
}

void setHttpSettings(HttpSettings settings) {
  std::lock_guard lock(settingsMu);
  currentSettings = std::move(settings);
}

// Case does not matter, and the first of several equal names wins. The pointer is valid as long as
// the response is alive and its headers are unchanged.
const std::string* HttpResponse::header(std::string_view name) const {
  std::string wanted = lower(name);
  for (auto& [n, v] : headers)
    if (n == wanted) return &v;
  return nullptr;
}

const std::string& userAgent() {
#if defined(_WIN32)
  constexpr const char* os = "windows";
#elif defined(__APPLE__)
  constexpr const char* os = "darwin";
#elif defined(__linux__)
  constexpr const char* os = "linux";
#else
  constexpr const char* os = "unknown";
#endif
#if defined(__x86_64__) || defined(_M_X64)
  constexpr const char* arch = "amd64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  constexpr const char* arch = "arm64";
#elif defined(__i386__) || defined(_M_IX86)
  constexpr const char* arch = "386";
#else
  constexpr const char* arch = "unknown";
#endif
  static const std::string text =
      std::string("tarnwick/") + kVersion + " (" + os + "; " + arch + ")";
  return text;
}

// Must run for every request, because the reset in HandleLease clears the options of the previous
// one.
void applyCommonOptions(CURL* curl, const HttpSettings& settings) {
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  // Without this, libcurl may use signals for timeouts during name resolution, which does not work
  // in a program with several threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // Keys may hold "." and ".." segments; they name objects, so the path goes out as it is.
  curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
  // The chunked transfer encoding that sendHttp() uses for bodies of unknown length exists in
  // HTTP/1.1 but not in HTTP/2.
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!settings.caBundle.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, settings.caBundle.c_str());
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, settings.connectTimeoutSeconds);
  // A transfer slower than lowSpeedBytes per second for lowSpeedSeconds ends as a timeout. There
  // is no limit on the total time, so a large but steady transfer may run as long as it needs.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, settings.lowSpeedBytes);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, settings.lowSpeedSeconds);
  curl_easy_setopt(curl, CURLOPT_TCP_KEEPALIVE, 1L);
  if (CURLSH* share = sharedCaches()) curl_easy_setopt(curl, CURLOPT_SHARE, share);
}

std::expected<HttpResponse, TransportError> sendHttp(const HttpRequest& request,
                                                     const BodySink& sink,
                                                     std::stop_token stop) {
  // A request that is already stopped takes no handle and opens no connection.
  if (stop.stop_requested()) return std::unexpected(TransportError{TransportFailure::Canceled, Error::canceled()});

  HandleLease lease(request.url);
  CURL* curl = lease.get();
  if (!curl) {
    return std::unexpected(TransportError{
        TransportFailure::Other, Error{Error::Kind::Transport, "cannot create an HTTP handle", {}}});
  }
  const HttpSettings settings = httpSettings();

  Transfer t;
  t.request = &request;
  t.sink = &sink;
  t.stop = stop;
  char errbuf[CURL_ERROR_SIZE] = {};

  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  applyCommonOptions(curl, settings);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);

  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  // libcurl calls onProgress() only while this is 0; otherwise a stop would go unnoticed.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);

  CurlList headers(nullptr, curl_slist_free_all);
  auto addHeader = [&](const std::string& line) {
    // On failure the append returns null and the old list stays owned. On success it returns the
    // head, usually the same pointer, so it is released first; a plain reset would free the list
    // still in use.
    if (curl_slist* l = curl_slist_append(headers.get(), line.c_str())) {
      headers.release();
      headers.reset(l);
    }
  };
  bool hasUserAgent = false;
  for (auto& [name, value] : request.headers) {
    if (lower(name) == "user-agent") hasUserAgent = true;
    // "Name;" is how libcurl sends a header with an empty value
    addHeader(value.empty() ? name + ";" : name + ": " + value);
  }
  if (!hasUserAgent) addHeader("User-Agent: " + userAgent());
  // no 100-continue round trip before large bodies
  addHeader("Expect:");

  const bool streamed = request.stream != nullptr;
  const bool withBody = request.hasBody();
  const curl_off_t size =
      streamed ? static_cast<curl_off_t>(request.stream->size) : static_cast<curl_off_t>(request.body.size());
  if (withBody) {
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, onRead);
    curl_easy_setopt(curl, CURLOPT_READDATA, &t);
    curl_easy_setopt(curl, CURLOPT_SEEKFUNCTION, onSeek);
    curl_easy_setopt(curl, CURLOPT_SEEKDATA, &t);
    // A negative size means the length is unknown, as with the multipart body of a form upload.
    if (size < 0) addHeader("Transfer-Encoding: chunked");
  }
  const std::string& method = request.method;
  if (method == "GET") {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  } else if (method == "HEAD") {
    // Keeps libcurl from waiting for the body that a HEAD answer's Content-Length announces but
    // does not send.
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else if (method == "POST") {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    if (!withBody) {
      // Without an explicit empty body, libcurl would try to get the POST data from its read
      // callback.
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "");
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    } else {
      // No POSTFIELDS here, so libcurl takes the data from onRead(); a size of -1 stands for
      // unknown.
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, size);
    }
  } else {
    if (withBody) {
      curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
      curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, size);
    }
    // An upload is sent as PUT by itself, so the name is set just for other methods, such as
    // DELETE, and for a PUT without a body.
    if (method != "PUT" || !withBody) curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());

  // Blocks until the transfer ends. The callbacks run on this thread, so the Transfer needs no
  // lock.
  CURLcode code = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  long osErrno = 0;
  curl_easy_getinfo(curl, CURLINFO_OS_ERRNO, &osErrno);
  // the handle outlives this call: drop pointers into this frame
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);

  if (code == CURLE_OK) {
    t.response.status = static_cast<int>(status);
    return std::move(t.response);
  }
  // The order matters: a stop and a callback's error both reach libcurl as an abort, so the exact
  // reasons are checked before its general code is classified.
  if (stop.stop_requested()) return std::unexpected(TransportError{TransportFailure::Canceled, Error::canceled()});
  if (t.sourceError) return std::unexpected(TransportError{TransportFailure::Local, std::move(*t.sourceError)});
  if (t.sinkError) return std::unexpected(TransportError{TransportFailure::Local, std::move(*t.sinkError)});

  // libcurl does not fill the buffer for every failure, so the general text of the code stands in.
  std::string text = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(code));
  // A 503 cut off halfway is still returned as a 503, with bodyError set. A 200 cut off in the
  // same way is a transport failure, because its content is incomplete. Status 0 means that no
  // answer came.
  if (status != 0 && !success(static_cast<int>(status)) && isBodyReadFailure(code)) {
    // the answer came; only its body is incomplete
    t.response.status = static_cast<int>(status);
    t.response.bodyError = std::move(text);
    return std::move(t.response);
  }
  return std::unexpected(TransportError{classifyCurl(code, osErrno),
                                        Error{Error::Kind::Transport, std::move(text), {}}});
}

}  // namespace kodo
