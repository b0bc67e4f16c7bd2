#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kodo/error.hpp"
#include "kodo/http_request.hpp"

namespace kodo {

struct Credentials {
  std::string AccessKey;
  std::string SecretKey;  // UTF-8 bytes; only ever an HMAC key
};

// AccessKey ":" URL-safe Base64 (padded) of HMAC-SHA1(SecretKey, data).
std::string SignData(const Credentials&, std::string_view data);
// SignData over the URL-safe Base64 of data, then ":" and that Base64 text.
std::string SignEncodedData(const Credentials&, std::string_view data);

// The text that AuthorizeRequest signs. Sets Content-Type on the request when it has none.
Result<std::string> managementSigningString(HttpRequest& req);
// Adds "Authorization: Qiniu <signature>"; fails only when a signed body cannot be read.
Result<void> AuthorizeRequest(const Credentials&, HttpRequest& req);

struct PutPolicy {
  std::string Scope;      // bucket, or bucket ":" key
  uint64_t Deadline = 0;  // a lifetime in seconds when making a token (0: one hour)
};
std::string MakeUploadToken(const Credentials&, PutPolicy policy);
// The same with the moment of making given, in Unix seconds.
std::string makeUploadTokenAt(const Credentials&, PutPolicy policy, uint64_t now);

struct UploadTokenInfo {
  std::string AccessKey;
  PutPolicy Policy;
  std::string Bucket;
};
Result<UploadTokenInfo> ReadUploadToken(std::string_view token);

std::string MakePrivateLink(const Credentials&, std::string_view base, std::string_view key,
                            const std::vector<std::pair<std::string, std::string>>& extraQuery,
                            int64_t deadline);
Result<std::string> MakePublicLink(std::string_view base, std::string_view key);

std::string EncodeEntry(std::string_view bucket, std::string_view key);
Result<std::string> DecodeEntryBucket(std::string_view entry);

}  // namespace kodo
