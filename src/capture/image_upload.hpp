#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "kodo/auth.hpp"
#include "objects/emit.hpp"

namespace tarnwick::capture {

// "%s%d.png": the prefix and the time in 100-nanosecond units since 1970.
std::string captureKey(const std::string& prefix, int64_t unixNanoseconds);
std::string captureKeyNow(const std::string& prefix);

// UploadBase64Image: the answer text; pushes "showMsg" on every outcome and
// calls leaveFullscreen after a successful upload.
std::string uploadBase64Image(const kodo::Credentials& mac, const std::string& base64,
                              const std::string& bucket, const std::string& prefix,
                              const objects::Emit& emit,
                              const std::function<void()>& leaveFullscreen);

}  // namespace tarnwick::capture
