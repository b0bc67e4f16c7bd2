/*
 * Turns the argument list into RunOptions in one left-to-right pass, stopping at the first
 * argument it rejects.
 */
#include "host/run_options.hpp"

#include <charconv>
#include <string>

namespace tarnwick {

std::expected<RunOptions, std::string> parseRunOptions(const std::vector<std::string>& args) {
  RunOptions options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--help" || arg == "-h") {
      options.help = true;
    } else if (arg == "--version") {
      options.version = true;
    } else if (arg == "--browser") {
      options.browser = true;
    } else if (arg == "--no-open") {
      options.openBrowser = false;
    } else if (arg == "--port" && i + 1 < args.size()) {
      // Advances the index past the value, so the loop does not read it as an option.
      const std::string& value = args[++i];
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), options.port);
      // from_chars stops at the first character that is not a digit, so the end check is what
      // rejects "80x" instead of taking it as 80; 0 and 65535 both pass.
      if (ec != std::errc() || end != value.data() + value.size() || options.port < 0 ||
          options.port > 65535)
        return std::unexpected("invalid port: " + value);
    } else {
      return std::unexpected("unknown argument: " + arg + " (use --browser, --no-open, --port N; --help lists them)");
    }
  }
  return options;
}

}  // namespace tarnwick
