/*
 * Hands one path to GIO's trash call and turns its GError into the text of a failed result, with
 * separate wording where trashing is not supported.
 */
#include "platform/trash.hpp"

#include <memory>

#include <gio/gio.h>

namespace tarnwick::platform {

std::expected<void, std::string> moveToTrash(const std::string& path) {
  using FileRef = std::unique_ptr<GFile, decltype(&g_object_unref)>;
  FileRef file(g_file_new_for_path(path.c_str()), &g_object_unref);
  GError* raw = nullptr;
  if (g_file_trash(file.get(), nullptr, &raw)) return {};
  // The caller frees a GError; the text is copied out below while it still exists.
  std::unique_ptr<GError, decltype(&g_error_free)> error(raw, &g_error_free);
  std::string why = error ? error->message : "unknown error";
  if (error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED))
    return std::unexpected("无法移到回收站（此处没有回收站）: " + why);
  return std::unexpected("无法移到回收站: " + why);
}

}  // namespace tarnwick::platform
