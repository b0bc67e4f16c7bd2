#include <gtest/gtest.h>

#include "capture/screen_presence.hpp"

namespace tarnwick::capture {
namespace {

TEST(NoScreenReason, OnlyWithoutAnXDisplayAndOutsideAWaylandSession) {
  struct Case {
    const char* display;
    const char* wayland;
    const char* session;
    bool noScreen;
  };
  const Case cases[] = {
      {nullptr, nullptr, nullptr, true},
      {"", "", "tty", true},
      {nullptr, nullptr, "x11", true},
      {":0", nullptr, nullptr, false},
      {nullptr, "wayland-0", nullptr, false},
      {nullptr, nullptr, "wayland", false},
  };
  for (const auto& c : cases) {
    auto reason = noScreenReason(c.display, c.wayland, c.session);
    EXPECT_EQ(reason.has_value(), c.noScreen) << (c.display ? c.display : "null") << " "
                                              << (c.wayland ? c.wayland : "null") << " "
                                              << (c.session ? c.session : "null");
    if (reason) {
      EXPECT_EQ(*reason, kNoScreenText);
    }
  }
}

}  // namespace
}  // namespace tarnwick::capture
