#pragma once
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "kodo/bucket_client.hpp"

namespace tarnwick::objects {

// StatObject: {"key","size","mimeType","putTime","type","hash"}, the members of a listing
// entry, for one key; with "restoreStatus" (0 frozen or not archived, 1 restoring, 2 restored),
// the dates the service reports for the stages ahead ("expiration", "transitionToIA", …, seconds)
// and "meta" (the x-qn-meta-* entries, by name).
kodo::Result<nlohmann::json> statObject(const kodo::BucketClient& client, const std::string& bucket,
                                        const std::string& key);

// ChangeMime: the type must be a media type ("type/subtype" with optional "; name=value"
// parameters), so a typo is refused here, with its reason, rather than stored.
kodo::Result<void> changeMime(const kodo::BucketClient& client, const std::string& bucket,
                              const std::string& key, const std::string& mimeType);

// Why `text` is not a media type as HTTP's Content-Type has it; empty when it is one. The page
// applies the same rule; frontend/src/lib/media_type_cases.json holds the cases both check.
std::string mediaTypeProblem(std::string_view text);
bool isMediaType(const std::string& text);

}  // namespace tarnwick::objects
