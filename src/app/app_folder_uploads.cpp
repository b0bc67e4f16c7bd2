#include <filesystem>

#include "app/app_support.hpp"
#include "objects/content.hpp"
#include "transfer/folder_upload.hpp"
#include "transfer/transfer_manager.hpp"

namespace tarnwick {
namespace {

std::vector<HostContext::DroppedItem> asItems(const std::vector<std::string>& paths) {
  std::vector<HostContext::DroppedItem> items;
  for (auto& path : paths)
    items.push_back({path, std::filesystem::path(path).lexically_normal().filename().string()});
  return items;
}

}  // namespace

size_t App::enqueueUploads(const std::vector<HostContext::DroppedItem>& items,
                           const std::string& bucket, const std::string& prefix) {
  size_t added = 0;
  for (auto& item : items) {
    std::error_code ec;
    // The chosen folder itself may be a link; below it, links are not followed out of it.
    if (!std::filesystem::is_directory(item.localPath, ec)) {
      std::string name = item.name.empty() ? item.localPath : item.name;
      tm->AddTask("upload", bucket, item.localPath, prefix + name);
      ++added;
      continue;
    }
    std::string keyBase = prefix + (item.name.empty() ? std::string("_") : item.name) + "/";
    for (auto& entry : folderUploadEntries(item.localPath, keyBase)) {
      if (!entry.marker) {
        tm->AddTask("upload", bucket, entry.localPath, entry.key);
        ++added;
        continue;
      }
      auto account = signedIn(*this);
      std::string made = account ? objects::createFolder(*account->bucketManager, account->mac, bucket, entry.key)
                                 : std::string(kNoAccount);
      if (made != "创建完成" && made != "创建失败已存在的目录") emit("showMsg", made);
    }
  }
  return added;
}

void App::UploadFolder(std::string bucket, std::string prefix) {
  auto* context = host();
  if (!context) return;
  auto chosen = context->openFolderDialog();
  if (!chosen) {
    emit("showMsg", chosen.error());
    return;
  }
  if (enqueueUploads(asItems(*chosen), bucket, prefix) > 0) emit("showToast", "已加入上传队列");
}

void App::UploadDropped(std::vector<std::string> dropIds, std::string bucket, std::string prefix) {
  auto* context = host();
  if (!context) return;
  size_t added = 0;
  for (auto& id : dropIds) added += enqueueUploads(context->takeDropped(id), bucket, prefix);
  if (added > 0) emit("showToast", "已加入上传队列");
}

}  // namespace tarnwick
