#include "platform/secret_store.hpp"

#include <libsecret/secret.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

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

// A keyring that waits for an unlock prompt nobody can answer (no prompter, a
// bus started for the display only) would hold the call for ever; it is
// abandoned after this long, which reads as "no store".
constexpr auto kStoreTimeout = std::chrono::seconds(10);

// Cancels its GCancellable when the time runs out, unless finished first.
class Deadline {
 public:
  Deadline() : cancellable_(g_cancellable_new()) {
    watcher_ = std::jthread([this](std::stop_token stop) {
      std::unique_lock lock(mu_);
      if (!cv_.wait_for(lock, stop, kStoreTimeout, [] { return false; }))
        if (!stop.stop_requested()) g_cancellable_cancel(cancellable_);
    });
  }
  ~Deadline() {
    watcher_.request_stop();
    watcher_.join();
    g_object_unref(cancellable_);
  }
  GCancellable* get() const { return cancellable_; }

 private:
  GCancellable* cancellable_;
  std::mutex mu_;
  std::condition_variable_any cv_;
  std::jthread watcher_;
};

constexpr const char* kNoSessionBus =
    "no D-Bus session bus: DBUS_SESSION_BUS_ADDRESS is not set and $XDG_RUNTIME_DIR/bus does not "
    "exist";

// Where GIO would find the session bus without starting one. Without it GIO
// runs dbus-launch, which fails at once without X11 and with X11 starts a
// bus that has no keyring on it; neither can hold the entry.
bool sessionBusExists() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address)
    return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::string folder = runtime && *runtime ? runtime : g_get_user_runtime_dir();
  struct stat info{};
  return ::stat((folder + "/bus").c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

std::string errorText(GError* error, const char* fallback) {
  return error && error->message && *error->message ? error->message : fallback;
}

}  // namespace

std::expected<void, std::string> saveSecretKey(std::string_view secretKey) {
  if (!sessionBusExists()) return std::unexpected(kNoSessionBus);
  std::string text(secretKey);  // libsecret wants a terminated string
  GError* raw = nullptr;
  Deadline deadline;
  gboolean ok = secret_password_store_sync(accountSchema(), SECRET_COLLECTION_DEFAULT,
                                           "tarnwick secret key", text.c_str(), deadline.get(), &raw,
                                           "entry", kEntry, nullptr);
  GErrorPtr error(raw, g_error_free);
  std::fill(text.begin(), text.end(), '\0');
  if (!ok) return std::unexpected(errorText(error.get(), "the secret store refused the entry"));
  return {};
}

std::expected<std::string, std::string> loadSecretKey() {
  if (!sessionBusExists()) return std::unexpected(kNoSessionBus);
  GError* raw = nullptr;
  Deadline deadline;
  SecretText found(secret_password_lookup_sync(accountSchema(), deadline.get(), &raw, "entry",
                                               kEntry, nullptr),
                   secret_password_free);
  GErrorPtr error(raw, g_error_free);
  if (error) return std::unexpected(errorText(error.get(), "the secret store cannot be read"));
  if (!found) return std::string();
  return std::string(found.get());
}

std::expected<void, std::string> clearSecretKey() {
  // No keyring of this session can hold an entry to remove.
  if (!sessionBusExists()) return {};
  GError* raw = nullptr;
  Deadline deadline;
  secret_password_clear_sync(accountSchema(), deadline.get(), &raw, "entry", kEntry, nullptr);
  GErrorPtr error(raw, g_error_free);
  if (error) return std::unexpected(errorText(error.get(), "the secret store cannot be written"));
  return {};
}

}  // namespace tarnwick::platform
