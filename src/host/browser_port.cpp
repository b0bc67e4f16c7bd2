#include "host/browser_port.hpp"

namespace tarnwick {

int preferredBrowserPort(unsigned uid) {
  constexpr unsigned kFirst = 20000;
  constexpr unsigned kCount = 12000;  // up to 31999; Linux starts outgoing ports at 32768
  return static_cast<int>(kFirst + uid % kCount);
}

}  // namespace tarnwick
