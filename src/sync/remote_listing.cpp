/*
 * Reads a whole bucket folder into memory, as entries whose paths are relative to it. Each page's
 * marker goes into the next request until an empty one ends the loop. An error or a stop drops
 * what was read so far.
 */
#include "sync/remote_listing.hpp"

#include "objects/trash_key.hpp"

namespace tarnwick::sync {
namespace {

constexpr int kPageLimit = 1000;

}  // namespace

std::string folderPrefix(std::string_view folder) {
  while (folder.starts_with('/')) folder.remove_prefix(1);
  std::string prefix(folder);
  // With its slash, "docs" cannot match "docs2/a"; a lone "/" has become "", the whole bucket.
  if (!prefix.empty() && !prefix.ends_with('/')) prefix += '/';
  return prefix;
}

kodo::Result<std::vector<RemoteEntry>> listBucketFolder(const kodo::BucketClient& client,
                                                        const std::string& bucket,
                                                        const std::string& prefix, std::stop_token stop,
                                                        const std::function<void(size_t)>& onPage) {
  std::vector<RemoteEntry> entries;
  std::string marker;
  do {
    if (stop.stop_requested()) return std::unexpected(kodo::Error::canceled());
    auto page = client.ListKeys(bucket, prefix, "", marker, kPageLimit, stop);
    if (!page) return std::unexpected(std::move(page.error()));
    for (auto& item : page->Items) {
      // the service answers only keys under the prefix; anything else is no entry of this folder
      if (!item.Key.starts_with(prefix) || objects::hiddenFromListing(prefix, item.Key)) continue;
      RemoteEntry e;
      // Under "docs/", the key "docs/a/b" gives "a/b".
      e.path = item.Key.substr(prefix.size());
      e.size = item.Fsize;
      e.putTime = item.PutTime;
      e.hash = std::move(item.Hash);
      entries.push_back(std::move(e));
    }
    // This counts the entries kept, not the keys read.
    if (onPage) onPage(entries.size());
    // Asking again with the same marker could repeat one page forever.
    if (!page->Marker.empty() && page->Marker == marker)
      return std::unexpected(kodo::Error::local("the listing of " + bucket + " did not advance"));
    marker = page->Marker;
  } while (!marker.empty());
  return entries;
}

}  // namespace tarnwick::sync
