#pragma once

namespace tarnwick {

// Sent with every page file, by both hosts.
inline constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; img-src 'self' data: blob: http: https:; "
    "style-src 'self' 'unsafe-inline'; connect-src 'self'; object-src 'none'; "
    "base-uri 'none'; frame-ancestors 'none'";

}  // namespace tarnwick
