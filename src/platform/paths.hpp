#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::platform {

// The user's home folder; empty when it cannot be determined.
std::string homeFolder();

// The desktop's download folder: XDG_DOWNLOAD_DIR of the user-dirs file
// (e.g. ~/下载), else the home folder joined with "Downloads"; the relative
// "Downloads" when there is no home folder. Not tested nor created here.
std::string downloadsFolder();

// The XDG_DOWNLOAD_DIR that a user-dirs.dirs text names, "$HOME" expanded;
// none when it names none or a value that is neither "$HOME…" nor absolute.
std::optional<std::string> userDirsDownloadFolder(std::string_view userDirs,
                                                  const std::string& home);

// Upload and download records: "tarnwick/qiniu_record" under the user's
// state folder ($XDG_STATE_HOME, else ~/.local/state); empty without a home.
std::string recordFolder();

// The program's own state folder, "tarnwick" under the user's state folder, which holds
// the record folder; empty without a home.
std::string stateFolder();

// Whether file names follow the Windows rules (reserved device names,
// ':' and the other forbidden characters) on this platform.
bool usesWindowsNameRules();

}  // namespace tarnwick::platform
