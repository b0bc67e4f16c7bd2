#pragma once
#include <expected>
#include <string>
#include <vector>

namespace tarnwick {

struct RunOptions {
  bool browser = false;      // --browser: serve on 127.0.0.1 instead of opening a window
  bool openBrowser = true;   // --no-open: print the address but start no browser
  int port = 0;              // --port N (browser mode; 0: the user's own port, or a free one when taken)
  bool help = false;         // -h, --help: print the usage and exit
  bool version = false;      // --version: print the version and exit
};

std::expected<RunOptions, std::string> parseRunOptions(const std::vector<std::string>& args);

}  // namespace tarnwick
