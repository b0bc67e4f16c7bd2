#pragma once
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/app.hpp"
#include "app/host_context.hpp"

namespace tarnwick::testing {

// A host that records every push as JSON text, in order.
class RecordingHost : public HostContext {
 public:
  void emit(std::string_view event, nlohmann::json payload) override {
    record(event, payload.dump());
  }
  void emitOrdered(std::string_view event, const nlohmann::ordered_json& payload) override {
    record(event, payload.dump());
  }
  std::expected<std::vector<std::string>, std::string> openMultipleFilesDialog() override {
    return dialogAnswer;
  }
  void leaveFullscreen() override {}

  std::vector<std::pair<std::string, std::string>> pushes() {
    std::lock_guard lock(mu);
    return events;
  }
  std::vector<std::string> payloadsOf(std::string_view event) {
    std::vector<std::string> out;
    for (auto& [name, payload] : pushes())
      if (name == event) out.push_back(payload);
    return out;
  }
  // Waits (at most `limit`) until `event` was pushed `count` times.
  bool waitFor(std::string_view event, size_t count,
               std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mu);
    return changed.wait_for(lock, limit, [&] {
      size_t seen = 0;
      for (auto& e : events) seen += e.first == event;
      return seen >= count;
    });
  }

  std::expected<std::vector<std::string>, std::string> dialogAnswer;

 private:
  void record(std::string_view event, std::string text) {
    {
      std::lock_guard lock(mu);
      events.emplace_back(std::string(event), std::move(text));
    }
    changed.notify_all();
  }
  std::mutex mu;
  std::condition_variable changed;
  std::vector<std::pair<std::string, std::string>> events;
};

// Signs `app` in with a made-up account (no service behind it): the queue runs tasks only
// while an account is signed in, and only under their own.
inline void signInAs(App& app, const std::string& ak = "ak-test") {
  auto account = std::make_shared<Account>();
  account->ak = ak;
  app.setAccount(std::move(account));
}

// Polls `done` until it holds or `limit` passes.
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace tarnwick::testing
