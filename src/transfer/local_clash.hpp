#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "transfer/task.hpp"

namespace tarnwick {

// What a folder download finds at a file's local name before the file is queued.
struct LocalFind {
  enum class Kind { free, sameContent, otherContent } kind = Kind::free;
  LocalFileStamp seen;  // the file found (otherContent): a replacement goes ahead only while it is so
};

// Looks at `path` for an object of `size` bytes and `hash`: nothing (or no plain file) there is
// free; a plain file is hashed only when its size is the object's, and is the same content when
// its etag is the object's hash (a hash of another form never matches).
LocalFind findAtLocalName(const std::string& path, int64_t size, const std::string& hash);

}  // namespace tarnwick
