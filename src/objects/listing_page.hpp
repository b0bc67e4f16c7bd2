#pragma once
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kodo/bucket_client.hpp"

namespace tarnwick::objects {

// ListPage: one page of 1000 with delimiter "/", starting at `marker`:
// {"dirs": [...], "files": [{"key","size","putTime","mimeType","type","hash"}], "marker"}.
// "marker" is empty when the folder is complete. A failed listing is an error, never an
// empty folder.
kodo::Result<nlohmann::json> listPage(const kodo::BucketClient& client, const std::string& bucket,
                                      const std::string& prefix, const std::string& marker);

// ExistingKeys: which of `keys` exist. An entry ending in "/" stands for every key under it;
// any other entry for itself. Given order, no duplicates.
kodo::Result<std::vector<std::string>> existingKeys(const kodo::BucketClient& client,
                                                    const std::string& bucket,
                                                    const std::vector<std::string>& keys);

}  // namespace tarnwick::objects
