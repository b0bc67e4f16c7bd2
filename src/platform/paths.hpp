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
// state folder ($XDG_STATE_HOME, else ~/.local/state); empty without a home or
// when the state folder is refused.
std::string recordFolder();

// The program's own state folder, "tarnwick" under the user's state folder, which holds
// the record folder, the queue, the sync pairs and hashes, the spool and the instance lock;
// empty without a home, and empty when it is refused (see stateFolderRefusal), so that no
// use of it puts anything there.
std::string stateFolder();

// Why the state folder is not used: it is a link or not a folder, belongs to another user or
// can be written by others (whoever can write there can plant records and hashes). Empty
// when it is fine or does not exist yet (it is then made 0700 by its first use).
std::string stateFolderRefusal();
// The same check on any folder, for tests.
std::string folderRefusal(const std::string& folder);

// Whether file names follow the Windows rules (reserved device names,
// ':' and the other forbidden characters) on this platform.
bool usesWindowsNameRules();

}  // namespace tarnwick::platform
