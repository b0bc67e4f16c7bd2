#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "kodo/endpoints.hpp"
#include "kodo/error.hpp"
#include "kodo/http.hpp"
#include "kodo/http_request.hpp"

namespace kodo {

struct Credentials;

// What happens after a failed attempt.
enum class NextStep {
  Finish,    // the failure is the request's result
  Retry,     // same host, after a short pause
  NextHost,  // the next host at once
};

// One failed attempt as the failover rules see it.
struct AttemptFailure {
  Error error;
  std::optional<TransportFailure> transport;  // set when there was no answer
  bool malicious = false;                      // an answer without X-Reqid and X-Log
};

// The retry and next-host rules.
NextStep nextStep(const AttemptFailure& failure);

struct RequestOptions {
  int triesPerHost = 4;
  // Management requests: signed with "Qiniu" on every attempt. Null: sent as built
  // (region queries; uploads carry their own Authorization).
  const Credentials* credentials = nullptr;
  // Takes the body of the 2xx answer instead of HttpResponse::body.
  BodySink sink;
};

// Sends `request`, whose url holds only the path and query, to the hosts of `endpoints` with
// attempts and failover. The common headers are set on every attempt, before signing.
// Answers a 2xx response or the final failure (a Service error carries the error record).
Result<HttpResponse> sendRequest(const Endpoints& endpoints, const HttpRequest& request,
                                 const RequestOptions& options, std::stop_token stop = {});

// Attempts that sendRequest has sent again after a failed one (on the same host or the next),
// since the process started: the retry figure of the reliability tests.
int64_t retriedAttempts();

// One attempt to one host, no retry and no X-Reqid/X-Log check (the list request).
Result<HttpResponse> sendOnce(std::string_view base, const HttpRequest& request,
                              const RequestOptions& options, std::stop_token stop = {});

// The error of an answer outside 200-299: record and text.
Error errorFromAnswer(const HttpResponse& response);

// The JSON of a 2xx body; on bad JSON the parser's message, ": " and the body text.
Result<nlohmann::json> decodeJsonBody(const HttpResponse& response);

// "20240102T030405Z"
std::string qiniuDate(std::chrono::system_clock::time_point when);

// User-Agent and X-Qiniu-Date (now).
void addCommonHeaders(HttpRequest& request);

}  // namespace kodo
