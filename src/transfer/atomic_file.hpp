#pragma once
#include <string>
#include <string_view>

#include "kodo/error.hpp"

namespace tarnwick {

// Writes `bytes` to a temporary file beside `path` and renames it into place,
// so a crash leaves either the old file, the new one, or none: never a torn one.
kodo::Result<void> writeFileAtomically(const std::string& path, std::string_view bytes);

}  // namespace tarnwick
