#pragma once
#include <expected>
#include <string>
#include <string_view>

namespace tarnwick::platform {

// The application's one entry in the user's protected secret store. Errors
// carry the store's own text and never the secret.
std::expected<void, std::string> saveSecretKey(std::string_view secretKey);
// Empty text when no entry is stored. Without a session bus all three answer
// at once, without starting one.
std::expected<std::string, std::string> loadSecretKey();
// Nothing to do, and no failure, without a session bus.
std::expected<void, std::string> clearSecretKey();

}  // namespace tarnwick::platform
