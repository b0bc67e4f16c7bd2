#include "objects/listing_page.hpp"

#include <unordered_set>

#include "objects/prefix_walk.hpp"

namespace tarnwick::objects {
namespace {

// The service answers 612 for a key that does not exist.
constexpr int kNoSuchKey = 612;

nlohmann::json fileEntry(const kodo::ListItem& item) {
  return {{"key", item.Key},           {"size", item.Fsize}, {"putTime", item.PutTime},
          {"mimeType", item.MimeType}, {"type", item.Type},  {"hash", item.Hash}};
}

}  // namespace

kodo::Result<nlohmann::json> listPage(const kodo::BucketClient& client, const std::string& bucket,
                                      const std::string& prefix, const std::string& marker) {
  auto page = client.ListKeys(bucket, prefix, "/", marker, kPageLimit);
  if (!page) return std::unexpected(std::move(page.error()));
  auto files = nlohmann::json::array();
  for (const auto& item : page->Items) files.push_back(fileEntry(item));
  return nlohmann::json{{"dirs", page->CommonPrefixes},
                        {"files", std::move(files)},
                        {"marker", page->Marker}};
}

kodo::Result<std::vector<std::string>> existingKeys(const kodo::BucketClient& client,
                                                    const std::string& bucket,
                                                    const std::vector<std::string>& keys) {
  std::vector<std::string> found;
  std::unordered_set<std::string> seen;
  auto add = [&](const std::string& key) {
    if (seen.insert(key).second) found.push_back(key);
  };
  for (const auto& entry : keys) {
    if (entry.ends_with('/')) {
      std::string marker;
      do {
        auto page = client.ListKeys(bucket, entry, "", marker, kPageLimit);
        if (!page) return std::unexpected(std::move(page.error()));
        for (const auto& item : page->Items) add(item.Key);
        marker = page->Marker;
      } while (!marker.empty());
      continue;
    }
    auto stat = client.StatKey(bucket, entry);
    if (stat) {
      add(entry);
    } else if (stat.error().status() != kNoSuchKey) {
      return std::unexpected(std::move(stat.error()));
    }
  }
  return found;
}

}  // namespace tarnwick::objects
