#pragma once
#include <expected>
#include <string>

#include "host/window_options.hpp"

namespace tarnwick {

// The window's entry point in its module: true when the window ran, else `error` says why.
using RunWindow = bool (*)(const WindowOptions& options, std::string& error);
inline constexpr const char* kRunWindowSymbol = "tarnwick_run_window";

// Loads the window module that lies beside the program (a build) or in `installedDir`
// relative to the program's parent folder (an installation).
std::expected<RunWindow, std::string> loadWindowModule(const char* installedDir);

}  // namespace tarnwick
