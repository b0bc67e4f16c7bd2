#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "app/host_context.hpp"

namespace tarnwick {

class Bridge;

struct Rgba {
  uint8_t r, g, b, a;
};

struct WindowOptions {
  std::string title = "tarnwick";
  int width = 1024;
  int height = 768;
  bool frameless = true;
  Rgba background{27, 38, 54, 1};
  std::function<void(HostContext*)> startup;
  // True while closing would stop transfers: a close of the window is then handed to the
  // page (the event "closeRequested"), which asks the user and quits. A second close within
  // a few seconds closes anyway, so a page that cannot answer never keeps the window open.
  std::function<bool()> closeNeedsAsking;
  const Bridge* bridge = nullptr;
};

}  // namespace tarnwick
