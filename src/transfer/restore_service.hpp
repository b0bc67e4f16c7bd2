#pragma once
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "kodo/bucket_client.hpp"
#include "kodo/error.hpp"

namespace tarnwick {

class App;

// What waiting for restores asks of the service, for the keys of one bucket at a time; each
// answer has one result per key, in order. Replaceable so that the waits can be exercised
// without a service.
struct RestoreService {
  // The stat of each key.
  std::function<std::vector<kodo::Result<kodo::FileInfo>>(const std::string& accessKey, const std::string& bucket,
                                                          const std::vector<std::string>& keys, std::stop_token)>
      stat;
  // The restore of each key, the restored copy kept `days` days.
  std::function<std::vector<kodo::Result<void>>(const std::string& accessKey, const std::string& bucket,
                                                const std::vector<std::string>& keys, int days, std::stop_token)>
      ask;
};

// The service of the account signed in: stats and restores through /batch, up to 1000 keys a
// request; a key asked for under another account (or none) gets that error.
RestoreService accountRestoreService(const App& app);

}  // namespace tarnwick
