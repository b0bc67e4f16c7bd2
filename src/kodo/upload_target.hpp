#pragma once
#include <stop_token>
#include <string>

#include "kodo/auth.hpp"
#include "kodo/endpoints.hpp"
#include "kodo/error.hpp"
#include "kodo/http.hpp"

namespace kodo {

// Per-upload switches; every other upload setting keeps its default.
struct UploadSettings {
  bool UseHttps = true;
};

// The answer of a form or resumable upload whose key already holds other content and whose
// policy may not replace it.
inline constexpr int kFileExists = 614;

// The JSON answer of a finished upload.
struct PutRet {
  std::string Hash;
  std::string PersistentId;
  std::string Key;
};

// The "up" hosts of the token's bucket, found by the region query.
Result<Endpoints> findUploadEndpoints(const UploadSettings& settings, const UploadTokenInfo& token,
                                      std::stop_token stop);

Result<PutRet> decodePutRet(const HttpResponse& response);

}  // namespace kodo
