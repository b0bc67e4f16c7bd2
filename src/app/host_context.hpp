#pragma once
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tarnwick {

// What the back end may ask of the window host. Every member is safe to call
// from any thread; the host hands the work to its UI thread.
class HostContext {
 public:
  virtual ~HostContext() = default;

  // Delivers `payload` to every page subscriber of `event`.
  virtual void emit(std::string_view event, nlohmann::json payload) = 0;

  // The native dialog for choosing several files; blocks the calling thread
  // until the user answers. Empty when cancelled.
  virtual std::expected<std::vector<std::string>, std::string> openMultipleFilesDialog() = 0;

  virtual void leaveFullscreen() = 0;
};

}  // namespace tarnwick
