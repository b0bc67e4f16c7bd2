/*
 * Takes a screenshot in three steps: check that a screen can be expected, capture display 0, and
 * encode it as PNG for the JSON answer. The first step that fails ends the call through one shared
 * helper.
 */
#include "capture/screenshot.hpp"

#include <cstdlib>

#include "capture/screen_presence.hpp"
#include "kodo/encoding.hpp"
#include "platform/png_encode.hpp"
#include "platform/screen_grabber.hpp"

namespace tarnwick::capture {

std::expected<nlohmann::json, std::string> takeScreenshot(const objects::Emit& emit) {
  auto fail = [&](std::string text) {
    // The message is sent first, because the next line moves the text into the error.
    emit("showMsg", text);
    return std::unexpected(std::move(text));
  };
  if (auto none = noScreenReason(std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY"),
                                 std::getenv("XDG_SESSION_TYPE")))
    return fail(*none);
  auto image = platform::captureDisplay0();
  if (!image) return fail(image.error());
  auto png = platform::encodePng(*image);
  if (!png) return fail(png.error());
  return nlohmann::json{{"width", image->width},
                        {"height", image->height},
                        {"base64", kodo::base64Encode(*png)}};
}

}  // namespace tarnwick::capture
