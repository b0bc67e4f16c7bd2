#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "kodo/error.hpp"

namespace tarnwick {

// What the worker knows of an object it downloads.
struct ObjectIdentity {
  std::string bucket;
  std::string key;
  std::string hash;
  int64_t size = 0;
};

// Proof that the file at `localPath` is a download of ours: written before
// the first byte goes to the file and again, marked complete, when the last
// has. Kept beside the upload records.
struct DownloadRecord {
  ObjectIdentity object;
  std::string localPath;
  bool complete = false;
  int64_t modifiedNs = 0;  // the file's modification time when complete
};

kodo::Result<void> writeDownloadRecord(const std::string& folder, const DownloadRecord& record);
std::optional<DownloadRecord> readDownloadRecord(const std::string& folder,
                                                 const std::string& localPath);

// How a run goes on with the local file.
struct DownloadTarget {
  enum class Mode {
    Fresh,     // no file at the path: create it, nothing else may be there
    Restart,   // our own file of an older version or a bad length: truncate it
    Resume,    // our own partial file of this very object: append from `offset`
    Complete,  // our own finished download of this very object: nothing to fetch
  };
  std::string path;
  Mode mode = Mode::Fresh;
  int64_t offset = 0;
};

// Looks at `wanted`, then "name (1).ext", "name (2).ext", … and answers the
// first path that is free or holds a file of ours for this object. A file
// that the records do not show as ours is never chosen.
kodo::Result<DownloadTarget> chooseDownloadTarget(const std::string& wanted,
                                                  const ObjectIdentity& object,
                                                  const std::string& folder);

}  // namespace tarnwick
