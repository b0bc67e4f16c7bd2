#pragma once
#include <string>

namespace tarnwick {

// Local paths that a running download is about to fill, one owner each, for
// the whole process: two tasks never write the same file.
class PathClaims {
 public:
  // True when `path` is now `owner`'s (or already was).
  static bool claim(const std::string& path, const std::string& owner);
  // True when another owner holds `path`.
  static bool heldByOther(const std::string& path, const std::string& owner);
  static void release(const std::string& path, const std::string& owner);
};

// Holds one claim until it is dropped; moves to another path on `take`.
class PathClaim {
 public:
  explicit PathClaim(std::string owner) : owner_(std::move(owner)) {}
  ~PathClaim() { drop(); }
  PathClaim(const PathClaim&) = delete;
  PathClaim& operator=(const PathClaim&) = delete;
  bool take(const std::string& path);
  void drop();
  const std::string& path() const { return path_; }

 private:
  std::string owner_;
  std::string path_;
};

}  // namespace tarnwick
