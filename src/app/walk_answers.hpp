#pragma once
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "app/app.hpp"
#include "objects/key_removal.hpp"
#include "objects/prefix_walk.hpp"

namespace tarnwick {

// What the prefix operations answer for a walk's result.

// After the operation's own text: how many operations the service refused, and why the first;
// then, for a walk that ended early, what stopped it.
std::string walkOutcome(const objects::WalkResult& r);
// "成功移动数量:N…" / "成功复制数量:N…"
std::string transferText(objects::OpKind kind, const objects::WalkResult& r);
// "N…"
std::string deleteText(const objects::WalkResult& r);
// {"text","done","refused","failures","conflicts","stopped","notReached","unrestored"}
nlohmann::json walkReport(std::string text, const objects::WalkResult& r);
// DeleteKeys / RemoveKeys: walkReport and {"trashed","keepDays","needPermanent":[{"key","error"}]}
nlohmann::json removalReport(const objects::KeyRemoval& r, int64_t keepDays);
// A walk that could not start: not signed in.
objects::WalkResult notSignedIn(int64_t notReached);

// Footer messages while objects are copied one by one between regions.
class RegionProgress {
 public:
  RegionProgress(const App& app, objects::OpKind kind) : app_(app), kind_(kind) {}

  objects::WalkProgress callback();
  // The outcome replaces the last progress message, when there was one.
  void finish(const std::string& outcome) const;

 private:
  const App& app_;
  objects::OpKind kind_;
  int64_t done_ = 0;
};

}  // namespace tarnwick
