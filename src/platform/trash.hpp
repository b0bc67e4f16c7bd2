#pragma once
#include <expected>
#include <string>

namespace tarnwick::platform {

// Moves a file to the desktop's trash (the freedesktop trash, through GIO). Where there is no
// trash for it, answers why, and the file stays: it is never removed outright.
std::expected<void, std::string> moveToTrash(const std::string& path);

}  // namespace tarnwick::platform
