/*
 * Takes the version text from TARNWICK_VERSION, else a fixed fallback.
 */
#pragma once

namespace kodo {
#ifdef TARNWICK_VERSION
inline constexpr const char* kVersion = TARNWICK_VERSION;
#else
inline constexpr const char* kVersion = "0.0.0";
#endif
}  // namespace kodo
