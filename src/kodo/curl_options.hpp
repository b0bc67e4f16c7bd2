#pragma once
#include <curl/curl.h>

#include <string>
#include <string_view>

#include "kodo/http.hpp"

namespace kodo {

// The options every request of this program shares, whatever code drives the handle:
// http and https only (redirects included), TLS verified, a connect timeout and a stall
// limit instead of an overall one, and the process-wide DNS and TLS session caches.
void applyCommonOptions(CURL* curl, const HttpSettings& settings);

// An easy handle for one request to `url`, from the process's idle handles (one that last
// spoke to the same host first, keeping its connections and TLS sessions), else a new one.
// Handed back to the idle ones when the lease ends.
class HandleLease {
 public:
  explicit HandleLease(std::string_view url);
  ~HandleLease();
  HandleLease(const HandleLease&) = delete;
  HandleLease& operator=(const HandleLease&) = delete;
  CURL* get() const { return curl_; }

 private:
  std::string origin_;
  CURL* curl_ = nullptr;
};

}  // namespace kodo
