#pragma once
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tarnwick::objects {

// Pushes one event to the page; the only way object operations reach it.
using Emit = std::function<void(std::string_view event, nlohmann::json payload)>;

// A "showToast" payload with its outcome, so the page colours it by what happened, never by its
// words: {"text", "tone": "ok" | "error"}.
inline nlohmann::json toastOf(std::string text, bool done) {
  return {{"text", std::move(text)}, {"tone", done ? "ok" : "error"}};
}

}  // namespace tarnwick::objects
