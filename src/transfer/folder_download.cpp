#include "transfer/folder_download.hpp"

#include <filesystem>

#include "transfer/local_name.hpp"

namespace tarnwick {

std::string folderDownloadPath(const std::string& downloads, std::string_view folderKey,
                               std::string_view key, bool windowsRules) {
  std::filesystem::path out(downloads);
  out /= safeLocalName(lastKeyElement(folderKey), windowsRules);
  std::string_view rest = key.substr(std::min(folderKey.size(), key.size()));
  // "a//b" keeps its empty element as "_": two keys never share one local name by it
  while (!rest.empty()) {
    auto slash = rest.find('/');
    if (slash == std::string_view::npos) {
      out /= safeLocalName(rest, windowsRules);
      break;
    }
    out /= safeLocalName(rest.substr(0, slash), windowsRules);
    rest.remove_prefix(slash + 1);
  }
  return out.string();
}

std::string downloadsQueuedText(size_t queued, const std::vector<std::string>& failures) {
  std::string text;
  if (queued > 0) text = "已加入下载队列 " + std::to_string(queued) + " 个文件";
  for (auto& failure : failures) text += (text.empty() ? "" : "；") + failure;
  return text;
}

FolderListing listFolderKeys(objects::ObjectStore& store, const std::string& bucket,
                             const std::string& prefix) {
  FolderListing listing;
  std::string marker;
  do {
    auto page = store.listKeys(bucket, prefix, marker);
    if (!page) {
      listing.failure = page.error();
      break;
    }
    listing.keys.insert(listing.keys.end(), page->keys.begin(), page->keys.end());
    // a page without sizes leaves them unknown until the download asks the service
    page->sizes.resize(page->keys.size(), 0);
    listing.sizes.insert(listing.sizes.end(), page->sizes.begin(), page->sizes.end());
    marker = page->marker;
  } while (!marker.empty());
  return listing;
}

kodo::Result<std::vector<std::string>> keysUnder(objects::ObjectStore& store,
                                                 const std::string& bucket,
                                                 const std::string& prefix) {
  auto listing = listFolderKeys(store, bucket, prefix);
  if (listing.failure) return std::unexpected(*listing.failure);
  return std::move(listing.keys);
}

}  // namespace tarnwick
