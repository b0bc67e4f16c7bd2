#include "app/app_support.hpp"
#include "objects/listing.hpp"
#include "objects/listing_page.hpp"

namespace tarnwick {

nlohmann::json App::Get_bucket() {
  auto account = signedIn(*this);
  if (!account || account->ak.empty() || account->sk.empty()) return nlohmann::json::array();
  return objects::getBucketList(*account->bucketManager, emitterOf(*this));
}

nlohmann::json App::Get_dirlist(std::string bucket, std::string prefix) {
  auto account = signedIn(*this);
  if (!account) return nlohmann::json::object();
  return objects::getDirList(*account->bucketManager, bucket, prefix);
}

OpResult<nlohmann::json> App::ListPage(std::string bucket, std::string prefix,
                                       std::string marker) {
  auto account = signedIn(*this);
  if (!account) return std::unexpected(std::string(kNoAccount));
  auto page = objects::listPage(*account->bucketManager, bucket, prefix, marker);
  if (!page) return std::unexpected(std::move(page.error().text));
  return std::move(*page);
}

OpResult<std::vector<std::string>> App::ExistingKeys(std::string bucket,
                                                     std::vector<std::string> keys) {
  auto account = signedIn(*this);
  if (!account) return std::unexpected(std::string(kNoAccount));
  auto found = objects::existingKeys(*account->bucketManager, bucket, keys);
  if (!found) return std::unexpected(std::move(found.error().text));
  return std::move(*found);
}

}  // namespace tarnwick
