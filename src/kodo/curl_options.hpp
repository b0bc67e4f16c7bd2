#pragma once
#include <curl/curl.h>

#include "kodo/http.hpp"

namespace kodo {

// The options every request of this program shares, whatever code drives the handle:
// http and https only (redirects included), TLS verified, a connect timeout and a stall
// limit instead of an overall one, and the process-wide DNS and TLS session caches.
void applyCommonOptions(CURL* curl, const HttpSettings& settings);

}  // namespace kodo
