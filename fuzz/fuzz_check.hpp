#pragma once
#include <cstdio>
#include <cstdlib>
#include <string_view>

// A broken promise of the code under test: print it and abort, so libFuzzer
// keeps the input as a crash.
inline void fuzzCheck(bool ok, std::string_view what) {
  if (ok) return;
  std::fprintf(stderr, "fuzz check failed: %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

// The input as text.
inline std::string_view fuzzText(const unsigned char* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}
