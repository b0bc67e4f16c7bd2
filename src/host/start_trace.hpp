#pragma once
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace tarnwick {

// With TARNWICK_START_TRACE set, writes "tarnwick-start STAGE EPOCH_MS" to stderr, so a
// benchmark can lay the start out on one timeline with what it saw from outside.
inline void startTrace(const char* stage) {
  static const bool on = [] {
    const char* v = std::getenv("TARNWICK_START_TRACE");
    return v && *v && *v != '0';
  }();
  if (!on) return;
  auto ms = std::chrono::duration<double, std::milli>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  std::fprintf(stderr, "tarnwick-start %s %.1f\n", stage, ms);
}

}  // namespace tarnwick
