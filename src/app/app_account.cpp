#include "app/app.hpp"
#include "platform/secret_store.hpp"

namespace tarnwick {

bool App::AKSK(std::string ak, std::string sk) {
  const uint64_t call = ++akskStarted_;
  kodo::Credentials mac{ak, sk};
  auto client = std::make_shared<const kodo::BucketClient>(mac);
  // A failed check leaves the earlier account in place.
  if (!client->FetchBucketNames(true)) return false;
  auto next = std::make_shared<const Account>(
      Account{std::move(ak), std::move(sk), std::move(mac), std::move(client)});
  std::lock_guard lock(akskMu_);
  // A call that started later has already set its account: it stays.
  if (call < akskPublished_) return false;
  akskPublished_ = call;
  setAccount(std::move(next));
  return true;
}

OpResult<void> App::SaveSecretKey(std::string sk) {
  // Kept for this run first, so that a keyring that is missing or refuses
  // does not stop the sign-in.
  sessionSecret_.set(sk);
  auto saved = platform::saveSecretKey(sk);
  std::fill(sk.begin(), sk.end(), '\0');
  if (!saved) return std::unexpected(saved.error());
  return {};
}

std::string App::LoadSecretKey() {
  // The key entered in this run wins: a keyring that refused the last save
  // may still hold an older one.
  if (auto current = sessionSecret_.get(); !current.empty()) return current;
  return platform::loadSecretKey().value_or("");
}

OpResult<void> App::ClearSecretKey() {
  sessionSecret_.clear();
  {
    // Signing out forgets the account too, also when the keyring refuses
    // below; a sign-in still under way when this runs does not bring it back.
    std::lock_guard lock(akskMu_);
    akskPublished_ = akskStarted_.load() + 1;
    setAccount(nullptr);
  }
  auto cleared = platform::clearSecretKey();
  if (!cleared) return std::unexpected(cleared.error());
  return {};
}

}  // namespace tarnwick
