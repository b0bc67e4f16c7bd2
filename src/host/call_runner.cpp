#include "host/call_runner.hpp"

namespace tarnwick {

std::string answerText(const Bridge::Answer& answer) {
  nlohmann::json out;
  if (answer) {
    out = {{"ok", true}, {"value", *answer}};
  } else {
    out = {{"ok", false}, {"error", answer.error()}};
  }
  // Texts from the network may hold invalid UTF-8; replace rather than throw.
  return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace tarnwick
