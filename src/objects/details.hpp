#pragma once
#include <string>

#include <nlohmann/json.hpp>

#include "kodo/bucket_client.hpp"

namespace tarnwick::objects {

// StatObject: {"key","size","mimeType","putTime","type","hash"}, the members of a listing
// entry, for one key.
kodo::Result<nlohmann::json> statObject(const kodo::BucketClient& client, const std::string& bucket,
                                        const std::string& key);

// ChangeMime: the type must be a media type ("type/subtype", printable ASCII, no spaces), so a
// typo is refused here rather than stored.
kodo::Result<void> changeMime(const kodo::BucketClient& client, const std::string& bucket,
                              const std::string& key, const std::string& mimeType);

bool isMediaType(const std::string& text);

}  // namespace tarnwick::objects
