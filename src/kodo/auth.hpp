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
  uint32_t InsertOnly = 0;  // non-zero: the upload may only add its key, whatever the scope
  uint32_t FileType = 0;    // the storage class of the new object; 0 (standard) is left out
};

// The storage classes an upload may ask for: 0 standard … 5 intelligent tiering.
inline constexpr int64_t kStorageClassCount = 6;

// Whether an upload may replace an object already at its key.
enum class UploadMode { addOnly, mayReplace };

// The policy of one upload of `key`; lifetime in seconds (0: one hour). addOnly is the bucket
// scope with insertOnly: the service refuses other content at an existing key (614 file exists)
// for form and resumable uploads alike, where a bucket scope alone is add-only for form uploads
// only. mayReplace is the bucket:key scope, which replaces an existing object.
PutPolicy uploadPolicy(std::string_view bucket, std::string_view key, UploadMode mode,
                       uint64_t lifetime = 0, uint32_t fileType = 0);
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
