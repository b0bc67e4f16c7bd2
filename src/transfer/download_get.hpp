#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "kodo/error.hpp"

namespace tarnwick {

struct DownloadAnswer {
  int status = 0;
};

// Tells the final status and the announced Content-Length (if any) before the first body
// byte; an error refuses the body.
using DownloadStart = std::function<kodo::Result<void>(int status, std::optional<int64_t> length)>;

// Plain GET of a download link with an optional "Range: bytes=<from>-", following
// redirects and with no overall time limit. `onStart` is told about the final answer before
// the first body byte (and may refuse it); `onPiece` then gets the body of a 200 or 206.
// A stop aborts the transfer within about a second.
kodo::Result<DownloadAnswer> getDownload(const std::string& url, int64_t rangeFrom,
                                         const DownloadStart& onStart,
                                         const std::function<kodo::Result<void>(std::string_view)>& onPiece,
                                         std::stop_token stop, int64_t bytesPerSecond = 0);

}  // namespace tarnwick
