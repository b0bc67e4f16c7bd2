/*
 * Decides which relative paths take part in a sync. make() parses each text into a glob with
 * flags; matches() uses the flags to choose the whole path or just its last name and runs
 * globMatch on it. excludedItself and admitsFile then combine these answers over the pattern lists
 * and over a path's folders.
 */
#include "sync/path_filter.hpp"

namespace tarnwick::sync {
namespace {

// A class "[...]" at the start of `glob`; answers its length, or 0 when it is not closed.
size_t classLength(std::string_view glob) {
  size_t i = 1;
  if (i < glob.size() && (glob[i] == '!' || glob[i] == '^')) ++i;
  if (i < glob.size() && glob[i] == ']') ++i;  // a "]" first is a member
  while (i < glob.size() && glob[i] != ']') ++i;
  // The length counts both brackets: "[]a]" gives 4, "[ab" gives 0.
  return i < glob.size() ? i + 1 : 0;
}

// Expects a closed class with its brackets, as classLength measured it.
bool classMatches(std::string_view cls, char c) {
  cls = cls.substr(1, cls.size() - 2);
  bool negate = !cls.empty() && (cls[0] == '!' || cls[0] == '^');
  if (negate) cls.remove_prefix(1);
  bool hit = false;
  for (size_t i = 0; i < cls.size(); ++i) {
    // A range needs a character after its "-", so in "[a-]" the "-" is a plain member. Bounds
    // compare as unsigned, which puts bytes above 127 after ASCII.
    if (i + 2 < cls.size() && cls[i + 1] == '-') {
      auto u = static_cast<unsigned char>(c);
      if (u >= static_cast<unsigned char>(cls[i]) && u <= static_cast<unsigned char>(cls[i + 2])) hit = true;
      i += 2;
    } else if (cls[i] == c) {
      hit = true;
    }
  }
  // For "[!a]" and "b" there is no hit but a negation, so it matches.
  return hit != negate;
}

// The last path element, or the whole path when it has no "/".
std::string_view baseName(std::string_view path) {
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

// Takes glob and path from the left together, and true needs both used up. Stars try each possible
// rest by recursion; other parts take one byte, so "?" covers only part of a multi-byte UTF-8
// character.
bool globMatch(std::string_view glob, std::string_view path) {
  while (!glob.empty()) {
    if (glob.starts_with("**")) {
      auto rest = glob.substr(2);
      if (rest.starts_with("/")) {
        // "**/" is zero or more whole folders
        rest.remove_prefix(1);
        if (globMatch(rest, path)) return true;
        for (size_t i = 0; i < path.size(); ++i)
          if (path[i] == '/' && globMatch(rest, path.substr(i + 1))) return true;
        return false;
      }
      for (size_t i = 0; i <= path.size(); ++i)
        if (globMatch(rest, path.substr(i))) return true;
      return false;
    }
    char g = glob[0];
    if (g == '*') {
      auto rest = glob.substr(1);
      for (size_t i = 0;; ++i) {
        if (globMatch(rest, path.substr(i))) return true;
        // The rest is tried before the "/" but never past it: "*.jpg" does not match "a/b.jpg".
        if (i == path.size() || path[i] == '/') return false;
      }
    }
    if (path.empty()) return false;
    if (g == '?') {
      if (path[0] == '/') return false;
      glob.remove_prefix(1);
    } else if (g == '[' && classLength(glob) > 0) {
      // An unclosed "[" has length 0 and is compared as a plain character below.
      auto n = classLength(glob);
      if (path[0] == '/' || !classMatches(glob.substr(0, n), path[0])) return false;
      glob.remove_prefix(n);
    } else {
      // The character after a backslash is taken literally, so "\*" matches just "*"; a backslash
      // ending the glob stands for itself.
      if (g == '\\' && glob.size() > 1) glob.remove_prefix(1);
      if (glob[0] != path[0]) return false;
      glob.remove_prefix(1);
    }
    path.remove_prefix(1);
  }
  return path.empty();
}

// The marks come off in a fixed order: "!/build/" as an exclude pattern becomes negated, folders
// only and anchored, with the glob "build".
kodo::Result<PathFilter::Pattern> PathFilter::parse(std::string_view text, bool allowNegation) {
  Pattern p;
  std::string_view rest = text;
  if (rest.starts_with("!")) {
    if (!allowNegation) return std::unexpected(kodo::Error::local("an include pattern cannot start with \"!\": " + std::string(text)));
    p.negated = true;
    rest.remove_prefix(1);
  } else if (rest.starts_with("\\!") || rest.starts_with("\\#")) {
    rest.remove_prefix(1);
  }
  if (rest.ends_with("/")) {
    p.foldersOnly = true;
    rest.remove_suffix(1);
  }
  if (rest.starts_with("/")) {
    p.anchored = true;
    rest.remove_prefix(1);
  }
  // Looked for after the outer slashes are gone, so "cache/" still matches at any depth while
  // "a/b" is tied to the root.
  if (rest.find('/') != std::string_view::npos) p.anchored = true;
  if (rest.empty() || rest.find("//") != std::string_view::npos)
    return std::unexpected(kodo::Error::local("not a usable pattern: \"" + std::string(text) + "\""));
  p.glob = std::string(rest);
  return p;
}

kodo::Result<PathFilter> PathFilter::make(const std::vector<std::string>& include,
                                          const std::vector<std::string>& exclude) {
  PathFilter filter;
  auto add = [](const std::vector<std::string>& texts, std::vector<Pattern>& into, bool negation) -> kodo::Result<void> {
    for (const auto& text : texts) {
      // blank lines and comments, as in an ignore file
      if (text.find_first_not_of(" \t") == std::string::npos || text.starts_with("#")) continue;
      auto pattern = parse(text, negation);
      if (!pattern) return std::unexpected(pattern.error());
      into.push_back(std::move(*pattern));
    }
    return {};
  };
  if (auto added = add(include, filter.include_, false); !added) return std::unexpected(added.error());
  if (auto added = add(exclude, filter.exclude_, true); !added) return std::unexpected(added.error());
  return filter;
}

bool PathFilter::matches(const Pattern& p, std::string_view path, bool isFolder) {
  if (p.foldersOnly && !isFolder) return false;
  // Without an anchor, "*.jpg" is compared with "a.jpg" for the path "photos/a.jpg".
  return globMatch(p.glob, p.anchored ? path : baseName(path));
}

bool PathFilter::excludedItself(std::string_view path, bool isFolder) const {
  // Read backwards, so the first match decides: with "*.log" then "!keep.log", the path "keep.log"
  // is not excluded.
  for (auto it = exclude_.rbegin(); it != exclude_.rend(); ++it)
    if (matches(*it, path, isFolder)) return !it->negated;
  return false;
}

// Include patterns have no say: a folder matching none of them may still hold files that do.
bool PathFilter::excludesFolder(std::string_view path) const { return excludedItself(path, true); }

bool PathFilter::admitsFile(std::string_view path) const {
  bool included = include_.empty();
  // Goes from the outermost folder inwards: "photos", then "photos/2024" for "photos/2024/a.jpg".
  // An excluded folder settles it at once, so a "!" pattern for a file inside cannot bring that
  // file back.
  for (size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1)) {
    auto folder = path.substr(0, slash);
    if (excludedItself(folder, true)) return false;
    for (const auto& p : include_) included = included || matches(p, folder, true);
  }
  if (excludedItself(path, false)) return false;
  for (const auto& p : include_) included = included || matches(p, path, false);
  return included;
}

}  // namespace tarnwick::sync
