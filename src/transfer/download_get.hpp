#pragma once
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

#include "kodo/error.hpp"

namespace tarnwick {

struct DownloadAnswer {
  int status = 0;
};

// Plain GET of a download link with an optional "Range: bytes=<from>-", following
// redirects and with no overall time limit. `onStart` is told the final status before
// the first body byte (and may refuse it); `onPiece` then gets the body of a 200 or 206.
// A stop aborts the transfer within about a second.
kodo::Result<DownloadAnswer> getDownload(const std::string& url, int64_t rangeFrom,
                                         const std::function<kodo::Result<void>(int status)>& onStart,
                                         const std::function<kodo::Result<void>(std::string_view)>& onPiece,
                                         std::stop_token stop, int64_t bytesPerSecond = 0);

}  // namespace tarnwick
