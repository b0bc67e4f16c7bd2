/*
 * Keeps small records as files in one private folder, and turns the state of a resumable upload
 * into such a record and back. open() vets the folder once; after that each access by name passes
 * a check on the name before a path is built from it. A write goes to a hidden file of its own, is
 * synced and then renamed over the record, and a separate sweep clears hidden files whose writer
 * died. The store never looks inside the bytes: encoding, decoding and the test whether a record
 * still fits its file are free functions that the caller combines with it.
 */
#include "kodo/record_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "kodo/encoding.hpp"

namespace kodo {
namespace fs = std::filesystem;

namespace {

Error fileError(const std::string& what, const fs::path& path, int err) {
  return Error::local(what + " " + path.string() + ": " + std::strerror(err));
}

// Records are named by recordName; anything else could leave the folder.
bool plainName(std::string_view name) {
  // Refusing a leading dot rules out "." and ".." and keeps record names apart from the temporary
  // files, which start with one. A temporary name adds 22 characters (two dots, 16 digits,
  // ".tmp"), so 200 becomes at most 222, within the usual limit of 255 for a file name.
  if (name.empty() || name.size() > 200 || name.front() == '.') return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '-' || c == '_' || c == '.';
  });
}

constexpr std::string_view kTempSuffix = ".tmp";
constexpr size_t kTempRandomHex = 16;
// A writer killed between writing and renaming leaves its temporary file; one
// this old belongs to no writer that is still running.
constexpr auto kStaleTempAge = std::chrono::hours(1);

// ".<record name>.<16 hex digits>.tmp", as write() names its temporary files.
bool ourTemporaryName(std::string_view name) {
  if (!name.starts_with('.') || !name.ends_with(kTempSuffix)) return false;
  name.remove_prefix(1);
  name.remove_suffix(kTempSuffix.size());
  // With ".abc.0123456789abcdef.tmp", 20 characters are left here and index 20 - 16 - 1 = 3 is the
  // dot between name and digits. The minimum of 18 leaves at least one character for the record
  // name.
  if (name.size() < kTempRandomHex + 2 || name[name.size() - kTempRandomHex - 1] != '.') return false;
  auto random = name.substr(name.size() - kTempRandomHex);
  bool hex = std::all_of(random.begin(), random.end(),
                         [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
  // The front part must be a valid record name too, so another program's hidden .tmp file is left
  // alone.
  return hex && plainName(name.substr(0, name.size() - kTempRandomHex - 1));
}

// Closes the descriptor on every way out of its scope. It must not be copied, as both copies would
// close the same number.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

// Works by the age of the last modification: a file 61 minutes old goes, one of exactly an hour
// stays. It reports nothing; a folder that cannot be listed just ends the loop.
void RecordStore::removeStaleTemporaries() const {
  std::error_code ec;
  const auto now = fs::file_time_type::clock::now();
  for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
    if (!ourTemporaryName(it->path().filename().string())) continue;
    // Kept apart from `ec`, so a file that vanished since it was listed is skipped without ending
    // the loop.
    std::error_code statError;
    auto written = fs::last_write_time(it->path(), statError);
    if (!statError && now - written > kStaleTempAge) fs::remove(it->path(), statError);
  }
}

Result<RecordStore> RecordStore::open(fs::path folder) {
  if (folder.empty()) return std::unexpected(Error::local("no record folder"));
  std::error_code ec;
  if (folder.has_parent_path()) fs::create_directories(folder.parent_path(), ec);
  if (ec) return std::unexpected(Error::local("mkdir " + folder.parent_path().string() + ": " + ec.message()));
  // Made by a call of its own so that it has mode 0700 from the start, which the parents above do
  // not get. EEXIST is no error, because the checks below judge an existing folder.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return std::unexpected(fileError("mkdir", folder, errno));
  // Whoever can write here can delete our records or plant one that makes a
  // download append to a file it did not write.
  struct stat info{};
  // lstat looks at the link itself; stat would describe its target and the link test below could
  // not succeed.
  if (::lstat(folder.c_str(), &info) != 0) return std::unexpected(fileError("stat", folder, errno));
  std::string refused;
  // Of the permission bits only the write bits count: 0755 passes, 0775 is refused.
  if (S_ISLNK(info.st_mode))
    refused = "is a symbolic link";
  else if (!S_ISDIR(info.st_mode))
    refused = "is not a directory";
  else if (info.st_uid != ::geteuid())
    refused = "belongs to another user";
  else if (info.st_mode & (S_IWGRP | S_IWOTH))
    refused = "is writable by other users";
  if (!refused.empty())
    return std::unexpected(Error::local("record folder " + folder.string() + " " + refused));
  return RecordStore(std::move(folder));
}

// Every member that takes a record name gets its path here, so a bad name fails before the file
// system is touched.
Result<fs::path> RecordStore::pathOf(std::string_view name) const {
  if (!plainName(name)) return std::unexpected(Error::local("invalid record name"));
  return folder_ / std::string(name);
}

Result<std::string> RecordStore::read(std::string_view name) const {
  auto path = pathOf(name);
  if (!path) return std::unexpected(path.error());
  std::ifstream in(*path, std::ios::binary);
  if (!in) return std::unexpected(fileError("open", *path, errno));
  std::ostringstream bytes;
  // An empty file sets the fail bit of `bytes`, not of `in`, so it reads as an empty string and
  // not as an error.
  bytes << in.rdbuf();
  if (in.bad()) return std::unexpected(fileError("read", *path, errno));
  return std::move(bytes).str();
}

Result<void> RecordStore::write(std::string_view name, std::string_view bytes) const {
  auto path = pathOf(name);
  if (!path) return std::unexpected(path.error());
  // Eight bytes give the 16 hex digits that ourTemporaryName() expects. If the two drift apart,
  // the sweep no longer recognizes leftovers.
  auto suffix = randomBytes(8);
  if (!suffix) return std::unexpected(suffix.error());
  // a name of its own, so two writers of one record never share a temporary file
  fs::path temp = folder_ / ("." + std::string(name) + "." + hexLower(*suffix) + ".tmp");
  {
    // O_EXCL refuses a name that already exists, even a symbolic link. The inner scope closes the
    // descriptor before the rename.
    Fd file{::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600)};
    if (file.fd < 0) return std::unexpected(fileError("open", temp, errno));
    for (size_t done = 0; done < bytes.size();) {
      // A write may take fewer bytes than asked, so the loop goes on from `done`. Empty input
      // skips it and leaves an empty record.
      ssize_t n = ::write(file.fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        // Saved first, because unlink may change errno.
        int err = errno;
        ::unlink(temp.c_str());
        return std::unexpected(fileError("write", temp, err));
      }
      done += static_cast<size_t>(n);
    }
    // the bytes must be on disk before the new name points at them
    if (::fsync(file.fd) != 0) {
      int err = errno;
      ::unlink(temp.c_str());
      return std::unexpected(fileError("sync", temp, err));
    }
  }
  if (::rename(temp.c_str(), path->c_str()) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return std::unexpected(fileError("rename", temp, err));
  }
  return {};
}

Result<void> RecordStore::remove(std::string_view name) const {
  auto path = pathOf(name);
  if (!path) return std::unexpected(path.error());
  std::error_code ec;
  // For a missing file this returns false and leaves `ec` clear, which makes it a success.
  fs::remove(*path, ec);
  if (ec) return std::unexpected(Error::local("remove " + path->string() + ": " + ec.message()));
  return {};
}

std::optional<std::chrono::system_clock::time_point> RecordStore::writtenAt(
    std::string_view name) const {
  auto path = pathOf(name);
  if (!path) return std::nullopt;
  std::error_code ec;
  auto when = fs::last_write_time(*path, ec);
  if (ec) return std::nullopt;
  return std::chrono::time_point_cast<std::chrono::system_clock::duration>(
      std::chrono::file_clock::to_sys(when));
}

std::string encodeRecord(const ResumeRecord& record) {
  nlohmann::ordered_json parts = nlohmann::ordered_json::array();
  for (const auto& p : record.Parts)
    parts.push_back({{"partNumber", p.PartNumber},
                     {"etag", p.Etag},
                     {"partSize", p.PartSize},
                     {"offset", p.Offset}});
  nlohmann::ordered_json json = {{"version", record.Version},    {"fileSize", record.FileSize},
                                 {"modTimeNs", record.ModTimeNs}, {"uploadId", record.UploadId},
                                 {"expireAt", record.ExpireAt},   {"parts", std::move(parts)}};
  // Invalid UTF-8 in a string is written as the replacement character; the default handler would
  // throw.
  return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// A missing key or a wrong type throws inside and comes back as one local error. The version is
// only read here; recordUsable() judges it.
Result<ResumeRecord> decodeRecord(std::string_view bytes) {
  try {
    auto json = nlohmann::json::parse(bytes);
    ResumeRecord record;
    record.Version = json.at("version").get<std::string>();
    record.FileSize = json.at("fileSize").get<int64_t>();
    record.ModTimeNs = json.at("modTimeNs").get<int64_t>();
    record.UploadId = json.at("uploadId").get<std::string>();
    record.ExpireAt = json.at("expireAt").get<int64_t>();
    for (const auto& p : json.at("parts")) {
      record.Parts.push_back({p.at("partNumber").get<int64_t>(), p.at("etag").get<std::string>(),
                              p.at("partSize").get<int64_t>(), p.at("offset").get<int64_t>()});
    }
    return record;
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(Error::local(e.what()));
  }
}

std::string recordName(std::string_view accessKey, std::string_view bucket, std::string_view key,
                       std::string_view absolutePath, int64_t partSize, int64_t modTimeNs) {
  // each input with its length first, so no two input lists join to the same text
  const std::string size = std::to_string(partSize), modTime = std::to_string(modTimeNs);
  std::string joined;
  // The pieces "ab", "c" become "2:ab1:c", while "a", "bc" become "1:a2:bc". Changing the order or
  // the pieces changes every name, so records already on disk would no longer be found.
  for (std::string_view piece : {accessKey, bucket, key, std::string_view("v2"), absolutePath,
                                 std::string_view(size), std::string_view(modTime)}) {
    joined += std::to_string(piece.size());
    joined += ':';
    joined += piece;
  }
  return sha256Hex(joined);
}

// With ExpireAt 1000000 and the margin of 7200 seconds, a record is usable up to second 992799 and
// refused from 992800 on. An ExpireAt left at 0 makes it unusable at any present time.
bool recordUsable(const ResumeRecord& record, int64_t fileSize, int64_t modTimeNs,
                  int64_t nowSeconds) {
  return record.Version == kRecordVersion && record.FileSize == fileSize &&
         record.ModTimeNs == modTimeNs && !record.UploadId.empty() &&
         nowSeconds < record.ExpireAt - kUploadIdMarginSeconds;
}

}  // namespace kodo
