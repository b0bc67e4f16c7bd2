#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kodo/error.hpp"

namespace kodo {

// A folder of small records, each replaced whole: a record is written to a temporary file
// and renamed into place, so a crash leaves the old record or the new one, never a torn one.
class RecordStore {
 public:
  // Creates the folder (mode 0700) when it is missing; refuses one that is a
  // symbolic link, belongs to another user or that others may write to.
  static Result<RecordStore> open(std::filesystem::path folder);
  // Removes the temporary files that writers killed before their rename left
  // here more than an hour ago; nothing else.
  void removeStaleTemporaries() const;

  Result<std::string> read(std::string_view name) const;
  Result<void> write(std::string_view name, std::string_view bytes) const;
  Result<void> remove(std::string_view name) const;  // a missing record is no failure
  // When the record was last written; empty when there is none.
  std::optional<std::chrono::system_clock::time_point> writtenAt(std::string_view name) const;

  const std::filesystem::path& folder() const { return folder_; }

 private:
  explicit RecordStore(std::filesystem::path folder) : folder_(std::move(folder)) {}
  Result<std::filesystem::path> pathOf(std::string_view name) const;

  std::filesystem::path folder_;
};

struct PartRecord {
  int64_t PartNumber = 0;
  std::string Etag;
  int64_t PartSize = 0;
  int64_t Offset = 0;
};

inline constexpr std::string_view kRecordVersion = "1.0.0";
inline constexpr auto kRecordLifetime = std::chrono::hours(24 * 5);
inline constexpr int64_t kUploadIdMarginSeconds = 2 * 3600;

// What one resumable upload keeps between attempts.
struct ResumeRecord {
  std::string Version{kRecordVersion};
  int64_t FileSize = 0;
  int64_t ModTimeNs = 0;  // nanoseconds since 1970-01-01 UTC
  std::string UploadId;
  int64_t ExpireAt = 0;  // seconds since 1970-01-01 UTC
  std::vector<PartRecord> Parts;
};

std::string encodeRecord(const ResumeRecord& record);
Result<ResumeRecord> decodeRecord(std::string_view bytes);

// Equal inputs give the same name, different inputs different names; a plain file name.
std::string recordName(std::string_view accessKey, std::string_view bucket, std::string_view key,
                       std::string_view absolutePath, int64_t partSize, int64_t modTimeNs);

// The record belongs to the file as it is now and its upload id is not about to expire.
bool recordUsable(const ResumeRecord& record, int64_t fileSize, int64_t modTimeNs,
                  int64_t nowSeconds);

}  // namespace kodo
