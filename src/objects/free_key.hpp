#pragma once
#include <string>
#include <stop_token>
#include <string_view>

#include "kodo/bucket_client.hpp"

namespace tarnwick::objects {

// "docs/a.txt" with n = 2 gives "docs/a (2).txt": the number goes before the last
// extension of the last element; a leading dot starts a hidden name, not an extension.
std::string numberedKey(std::string_view key, int n);

// The first of "name (1).ext", "name (2).ext", … that does not exist in the bucket.
kodo::Result<std::string> firstFreeKey(const kodo::BucketClient& client, const std::string& bucket,
                                       const std::string& key, std::stop_token stop = {});

}  // namespace tarnwick::objects
