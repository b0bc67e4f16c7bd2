/*
 * Decides whether a path the user chose can be uploaded, and words the answer. checkUploadSource
 * tries to open the file or list the folder, since the type alone does not tell whether it can be
 * read.
 */
#include "transfer/upload_source.hpp"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

// A path that goes through a plain file, such as "/a.txt/b", counts as not existing.
std::string reasonOf(const std::error_code& ec) {
  if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory) return "不存在";
  if (ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted) return "没有读取权限";
  return "无法读取（" + ec.message() + "）";
}

}  // namespace

UploadSource checkUploadSource(const std::string& path) {
  UploadSource out;
  if (path.empty() || !fs::path(path).is_absolute()) {
    out.refusal = "不是完整路径";
    return out;
  }
  std::error_code ec;
  // Links are followed, so a link is judged by its target.
  auto status = fs::status(path, ec);
  if (ec) {
    out.refusal = reasonOf(ec);
    return out;
  }
  if (fs::is_directory(status)) {
    out.folder = true;
    fs::directory_iterator listing(path, ec);
    if (ec) out.refusal = reasonOf(ec);
    return out;
  }
  // This comes before fopen, which would wait for a writer on a named pipe.
  if (!fs::is_regular_file(status)) {
    out.refusal = "不是文件或文件夹";
    return out;
  }
  std::unique_ptr<std::FILE, decltype(&std::fclose)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) {
    out.refusal = reasonOf(std::error_code(errno, std::generic_category()));
    return out;
  }
  auto size = fs::file_size(path, ec);
  // A size that cannot be read becomes 0 and is no refusal.
  out.size = ec ? 0 : static_cast<int64_t>(size);
  return out;
}

std::string uploadRefusedText(const std::string& path, const std::string& reason) {
  return "未能上传 " + path + ": " + reason;
}

std::string uploadsQueuedText(size_t queued, const std::vector<std::string>& failures) {
  return uploadsQueuedText(queued, 0, failures);
}

std::string uploadsQueuedText(size_t queued, size_t folders, const std::vector<std::string>& failures) {
  std::string text;
  if (queued > 0) text = "已加入上传队列 " + std::to_string(queued) + " 个文件";
  // The opening words appear once: 2 files and 1 folder share one phrase, and a folder alone
  // brings its own.
  if (folders > 0) text += (text.empty() ? "已加入上传队列 " : "、") + std::to_string(folders) + " 个文件夹";
  for (auto& failure : failures) text += (text.empty() ? "" : "；") + failure;
  return text;
}

}  // namespace tarnwick
