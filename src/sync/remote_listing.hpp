#pragma once
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "kodo/bucket_client.hpp"
#include "sync/sync_entries.hpp"

namespace tarnwick::sync {

// The bucket folder's key prefix: "" for the whole bucket, else ending in "/".
std::string folderPrefix(std::string_view folder);

// Every object under `prefix` (a folder prefix), read a page of 1000 at a time without a
// delimiter, so the whole tree comes in one pass of pages; only the fields a plan needs are
// kept from each page. `onPage` hears the count read so far. A failed page is an error:
// a partial listing would make files look new or only at the destination.
kodo::Result<std::vector<RemoteEntry>> listBucketFolder(const kodo::BucketClient& client,
                                                        const std::string& bucket,
                                                        const std::string& prefix,
                                                        std::stop_token stop = {},
                                                        const std::function<void(size_t)>& onPage = {});

}  // namespace tarnwick::sync
