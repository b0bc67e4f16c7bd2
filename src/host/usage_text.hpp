#pragma once
#include <string>

namespace tarnwick {

// What `tarnwick --help` prints: the options and the development settings.
std::string usageText();
// What `tarnwick --version` prints.
std::string versionText();

}  // namespace tarnwick
