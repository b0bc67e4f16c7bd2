#include "platform/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace tarnwick::platform {

std::string homeFolder() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  // getpwuid_r: other threads may be looking up users at the same time.
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_dir)
    return found->pw_dir;
  return {};
}

std::string downloadsFolder() {
  std::string home = homeFolder();
  if (home.empty()) return "Downloads";
  if (home.back() != '/') home += '/';
  return home + "Downloads";
}

std::string tempFolder() {
  if (const char* tmp = std::getenv("TMPDIR"); tmp && *tmp) return tmp;
  return "/tmp";
}

bool usesWindowsNameRules() { return false; }

}  // namespace tarnwick::platform
