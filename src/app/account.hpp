#pragma once
#include <memory>
#include <string>

#include "kodo/auth.hpp"
#include "kodo/bucket_client.hpp"

namespace tarnwick {

// The account state that a successful AKSK publishes as a whole; never changed
// once published, so a reader may keep its snapshot for a whole operation.
struct Account {
  std::string ak;
  std::string sk;
  kodo::Credentials mac;
  std::shared_ptr<const kodo::BucketClient> bucketManager;
};

}  // namespace tarnwick
