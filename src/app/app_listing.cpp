#include "app/app_support.hpp"
#include "objects/listing.hpp"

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

}  // namespace tarnwick
