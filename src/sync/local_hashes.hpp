#pragma once
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "kodo/error.hpp"
#include "sync/hash_index.hpp"
#include "sync/sync_entries.hpp"

namespace tarnwick::sync {

// Reads one file and answers its etag; the seam through which every hash is computed.
using FileHasher = std::function<kodo::Result<std::string>(const std::string& path)>;
FileHasher serviceEtagHasher();  // the service's etag of the file's bytes

// Gives `local[i].hash` for each i of `wanted`: from the index while the file's state is the
// one the index knows, else hashed through `hasher` and stored. A file that cannot be read,
// or that changes while it is read, gets `error` instead and is stored nowhere; the hash of a
// file modified in the last two seconds is used but not stored. A stop keeps what was hashed. An index that
// cannot be read or written is an error: the run would hash everything again each time.
kodo::Result<void> fillHashes(const std::string& root, std::vector<LocalEntry>& local,
                              const std::vector<size_t>& wanted, HashIndex& index,
                              const FileHasher& hasher, std::stop_token stop = {});

}  // namespace tarnwick::sync
