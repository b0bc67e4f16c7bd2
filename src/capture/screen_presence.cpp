/*
 * Decides from three environment values whether a capture is worth trying, with an empty DISPLAY
 * counting the same as an unset one.
 */
#include "capture/screen_presence.hpp"

#include "platform/screen_grabber.hpp"

namespace tarnwick::capture {

std::optional<std::string> noScreenReason(const char* display, const char* waylandDisplay,
                                          const char* sessionType) {
  if (display && *display) return std::nullopt;
  if (platform::isWaylandSession(waylandDisplay, sessionType)) return std::nullopt;  // the portal may answer
  return std::string(kNoScreenText);
}

}  // namespace tarnwick::capture
