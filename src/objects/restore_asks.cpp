#include "objects/restore_asks.hpp"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <set>

#include <nlohmann/json.hpp>

#include "kodo/record_store.hpp"
#include "kodo/json_text.hpp"

namespace tarnwick::objects {
namespace {

constexpr const char* kRecordName = "restore_asks.json";

// Two notes of one process never interleave their read and write.
std::mutex& storeMu() {
  static std::mutex mu;
  return mu;
}

std::vector<RestoreAsk> parse(const std::string& bytes) {
  std::vector<RestoreAsk> out;
  auto json = nlohmann::json::parse(bytes, nullptr, false);
  if (json.is_discarded() || !json.is_object() || !json.contains("asks") || !json["asks"].is_array()) return out;
  for (const auto& a : json["asks"]) {
    if (!a.is_object()) continue;
    auto bucket = a.find("bucket");
    auto key = a.find("key");
    auto at = a.find("askedAt");
    if (bucket == a.end() || key == a.end() || at == a.end() || !bucket->is_string() || !key->is_string() ||
        !at->is_number_integer())
      continue;
    out.push_back({bucket->get<std::string>(), key->get<std::string>(), at->get<int64_t>()});
  }
  return out;
}

}  // namespace

int64_t restoreAskNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::vector<RestoreAsk> withRestoreAsks(std::vector<RestoreAsk> asks, const std::string& bucket,
                                        const std::vector<std::string>& keys, int64_t now, size_t most) {
  const std::set<std::string> fresh(keys.begin(), keys.end());
  std::erase_if(asks, [&](const RestoreAsk& a) {
    return now - a.askedAt > kRestoreAskKeptSeconds || (a.bucket == bucket && fresh.contains(a.key));
  });
  for (const auto& k : fresh) asks.push_back({bucket, k, now});
  if (asks.size() > most) asks.erase(asks.begin(), asks.end() - static_cast<std::ptrdiff_t>(most));
  return asks;
}

int64_t restoreAskedAt(const std::vector<RestoreAsk>& asks, const std::string& bucket, const std::string& key,
                       int64_t now) {
  int64_t latest = 0;
  for (const auto& a : asks)
    if (a.bucket == bucket && a.key == key && now - a.askedAt <= kRestoreAskKeptSeconds)
      latest = std::max(latest, a.askedAt);
  return latest;
}

std::vector<RestoreAsk> RestoreAskStore::load() const {
  if (folder_.empty()) return {};
  auto records = kodo::RecordStore::open(folder_);
  if (!records || !records->writtenAt(kRecordName)) return {};
  auto bytes = records->read(kRecordName);
  return bytes ? parse(*bytes) : std::vector<RestoreAsk>{};
}

kodo::Result<void> RestoreAskStore::note(const std::string& bucket, const std::vector<std::string>& keys,
                                         int64_t now) const {
  if (folder_.empty()) return std::unexpected(kodo::Error::local("no state folder"));
  std::lock_guard lock(storeMu());
  auto asks = withRestoreAsks(load(), bucket, keys, now);
  auto records = kodo::RecordStore::open(folder_);
  if (!records) return std::unexpected(records.error());
  nlohmann::json list = nlohmann::json::array();
  for (const auto& a : asks) list.push_back({{"bucket", a.bucket}, {"key", a.key}, {"askedAt", a.askedAt}});
  return records->write(kRecordName, kodo::jsonText(nlohmann::json{{"version", 1}, {"asks", std::move(list)}}));
}

}  // namespace tarnwick::objects
