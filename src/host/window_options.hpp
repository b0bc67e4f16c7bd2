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
  const Bridge* bridge = nullptr;
};

}  // namespace tarnwick
