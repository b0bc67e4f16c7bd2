/*
 * Holds the texts for --help and --version and returns them as strings; printing them and exiting
 * is left to the caller.
 */
#include "host/usage_text.hpp"

#include "kodo/version.hpp"

namespace tarnwick {

// The raw literal is returned as typed, so its line breaks and column spacing are what the user
// sees, and a closing parenthesis directly before a double quote would end it early. By the port
// rule in the text, user id 1000 gets 21000, and the user's own ports lie between 20000 and 31999.
// Defaults and limits are plain words here: a change to an option elsewhere needs the same change
// in this text.
std::string usageText() {
  return R"(Usage: tarnwick [--browser [--port N] [--no-open]]

A desktop client for one Qiniu Kodo object-storage account. Without options it
opens its window; sign in with the account's access key and secret key. One
tarnwick runs per state folder: starting it again brings the running window to
the front, or prints the running browser mode's launch file, and exits.

Options:
  --browser      serve the program on 127.0.0.1 and open it in your browser
                 instead of a window (for machines where no window can open)
  --port N       the port of the browser mode (default: one of your own, 20000
                 plus your user id modulo 12000, or a free one when it is taken)
  --no-open      print where the browser mode serves instead of opening a browser
  -h, --help     print this text and exit
  --version      print the version and exit

Development settings (environment):
  TARNWICK_UC_HOSTS   comma-separated region-query hosts that replace the
                      service's public ones (the storage emulator prints its own)
  TARNWICK_CA_BUNDLE  a CA certificate file to trust instead of the system's
  TARNWICK_STALL_SECONDS
                      seconds without data after which a request counts as
                      stalled (1 to 3600, default 60; for fault tests)

Files:
  downloads           the desktop's download folder (XDG_DOWNLOAD_DIR of
                      ~/.config/user-dirs.dirs), else ~/Downloads
  transfer records    $XDG_STATE_HOME/tarnwick/qiniu_record
                      (default ~/.local/state/tarnwick/qiniu_record)
  state folder lock   $XDG_STATE_HOME/tarnwick/instance.lock, held while the
                      program runs, and instance.sock beside it
  secret key          the desktop keyring (Secret Service); without one it is
                      kept in memory until the program ends
)";
}

// Begins with a std::string so that each + joins text; the line break is already included.
std::string versionText() { return std::string("tarnwick ") + kodo::kVersion + "\n"; }

}  // namespace tarnwick
