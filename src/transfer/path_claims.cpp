/*
 * Keeps one process-wide map of path to owner behind a single mutex, which each static call holds
 * for its whole lookup and change. A PathClaim holds at most one entry of it.
 */
#include "transfer/path_claims.hpp"

#include <map>
#include <mutex>

namespace tarnwick {
namespace {

struct Claims {
  std::mutex mu;
  std::map<std::string, std::string> owners;  // path → owner
};

Claims& claims() {
  static Claims all;
  return all;
}

}  // namespace

bool PathClaims::claim(const std::string& path, const std::string& owner) {
  auto& c = claims();
  std::lock_guard lock(c.mu);
  // An existing entry keeps its owner. Claims aren't counted: one release frees the path however
  // often its owner claimed it.
  auto [at, added] = c.owners.try_emplace(path, owner);
  return added || at->second == owner;
}

bool PathClaims::heldByOther(const std::string& path, const std::string& owner) {
  auto& c = claims();
  std::lock_guard lock(c.mu);
  auto at = c.owners.find(path);
  return at != c.owners.end() && at->second != owner;
}

void PathClaims::release(const std::string& path, const std::string& owner) {
  auto& c = claims();
  std::lock_guard lock(c.mu);
  auto at = c.owners.find(path);
  if (at != c.owners.end() && at->second == owner) c.owners.erase(at);
}

bool PathClaim::take(const std::string& path) {
  // Claiming the held path again would succeed, and drop() would then release it.
  if (path == path_) return true;
  // Claimed before the old path is dropped, so a refusal leaves the old claim in place.
  if (!PathClaims::claim(path, owner_)) return false;
  drop();
  path_ = path;
  return true;
}

void PathClaim::drop() {
  if (path_.empty()) return;
  PathClaims::release(path_, owner_);
  path_.clear();
}

}  // namespace tarnwick
