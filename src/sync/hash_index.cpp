/*
 * Keeps file hashes in one SQLite table and answers them only for an unchanged file state. open()
 * sets the file's mode, connects, brings the schema up to date in one write transaction and then
 * prepares the two statements that lookups and recording use again on each call. lookupHashes puts
 * many lookupHash calls into one transaction. The statements keep their bindings and position
 * between calls, so they are reset before they are bound again.
 */
#include "sync/hash_index.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <sqlite3.h>

#include "platform/paths.hpp"

namespace tarnwick::sync {
namespace {

// Each step brings the schema from version i to i + 1; never edit one, add the next.
constexpr const char* kMigrations[] = {
    "CREATE TABLE file_hash (path BLOB PRIMARY KEY, size INTEGER NOT NULL, mtime_ns INTEGER NOT NULL,"
    " inode INTEGER NOT NULL, hash TEXT NOT NULL) WITHOUT ROWID",
    // NULL in the records kept before: they never match, so those files are hashed again
    "ALTER TABLE file_hash ADD COLUMN ctime_ns INTEGER",
};

// Created 0600 before SQLite opens it (SQLite gives its journal files the same mode); a file
// left wider by an earlier version is narrowed.
kodo::Result<void> ownOnly(const std::string& file) {
  // O_NOFOLLOW makes this fail when the file itself is a symbolic link, so the mode of a link's
  // target is never changed here.
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected(kodo::Error::local("hash index " + file + ": " + std::strerror(errno)));
  struct stat info{};
  // 0077 covers the group and other bits: 0600 passes as it is, while 0644 leaves 0044 and goes
  // through fchmod.
  const bool narrowed = ::fstat(fd, &info) == 0 && ((info.st_mode & 0077) == 0 || ::fchmod(fd, 0600) == 0);
  // close() may set errno itself, so the reason of a failed fstat or fchmod is saved first.
  const int saved = errno;
  ::close(fd);
  if (!narrowed) return std::unexpected(kodo::Error::local("hash index " + file + ": " + std::strerror(saved)));
  return {};
}

}  // namespace

// open() moves its index into the result; the one left behind holds null pointers, and these
// resets do nothing for it.
HashIndex::~HashIndex() {
  // statements go before their connection
  lookup_.reset();
  record_.reset();
  // sqlite3_close refuses to close a connection that still has statements, and the handle would
  // then leak.
  db_.reset();
}

// Empty when there is no state folder; open() turns that into an error.
std::string HashIndex::defaultFile() {
  auto state = platform::stateFolder();
  return state.empty() ? std::string() : state + "/sync_hashes.sqlite3";
}

// The message is that of the connection's latest SQLite call, so this has to run before a reset or
// a ROLLBACK replaces it.
kodo::Error HashIndex::failure(const std::string& what) const {
  return kodo::Error::local("hash index " + file_ + ": " + what + ": " +
                            (db_ ? sqlite3_errmsg(db_.get()) : "no connection"));
}

// For SQL without bound values whose rows are not needed; SQLite allocates the message, which is
// copied and then freed.
kodo::Result<void> HashIndex::exec(const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db_.get(), sql, nullptr, nullptr, &message) == SQLITE_OK) return {};
  std::string text = message ? message : "failed";
  sqlite3_free(message);
  return std::unexpected(kodo::Error::local("hash index " + file_ + ": " + text));
}

kodo::Result<HashIndex> HashIndex::open(const std::string& file) {
  if (file.empty()) return std::unexpected(kodo::Error::local("no folder for the hash index (no home folder)"));
  std::error_code ec;
  auto folder = std::filesystem::path(file).parent_path();
  // A folder that already exists is no error here and leaves `ec` clear.
  if (!folder.empty()) std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected(kodo::Error::local("mkdir " + folder.string() + ": " + ec.message()));

  if (auto owned = ownOnly(file); !owned) return std::unexpected(owned.error());
  HashIndex index;
  index.file_ = file;
  sqlite3* db = nullptr;
  // NOMUTEX goes without SQLite's own lock on the connection; that is why one object serves one
  // thread at a time.
  int rc = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  // Owned before `rc` is looked at: a failed open usually still gives a handle, which must be
  // closed and holds the message for failure().
  index.db_ = {db, sqlite3_close};
  if (rc != SQLITE_OK) return std::unexpected(index.failure("open"));
  sqlite3_busy_timeout(db, 5000);  // another run of the program may be writing

  // WAL lets a reader go on while another connection writes; a lost last write only costs a hash.
  for (const char* sql : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=NORMAL",
                          "CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)"})
    if (auto done = index.exec(sql); !done) return std::unexpected(done.error());

  // The write lock is taken before the version is read. Of two runs starting together, the second
  // waits and then reads the version the first one left, so no step is applied twice.
  if (auto begun = index.exec("BEGIN IMMEDIATE"); !begun) return std::unexpected(begun.error());
  int version = 0;
  {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT max(version) FROM schema_version", -1, &raw, nullptr) != SQLITE_OK)
      return std::unexpected(index.failure("read the schema version"));
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> stmt(raw, sqlite3_finalize);
    // max() over an empty table gives one row holding NULL, which reads as 0: a new file starts at
    // version 0 and gets each step.
    if (sqlite3_step(raw) == SQLITE_ROW) version = sqlite3_column_int(raw, 0);
  }
  constexpr int known = static_cast<int>(std::size(kMigrations));
  if (version > known) {
    (void)index.exec("ROLLBACK");
    return std::unexpected(kodo::Error::local("hash index " + file + " was written by a newer version (schema " +
                                              std::to_string(version) + ")"));
  }
  // The version is also the position of the first step still to run: at version 1, kMigrations[1]
  // runs and a row with 2 is added. Earlier rows stay, hence the max() above.
  for (int v = version; v < known; ++v) {
    auto step = index.exec(kMigrations[v]);
    if (step) step = index.exec(("INSERT INTO schema_version VALUES (" + std::to_string(v + 1) + ")").c_str());
    // Steps and version rows share the transaction, so a failure takes the file back to the
    // version it had.
    if (!step) {
      (void)index.exec("ROLLBACK");
      return std::unexpected(step.error());
    }
  }
  if (auto done = index.exec("COMMIT"); !done) return std::unexpected(done.error());

  // Prepared only after the migrations, because both statements name ctime_ns, which the second
  // step adds.
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT hash FROM file_hash WHERE path = ?1 AND size = ?2 AND mtime_ns = ?3 AND inode = ?4"
                         " AND ctime_ns = ?5",
                         -1, &raw, nullptr) != SQLITE_OK)
    return std::unexpected(index.failure("prepare"));
  index.lookup_ = {raw, sqlite3_finalize};
  if (sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO file_hash (path, size, mtime_ns, inode, hash, ctime_ns)"
                         " VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                         -1, &raw, nullptr) != SQLITE_OK)
    return std::unexpected(index.failure("prepare"));
  index.record_ = {raw, sqlite3_finalize};
  return index;
}

// No row with all five values is nullopt, a normal answer; an error means that the index could not
// be read.
kodo::Result<std::optional<std::string>> HashIndex::lookupHash(const std::string& path, const FileState& state) {
  sqlite3_stmt* s = lookup_.get();
  sqlite3_reset(s);
  // Bound as a blob here and in recordHashes: SQLite never finds a blob equal to a text, so both
  // must use the same type.
  sqlite3_bind_blob(s, 1, path.data(), static_cast<int>(path.size()), SQLITE_TRANSIENT);
  sqlite3_bind_int64(s, 2, state.size);
  sqlite3_bind_int64(s, 3, state.mtimeNs);
  // The cast to a signed value is the same when recording, so an inode above the signed range
  // still finds its row.
  sqlite3_bind_int64(s, 4, static_cast<sqlite3_int64>(state.inode));
  sqlite3_bind_int64(s, 5, state.ctimeNs);
  int rc = sqlite3_step(s);
  if (rc == SQLITE_DONE) return std::nullopt;
  if (rc != SQLITE_ROW) return std::unexpected(failure("lookup"));
  auto text = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
  std::optional<std::string> hash = std::string(text ? text : "");
  // Ends the read. The column's text is no longer valid after this, which is why it was copied
  // first.
  sqlite3_reset(s);
  return hash;
}

kodo::Result<std::vector<std::optional<std::string>>> HashIndex::lookupHashes(const std::vector<HashRecord>& files) {
  std::vector<std::optional<std::string>> found;
  found.reserve(files.size());
  // A plain BEGIN takes no write lock, and under WAL the lookups all see the same state of the
  // index.
  if (auto begun = exec("BEGIN"); !begun) return std::unexpected(begun.error());
  for (const auto& f : files) {
    auto hash = lookupHash(f.path, f.state);
    if (!hash) {
      (void)exec("ROLLBACK");
      return std::unexpected(hash.error());
    }
    // A miss is pushed too, as nullopt, so found[n] belongs to files[n]; fillHashes relies on
    // that.
    found.push_back(std::move(*hash));
  }
  if (auto done = exec("COMMIT"); !done) return std::unexpected(done.error());
  return found;
}

kodo::Result<void> HashIndex::recordHashes(const std::vector<HashRecord>& records) {
  if (records.empty()) return {};
  // IMMEDIATE puts the wait for another writer here, before the first insert.
  if (auto begun = exec("BEGIN IMMEDIATE"); !begun) return begun;
  sqlite3_stmt* s = record_.get();
  for (const auto& r : records) {
    sqlite3_reset(s);
    sqlite3_bind_blob(s, 1, r.path.data(), static_cast<int>(r.path.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(s, 2, r.state.size);
    sqlite3_bind_int64(s, 3, r.state.mtimeNs);
    sqlite3_bind_int64(s, 4, static_cast<sqlite3_int64>(r.state.inode));
    sqlite3_bind_text(s, 5, r.hash.data(), static_cast<int>(r.hash.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(s, 6, r.state.ctimeNs);
    if (sqlite3_step(s) != SQLITE_DONE) {
      // One failed record undoes the whole group, including the records already inserted in this
      // call.
      auto error = failure("record");
      sqlite3_reset(s);
      (void)exec("ROLLBACK");
      return std::unexpected(error);
    }
  }
  sqlite3_reset(s);
  return exec("COMMIT");
}

}  // namespace tarnwick::sync
