#pragma once
#include <memory>

#include "app/app.hpp"
#include "objects/emit.hpp"

namespace tarnwick {

inline objects::Emit emitterOf(const App& app) {
  return [&app](std::string_view event, nlohmann::json payload) {
    app.emit(event, std::move(payload));
  };
}

// The account snapshot for one whole operation; null before the first successful AKSK.
inline std::shared_ptr<const Account> signedIn(const App& app) {
  auto account = app.account();
  return account && account->bucketManager ? account : nullptr;
}

// What an operation answers when called before any account is set.
inline constexpr const char* kNoAccount = "no account: sign in first";

}  // namespace tarnwick
