#pragma once
#include <expected>
#include <string>

namespace tarnwick::platform {

// Starts the desktop's file manager on `folder`. Answers an error when no
// opener could be started or it gave up at once; one still running after a
// moment counts as having opened the folder and is not waited for.
std::expected<void, std::string> openFolderInExplorer(const std::string& folder);

}  // namespace tarnwick::platform
