#pragma once
#include <cstdint>
#include <string>

namespace tarnwick::sync {

// A file under the pair's local folder. `path` is relative, joined with "/".
struct LocalEntry {
  std::string path;
  int64_t size = 0;
  int64_t mtimeNs = 0;  // modification time, ns since the epoch
  uint64_t inode = 0;
  uint64_t device = 0;
  int64_t ctimeNs = 0;  // change time: moves with any edit, even one that puts size and mtime back
  std::string hash;    // the service's etag of the content; empty when not computed
  std::string error;   // why the file could not be read; set, the file is not judged
  bool folder = false; // a folder the walk left out as a whole (its filter excludes it)
};

// An object under the pair's bucket folder. `path` is its key without the folder's prefix.
struct RemoteEntry {
  std::string path;
  int64_t size = 0;
  int64_t putTime = 0;  // upload time, 100 ns units since the epoch, as the service gives it
  std::string hash;     // the service's hash, of whichever form it has
};

enum class Direction { Upload, Download };

}  // namespace tarnwick::sync
