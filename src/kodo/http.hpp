#pragma once
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kodo/error.hpp"
#include "kodo/http_request.hpp"

namespace kodo {

// Settings of the HTTP client. The CA bundle is a development setting (TARNWICK_CA_BUNDLE)
// for a self-signed emulator; empty means the system's trust store.
struct HttpSettings {
  std::string caBundle;
  long connectTimeoutSeconds = 10;
  // A transfer slower than lowSpeedBytes per second for lowSpeedSeconds is a stall.
  long lowSpeedBytes = 1;
  long lowSpeedSeconds = 60;
};
// Read from the environment once, at first use.
HttpSettings httpSettings();
void setHttpSettings(HttpSettings settings);

// Receives the body of a 2xx answer piece by piece; a failure aborts the transfer with it.
using BodySink = std::function<Result<void>(std::string_view piece)>;

struct HttpResponse {
  int status = 0;
  // Every header of the final answer, names in lower case, in answer order.
  std::vector<std::pair<std::string, std::string>> headers;
  // The whole body, unless a sink took the body of a 2xx answer.
  std::string body;
  // The announced Content-Length, when the answer gave one.
  std::optional<int64_t> contentLength;
  // Set when the body of a non-2xx answer could not be read whole.
  std::optional<std::string> bodyError;

  const std::string* header(std::string_view name) const;  // case-insensitive
};

// Why a request got no (usable) answer; decides between retry and next host.
enum class TransportFailure {
  Timeout,            // connect timeout or stall
  UnexpectedEof,      // the answer ended early or never came
  ConnectionBroken,   // closed or broken during the exchange
  ConnectionRefused,  // refused, reset or aborted
  HostUnresolved,     // the name does not exist
  HostUnresolvedTemporary,
  Canceled,  // the stop token fired
  Local,     // the body source or the sink failed; `error` is theirs
  Other,     // TLS and everything else
};

struct TransportError {
  TransportFailure failure = TransportFailure::Other;
  Error error;  // Transport kind with the client's text, Canceled, or the local failure
};

// Sends one request to the absolute URL in `request.url`, following redirects over http and
// https only. A streamed body is read from its source (and rewound for a redirect). A stop
// aborts the transfer within about a second.
std::expected<HttpResponse, TransportError> sendHttp(const HttpRequest& request,
                                                     const BodySink& sink,
                                                     std::stop_token stop);

// "tarnwick/<version> (<os>; <arch>)"
const std::string& userAgent();

}  // namespace kodo
