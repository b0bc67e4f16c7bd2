#pragma once
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "host/bridge.hpp"
#include "host/worker_pool.hpp"

namespace tarnwick {

// The answer the page receives for every call: {"ok":true,"value":…} or
// {"ok":false,"error":"…"}, always as JSON text (data, never script).
std::string answerText(const Bridge::Answer& answer);

// Runs page calls on a pool of named threads, so calls overlap with each other
// and with the transfers; a slow call takes a thread of its own and leaves the
// others free. `reply` receives the answer text on the pool's thread.
class CallRunner {
 public:
  explicit CallRunner(const Bridge& bridge,
                      WorkerPool::Shape shape = {"tw-call", 2, 32, std::chrono::seconds(10)})
      : bridge_(bridge), pool_(std::move(shape)) {}

  void run(std::string message, std::function<void(std::string)> reply) {
    pool_.submit([this, message = std::move(message), reply = std::move(reply)] {
      reply(answerText(bridge_.handleMessage(message)));
    });
  }

  // Lets the calls already started finish, then joins the threads.
  void shutdown() { pool_.shutdown(); }
  std::size_t threads() const { return pool_.threads(); }

 private:
  const Bridge& bridge_;
  WorkerPool pool_;
};

}  // namespace tarnwick
