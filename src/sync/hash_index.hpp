#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kodo/error.hpp"

typedef struct sqlite3 sqlite3;
typedef struct sqlite3_stmt sqlite3_stmt;

namespace tarnwick::sync {

// The state of a local file that a stored hash belongs to.
struct FileState {
  int64_t size = 0;
  int64_t mtimeNs = 0;
  uint64_t inode = 0;
  int64_t ctimeNs = 0;
  bool operator==(const FileState&) const = default;
};

struct HashRecord {
  std::string path;  // absolute
  FileState state;
  std::string hash;
};

// The local etags computed so far, kept in a SQLite file by (path, size, modification time,
// inode, change time): a stored hash answers only while all five are the same, so a file written
// again (even with its time set back), or replaced by another one under the same name, is hashed
// again; a record kept before change times were stored never answers. The file is the user's
// alone (0600). All SQL of the index lives
// here. One object is one connection, for one thread at a time.
class HashIndex {
 public:
  // Opens (and creates, with its folder) the index file and brings its schema up to date.
  static kodo::Result<HashIndex> open(const std::string& file);
  // The index file under the program's state folder.
  static std::string defaultFile();

  // The hash stored for `path` in exactly this state.
  kodo::Result<std::optional<std::string>> lookupHash(const std::string& path, const FileState& state);
  // The same for many files in one read transaction (a lock taken once, not per file):
  // one answer per record of `files`, whose `hash` is ignored.
  kodo::Result<std::vector<std::optional<std::string>>> lookupHashes(const std::vector<HashRecord>& files);
  // Stores the hashes in one transaction; a path's earlier record is replaced.
  kodo::Result<void> recordHashes(const std::vector<HashRecord>& records);

  HashIndex(HashIndex&&) noexcept = default;
  HashIndex& operator=(HashIndex&&) noexcept = default;
  ~HashIndex();

 private:
  HashIndex() = default;
  kodo::Result<void> exec(const char* sql);
  kodo::Error failure(const std::string& what) const;

  std::unique_ptr<sqlite3, int (*)(sqlite3*)> db_{nullptr, nullptr};
  std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> lookup_{nullptr, nullptr};
  std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> record_{nullptr, nullptr};
  std::string file_;
};

}  // namespace tarnwick::sync
