#pragma once
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/app.hpp"
#include "integration/emulator_fixture.hpp"

namespace tarnwick::test {

// A host that records what the back end pushes and asks of the window.
class RecordingHost : public HostContext {
 public:
  void emit(std::string_view event, nlohmann::json payload) override {
    std::lock_guard lock(mu_);
    events_.emplace_back(std::string(event), std::move(payload));
  }
  std::expected<std::vector<std::string>, std::string> openMultipleFilesDialog() override {
    return std::vector<std::string>{};
  }
  void leaveFullscreen() override {
    std::lock_guard lock(mu_);
    ++fullscreenLeft_;
  }

  // Payloads of one event name, in push order.
  std::vector<nlohmann::json> pushed(std::string_view event) const {
    std::lock_guard lock(mu_);
    std::vector<nlohmann::json> out;
    for (const auto& [name, payload] : events_)
      if (name == event) out.push_back(payload);
    return out;
  }
  std::vector<std::pair<std::string, nlohmann::json>> events() const {
    std::lock_guard lock(mu_);
    return events_;
  }
  int fullscreenLeft() const {
    std::lock_guard lock(mu_);
    return fullscreenLeft_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::pair<std::string, nlohmann::json>> events_;
  int fullscreenLeft_ = 0;
};

// Whether the raw query holds the pair "name=value" (as escaped on the wire).
inline bool queryHas(std::string_view query, std::string_view pair) {
  while (true) {
    auto amp = query.find('&');
    if (query.substr(0, amp) == pair) return true;
    if (amp == std::string_view::npos) return false;
    query.remove_prefix(amp + 1);
  }
}

// An App signed in to a fresh emulator account "ak-o" with the buckets "pub"
// (public, z0) and "priv" (private, z1).
class SignedInTest : public ::testing::Test {
 protected:
  void SetUp() override {
    emu.addAccount(ak, sk);
    emu.addBucket(ak, "pub", false, "z0");
    emu.addBucket(ak, "priv", true, "z1");
    app.startup(&host);
    ASSERT_TRUE(app.AKSK(ak, sk));
    emu.clearLog();
  }

  // Requests sent to the storage service's hosts (region queries included).
  std::vector<LoggedRequest> serviceRequests() { return emu.log(); }
  std::vector<LoggedRequest> requestsWithPath(std::string_view path) {
    std::vector<LoggedRequest> out;
    for (auto& r : emu.log())
      if (r.path == path) out.push_back(r);
    return out;
  }
  void putMany(const std::string& bucket, const std::string& prefix, int n) {
    for (int i = 0; i < n; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "%05d", i);
      emu.putObject(bucket, prefix + name, std::to_string(i));
    }
  }
  // The bucket as its listing shows it: removed objects wait in its trash, out of sight.
  std::vector<std::string> keysOf(const std::string& bucket) {
    std::vector<std::string> keys;
    for (auto& o : emu.listObjects(bucket))
      if (!o.at("key").get<std::string>().starts_with(".tarnwick-trash/")) keys.push_back(o.at("key"));
    return keys;
  }

  const std::string ak = "ak-o";
  const std::string sk = "sk-o";
  Emulator& emu = Emulator::fresh();
  RecordingHost host;
  App app;
};

}  // namespace tarnwick::test
