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

}  // namespace tarnwick::platform
