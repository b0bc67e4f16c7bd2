#pragma once
#include <functional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "host/bridge.hpp"

namespace tarnwick {

// The answer the page receives for every call: {"ok":true,"value":…} or
// {"ok":false,"error":"…"}, always as JSON text (data, never script).
std::string answerText(const Bridge::Answer& answer);

// Runs one page call on a thread of its own, so calls overlap with each other
// and with the transfers; `reply` receives the answer text on that thread.
inline void runCall(const Bridge& bridge, std::string message,
                    std::function<void(std::string)> reply) {
  std::thread([&bridge, message = std::move(message), reply = std::move(reply)] {
    reply(answerText(bridge.handleMessage(message)));
  }).detach();
}

}  // namespace tarnwick
