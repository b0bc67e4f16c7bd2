#pragma once
#include <algorithm>
#include <charconv>
#include <optional>
#include <string_view>
#include <system_error>

namespace kodo {

// TARNWICK_STALL_SECONDS, a development setting that shortens the stall timeout for fault
// tests: whole seconds, held within 1 to 3600; none when unset or malformed.
inline std::optional<long> stallSecondsSetting(const char* value) {
  if (!value || !*value) return std::nullopt;
  std::string_view text(value);
  long seconds = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  if (ec == std::errc::result_out_of_range) return text.starts_with('-') ? 1 : 3600;
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return std::clamp(seconds, 1L, 3600L);
}

}  // namespace kodo
