#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "kodo/error.hpp"

namespace tarnwick::sync {

// Include and exclude patterns in gitignore style, matched against relative paths joined with
// "/" ("photos/2024/a.jpg"), the same way on the local and on the bucket side:
//   `*` and `?` stay within one name, `[a-z]` a class, `**` crosses folders ("a/**/b",
//   "**/cache", "logs/**"); a trailing "/" matches folders only; a pattern with a "/" before
//   its end is anchored at the root of the pair (a leading "/" only anchors), one without
//   matches a name at any depth; `!` before an exclude pattern takes a path back in.
// A path is excluded when it or one of its folders is excluded (the last matching exclude
// pattern decides); with include patterns, a file is kept only when it or one of its folders
// matches one of them.
class PathFilter {
 public:
  PathFilter() = default;  // keeps everything
  static kodo::Result<PathFilter> make(const std::vector<std::string>& include,
                                       const std::vector<std::string>& exclude);

  // Whether the file at `path` takes part in the sync.
  bool admitsFile(std::string_view path) const;
  // Whether a walk can leave the folder at `path` out as a whole: it is excluded itself.
  bool excludesFolder(std::string_view path) const;
  bool empty() const { return include_.empty() && exclude_.empty(); }

 private:
  struct Pattern {
    std::string glob;  // without its "!", leading "/" and trailing "/"
    bool anchored = false;
    bool foldersOnly = false;
    bool negated = false;
  };
  static kodo::Result<Pattern> parse(std::string_view text, bool allowNegation);
  static bool matches(const Pattern& p, std::string_view path, bool isFolder);
  // The verdict of the exclude list on this one path (its folders not looked at).
  bool excludedItself(std::string_view path, bool isFolder) const;

  std::vector<Pattern> include_;
  std::vector<Pattern> exclude_;
};

// Matches one glob against one path as described above (`**` crosses "/", `*` does not).
bool globMatch(std::string_view glob, std::string_view path);

}  // namespace tarnwick::sync
