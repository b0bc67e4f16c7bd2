/*
 * Finds the window's shared library from the place of the running executable, loads it and returns
 * its entry point, or a text saying why not.
 */
#include "host/window_module.hpp"

#include <dlfcn.h>

#include <filesystem>
#include <system_error>

namespace tarnwick {

std::expected<RunWindow, std::string> loadWindowModule(const char* installedDir) {
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected("cannot find the program's own file: " + ec.message());
  constexpr const char* kFile = "tarnwick-window.so";
  std::string tried;
  // For /opt/t/bin/tarnwick with installedDir "lib/t" this tries /opt/t/bin first, then
  // /opt/t/lib/t. A file that exists but fails to load ends the search.
  for (auto candidate : {self.parent_path() / kFile,
                         self.parent_path().parent_path() / installedDir / kFile}) {
    if (!std::filesystem::exists(candidate, ec)) {
      tried += (tried.empty() ? "" : ", ") + candidate.string();
      continue;
    }
    void* module = dlopen(candidate.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (!module) return std::unexpected(std::string("cannot load the window: ") + dlerror());
    auto* run = reinterpret_cast<RunWindow>(dlsym(module, kRunWindowSymbol));
    if (!run) return std::unexpected("cannot load the window: " + candidate.string() +
                                     " has no entry point");
    // The module stays open, because the returned pointer leads into its code.
    return run;
  }
  return std::unexpected("cannot load the window: none of " + tried + " exists");
}

}  // namespace tarnwick
