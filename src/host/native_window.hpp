#pragma once
#include <expected>
#include <string>

#include "host/window_options.hpp"

namespace tarnwick {

// Runs the frameless GTK window with its web view until the user quits.
// Fails when the window cannot be created (for example without a display).
std::expected<void, std::string> runNativeWindow(const WindowOptions& options);

}  // namespace tarnwick
