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

  // Like emit, for a payload whose object members must keep their order (the
  // task records of "TransferUpdate"). A host that writes JSON text should
  // override it and write `payload.dump()` as it stands.
  virtual void emitOrdered(std::string_view event, const nlohmann::ordered_json& payload) {
    auto text = payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    emit(event, nlohmann::json::parse(text, nullptr, false));
  }

  // The native dialog for choosing several files; blocks the calling thread
  // until the user answers. Empty when cancelled.
  virtual std::expected<std::vector<std::string>, std::string> openMultipleFilesDialog() = 0;

  virtual void leaveFullscreen() = 0;

  // Shows the window and brings it to the front (a later start of the program asked for it).
  virtual void presentWindow() {}

  // The native dialog for choosing one folder, like openMultipleFilesDialog.
  virtual std::expected<std::vector<std::string>, std::string> openFolderDialog() {
    return std::unexpected(std::string("no folder dialog here"));
  }

  // What arrived in the drop named `id` (files and folders from the desktop, or a file the
  // browser sent), handed out once. `name` is where it goes under the folder shown.
  struct DroppedItem {
    std::string localPath;
    std::string name;
  };
  virtual std::vector<DroppedItem> takeDropped(const std::string& id) {
    (void)id;
    return {};
  }
};

}  // namespace tarnwick
