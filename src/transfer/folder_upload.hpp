#pragma once
#include <filesystem>
#include <functional>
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

// What walking a chosen folder found.
struct FolderUploadPlan {
  // The chosen folder with its links resolved; every file's path lies below it, and the file
  // is opened relative to it when it is sent.
  std::string root;
  std::vector<FolderUploadEntry> entries;
  // Links left out: out of the folder, to a folder (a loop, or a second way into one), broken.
  size_t skippedLinks = 0;
};

// Every file under `folder`, keyed `keyBase` + its path relative to `folder` ("/"-separated),
// in name order. Folders left empty become markers. Symbolic links are followed only to files
// inside `folder` (the entry then names the file linked to): links to folders, links out of it
// and broken links are left out and counted. A folder that cannot be read is kept as an entry
// of its own, so its upload fails with the reason.
FolderUploadPlan planFolderUpload(const std::filesystem::path& folder, const std::string& keyBase);

// The same walk, handing each entry to `onEntry` as it is found (in the same order), so that a
// large folder is never held whole; `onEntry` answers false to end the walk there.
struct FolderWalkEnd {
  std::string root;  // as FolderUploadPlan::root
  size_t skippedLinks = 0;
  bool stopped = false;  // onEntry ended it
};
FolderWalkEnd streamFolderUpload(const std::filesystem::path& folder, const std::string& keyBase,
                                 const std::function<bool(FolderUploadEntry)>& onEntry);

// The entries of planFolderUpload.
std::vector<FolderUploadEntry> folderUploadEntries(const std::filesystem::path& folder,
                                                   const std::string& keyBase);

// A dropped or chosen local path's key base under `prefix`: its last element, with "/".
std::string folderKeyBase(std::string_view prefix, const std::filesystem::path& folder);

// The name a chosen path goes by: its last element, with trailing "/" and "/." left out
// ("…/photos/." is "photos"); empty for the root of the file system.
std::string chosenPathName(const std::filesystem::path& path);

}  // namespace tarnwick
