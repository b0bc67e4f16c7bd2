/*
 * Turns the user's transfer choices into JSON and back, checks new values before they are kept,
 * and passes the bandwidth limits to the upload and download limiters. A bad value in stored JSON
 * is dropped without a word and its default stays, while the checked functions answer with a text
 * for the user. Both ways use the same bounds, so a value accepted from the page is accepted again
 * when it is read back.
 */
#include "transfer/transfer_prefs.hpp"

#include <unistd.h>

#include <filesystem>

#include "kodo/auth.hpp"
#include "kodo/bandwidth.hpp"

namespace tarnwick {

nlohmann::json prefsJson(const TransferPrefs& prefs) {
  return {{"concurrency", prefs.concurrency},
          {"downloadFolder", prefs.downloadFolder},
          {"continueAtStart", prefs.continueAtStart},
          {"uploadLimitKiB", prefs.uploadLimitKiB},
          {"downloadLimitKiB", prefs.downloadLimitKiB},
          {"uploadFileType", prefs.uploadFileType},
          {"trashKeepDays", prefs.trashKeepDays}};
}

TransferPrefs prefsFromJson(const nlohmann::json& json) {
  TransferPrefs prefs;
  if (!json.is_object()) return prefs;
  // A number such as 5.0 is stored as a float, fails the integer test and leaves the default.
  if (auto n = json.find("concurrency"); n != json.end() && n->is_number_integer()) {
    auto value = n->get<int64_t>();
    // Out of range is not clamped: 11 leaves the default 3, not 10. An unsigned number too big for
    // int64_t turns negative in get and fails the lower bound.
    if (value >= kMinConcurrency && value <= kMaxConcurrency) prefs.concurrency = value;
  }
  // Only the leading slash is tested here; whether the folder exists and can be written in is
  // checkedPrefs's business.
  if (auto folder = json.find("downloadFolder");
      folder != json.end() && folder->is_string() && folder->get<std::string>().starts_with('/'))
    prefs.downloadFolder = folder->get<std::string>();
  if (auto keep = json.find("continueAtStart"); keep != json.end() && keep->is_boolean())
    prefs.continueAtStart = keep->get<bool>();
  // The pointer picks the member to fill, so both limits pass one test: 1048576 is taken, 1048577
  // leaves 0, which is no limit.
  for (auto [name, limit] : {std::pair{"uploadLimitKiB", &prefs.uploadLimitKiB},
                             std::pair{"downloadLimitKiB", &prefs.downloadLimitKiB}}) {
    if (auto n = json.find(name); n != json.end() && n->is_number_integer()) {
      auto value = n->get<int64_t>();
      if (value >= 0 && value <= kMaxLimitKiB) *limit = value;
    }
  }
  if (auto n = json.find("uploadFileType"); n != json.end() && n->is_number_integer())
    if (checkedUploadClass(n->get<int64_t>())) prefs.uploadFileType = n->get<int64_t>();
  if (auto n = json.find("trashKeepDays"); n != json.end() && n->is_number_integer())
    if (checkedTrashKeepDays(n->get<int64_t>())) prefs.trashKeepDays = n->get<int64_t>();
  return prefs;
}

std::expected<void, std::string> checkedUploadClass(int64_t fileType) {
  if (fileType < 0 || fileType >= kodo::kStorageClassCount)
    return std::unexpected("存储类型应在 0 到 " + std::to_string(kodo::kStorageClassCount - 1) + " 之间");
  return {};
}

// Both ends are allowed: 0 and 3650 pass, 3651 does not.
std::expected<void, std::string> checkedTrashKeepDays(int64_t days) {
  if (days < 0 || days > kMaxTrashKeepDays)
    return std::unexpected("回收站保留天数应在 0 到 " + std::to_string(kMaxTrashKeepDays) + " 之间（0 为立即删除）");
  return {};
}

// The result holds only these three choices. Limits, storage class and trash days in it are
// defaults, so a caller must carry over the ones it wants to keep.
std::expected<TransferPrefs, std::string> checkedPrefs(int64_t concurrency, std::string downloadFolder,
                                                       bool continueAtStart) {
  if (concurrency < kMinConcurrency || concurrency > kMaxConcurrency)
    return std::unexpected("同时传输数应在 1 到 10 之间");
  if (!downloadFolder.empty()) {
    if (!downloadFolder.starts_with('/')) return std::unexpected("下载目录须为绝对路径: " + downloadFolder);
    // Kept in one spelling: "." and ".." taken out by the text alone, no trailing slash.
    downloadFolder = std::filesystem::path(downloadFolder).lexically_normal().string();
    while (downloadFolder.size() > 1 && downloadFolder.back() == '/') downloadFolder.pop_back();
    // The outcome of create_directories is not looked at, because is_directory decides alone: it
    // also fails when a plain file has that name or a parent could not be made.
    std::error_code ec;
    std::filesystem::create_directories(downloadFolder, ec);
    if (!std::filesystem::is_directory(downloadFolder, ec))
      return std::unexpected("下载目录不可用: " + downloadFolder);
    // Files are made in it: the user must be able to write there and to reach what is inside.
    if (::access(downloadFolder.c_str(), W_OK | X_OK) != 0)
      return std::unexpected("下载目录不可写: " + downloadFolder);
  }
  return TransferPrefs{.concurrency = concurrency, .downloadFolder = std::move(downloadFolder),
                       .continueAtStart = continueAtStart};
}

std::expected<void, std::string> checkedLimits(int64_t uploadKiB, int64_t downloadKiB) {
  const std::string range = "应在 0 到 " + std::to_string(kMaxLimitKiB) + " KiB/s 之间（0 为不限）";
  if (uploadKiB < 0 || uploadKiB > kMaxLimitKiB) return std::unexpected("上传限速" + range);
  if (downloadKiB < 0 || downloadKiB > kMaxLimitKiB) return std::unexpected("下载限速" + range);
  return {};
}

void applyBandwidthLimits(const TransferPrefs& prefs) {
  // KiB become bytes: the most, 1048576, gives 1073741824, and 0 stays 0.
  kodo::uploadBandwidth().setRate(prefs.uploadLimitKiB * 1024);
  kodo::downloadBandwidth().setRate(prefs.downloadLimitKiB * 1024);
}

}  // namespace tarnwick
