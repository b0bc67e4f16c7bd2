/*
 * Passes the user's choice for a conflicting upload to the transfer manager, along with two
 * lookups it can call: one for a free key and one for the hash of the object now at the key.
 * Signed out, both lookups answer an error, but the choice is still passed on.
 */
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
  // what the user replaces is the object at the key as the choice is made
  auto seenHash = [&](const std::string& bucket, const std::string& key) -> kodo::Result<std::string> {
    if (!account) return std::unexpected(kodo::Error::local(kNoAccount));
    auto stat = account->bucketManager->StatKey(bucket, key);
    if (stat) return stat->Hash;
    // The storage service answers 612 for a key that does not exist. That is a valid finding,
    // given as an empty hash; other errors are passed on.
    if (stat.error().status() == 612) return std::string();
    return std::unexpected(stat.error());
  };
  auto resolved = tm->ResolveUploadConflict(id, choice, freeKey, seenHash);
  if (!resolved) emit("showMsg", resolved.error().text);
}

}  // namespace tarnwick
