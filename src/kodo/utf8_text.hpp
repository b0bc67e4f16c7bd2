#pragma once
#include <string>
#include <string_view>

namespace tarnwick {

// Well-formed UTF-8: no stray continuation bytes, overlong forms, surrogates or code
// points past U+10FFFF. Object keys must be; local paths need not be.
bool isUtf8(std::string_view text);

// The text with each byte that is not part of well-formed UTF-8 shown as \xNN, for messages.
std::string printableBytes(std::string_view text);

// Why a local file named `name` cannot be uploaded under its own name; empty when it can.
std::string keyNameRefusal(std::string_view name);

}  // namespace tarnwick
