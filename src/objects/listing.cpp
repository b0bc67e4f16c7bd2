/*
 * Turns the account's buckets and one level of a bucket's keys into JSON for the page. Neither
 * function returns an error: a failed request for the names or the keys comes back as an empty
 * array or object.
 */
#include "objects/listing.hpp"

#include "objects/prefix_walk.hpp"
#include "objects/trash_key.hpp"

namespace tarnwick::objects {

nlohmann::json getBucketList(const kodo::BucketClient& client, const Emit& emit) {
  auto buckets = nlohmann::json::array();
  auto names = client.FetchBucketNames(true);
  if (!names) {
    emit("showAuth", names.error().text);
    return buckets;
  }
  for (const auto& name : *names) {
    auto info = client.FetchBucketInfo(name);
    // A bucket whose info cannot be fetched stays in the list, with private 0.
    buckets.push_back({{"name", name}, {"private", info ? info->Private : 0}});
  }
  return buckets;
}

nlohmann::json getDirList(const kodo::BucketClient& client, const std::string& bucket,
                          const std::string& prefix) {
  auto page = client.ListKeys(bucket, prefix, "/", "", kPageLimit);
  if (!page) return nlohmann::json::object();
  nlohmann::json listing = nlohmann::json::object();
  // Filtering comes before the emptiness tests below, so a page holding only hidden entries gives
  // "dirs" null and no "files".
  std::erase_if(page->CommonPrefixes, [&](const std::string& dir) { return hiddenFromListing(prefix, dir); });
  std::erase_if(page->Items, [&](const kodo::ListItem& item) { return hiddenFromListing(prefix, item.Key); });
  listing["dirs"] = page->CommonPrefixes.empty() ? nlohmann::json(nullptr)
                                                 : nlohmann::json(page->CommonPrefixes);
  if (!page->Items.empty()) {
    auto files = nlohmann::json::array();
    for (const auto& item : page->Items) files.push_back(item.Key);
    listing["files"] = std::move(files);
  }
  return listing;
}

}  // namespace tarnwick::objects
