#pragma once
#include <expected>
#include <string>

#include "platform/screen_grabber.hpp"

namespace tarnwick::platform {

// The PNG file of an RGBA image, written with libpng's default compression.
std::expected<std::string, std::string> encodePng(const RgbaImage& image);

}  // namespace tarnwick::platform
