#pragma once
#include <string>

namespace tarnwick::platform {

// Starts the desktop's file manager on `folder` and does not wait for it.
// A failure to start it is ignored.
void openFolderInExplorer(const std::string& folder);

}  // namespace tarnwick::platform
