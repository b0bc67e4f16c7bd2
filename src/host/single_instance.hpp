#pragma once
#include <functional>
#include <optional>
#include <string>

#include "host/run_options.hpp"

namespace tarnwick {

// One program per state folder. A start that finds the folder held by another tarnwick
// asks that one to come forward and says where it is: a window is brought to the front, a
// browser-mode program names its launch file (never its token). The answer is the exit
// status for such a start; none when this process holds the folder (or none can be held:
// it then runs with a warning) and goes on.
std::optional<int> claimStateFolder(const std::string& folder, const RunOptions& run);

// Once this program can be shown: answers later starts. `launchFile` empty means a window,
// which `present` brings forward.
void answerLaterStarts(const std::string& folder, const std::string& launchFile,
                       std::function<void()> present);

// The program is ending: later starts wait for the folder instead of being sent here.
void stopAnsweringLaterStarts();

}  // namespace tarnwick
