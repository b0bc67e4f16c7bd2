#pragma once
#include <optional>
#include <string>

namespace tarnwick::capture {

// Shown instead of an X11 library error when this machine has no screen to capture.
inline constexpr const char* kNoScreenText = "这里没有可以截取的屏幕：没有 X 显示，也不在 Wayland 会话中";

// Why nothing can be captured, from DISPLAY, WAYLAND_DISPLAY and XDG_SESSION_TYPE
// (each may be null); empty when there is a screen to try.
std::optional<std::string> noScreenReason(const char* display, const char* waylandDisplay,
                                          const char* sessionType);

}  // namespace tarnwick::capture
