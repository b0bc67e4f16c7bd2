/*
 * Turns object keys into local file names and paths. downloadPathFor takes the last element of a
 * key, has safeLocalName replace what could leave the folder or be refused by the platform, and
 * joins the result to the folder. overlongElement and numberedPath work on paths already made: one
 * finds a name too long to create, the other gives the next name to try when one is taken.
 */
#include "transfer/local_name.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>

namespace tarnwick {
namespace {

bool isSeparator(char c) { return c == '/' || c == '\\'; }

// Takes an unsigned char because, where char is signed, the bytes of a UTF-8 sequence would be
// negative and count as below 32.
bool forbiddenOnWindows(unsigned char c) {
  return c < 32 || std::string_view("<>:\"/\\|?*").find(static_cast<char>(c)) != std::string_view::npos;
}

bool reservedOnWindows(std::string_view name) {
  // The device names are reserved with any extension: "con.txt" too.
  auto base = name.substr(0, name.find('.'));
  std::string upper(base);
  std::ranges::transform(upper, upper.begin(), [](unsigned char c) { return std::toupper(c); });
  static constexpr std::array<std::string_view, 4> plain = {"CON", "PRN", "AUX", "NUL"};
  if (std::ranges::find(plain, upper) != plain.end()) return true;
  // "com1.log" is caught through its base "COM1"; "COM0" and the five-character "COM10" pass.
  return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) &&
         upper[3] >= '1' && upper[3] <= '9';
}

}  // namespace

std::string lastKeyElement(std::string_view key) {
  while (!key.empty() && isSeparator(key.back())) key.remove_suffix(1);
  // base() of the reverse iterator points just after the separator found, or at the start when
  // there is none: "a/b\c.txt" gives "c.txt". A key of separators only gives an empty string,
  // which safeLocalName makes "_".
  auto at = std::find_if(key.rbegin(), key.rend(), isSeparator);
  return std::string(at.base(), key.end());
}

std::string safeLocalName(std::string_view element, bool windowsRules) {
  std::string name;
  name.reserve(element.size());
  for (char c : element) {
    // Control characters make names that file managers and shells show wrongly or not at all.
    bool bad = static_cast<unsigned char>(c) < 32 || c == 0x7f || isSeparator(c) ||
               (windowsRules && forbiddenOnWindows(static_cast<unsigned char>(c)));
    name += bad ? '_' : c;
  }
  if (windowsRules) {
    // Windows drops trailing dots and spaces, which would turn "a." into "a".
    for (auto at = name.rbegin(); at != name.rend() && (*at == '.' || *at == ' '); ++at) *at = '_';
    // Tested after the trailing characters are replaced: "con." has become "con_" by now and needs
    // no prefix, while "con.txt" becomes "_con.txt".
    if (reservedOnWindows(name)) name.insert(0, "_");
  }
  if (name.empty() || name == ".") return "_";
  if (name == "..") return "__";
  return name;
}

std::string downloadPathFor(const std::string& folder, std::string_view key, bool windowsRules) {
  auto name = safeLocalName(lastKeyElement(key), windowsRules);
  // Joining a path that starts with "/" would drop `folder` altogether; the name holds no
  // separator by now.
  return (std::filesystem::path(folder) / name).string();
}

std::string_view overlongElement(std::string_view relative) {
  // The limit is in bytes, not characters: 100 Chinese characters of three UTF-8 bytes each are
  // already too long.
  constexpr size_t kMostBytes = 255;
  while (!relative.empty()) {
    auto slash = relative.find('/');
    auto element = relative.substr(0, slash);
    if (element.size() > kMostBytes) return element;
    if (slash == std::string_view::npos) break;
    relative.remove_prefix(slash + 1);
  }
  return {};
}

std::string numberedPath(const std::string& path, int n) {
  std::filesystem::path p(path);
  std::string name = p.filename().string();
  auto dot = name.rfind('.');
  // A leading dot starts a hidden name, not an extension.
  if (dot == std::string::npos || dot == 0) dot = name.size();
  // Only the last extension is kept at the end: "a.tar.gz" with 2 gives "a.tar (2).gz", and
  // ".profile" gives ".profile (2)".
  std::string numbered = name.substr(0, dot) + " (" + std::to_string(n) + ")" + name.substr(dot);
  return (p.parent_path() / numbered).string();
}

}  // namespace tarnwick
