#pragma once
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

// One thing to do for a chosen folder: a file to upload under `key`, or an empty folder that
// becomes the marker object `key` (ending "/").
struct FolderUploadEntry {
  std::string localPath;  // empty for a marker
  std::string key;
  bool marker = false;
};

// Every file under `folder`, keyed `keyBase` + its path relative to `folder` ("/"-separated),
// in name order. Folders left empty become markers. Symbolic links are followed only to files
// inside `folder`: links to folders, links out of it and broken links are left out. A folder
// that cannot be read is kept as an entry of its own, so its upload fails with the reason.
std::vector<FolderUploadEntry> folderUploadEntries(const std::filesystem::path& folder,
                                                   const std::string& keyBase);

// A dropped or chosen local path's key base under `prefix`: its last element, with "/".
std::string folderKeyBase(std::string_view prefix, const std::filesystem::path& folder);

}  // namespace tarnwick
