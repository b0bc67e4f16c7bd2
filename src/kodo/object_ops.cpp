/*
 * Builds the text of batch operations as slash-separated paths, each starting with its verb and
 * the encoded form of bucket and key. Numbers are written in decimal as given, negative ones
 * included.
 */
#include "kodo/object_ops.hpp"

#include "kodo/auth.hpp"
#include "kodo/encoding.hpp"

namespace kodo {

std::string ChangeTypeOp(std::string_view bucket, std::string_view key, int type) {
  return "/chtype/" + EncodeEntry(bucket, key) + "/type/" + std::to_string(type);
}

std::string RestoreArchiveOp(std::string_view bucket, std::string_view key, int days) {
  return "/restoreAr/" + EncodeEntry(bucket, key) + "/freezeAfterDays/" + std::to_string(days);
}

std::string DeleteAfterDaysOp(std::string_view bucket, std::string_view key, int days) {
  return "/deleteAfterDays/" + EncodeEntry(bucket, key) + "/" + std::to_string(days);
}

std::string LifecycleOp(std::string_view bucket, std::string_view key, const LifecycleDays& days) {
  auto stage = [](const char* name, int n) { return std::string("/") + name + "/" + std::to_string(n); };
  // All five stages are written even at 0, in this fixed order: 30 days for toIA alone gives
  // "/toIAAfterDays/30/toArchiveIRAfterDays/0" and so on.
  return "/lifecycle/" + EncodeEntry(bucket, key) + stage("toIAAfterDays", days.toIA) +
         stage("toArchiveIRAfterDays", days.toArchiveIR) + stage("toArchiveAfterDays", days.toArchive) +
         stage("toDeepArchiveAfterDays", days.toDeepArchive) + stage("deleteAfterDays", days.deleteAfter);
}

std::string ChangeMetaOp(std::string_view bucket, std::string_view key,
                         const std::vector<std::pair<std::string, std::string>>& parts) {
  std::string op = "/chgm/" + EncodeEntry(bucket, key);
  // Only the value is encoded; the name becomes a path segment as it stands, and the parts keep
  // their order.
  for (const auto& [name, value] : parts) op += "/" + name + "/" + base64UrlEncode(value);
  return op;
}

}  // namespace kodo
