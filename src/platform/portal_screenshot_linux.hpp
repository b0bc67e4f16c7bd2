#pragma once
#include <chrono>
#include <expected>
#include <string>
#include <string_view>

#include "platform/screen_grabber.hpp"

namespace tarnwick::platform {

// The whole screen as the compositor hands it out through xdg-desktop-portal's
// Screenshot interface on the session bus: the way to capture on Wayland, where
// the X11 root window shows nothing. The portal may ask the user first, hence the
// long default wait. Blocks the calling thread; never call it on the GTK thread.
// The file the portal wrote is left where it is: it belongs to the user.
std::expected<RgbaImage, std::string> portalScreenshot(
    std::chrono::milliseconds timeout = std::chrono::seconds(60));

// The object path on which the portal answers the request `token` of the caller
// whose unique bus name is `uniqueName` (":1.42" answers under ".../request/1_42/<token>").
std::string portalRequestPath(std::string_view uniqueName, std::string_view token);

}  // namespace tarnwick::platform
