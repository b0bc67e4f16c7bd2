/*
 * Sends a request to a list of hosts and decides after each failure whether to give up, try the
 * same host again or move on. sendRequest() runs the loop and attempt() makes one try on a fresh
 * copy of the request; a failed try returns an AttemptFailure, which nextStep() turns into the
 * decision. sendOnce() uses the same attempt() without loop or decision. The remaining functions
 * turn answers into errors or JSON and supply the headers that each attempt gets.
 */
#include "kodo/request.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <random>

#include "kodo/auth.hpp"

namespace kodo {
namespace {

using nlohmann::json;

bool success(int status) { return status >= 200 && status <= 299; }

// A mere statistic that guards no other data, so relaxed ordering is enough.
std::atomic<int64_t> retried{0};

// 5xx answers that say something definite about the request: trying again cannot help
constexpr std::array<int, 13> kFinalServerStatuses = {501, 509, 579, 608, 612, 614, 616,
                                                      618, 630, 631, 632, 640, 701};

std::chrono::milliseconds retryPause() {
  // One generator per thread needs no lock. Both bounds are included, so a pause lasts 50 to 99
  // ms.
  thread_local std::mt19937 rng{std::random_device{}()};
  return std::chrono::milliseconds(std::uniform_int_distribution<int>(50, 99)(rng));
}

// Sleeps, waking at once on a stop; answers false when stopped.
bool pause(std::chrono::milliseconds d, std::stop_token stop) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  // Nobody notifies this local condition variable, and the predicate stays false, so a spurious
  // wakeup does not cut the pause short; only the time or a stop ends it.
  cv.wait_for(lock, stop, d, [] { return false; });
  return !stop.stop_requested();
}

std::string lower(std::string_view s) {
  std::string out(s);
  // tolower is undefined for negative values, which a plain char above 127 may have, hence the
  // cast.
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::expected<HttpResponse, AttemptFailure> attempt(std::string_view base, const HttpRequest& request,
                                                    const RequestOptions& options, bool checkReqid,
                                                    std::stop_token stop) {
  // Works on a copy, so the next attempt starts from the caller's request, without this host, date
  // or signature.
  HttpRequest req = request;
  req.url = std::string(base) + request.url;
  addCommonHeaders(req);
  // Signs after the full url and the common headers are set. They differ between attempts, so a
  // signature cannot be reused.
  if (options.credentials) {
    if (auto r = AuthorizeRequest(*options.credentials, req); !r)
      return std::unexpected(AttemptFailure{r.error(), std::nullopt, false});
  }
  auto sent = sendHttp(req, options.sink, stop);
  if (!sent) return std::unexpected(AttemptFailure{std::move(sent.error().error), sent.error().failure, false});
  HttpResponse& response = *sent;
  // One of the two headers is enough. This comes before the status test, so even a 404 or a 502
  // without both counts as malicious and is retried, where a genuine 404 would be final.
  if (checkReqid && !response.header("x-reqid") && !response.header("x-log")) {
    return std::unexpected(
        AttemptFailure{Error{Error::Kind::Transport, "malicious response", std::nullopt}, std::nullopt, true});
  }
  if (!success(response.status))
    return std::unexpected(AttemptFailure{errorFromAnswer(response), std::nullopt, false});
  return std::move(response);
}

}  // namespace

NextStep nextStep(const AttemptFailure& failure) {
  if (failure.error.isCanceled()) return NextStep::Finish;
  // Must come before the test of the error kind: this failure has kind Transport but no transport
  // reason, and would end as Finish below.
  if (failure.malicious) return NextStep::Retry;
  if (failure.transport) {
    // Without a default label, a compiler that checks enum switches can point out a reason that
    // was added later.
    switch (*failure.transport) {
      case TransportFailure::Timeout:
      case TransportFailure::UnexpectedEof:
      case TransportFailure::ConnectionBroken:
        return NextStep::Retry;
      case TransportFailure::ConnectionRefused:
      case TransportFailure::HostUnresolved:
        return NextStep::NextHost;
      case TransportFailure::HostUnresolvedTemporary:
      case TransportFailure::Canceled:
      case TransportFailure::Local:
      case TransportFailure::Other:
        return NextStep::Finish;
    }
    return NextStep::Finish;
  }
  if (failure.error.kind != Error::Kind::Service) return NextStep::Finish;
  int status = failure.error.status();
  // Includes the codes from 600 up: 503 is retried, while 612 is in the list and final.
  if (status >= 500) {
    bool final = std::find(kFinalServerStatuses.begin(), kFinalServerStatuses.end(), status) !=
                 kFinalServerStatuses.end();
    return final ? NextStep::Finish : NextStep::Retry;
  }
  if (status == 400 &&
      failure.error.text.find("transfer acceleration is not configured on this bucket") != std::string::npos)
    return NextStep::NextHost;
  return NextStep::Finish;
}

Result<HttpResponse> sendRequest(const Endpoints& endpoints, const HttpRequest& request,
                                 const RequestOptions& options, std::stop_token stop) {
  const auto hosts = endpoints.ordered();
  if (hosts.empty()) return std::unexpected(Error::local("no host to send the request to"));
  // At least one try per host. Together with the check for an empty list this ensures that `last`
  // is set when the loops run out.
  const int tries = std::max(1, options.triesPerHost);
  std::optional<Error> last;
  bool sentBefore = false;
  for (const auto& host : hosts) {
    for (int i = 0; i < tries; ++i) {
      if (sentBefore) retried.fetch_add(1, std::memory_order_relaxed);
      // The failed attempt may have consumed part of the body, so it must go back to its start. A
      // body without rewind gets a single attempt, and the caller then sees this error in place of
      // the first one.
      if (sentBefore && request.stream) {
        if (!request.stream->rewind)
          return std::unexpected(Error::local("the request body cannot be sent again"));
        if (auto r = request.stream->rewind(); !r) return std::unexpected(r.error());
      }
      sentBefore = true;
      auto result = attempt(host, request, options, true, stop);
      if (result) return std::move(*result);
      NextStep step = nextStep(result.error());
      last = std::move(result.error().error);
      if (step == NextStep::Finish) return std::unexpected(std::move(*last));
      if (step == NextStep::NextHost) break;
      // No pause after the last try on a host: four tries pause three times, 150 to 297 ms
      // together. Running out of tries leads to the next host, just as NextHost does, only later.
      if (i + 1 < tries && !pause(retryPause(), stop)) return std::unexpected(Error::canceled());
    }
  }
  return std::unexpected(std::move(*last));
}

int64_t retriedAttempts() { return retried.load(std::memory_order_relaxed); }

// Ignores triesPerHost and leaves any repetition to the caller.
Result<HttpResponse> sendOnce(std::string_view base, const HttpRequest& request,
                              const RequestOptions& options, std::stop_token stop) {
  auto result = attempt(base, request, options, false, stop);
  if (!result) return std::unexpected(std::move(result.error().error));
  return std::move(*result);
}

Error errorFromAnswer(const HttpResponse& response) {
  Error e;
  e.kind = Error::Kind::Service;
  ErrorRecord record;
  record.status = response.status;
  if (auto* reqid = response.header("x-reqid")) record.reqid = *reqid;

  const std::string* contentType = response.header("content-type");
  // The order matters: a body that broke off is reported as such and never parsed, and a declared
  // length of 0 gives an empty text whatever the content type says.
  if (response.bodyError) {
    e.text = "failed to read from response body: " + *response.bodyError;
  } else if (response.contentLength && *response.contentLength == 0) {
    e.text.clear();
  } else if (contentType && lower(*contentType).starts_with("application/json")) {
    // The raw body is the fallback text. It stays when the JSON is broken, is no object or has a
    // missing or empty "error"; the other fields are then not taken either.
    e.text = response.body;
    // The last argument turns exceptions off: bad JSON yields a discarded value, for which
    // is_object() is false.
    json body = json::parse(response.body, nullptr, false);
    if (body.is_object()) {
      auto it = body.find("error");
      if (it != body.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
        e.text = it->get<std::string>();
        if (auto c = body.find("error_code"); c != body.end() && c->is_string()) record.errorCode = *c;
        if (auto k = body.find("key"); k != body.end() && k->is_string()) record.key = *k;
        if (auto n = body.find("errno"); n != body.end() && n->is_number_integer())
          record.errnum = n->get<int64_t>();
      }
    }
  } else {
    e.text = response.body;
    while (!e.text.empty() && e.text.back() == '\n') e.text.pop_back();
  }
  e.record = std::move(record);
  return e;
}

// An empty body is bad JSON too and gives an error.
Result<json> decodeJsonBody(const HttpResponse& response) {
  try {
    return json::parse(response.body);
  } catch (const json::exception& ex) {
    return std::unexpected(Error::local(std::string(ex.what()) + ": " + response.body));
  }
}

std::string qiniuDate(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  // floor gives midnight UTC of that day, also for times before 1970, and fractions of a second
  // are cut, not rounded.
  auto day = floor<days>(when);
  year_month_day ymd{day};
  hh_mm_ss hms{floor<seconds>(when - day)};
  char text[32];
  std::snprintf(text, sizeof text, "%04d%02u%02uT%02d%02d%02dZ", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                static_cast<int>(hms.seconds().count()));
  return text;
}

void addCommonHeaders(HttpRequest& request) {
  request.setHeader("User-Agent", userAgent());
  request.setHeader("X-Qiniu-Date", qiniuDate(std::chrono::system_clock::now()));
}

}  // namespace kodo
