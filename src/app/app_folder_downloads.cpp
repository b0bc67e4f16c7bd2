#include <filesystem>

#include "app/app_support.hpp"
#include "objects/bucket_store.hpp"
#include "platform/local_door.hpp"
#include "transfer/folder_download.hpp"
#include "transfer/local_clash.hpp"
#include "transfer/transfer_manager.hpp"

namespace tarnwick {

App::FolderDownloadQueued App::enqueueFolderDownload(const std::string& bucket, const std::string& folderKey,
                                                     const std::string& downloads, bool windowsRules) {
  auto account = signedIn(*this);
  if (!account) return {0, kNoAccount, {}};
  FolderDownloadQueued answer;
  answer.jobId = tm->NewJob("download", bucket, folderDownloadPath(downloads, folderKey, folderKey, windowsRules),
                            folderKey);
  return answer;
}

void App::walkFolderDownload(const std::string& jobId, const std::string& bucket, const std::string& folderKey,
                             const std::string& downloads, bool windowsRules,
                             const Account& account) {
  objects::BucketStore store(*account.bucketManager);
  // The chosen folder may be a link the user picked: its own path is resolved once, and every
  // folder and file below it is made beneath it without following a link.
  std::error_code unresolved;
  std::filesystem::create_directories(downloads, unresolved);
  const std::string root = std::filesystem::canonical(downloads, unresolved).string();
  auto rootFd = unresolved ? platform::DoorResult<OwnedFd>(std::unexpected(platform::DoorError{
                                 platform::DoorError::Kind::failed, downloads + ": " + unresolved.message()}))
                           : platform::openChosenFolder(root, false);
  if (!rootFd) {
    tm->endJobWalk(jobId, "无法打开下载文件夹 " + rootFd.error().reason);
    return;
  }
  auto below = [&](const std::string& path) { return path.substr(std::min(path.size(), root.size() + 1)); };
  bool madeFolder = false;
  auto failure = streamFolderKeys(store, bucket, folderKey, [&](objects::KeyPage& page) {
    const auto& keys = page.keys;
    // Nothing listed: the folder is not made, so no empty folder stands for a failed download.
    // It is made even when it holds nothing but its marker.
    if (!madeFolder)
      (void)platform::openFolderBeneath(rootFd->get(), below(folderDownloadPath(root, folderKey, folderKey, windowsRules)),
                                        true);
    madeFolder = true;
    std::vector<TransferManager::JobFile> batch;
    for (size_t i = 0; i < keys.size(); ++i) {
      const std::string& key = keys[i];
      std::string path = folderDownloadPath(root, folderKey, key, windowsRules);
      if (key.ends_with('/')) {
        (void)platform::openFolderBeneath(rootFd->get(), below(path), true);
        continue;
      }
      // the task makes its folders beneath the root when it runs, and says why when it cannot.
      // A file already there is not filled with "name (1)" copies: the same content is skipped,
      // other content waits for the job's one answer.
      auto found = findAtLocalName(path, page.sizes[i], page.hashes[i]);
      std::optional<LocalFileStamp> seen;
      if (found.kind == LocalFind::Kind::otherContent) seen = found.seen;
      batch.push_back({.localPath = std::move(path), .remotePath = key, .knownSize = page.sizes[i], .folderRoot = root,
                       .replaceOnlyIf = seen, .sameContent = found.kind == LocalFind::Kind::sameContent,
                       .clash = found.kind == LocalFind::Kind::otherContent});
      // false once the job takes no more (cancelled, or the program closes)
      if (batch.size() >= kWalkBatch && !tm->addJobTasks(jobId, std::exchange(batch, {}))) return false;
    }
    return tm->addJobTasks(jobId, std::move(batch));
  });
  tm->endJobWalk(jobId, failure ? "未能读取文件夹 " + folderKey + ": " + failure->text : std::string());
}

}  // namespace tarnwick
