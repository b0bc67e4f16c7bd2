#include <filesystem>

#include "app/app_support.hpp"
#include "objects/bucket_store.hpp"
#include "transfer/folder_download.hpp"
#include "transfer/transfer_manager.hpp"

namespace tarnwick {

App::FolderDownloadQueued App::enqueueFolderDownload(const std::string& bucket, const std::string& folderKey,
                                                     const std::string& downloads, bool windowsRules) {
  auto account = signedIn(*this);
  if (!account) return {0, kNoAccount};
  objects::BucketStore store(*account->bucketManager);
  auto listing = listFolderKeys(store, bucket, folderKey);
  FolderDownloadQueued answer;
  if (listing.failure) answer.failure = "未能读取文件夹 " + folderKey + ": " + listing.failure->text;
  // Nothing listed: the folder is not made, so no empty folder stands for a failed download.
  if (listing.keys.empty() && listing.failure) return answer;
  std::error_code ignored;
  // The folder itself is made even when it holds nothing but its marker.
  std::filesystem::create_directories(folderDownloadPath(downloads, folderKey, folderKey, windowsRules),
                                      ignored);
  for (size_t i = 0; i < listing.keys.size(); ++i) {
    const std::string& key = listing.keys[i];
    std::string path = folderDownloadPath(downloads, folderKey, key, windowsRules);
    if (key.ends_with('/')) {
      std::filesystem::create_directories(path, ignored);
      continue;
    }
    // When this fails (a file where a folder should be) the task says why it cannot open its file.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
    tm->AddTask("download", bucket, std::move(path), key, listing.sizes[i]);
    ++answer.queued;
  }
  return answer;
}

}  // namespace tarnwick
