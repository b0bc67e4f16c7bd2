/*
 * Decodes PNG bytes held in memory in two steps: the header is read and its size checked, and only
 * then are the pixels allocated and decoded.
 */
#include "platform/png_decode.hpp"

#include <png.h>

namespace tarnwick::platform {

std::expected<RgbaImage, std::string> decodePng(std::string_view bytes) {
  // The simplified API reports errors in the image record instead of jumping out.
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  auto failed = [&png](const char* fallback) {
    std::string text = png.message;
    png_image_free(&png);
    return std::unexpected(text.empty() ? std::string(fallback) : "not a readable PNG: " + text);
  };
  if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size()))
    return failed("not a readable PNG");
  // A side of 32768 is the largest accepted. The test precedes the allocation because a small file
  // can declare huge dimensions.
  if (png.width == 0 || png.height == 0 || png.width > 1u << 15 || png.height > 1u << 15) {
    // The read has begun but not finished, so its state is released here.
    png_image_free(&png);
    return std::unexpected("PNG size out of range");
  }
  png.format = PNG_FORMAT_RGBA;
  RgbaImage out{static_cast<int>(png.width), static_cast<int>(png.height), {}};
  out.pixels.resize(PNG_IMAGE_SIZE(png));
  if (!png_image_finish_read(&png, nullptr, out.pixels.data(), 0, nullptr))
    return failed("not a readable PNG");
  return out;
}

}  // namespace tarnwick::platform
