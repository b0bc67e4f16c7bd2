/*
 * Builds the environment handed to child processes. A snapshot of which window switches the user
 * had set goes into shared atomics; each ChildEnvironment then copies environ, leaving out
 * switches absent from that snapshot. Until the snapshot is taken, the whole environment is
 * copied.
 */
#include "platform/child_environment.hpp"

#include <array>
#include <atomic>
#include <cstdlib>
#include <string_view>

extern char** environ;

namespace tarnwick::platform {
namespace {

constexpr std::array<std::string_view, 3> kWindowSwitches = {
    "NO_AT_BRIDGE", "WEBKIT_DISABLE_COMPOSITING_MODE", "WEBKIT_DISABLE_DMABUF_RENDERER"};

// One bit per switch: the user had set it before we started.
std::atomic<unsigned> userSet{0};
std::atomic<bool> remembered{false};

bool ownSwitch(std::string_view entry) {
  for (size_t i = 0; i < kWindowSwitches.size(); ++i) {
    std::string_view name = kWindowSwitches[i];
    // The size test keeps entry[name.size()] in range, and the '=' stops a longer variable name
    // with the same prefix from matching.
    if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=')
      return (userSet.load() & (1u << i)) == 0;
  }
  return false;
}

}  // namespace

void rememberUserEnvironment() {
  unsigned bits = 0;
  for (size_t i = 0; i < kWindowSwitches.size(); ++i)
    if (std::getenv(std::string(kWindowSwitches[i]).c_str())) bits |= 1u << i;
  userSet = bits;
  // Set after the bits, so a constructor that sees the flag also sees them.
  remembered = true;
}

ChildEnvironment::ChildEnvironment() {
  for (char** entry = environ; entry && *entry; ++entry)
    if (!remembered.load() || !ownSwitch(*entry)) entries_.emplace_back(*entry);
  // Pointers are taken after the last insertion, as growth could move the strings.
  for (auto& entry : entries_) pointers_.push_back(entry.data());
  pointers_.push_back(nullptr);
}

}  // namespace tarnwick::platform
