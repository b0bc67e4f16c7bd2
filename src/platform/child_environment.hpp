#pragma once
#include <string>
#include <vector>

namespace tarnwick::platform {

// The window turns off a few toolkit features for itself through environment variables
// (the accessibility bridge when no assistive technology runs, WebKit's GL). Programs we
// start for the user — the file manager, the browser for a link — must not inherit them.

// Notes which of those variables the user set; call first thing in main, before the window.
void rememberUserEnvironment();

// This process's environment without the variables the window set for itself, as
// "NAME=value" texts, for posix_spawn through `ChildEnvironment::pointers`.
class ChildEnvironment {
 public:
  ChildEnvironment();
  ChildEnvironment(const ChildEnvironment&) = delete;  // the pointers point into this one
  ChildEnvironment& operator=(const ChildEnvironment&) = delete;
  char* const* pointers() { return pointers_.data(); }
  const std::vector<std::string>& entries() const { return entries_; }

 private:
  std::vector<std::string> entries_;
  std::vector<char*> pointers_;
};

}  // namespace tarnwick::platform
