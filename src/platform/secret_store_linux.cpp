#include "platform/secret_store.hpp"

#include <libsecret/secret.h>

#include <algorithm>
#include <memory>

namespace tarnwick::platform {
namespace {

using GErrorPtr = std::unique_ptr<GError, decltype(&g_error_free)>;
// secret_password_free wipes the memory before releasing it.
using SecretText = std::unique_ptr<gchar, decltype(&secret_password_free)>;

const SecretSchema* accountSchema() {
  static const SecretSchema schema = {
      "org.tarnwick.Account",
      SECRET_SCHEMA_NONE,
      {{"entry", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

constexpr const char* kEntry = "secret-key";

std::string errorText(GError* error, const char* fallback) {
  return error && error->message && *error->message ? error->message : fallback;
}

}  // namespace

std::expected<void, std::string> saveSecretKey(std::string_view secretKey) {
  std::string text(secretKey);  // libsecret wants a terminated string
  GError* raw = nullptr;
  gboolean ok = secret_password_store_sync(accountSchema(), SECRET_COLLECTION_DEFAULT,
                                           "tarnwick secret key", text.c_str(), nullptr, &raw,
                                           "entry", kEntry, nullptr);
  GErrorPtr error(raw, g_error_free);
  std::fill(text.begin(), text.end(), '\0');
  if (!ok) return std::unexpected(errorText(error.get(), "the secret store refused the entry"));
  return {};
}

std::expected<std::string, std::string> loadSecretKey() {
  GError* raw = nullptr;
  SecretText found(secret_password_lookup_sync(accountSchema(), nullptr, &raw, "entry", kEntry,
                                               nullptr),
                   secret_password_free);
  GErrorPtr error(raw, g_error_free);
  if (error) return std::unexpected(errorText(error.get(), "the secret store cannot be read"));
  if (!found) return std::string();
  return std::string(found.get());
}

std::expected<void, std::string> clearSecretKey() {
  GError* raw = nullptr;
  secret_password_clear_sync(accountSchema(), nullptr, &raw, "entry", kEntry, nullptr);
  GErrorPtr error(raw, g_error_free);
  if (error) return std::unexpected(errorText(error.get(), "the secret store cannot be written"));
  return {};
}

}  // namespace tarnwick::platform
