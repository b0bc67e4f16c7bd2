#pragma once
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace tarnwick::platform {

// A rectangle of the virtual screen in physical pixels; right and bottom are exclusive.
struct ScreenRect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  int width() const { return right - left; }
  int height() const { return bottom - top; }
};

// 8-bit RGBA, rows top to bottom without padding.
struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;
};

// Bounds of display `index` in the system's display enumeration.
std::expected<ScreenRect, std::string> displayBounds(int index);

std::expected<RgbaImage, std::string> captureRect(const ScreenRect& rect);

// Display 0 from the X11 root window; on a Wayland session whose root cannot be
// read (no X server, or XWayland's all-black root) the whole screen through the
// desktop portal instead, whose error is then the one reported. The image's own
// size is the size captured.
std::expected<RgbaImage, std::string> captureDisplay0();

// Whether the session is a Wayland one, from WAYLAND_DISPLAY and XDG_SESSION_TYPE
// (either may be null).
bool isWaylandSession(const char* waylandDisplay, const char* sessionType);

// True when every pixel is black: what XWayland hands out for a root window
// covered by native Wayland windows.
bool isAllBlack(const RgbaImage& image);

}  // namespace tarnwick::platform
