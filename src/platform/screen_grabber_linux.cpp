/*
 * Reads the X11 root window into RGBA pixels and, on a Wayland session, turns to the desktop
 * portal when that read fails or comes out black. captureDisplay0 chains the steps: displayBounds
 * gives the rectangle, captureRect copies it and isAllBlack judges the copy. Both X11 functions
 * open a display connection of their own and replace Xlib's process-wide error handler while they
 * work, so a failed request shows up as a missing result.
 */
#include "platform/screen_grabber.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

#include <bit>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/portal_screenshot_linux.hpp"

namespace tarnwick::platform {
namespace {

using DisplayPtr = std::unique_ptr<Display, decltype(&XCloseDisplay)>;
// XDestroyImage is a macro, so it needs a deleter of its own.
struct ImageDeleter {
  void operator()(XImage* image) const { XDestroyImage(image); }
};
using ImagePtr = std::unique_ptr<XImage, ImageDeleter>;
using MonitorsPtr = std::unique_ptr<XRRMonitorInfo, decltype(&XRRFreeMonitors)>;

// Xlib's default error handler ends the process; a failed request must only fail the
// capture. The earlier handler (the window toolkit's) is put back afterwards.
int ignoreXError(Display*, XErrorEvent*) { return 0; }
struct ScopedErrorHandler {
  XErrorHandler previous = XSetErrorHandler(ignoreXError);
  ~ScopedErrorHandler() { XSetErrorHandler(previous); }
};

std::expected<DisplayPtr, std::string> openDisplay() {
  DisplayPtr display(XOpenDisplay(nullptr), XCloseDisplay);
  if (!display) {
    const char* name = XDisplayName(nullptr);
    return std::unexpected(std::string("cannot open X display \"") + (name ? name : "") + "\"");
  }
  return display;
}

// Position and width of one colour channel inside a pixel value.
struct Channel {
  int shift = 0;
  int bits = 0;
  // The mask must be one unbroken run of bits: 0xF800 gives shift 11 and 5 bits. A zero mask
  // leaves both at 0, and read then returns 0.
  explicit Channel(unsigned long mask) {
    if (mask == 0) return;
    shift = std::countr_zero(mask);
    bits = std::popcount(mask);
  }
  uint8_t read(unsigned long pixel) const {
    if (bits == 0) return 0;
    unsigned long value = (pixel >> shift) & ((1ul << bits) - 1);
    // Wide channels keep their top eight bits, so 1023 of ten bits becomes 1023 >> 2 = 255. Narrow
    // ones are stretched so that full stays full: 31 of five bits becomes 255, and 16 becomes 16 *
    // 255 / 31 = 131.
    return bits >= 8 ? static_cast<uint8_t>(value >> (bits - 8))
                     : static_cast<uint8_t>(value * 255 / ((1ul << bits) - 1));
  }
};

}  // namespace

std::expected<ScreenRect, std::string> displayBounds(int index) {
  auto display = openDisplay();
  if (!display) return std::unexpected(display.error());
  Display* dpy = display->get();
  ScopedErrorHandler errors;
  Window root = DefaultRootWindow(dpy);

  int eventBase = 0, errorBase = 0, major = 0, minor = 0;
  // XRRGetMonitors needs RandR 1.5; older servers take the single-screen path below.
  if (XRRQueryExtension(dpy, &eventBase, &errorBase) && XRRQueryVersion(dpy, &major, &minor) &&
      (major > 1 || (major == 1 && minor >= 5))) {
    int count = 0;
    MonitorsPtr monitors(XRRGetMonitors(dpy, root, True, &count), XRRFreeMonitors);
    if (monitors && count > 0) {
      if (index < 0 || index >= count) return std::unexpected("no display number " + std::to_string(index));
      // Positions are relative to the root window: a 1920-wide monitor to the right of another
      // such one has left 1920 and right 3840.
      const XRRMonitorInfo& m = monitors.get()[index];
      return ScreenRect{m.x, m.y, m.x + m.width, m.y + m.height};
    }
  }
  // Without RandR monitors the X screen is the one display.
  if (index != 0) return std::unexpected("no display number " + std::to_string(index));
  Screen* screen = DefaultScreenOfDisplay(dpy);
  return ScreenRect{0, 0, WidthOfScreen(screen), HeightOfScreen(screen)};
}

std::expected<RgbaImage, std::string> captureRect(const ScreenRect& rect) {
  // Tested before the casts to unsigned below, where a negative width would become a huge one.
  if (rect.width() <= 0 || rect.height() <= 0) return std::unexpected("empty capture rectangle");
  auto display = openDisplay();
  if (!display) return std::unexpected(display.error());
  Display* dpy = display->get();
  ScopedErrorHandler errors;

  ImagePtr image(XGetImage(dpy, DefaultRootWindow(dpy), rect.left, rect.top,
                           static_cast<unsigned>(rect.width()),
                           static_cast<unsigned>(rect.height()), AllPlanes, ZPixmap));
  if (!image) return std::unexpected("cannot read the X11 root window");

  Visual* visual = DefaultVisual(dpy, DefaultScreen(dpy));
  // A mask the image leaves at zero is taken from the default visual.
  unsigned long redMask = image->red_mask ? image->red_mask : visual->red_mask;
  unsigned long greenMask = image->green_mask ? image->green_mask : visual->green_mask;
  unsigned long blueMask = image->blue_mask ? image->blue_mask : visual->blue_mask;
  if (!redMask || !greenMask || !blueMask)
    return std::unexpected("unsupported X11 visual (no colour masks)");
  Channel red(redMask), green(greenMask), blue(blueMask);

  RgbaImage out;
  out.width = rect.width();
  out.height = rect.height();
  // The cast comes first so that the product is computed in size_t; 32768 * 16384 * 4 would
  // overflow an int.
  out.pixels.resize(static_cast<size_t>(out.width) * out.height * 4);
  uint8_t* dst = out.pixels.data();
  for (int y = 0; y < out.height; ++y) {
    for (int x = 0; x < out.width; ++x) {
      // XGetPixel allows for the image's byte order and depth, so the masks apply to its result
      // directly.
      unsigned long pixel = XGetPixel(image.get(), x, y);
      *dst++ = red.read(pixel);
      *dst++ = green.read(pixel);
      *dst++ = blue.read(pixel);
      *dst++ = 255;
    }
  }
  return out;
}

std::expected<RgbaImage, std::string> captureDisplay0() {
  auto bounds = displayBounds(0);
  auto x11 = bounds ? captureRect(*bounds) : std::unexpected(bounds.error());
  // Outside Wayland the X11 result stands, even when it is black or an error.
  if (!isWaylandSession(std::getenv("WAYLAND_DISPLAY"), std::getenv("XDG_SESSION_TYPE"))) return x11;
  if (x11 && !isAllBlack(*x11)) return x11;
  return portalScreenshot();
}

bool isWaylandSession(const char* waylandDisplay, const char* sessionType) {
  // Both pointers are tested before use, since getenv returns null for an unset variable.
  return (waylandDisplay && *waylandDisplay) || (sessionType && std::strcmp(sessionType, "wayland") == 0);
}

bool isAllBlack(const RgbaImage& image) {
  // Alpha is left out because captureRect sets it to 255 throughout. An image without pixels
  // counts as black.
  for (size_t i = 0; i + 3 < image.pixels.size(); i += 4)
    if (image.pixels[i] || image.pixels[i + 1] || image.pixels[i + 2]) return false;
  return true;
}

}  // namespace tarnwick::platform
