#pragma once
#include <stop_token>
#include <string>
#include <vector>

#include "kodo/error.hpp"
#include "sync/path_filter.hpp"
#include "sync/sync_entries.hpp"

namespace tarnwick::sync {

// Every regular file under `root`, with its size, modification time and inode (no hashes).
// A folder the filter excludes is not entered: it comes back as one entry with `folder` set.
// Symbolic links are not followed and other special files are not read: they, and folders
// that cannot be read, come back with `error` set. An unreadable root is an error.
kodo::Result<std::vector<LocalEntry>> walkLocalFolder(const std::string& root, const PathFilter& filter,
                                                      std::stop_token stop = {});

}  // namespace tarnwick::sync
