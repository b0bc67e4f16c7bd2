#pragma once
#include <string>

#include <nlohmann/json.hpp>

#include "kodo/bucket_client.hpp"
#include "objects/emit.hpp"

namespace tarnwick::objects {

// Get_bucket: [{"name","private"}] in the service's order; a failed bucket
// list pushes "showAuth" with its text and answers [].
nlohmann::json getBucketList(const kodo::BucketClient& client, const Emit& emit);

// Get_dirlist: one page of 1000 with delimiter "/": {"dirs": null|[...], "files": [...]}
// ("files" only when there are objects), {} on failure.
nlohmann::json getDirList(const kodo::BucketClient& client, const std::string& bucket,
                          const std::string& prefix);

}  // namespace tarnwick::objects
