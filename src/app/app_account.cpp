#include "app/app.hpp"
#include "platform/secret_store.hpp"

namespace tarnwick {

bool App::AKSK(std::string ak, std::string sk) {
  kodo::Credentials mac{ak, sk};
  auto client = std::make_shared<const kodo::BucketClient>(mac);
  // A failed check leaves the earlier account in place.
  if (!client->FetchBucketNames(true)) return false;
  setAccount(std::make_shared<const Account>(
      Account{std::move(ak), std::move(sk), std::move(mac), std::move(client)}));
  return true;
}

OpResult<void> App::SaveSecretKey(std::string sk) {
  auto saved = platform::saveSecretKey(sk);
  std::fill(sk.begin(), sk.end(), '\0');
  if (!saved) return std::unexpected(saved.error());
  return {};
}

std::string App::LoadSecretKey() { return platform::loadSecretKey().value_or(""); }

}  // namespace tarnwick
