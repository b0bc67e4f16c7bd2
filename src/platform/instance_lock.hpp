#pragma once
#include <expected>
#include <string>

namespace tarnwick::platform {

// One program per state folder: an exclusive flock on a lock file inside `folder` (made
// with mode 0700 when missing), held until the process ends. The file is opened
// close-on-exec, so programs started for the user do not keep it. True when this process
// now holds it, false when another process does; an error when the folder or the file
// cannot be used.
std::expected<bool, std::string> lockStateFolder(const std::string& folder);

}  // namespace tarnwick::platform
