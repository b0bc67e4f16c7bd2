#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kodo/error.hpp"
#include "objects/prefix_walk.hpp"

namespace tarnwick {

// Where `key`, found under the ticked folder `folderKey` ("a/photos/"), goes under the download
// folder: the folder's own name, then the key's elements below it ("photos/2024/x.jpg"), each
// made a safe name. A marker's path ends in the folder itself.
std::string folderDownloadPath(const std::string& downloads, std::string_view folderKey,
                               std::string_view key, bool windowsRules);

// The keys listed under a folder: all of them, or those of the pages read before `failure`.
struct FolderListing {
  std::vector<std::string> keys;
  std::vector<int64_t> sizes;  // each key's size as listed, in the same order
  std::optional<kodo::Error> failure;
};
// The same listing page by page, handed to `onPage` (keys, sizes and hashes, one of each per
// key) as each comes, so that a large folder is never held whole; `onPage` answers false to
// stop. Answers the failure.
std::optional<kodo::Error> streamFolderKeys(objects::ObjectStore& store, const std::string& bucket,
                                            const std::string& prefix,
                                            const std::function<bool(objects::KeyPage&)>& onPage);
FolderListing listFolderKeys(objects::ObjectStore& store, const std::string& bucket,
                             const std::string& prefix);

// What a download of several keys says when some folders could not be listed: how many files
// were queued (when any), then each failure.
std::string downloadsQueuedText(size_t queued, const std::vector<std::string>& failures);
// The same, with folders queued as jobs (their files are counted as their listings go on).
std::string downloadsQueuedText(size_t queued, size_t folders, const std::vector<std::string>& failures);

// Every key under `prefix`, all pages of it, in the service's order.
kodo::Result<std::vector<std::string>> keysUnder(objects::ObjectStore& store,
                                                 const std::string& bucket,
                                                 const std::string& prefix);

}  // namespace tarnwick
