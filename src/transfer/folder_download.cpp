/*
 * Maps the keys of a bucket folder to local paths, lists those keys, and words the message about
 * what was queued. All listing goes through one page loop, which passes each page to a callback;
 * the collecting functions build on it and differ in what they return after a failure.
 */
#include "transfer/folder_download.hpp"

#include <filesystem>

#include "transfer/local_name.hpp"

namespace tarnwick {

std::string folderDownloadPath(const std::string& downloads, std::string_view folderKey,
                               std::string_view key, bool windowsRules) {
  std::filesystem::path out(downloads);
  out /= safeLocalName(lastKeyElement(folderKey), windowsRules);
  // Only the length of folderKey is cut off, so the caller must pass a key that starts with it.
  // The min keeps substr from throwing on a shorter key, which then yields just the folder's path.
  std::string_view rest = key.substr(std::min(folderKey.size(), key.size()));
  // "a//b" keeps its empty element as "_": two keys never share one local name by it
  while (!rest.empty()) {
    auto slash = rest.find('/');
    if (slash == std::string_view::npos) {
      out /= safeLocalName(rest, windowsRules);
      break;
    }
    out /= safeLocalName(rest.substr(0, slash), windowsRules);
    // A trailing slash adds no element: "a/" leaves `rest` empty after "a".
    rest.remove_prefix(slash + 1);
  }
  return out.string();
}

std::string downloadsQueuedText(size_t queued, const std::vector<std::string>& failures) {
  return downloadsQueuedText(queued, 0, failures);
}

// The first part present carries the opening words: 3 files and 1 folder give "已加入下载队列 3 个文件、1
// 个文件夹". With nothing to report the text is empty.
std::string downloadsQueuedText(size_t queued, size_t folders, const std::vector<std::string>& failures) {
  std::string text;
  if (queued > 0) text = "已加入下载队列 " + std::to_string(queued) + " 个文件";
  if (folders > 0) text += (text.empty() ? "已加入下载队列 " : "、") + std::to_string(folders) + " 个文件夹";
  for (auto& failure : failures) text += (text.empty() ? "" : "；") + failure;
  return text;
}

// No error means either that the listing ended or that onPage returned false; a caller that must
// tell them apart has to note it in its callback.
std::optional<kodo::Error> streamFolderKeys(objects::ObjectStore& store, const std::string& bucket,
                                            const std::string& prefix,
                                            const std::function<bool(objects::KeyPage&)>& onPage) {
  std::string marker;
  do {
    auto page = store.listKeys(bucket, prefix, marker);
    if (!page) return page.error();
    // a page without sizes leaves them unknown until the download asks the service
    page->sizes.resize(page->keys.size(), 0);
    page->hashes.resize(page->keys.size());
    if (!onPage(*page)) return std::nullopt;
    // Read after onPage, so a callback may take the page's lists but must leave its marker alone.
    marker = page->marker;
  } while (!marker.empty());
  return std::nullopt;
}

// After a failure the listing still holds the keys and sizes of the pages before it.
FolderListing listFolderKeys(objects::ObjectStore& store, const std::string& bucket,
                             const std::string& prefix) {
  FolderListing listing;
  listing.failure = streamFolderKeys(store, bucket, prefix, [&](objects::KeyPage& page) {
    listing.keys.insert(listing.keys.end(), page.keys.begin(), page.keys.end());
    listing.sizes.insert(listing.sizes.end(), page.sizes.begin(), page.sizes.end());
    return true;
  });
  return listing;
}

kodo::Result<std::vector<std::string>> keysUnder(objects::ObjectStore& store,
                                                 const std::string& bucket,
                                                 const std::string& prefix) {
  auto listing = listFolderKeys(store, bucket, prefix);
  if (listing.failure) return std::unexpected(*listing.failure);
  // A member of a local is not moved implicitly; without std::move the whole vector would be
  // copied.
  return std::move(listing.keys);
}

}  // namespace tarnwick
