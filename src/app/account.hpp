#pragma once
#include <memory>
#include <string>

namespace tarnwick {

// The account state that a successful AKSK publishes as a whole.
struct Account {
  std::string ak;
  std::string sk;
  // mac (credentials) and bucketManager (bucket client) join when the
  // protocol client lands.
};

}  // namespace tarnwick
