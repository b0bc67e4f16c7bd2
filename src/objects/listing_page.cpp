/*
 * Answers two questions about a bucket: what one folder level holds, as JSON, and which keys of a
 * given list exist. Both list through the client and drop the entries that hiddenFromListing picks
 * out relative to the prefix being listed. For the second question plain keys go through batched
 * stats, while entries ending in "/" are listed page after page until the marker comes back empty.
 * No state is kept between calls, and a failed request ends the call with its error instead of a
 * partial answer.
 */
#include "objects/listing_page.hpp"

#include <algorithm>
#include <unordered_set>

#include "kodo/auth.hpp"
#include "objects/prefix_walk.hpp"
#include "objects/trash_key.hpp"
#include "kodo/service_codes.hpp"

namespace tarnwick::objects {
namespace {

// The service answers 612 for a key that does not exist.
using kodo::kNoSuchKey;

nlohmann::json fileEntry(const kodo::ListItem& item) {
  return {{"key", item.Key},           {"size", item.Fsize}, {"putTime", item.PutTime},
          {"mimeType", item.MimeType}, {"type", item.Type},  {"hash", item.Hash}};
}

// Which of `keys` (no prefixes) exist: one batch of stats per 1000 keys instead of a
// request per key.
kodo::Result<std::unordered_set<std::string>> statInBatches(const kodo::BucketClient& client,
                                                             const std::string& bucket,
                                                             const std::vector<std::string>& keys) {
  std::unordered_set<std::string> existing;
  for (size_t start = 0; start < keys.size(); start += kPageLimit) {
    // The last batch may be short: with a limit of 1000, 2500 keys go out as [0,1000), [1000,2000)
    // and [2000,2500).
    size_t end = std::min(keys.size(), start + kPageLimit);
    std::vector<std::string> ops;
    for (size_t i = start; i < end; ++i) ops.push_back("/stat/" + kodo::EncodeEntry(bucket, keys[i]));
    auto results = client.RunBatch(ops);
    if (!results) return std::unexpected(std::move(results.error()));
    // Results are tied to keys by position alone, so with a different count the loop below would
    // read past the end or judge the wrong key.
    if (results->size() != ops.size())
      return std::unexpected(kodo::Error::local("batch answered " + std::to_string(results->size()) +
                                                " results for " + std::to_string(ops.size()) + " keys"));
    for (size_t i = start; i < end; ++i) {
      const auto& result = (*results)[i - start];
      if (result.Code == 200) {
        existing.insert(keys[i]);
      } else if (result.Code != kNoSuchKey) {
        // A code other than 200 or 612 says nothing about whether the key exists. It fails the
        // whole lookup, because leaving the key out would report it as missing.
        kodo::ErrorRecord record;
        record.status = result.Code;
        return std::unexpected(kodo::Error{kodo::Error::Kind::Service, result.Error, record});
      }
    }
  }
  return existing;
}

}  // namespace

kodo::Result<nlohmann::json> listPage(const kodo::BucketClient& client, const std::string& bucket,
                                      const std::string& prefix, const std::string& marker) {
  auto page = client.ListKeys(bucket, prefix, "/", marker, kPageLimit);
  if (!page) return std::unexpected(std::move(page.error()));
  // Filtering happens after the page was fetched, so a page can come back short or empty while its
  // marker is still set. Callers must go by the marker, not by the number of entries.
  std::erase_if(page->CommonPrefixes, [&](const std::string& dir) { return hiddenFromListing(prefix, dir); });
  auto files = nlohmann::json::array();
  for (const auto& item : page->Items)
    if (!hiddenFromListing(prefix, item.Key)) files.push_back(fileEntry(item));
  return nlohmann::json{{"dirs", page->CommonPrefixes},
                        {"files", std::move(files)},
                        {"marker", page->Marker}};
}

kodo::Result<std::vector<std::string>> existingKeys(const kodo::BucketClient& client,
                                                    const std::string& bucket,
                                                    const std::vector<std::string>& keys) {
  std::vector<std::string> plainKeys;
  std::unordered_set<std::string> asked;
  // For {"a", "b/", "a"} only "a" is stated, once; "b/" is left to the listing below.
  for (const auto& entry : keys)
    if (!entry.ends_with('/') && asked.insert(entry).second) plainKeys.push_back(entry);
  auto existing = statInBatches(client, bucket, plainKeys);
  if (!existing) return std::unexpected(std::move(existing.error()));

  std::vector<std::string> found;
  std::unordered_set<std::string> seen;
  // Stated and listed keys share `seen`, so {"d/x", "d/"} gives "d/x" once, at the place where it
  // first came up.
  auto add = [&](const std::string& key) {
    if (seen.insert(key).second) found.push_back(key);
  };
  for (const auto& entry : keys) {
    if (!entry.ends_with('/')) {
      if (existing->contains(entry)) add(entry);
      continue;
    }
    std::string marker;
    do {
      auto page = client.ListKeys(bucket, entry, "", marker, kPageLimit);
      if (!page) return std::unexpected(std::move(page.error()));
      for (const auto& item : page->Items)
        if (!hiddenFromListing(entry, item.Key)) add(item.Key);
      marker = page->Marker;
    } while (!marker.empty());
  }
  return found;
}

}  // namespace tarnwick::objects
