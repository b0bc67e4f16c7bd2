#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace tarnwick {

// What a chosen path is, checked before anything is queued for it.
struct UploadSource {
  std::string refusal;  // why it cannot be uploaded; empty when it can
  bool folder = false;
  int64_t size = 0;  // a file's size in bytes
};

// A path that is not absolute is refused rather than taken relative to the program's own
// working folder; so is one that does not exist, cannot be read, or is neither a file nor a
// folder.
UploadSource checkUploadSource(const std::string& path);

// What an upload says when some chosen paths could not be queued: how many files were queued
// (when any), then each path with its reason.
std::string uploadsQueuedText(size_t queued, const std::vector<std::string>& failures);
// The same, with folders queued as jobs (their files are counted as their walks go on).
std::string uploadsQueuedText(size_t queued, size_t folders, const std::vector<std::string>& failures);

// One refused path as uploadsQueuedText lists it.
std::string uploadRefusedText(const std::string& path, const std::string& reason);

}  // namespace tarnwick
