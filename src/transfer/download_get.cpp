#include "transfer/download_get.hpp"

#include <curl/curl.h>

#include <charconv>
#include <memory>
#include <optional>

#include "kodo/bandwidth.hpp"
#include "kodo/curl_options.hpp"
#include "kodo/http.hpp"

namespace tarnwick {
namespace {

using CurlList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

struct Exchange {
  CURL* curl;
  const DownloadStart* onStart;
  const std::function<kodo::Result<void>(std::string_view)>* onPiece;
  std::stop_token stop;
  kodo::TokenBucket* ownLimit;  // this download's cap, when it has one
  int blockStatus = 0;  // of the header block being received
  bool started = false;
  std::optional<kodo::Error> localError;
};

bool wanted(int status) { return status == 200 || status == 206; }

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* x = static_cast<Exchange*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    // Interim answers and redirects each start a block of their own.
    x->blockStatus = 0;
    if (auto space = line.find(' '); space != std::string_view::npos) {
      auto rest = line.substr(space + 1);
      std::from_chars(rest.data(), rest.data() + rest.size(), x->blockStatus);
    }
  }
  return line.size();
}

// The Content-Length of the answer being received, when it announced one.
std::optional<int64_t> announcedLength(CURL* curl) {
  curl_off_t length = -1;
  if (curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK || length < 0)
    return std::nullopt;
  return static_cast<int64_t>(length);
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* x = static_cast<Exchange*>(user);
  std::string_view piece(data, size * count);
  if (!wanted(x->blockStatus)) return piece.size();  // an error page or a redirect body
  if (!x->started) {
    x->started = true;
    if (auto r = (*x->onStart)(x->blockStatus, announcedLength(x->curl)); !r) {
      x->localError = std::move(r.error());
      return CURL_WRITEFUNC_ERROR;
    }
  }
  if (auto r = (*x->onPiece)(piece); !r) {
    x->localError = std::move(r.error());
    return CURL_WRITEFUNC_ERROR;
  }
  // The wait for the limits holds the next read back; a stop ends it and the transfer.
  const auto bytes = static_cast<int64_t>(piece.size());
  if (x->ownLimit && !x->ownLimit->draw(bytes, x->stop)) return CURL_WRITEFUNC_ERROR;
  if (!kodo::downloadBandwidth().draw(bytes, x->stop)) return CURL_WRITEFUNC_ERROR;
  return piece.size();
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Exchange*>(user)->stop.stop_requested() ? 1 : 0;
}

}  // namespace

kodo::Result<DownloadAnswer> getDownload(
    const std::string& url, int64_t rangeFrom, const DownloadStart& onStart,
    const std::function<kodo::Result<void>(std::string_view)>& onPiece, std::stop_token stop,
    int64_t bytesPerSecond) {
  if (stop.stop_requested()) return std::unexpected(kodo::Error::canceled());
  kodo::HandleLease lease(url);
  CURL* c = lease.get();
  if (!c) return std::unexpected(kodo::Error::local("curl_easy_init failed"));
  std::optional<kodo::TokenBucket> ownLimit;
  if (bytesPerSecond > 0) ownLimit.emplace().setRate(bytesPerSecond, 1);
  Exchange x{.curl = c, .onStart = &onStart, .onPiece = &onPiece, .stop = stop,
             .ownLimit = ownLimit ? &*ownLimit : nullptr, .blockStatus = 0, .started = false,
             .localError = std::nullopt};
  auto settings = kodo::httpSettings();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  // No overall limit: only a stall ends a slow download.
  kodo::applyCommonOptions(c, settings);
  curl_easy_setopt(c, CURLOPT_USERAGENT, kodo::userAgent().c_str());
  // Under a limit the body comes in smaller pieces (see limitedPiece).
  int64_t slowest = kodo::downloadBandwidth().rate();
  if (bytesPerSecond > 0 && (slowest == 0 || bytesPerSecond < slowest)) slowest = bytesPerSecond;
  if (slowest > 0) curl_easy_setopt(c, CURLOPT_BUFFERSIZE, static_cast<long>(kodo::limitedPiece(slowest)));
  CurlList headers(nullptr, curl_slist_free_all);
  if (rangeFrom > 0) {
    std::string range = "Range: bytes=" + std::to_string(rangeFrom) + "-";
    headers.reset(curl_slist_append(nullptr, range.c_str()));
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  }
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &x);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &x);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &x);

  CURLcode code = curl_easy_perform(c);
  // the handle outlives this call: drop pointers into this frame
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
  if (x.localError) return std::unexpected(std::move(*x.localError));
  if (code == CURLE_ABORTED_BY_CALLBACK || stop.stop_requested())
    return std::unexpected(kodo::Error::canceled());
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  if (code != CURLE_OK && !(status != 0 && !wanted(static_cast<int>(status)))) {
    return std::unexpected(kodo::Error{kodo::Error::Kind::Transport, curl_easy_strerror(code), std::nullopt});
  }
  // An empty 200/206 body still opens (and for 200 truncates) the file.
  if (code == CURLE_OK && wanted(static_cast<int>(status)) && !x.started) {
    if (auto r = onStart(static_cast<int>(status), announcedLength(c)); !r) return std::unexpected(r.error());
  }
  return DownloadAnswer{static_cast<int>(status)};
}

}  // namespace tarnwick
