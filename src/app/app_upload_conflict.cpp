#include "app/app_support.hpp"
#include "objects/free_key.hpp"
#include "transfer/transfer_manager.hpp"

namespace tarnwick {

void App::ResolveUploadConflict(std::string id, std::string choice) {
  auto account = signedIn(*this);
  auto freeKey = [&](const std::string& bucket, const std::string& key) -> kodo::Result<std::string> {
    if (!account) return std::unexpected(kodo::Error::local(kNoAccount));
    return objects::firstFreeKey(*account->bucketManager, bucket, key);
  };
  auto resolved = tm->ResolveUploadConflict(id, choice, freeKey);
  if (!resolved) emit("showMsg", resolved.error().text);
}

}  // namespace tarnwick
