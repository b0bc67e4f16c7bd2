#pragma once
#include <expected>
#include <string>
#include <string_view>

#include "platform/screen_grabber.hpp"

namespace tarnwick::platform {

// Any PNG libpng reads (palette, grey, 16-bit, with or without alpha) as 8-bit RGBA.
std::expected<RgbaImage, std::string> decodePng(std::string_view bytes);

}  // namespace tarnwick::platform
