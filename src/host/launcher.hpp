#pragma once
#include <string>

namespace tarnwick {

// Starts the desktop's opener on one path, without a shell and without waiting.
// Failure is ignored: the caller has already printed where to go.
void openWithDesktop(const std::string& path);

}  // namespace tarnwick
