#include <algorithm>
#include <filesystem>
#include <set>

#include "app/app_support.hpp"
#include "objects/content.hpp"
#include "transfer/drop_spool.hpp"
#include "transfer/folder_upload.hpp"
#include "transfer/transfer_manager.hpp"
#include "transfer/upload_source.hpp"
#include "kodo/utf8_text.hpp"

namespace tarnwick {
namespace {

std::vector<HostContext::DroppedItem> asItems(const std::vector<std::string>& paths) {
  std::vector<HostContext::DroppedItem> items;
  for (auto& path : paths) items.push_back({path, chosenPathName(path)});
  return items;
}

// A chosen "…/photos/" or "…/photos/." goes by its folder's name, like "…/photos".
std::string folderName(const HostContext::DroppedItem& item) {
  if (!item.name.empty() && item.name != "." && item.name != "..") return item.name;
  std::string name = chosenPathName(item.localPath);
  return name.empty() ? std::string("_") : name;
}

// Copies of earlier drops that no task refers to, once they are old: a paused or failed upload
// still reads its copy, however long it waits.
void sweepUnusedDropCopies(TransferManager& manager) {
  const std::string folder = dropSpoolFolder();
  if (folder.empty()) return;
  std::set<std::string> inUse;
  for (auto& task : manager.snapshot()) inUse.insert(task->LocalPath.load());
  removeStaleSpoolFiles(folder, kDropSpoolAge, inUse);
}

}  // namespace

App::UploadsQueued App::enqueueUploads(const std::vector<HostContext::DroppedItem>& items,
                                       const std::string& bucket, const std::string& prefix, int fileType) {
  UploadsQueued answer;
  size_t& added = answer.queued;
  // Names that cannot become keys are left out one by one; the others go.
  std::string firstRefusal;
  size_t refused = 0;
  struct FolderWalk {
    std::string jobId, folder, keyBase;
  };
  std::vector<FolderWalk> walks;
  for (auto& item : items) {
    // A dropped file's copy has a spool name of its own; the row and the answer say what was dropped.
    const bool dropped = isDropSpoolFile(item.localPath);
    auto source = checkUploadSource(item.localPath);
    if (!source.refusal.empty()) {
      answer.failures.push_back(uploadRefusedText(dropped ? item.name : item.localPath, source.refusal));
      continue;
    }
    // The chosen folder itself may be a link; below it, links are not followed out of it.
    if (!source.folder) {
      std::string name = item.name.empty() ? item.localPath : item.name;
      std::string dropName = dropped ? item.name : std::string();
      if (!isUtf8(prefix + name)) {
        if (refused++ == 0) firstRefusal = keyNameRefusal(name);
        continue;
      }
      tm->AddUpload(bucket, item.localPath, prefix + name,
                    {.folderRoot = {}, .dropName = std::move(dropName), .fileType = fileType}, source.size);
      ++added;
      continue;
    }
    std::string keyBase = prefix + folderName(item) + "/";
    std::error_code unresolved;
    std::string root = std::filesystem::canonical(item.localPath, unresolved).string();
    std::string jobId = tm->NewJob("upload", bucket, unresolved ? item.localPath : root, keyBase);
    walks.push_back({std::move(jobId), item.localPath, std::move(keyBase)});
    ++answer.folders;
  }
  // The folders chosen together are read one after the other, on one thread.
  if (!walks.empty())
    tm->startWalk(walks.front().jobId, [this, walks, bucket, prefix, fileType](std::stop_token) {
      for (auto& walk : walks) walkFolderUpload(walk.jobId, walk.folder, walk.keyBase, bucket, prefix, fileType);
    });
  if (refused > 0)
    emit("showMsg", refused == 1 ? firstRefusal : firstRefusal + "（共 " + std::to_string(refused) + " 个）");
  return answer;
}

void App::walkFolderUpload(const std::string& jobId, const std::string& folder, const std::string& keyBase,
                           const std::string& bucket, const std::string& prefix, int fileType) {
  // Names that cannot become keys are left out one by one; the rest of their folder goes.
  std::string firstRefusal;
  size_t refused = 0;
  std::vector<TransferManager::JobFile> batch;
  std::string root;
  // false once the job takes no more (cancelled, or the program closes)
  auto feed = [&] { return tm->addJobTasks(jobId, std::exchange(batch, {})); };
  bool taken = true;
  auto end = streamFolderUpload(folder, keyBase, [&](FolderUploadEntry entry) {
    if (!isUtf8(entry.key)) {
      if (refused++ == 0) firstRefusal = keyNameRefusal(entry.key.substr(std::min(prefix.size(), entry.key.size())));
      return true;
    }
    if (entry.marker) {
      auto account = signedIn(*this);
      std::string made = account ? objects::createFolder(*account->bucketManager, account->mac, bucket, entry.key)
                                 : std::string(kNoAccount);
      if (made != "创建完成" && made != "创建失败已存在的目录") emit("showMsg", made);
      return true;
    }
    if (root.empty()) {  // the walk's root, resolved once before the first entry
      std::error_code unresolved;
      root = std::filesystem::canonical(folder, unresolved).string();
    }
    std::error_code unknown;
    auto size = std::filesystem::file_size(entry.localPath, unknown);
    batch.push_back({.localPath = std::move(entry.localPath), .remotePath = std::move(entry.key),
                     .knownSize = unknown ? 0 : static_cast<int64_t>(size), .folderRoot = root,
                     .fileType = fileType});
    taken = batch.size() < TransferManager::kLookBatch || feed();
    return taken;
  });
  if (taken && !batch.empty()) feed();
  if (end.skippedLinks > 0) emit("showMsg", "已跳过 " + std::to_string(end.skippedLinks) + " 个链接");
  if (refused > 0)
    emit("showMsg", refused == 1 ? firstRefusal : firstRefusal + "（共 " + std::to_string(refused) + " 个）");
  tm->endJobWalk(jobId, {});
}

std::string App::uploadsAnswer(const UploadsQueued& queued, bool toastWhenNone) {
  if (!queued.failures.empty()) return uploadsQueuedText(queued.queued, queued.folders, queued.failures);
  if (queued.queued > 0 || queued.folders > 0 || toastWhenNone) emit("showToast", objects::toastOf("已加入上传队列", true));
  return {};
}

std::string App::UploadFolder(std::string bucket, std::string prefix) {
  return uploadChosenFolder(bucket, prefix, defaultUploadClass());
}

OpResult<std::string> App::UploadFolderAs(std::string bucket, std::string prefix, int64_t fileType) {
  if (auto checked = checkedUploadClass(fileType); !checked) return std::unexpected(checked.error());
  return uploadChosenFolder(bucket, prefix, static_cast<int>(fileType));
}

std::string App::uploadChosenFolder(const std::string& bucket, const std::string& prefix, int fileType) {
  auto* context = host();
  if (!context) return {};
  auto chosen = context->openFolderDialog();
  if (!chosen) {
    emit("showMsg", chosen.error());
    return {};
  }
  return uploadsAnswer(enqueueUploads(asItems(*chosen), bucket, prefix, fileType), false);
}

std::string App::UploadDropped(std::vector<std::string> dropIds, std::string bucket, std::string prefix) {
  auto* context = host();
  if (!context) return {};
  // Copies of earlier drops that no task needs any more go before new ones arrive.
  sweepUnusedDropCopies(*tm);
  std::vector<HostContext::DroppedItem> items;
  for (auto& id : dropIds) std::ranges::move(context->takeDropped(id), std::back_inserter(items));
  return uploadsAnswer(enqueueUploads(items, bucket, prefix, defaultUploadClass()), false);
}

}  // namespace tarnwick
