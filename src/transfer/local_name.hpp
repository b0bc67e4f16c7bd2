#pragma once
#include <string>
#include <string_view>

namespace tarnwick {

// The last element of a key: "/" and "\" both separate, trailing
// separators are dropped first.
std::string lastKeyElement(std::string_view key);

// A file name that stays inside its folder: ".", "..", empty names and
// control characters and characters or names the platform forbids are
// replaced by "_". With
// `windowsRules`, also ':' and the rest of Windows' forbidden characters,
// reserved device names and trailing dots and spaces.
std::string safeLocalName(std::string_view element, bool windowsRules);

// The downloads folder joined with the safe name of the key's last element.
std::string downloadPathFor(const std::string& folder, std::string_view key, bool windowsRules);

// The first element of the "/"-separated `relative` longer than a file system's 255 bytes;
// empty when every element fits.
std::string_view overlongElement(std::string_view relative);

// "a.jpg" with n = 2 gives "a (2).jpg"; the folder part is kept.
std::string numberedPath(const std::string& path, int n);

}  // namespace tarnwick
