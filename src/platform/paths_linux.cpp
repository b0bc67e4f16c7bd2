/*
 * Works out the program's folders from environment variables, the password database and the
 * desktop's user-dirs text, without creating any of them. An XDG folder that is unset or relative
 * falls back to one under the home folder, so without a home the result can be empty. The record
 * folder is built from the state folder, which is handed out only after a check of its type, owner
 * and permissions; a refusal therefore empties both.
 */
#include "platform/paths.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace tarnwick::platform {
namespace {

// An empty folder gets no slash, so joining it would give a bare relative name; the callers rule
// out an empty folder first.
std::string joined(std::string folder, std::string_view name) {
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder + std::string(name);
}

// An XDG base folder from the environment; relative values are invalid there.
std::string xdgFolder(const char* variable, std::string_view underHome) {
  if (const char* value = std::getenv(variable); value && value[0] == '/') return value;
  std::string home = homeFolder();
  return home.empty() ? std::string() : joined(home, underHome);
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
    text.remove_suffix(1);
  return text;
}

// The text between the quotes of `"…"`, backslash escapes undone.
std::optional<std::string> quotedValue(std::string_view text) {
  if (text.size() < 2 || text.front() != '"') return std::nullopt;
  std::string out;
  for (size_t i = 1; i < text.size(); ++i) {
    // Only blanks may follow the closing quote; any other text after it makes the whole value
    // invalid.
    if (text[i] == '"') return trimmed(text.substr(i + 1)).empty() ? std::optional(out) : std::nullopt;
    // Skipping the backslash here means an escaped quote is added as text and does not end the
    // value.
    if (text[i] == '\\' && i + 1 < text.size()) ++i;
    out += text[i];
  }
  return std::nullopt;
}

}  // namespace

std::string homeFolder() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  // getpwuid_r: other threads may be looking up users at the same time.
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // 16384 bytes serve when sysconf names no limit and returns -1.
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_dir)
    return found->pw_dir;
  return {};
}

std::optional<std::string> userDirsDownloadFolder(std::string_view userDirs,
                                                  const std::string& home) {
  std::optional<std::string> found;
  std::istringstream lines{std::string(userDirs)};
  for (std::string line; std::getline(lines, line);) {
    std::string_view text = trimmed(line);
    if (!text.starts_with("XDG_DOWNLOAD_DIR")) continue;
    text = trimmed(text.substr(std::string_view("XDG_DOWNLOAD_DIR").size()));
    // A longer name such as XDG_DOWNLOAD_DIRS leaves its S in front of the equals sign and is
    // skipped here.
    if (!text.starts_with('=')) continue;
    auto value = quotedValue(trimmed(text.substr(1)));
    if (!value) continue;
    std::string path;
    if (*value == "$HOME" || value->starts_with("$HOME/")) {
      if (home.empty()) continue;
      // Six characters are "$HOME/", so "$HOME/dl" with the home /home/u gives /home/u/dl. A bare
      // "$HOME" has only five, and the min keeps substr from throwing; its result /home/u/ loses
      // the slash below.
      path = joined(home, std::string_view(*value).substr(std::min<size_t>(6, value->size())));
    } else if (value->starts_with('/')) {
      path = *value;
    } else {
      continue;
    }
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    found = path;  // the last line that names the folder counts
  }
  return found;
}

std::string downloadsFolder() {
  std::string home = homeFolder();
  std::string config = xdgFolder("XDG_CONFIG_HOME", ".config");
  if (!config.empty()) {
    std::ifstream file(joined(config, "user-dirs.dirs"));
    std::stringstream text;
    text << file.rdbuf();
    // A missing file leaves the text empty, which names no folder, so the fallback below is taken.
    if (auto folder = userDirsDownloadFolder(text.str(), home)) return *folder;
  }
  if (home.empty()) return "Downloads";
  return joined(home, "Downloads");
}

std::string folderRefusal(const std::string& folder) {
  struct stat info{};
  // lstat describes a link itself; stat would follow it and the link test below could not succeed.
  if (::lstat(folder.c_str(), &info) != 0) return {};
  if (S_ISLNK(info.st_mode)) return folder + " is a symbolic link";
  if (!S_ISDIR(info.st_mode)) return folder + " is not a directory";
  if (info.st_uid != ::geteuid()) return folder + " belongs to another user";
  // Mode 0775 or 0757 is refused, 0755 passes.
  if (info.st_mode & (S_IWGRP | S_IWOTH)) return folder + " is writable by other users";
  return {};
}

namespace {

std::string stateFolderPath() {
  std::string state = xdgFolder("XDG_STATE_HOME", ".local/state");
  return state.empty() ? std::string() : joined(state, "tarnwick");
}

}  // namespace

std::string stateFolderRefusal() {
  std::string folder = stateFolderPath();
  return folder.empty() ? std::string() : folderRefusal(folder);
}

std::string stateFolder() {
  std::string folder = stateFolderPath();
  return folder.empty() || !folderRefusal(folder).empty() ? std::string() : folder;
}

std::string recordFolder() {
  std::string state = stateFolder();
  return state.empty() ? std::string() : joined(state, "qiniu_record");
}

bool usesWindowsNameRules() { return false; }

}  // namespace tarnwick::platform
