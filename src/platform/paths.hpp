#pragma once
#include <string>

namespace tarnwick::platform {

// The user's home folder; empty when it cannot be determined.
std::string homeFolder();

// The home folder joined with "Downloads"; the relative "Downloads" when
// there is no home folder. Neither tested nor created.
std::string downloadsFolder();

// The system's temporary folder.
std::string tempFolder();

// Whether file names follow the Windows rules (reserved device names,
// ':' and the other forbidden characters) on this platform.
bool usesWindowsNameRules();

}  // namespace tarnwick::platform
