#pragma once
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kodo {

// Batch operations that change one object in place (classes, restores, expiry, lifecycle,
// headers and metadata). Each is also a management request of its own.

// "/chtype/<EncodedEntry>/type/<n>"
std::string ChangeTypeOp(std::string_view bucket, std::string_view key, int type);
// "/restoreAr/<EncodedEntry>/freezeAfterDays/<days>"
std::string RestoreArchiveOp(std::string_view bucket, std::string_view key, int days);
// "/deleteAfterDays/<EncodedEntry>/<days>"; 0 cancels the expiry.
std::string DeleteAfterDaysOp(std::string_view bucket, std::string_view key, int days);

// Days of each lifecycle stage: 0 leaves a stage as it is, -1 cancels it.
struct LifecycleDays {
  int toIA = 0;
  int toArchiveIR = 0;
  int toArchive = 0;
  int toDeepArchive = 0;
  int deleteAfter = 0;
};
// "/lifecycle/<EncodedEntry>/toIAAfterDays/<n>/toArchiveIRAfterDays/<n>/toArchiveAfterDays/<n>/
// toDeepArchiveAfterDays/<n>/deleteAfterDays/<n>"
std::string LifecycleOp(std::string_view bucket, std::string_view key, const LifecycleDays& days);

// "/chgm/<EncodedEntry>/<name>/<EncodedValue>/…": each part a name ("mime", "cacheControl",
// "contentDisposition", "x-qn-meta-<name>") and its value, sent in URL-safe Base64.
std::string ChangeMetaOp(std::string_view bucket, std::string_view key,
                         const std::vector<std::pair<std::string, std::string>>& parts);

}  // namespace kodo
