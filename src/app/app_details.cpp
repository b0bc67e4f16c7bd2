#include "app/app_support.hpp"
#include "objects/details.hpp"

namespace tarnwick {

OpResult<nlohmann::json> App::StatObject(std::string bucket, std::string key) {
  auto account = signedIn(*this);
  if (!account) return std::unexpected(std::string(kNoAccount));
  auto details = objects::statObject(*account->bucketManager, bucket, key);
  if (!details) return std::unexpected(std::move(details.error().text));
  return std::move(*details);
}

OpResult<std::string> App::ChangeMime(std::string bucket, std::string key, std::string mimeType) {
  auto account = signedIn(*this);
  if (!account) return std::unexpected(std::string(kNoAccount));
  auto changed = objects::changeMime(*account->bucketManager, bucket, key, mimeType);
  if (!changed) return std::unexpected(std::move(changed.error().text));
  return mimeType;
}

}  // namespace tarnwick
