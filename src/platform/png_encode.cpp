/*
 * Encodes an RGBA image in memory by calling libpng twice on the same pixels, first without a
 * buffer to learn the size, then to write.
 */
#include "platform/png_encode.hpp"

#include <png.h>

namespace tarnwick::platform {

std::expected<std::string, std::string> encodePng(const RgbaImage& image) {
  // A 2 by 3 image needs exactly 24 bytes: libpng reads by width and height and is not told how
  // long the pixel buffer is.
  if (image.width <= 0 || image.height <= 0 ||
      image.pixels.size() != static_cast<size_t>(image.width) * image.height * 4)
    return std::unexpected("invalid image for PNG encoding");

  // The simplified API reports errors in the image record instead of jumping out.
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(image.width);
  png.height = static_cast<png_uint_32>(image.height);
  png.format = PNG_FORMAT_RGBA;

  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(&png, nullptr, &size, 0, image.pixels.data(), 0, nullptr)) {
    std::string text = png.message;
    png_image_free(&png);
    return std::unexpected(text.empty() ? "PNG encoding failed" : text);
  }
  std::string out(size, '\0');
  if (!png_image_write_to_memory(&png, out.data(), &size, 0, image.pixels.data(), 0, nullptr)) {
    std::string text = png.message;
    png_image_free(&png);
    return std::unexpected(text.empty() ? "PNG encoding failed" : text);
  }
  // The second call sets size to the bytes really written, so the string is cut to that.
  out.resize(size);
  return out;
}

}  // namespace tarnwick::platform
