/*
 * Keeps the sync pairs as one JSON record and checks each pair read from JSON, the stored ones
 * included. A change locks, loads the whole list, alters it in memory and writes the whole list
 * back. load and store take no lock themselves; the public methods that call them hold storeMu
 * throughout, so two changes cannot overwrite each other. pairJson writes what pairFromJson reads,
 * so a new field must be added to both or it is lost at the next change.
 */
#include "sync/sync_pairs.hpp"

#include <algorithm>
#include <filesystem>
#include <mutex>

#include "kodo/encoding.hpp"
#include "kodo/record_store.hpp"
#include "platform/paths.hpp"
#include "sync/path_filter.hpp"
#include "kodo/json_text.hpp"

namespace tarnwick::sync {
namespace {

constexpr const char* kRecordName = "sync_pairs.json";

// Not recursive: code that holds it must call load, not pairs or find, which lock it again.
std::mutex storeMu;

kodo::Error invalid(const std::string& text) { return kodo::Error::local(text); }

// A missing or null list counts as empty, but a single element that is no string fails the whole
// list, so no pattern is dropped unnoticed.
kodo::Result<std::vector<std::string>> patternList(const nlohmann::json& json, const char* name) {
  std::vector<std::string> out;
  auto at = json.find(name);
  if (at == json.end() || at->is_null()) return out;
  if (!at->is_array()) return std::unexpected(invalid(std::string("\"") + name + "\" must be a list of patterns"));
  for (const auto& p : *at) {
    if (!p.is_string()) return std::unexpected(invalid(std::string("\"") + name + "\" must be a list of patterns"));
    // blank lines mean nothing in a pattern list, as in a .gitignore
    if (auto text = p.get<std::string>(); !text.empty()) out.push_back(std::move(text));
  }
  return out;
}

// A value of another type reads as empty, so a number given as the bucket fails the same check as
// a missing one.
std::string text(const nlohmann::json& json, const char* name) {
  auto at = json.find(name);
  return at != json.end() && at->is_string() ? at->get<std::string>() : std::string();
}

bool samePlaces(const SyncPair& a, const SyncPair& b) {
  return a.localFolder == b.localFolder && a.bucket == b.bucket && a.prefix == b.prefix &&
         a.direction == b.direction;
}

}  // namespace

kodo::Result<SyncPair> pairFromJson(const nlohmann::json& json) {
  if (!json.is_object()) return std::unexpected(invalid("the sync pair must be an object"));
  SyncPair pair;
  pair.id = text(json, "id");
  // "/data//" is kept as "/data", while "/" stays. Pairs are compared as plain text, so one folder
  // needs one spelling.
  pair.localFolder = text(json, "localFolder");
  while (pair.localFolder.size() > 1 && pair.localFolder.ends_with('/')) pair.localFolder.pop_back();
  if (!pair.localFolder.starts_with('/')) return std::unexpected(invalid("本地文件夹须为绝对路径"));
  pair.bucket = text(json, "bucket");
  if (pair.bucket.empty()) return std::unexpected(invalid("no bucket chosen"));
  pair.prefix = text(json, "prefix");
  if (!pair.prefix.empty() && !pair.prefix.ends_with('/')) pair.prefix += '/';
  pair.direction = text(json, "direction");
  if (pair.direction != "upload" && pair.direction != "download")
    return std::unexpected(invalid("direction must be \"upload\" or \"download\""));
  auto include = patternList(json, "include");
  if (!include) return std::unexpected(include.error());
  auto exclude = patternList(json, "exclude");
  if (!exclude) return std::unexpected(exclude.error());
  // Built only to see that the patterns parse; the pair keeps their text.
  if (auto filter = PathFilter::make(*include, *exclude); !filter) return std::unexpected(filter.error());
  pair.include = std::move(*include);
  pair.exclude = std::move(*exclude);
  if (auto at = json.find("removeExtra"); at != json.end() && !at->is_null()) {
    if (!at->is_boolean()) return std::unexpected(invalid("\"removeExtra\" must be true or false"));
    pair.removeExtra = at->get<bool>();
  }
  // The history is read leniently: a value of the wrong type, or the null that pairJson writes
  // when there is no report or run, leaves the default.
  if (auto at = json.find("lastRun"); at != json.end() && at->is_number_integer()) pair.lastRun = at->get<int64_t>();
  if (auto at = json.find("lastReport"); at != json.end() && at->is_object()) pair.lastReport = *at;
  if (auto at = json.find("run"); at != json.end() && at->is_object()) pair.run = *at;
  return pair;
}

// Patterns are compared in order, so the same ones rearranged make the plan unfit.
bool planStillFits(const SyncPair& a, const SyncPair& b) {
  return a.localFolder == b.localFolder && a.bucket == b.bucket && a.prefix == b.prefix &&
         a.direction == b.direction && a.include == b.include && a.exclude == b.exclude &&
         a.removeExtra == b.removeExtra;
}

nlohmann::json pairJson(const SyncPair& pair) {
  return {{"id", pair.id},           {"localFolder", pair.localFolder}, {"bucket", pair.bucket},
          {"prefix", pair.prefix},   {"direction", pair.direction},     {"include", pair.include},
          {"exclude", pair.exclude}, {"removeExtra", pair.removeExtra}, {"lastRun", pair.lastRun},
          {"lastReport", pair.lastReport}, {"run", pair.run}};
}

std::string SyncPairStore::defaultFolder() { return platform::stateFolder(); }

kodo::Result<std::vector<SyncPair>> SyncPairStore::load() const {
  if (folder_.empty()) return std::unexpected(invalid("no state folder: the sync pairs cannot be kept"));
  auto records = kodo::RecordStore::open(folder_);
  if (!records) return std::unexpected(records.error());
  // No record yet is an empty list, not an error, so the first save has something to add to.
  if (!records->writtenAt(kRecordName)) return std::vector<SyncPair>{};
  auto bytes = records->read(kRecordName);
  if (!bytes) return std::unexpected(bytes.error());
  auto json = nlohmann::json::parse(*bytes, nullptr, false);
  // With exceptions off, text that does not parse comes back as a discarded value. The error
  // returned here stops save, remove and update before they write, so a damaged file is left as it
  // is.
  if (json.is_discarded() || !json.is_object() || !json.contains("pairs") || !json["pairs"].is_array())
    return std::unexpected(invalid("同步配置文件已损坏: " + folder_ + "/" + kRecordName));
  std::vector<SyncPair> out;
  for (const auto& entry : json["pairs"]) {
    auto pair = pairFromJson(entry);
    // one damaged entry costs that pair only
    if (pair && !pair->id.empty()) out.push_back(std::move(*pair));
  }
  return out;
}

// The callers run load first, and that is where an empty folder is refused.
kodo::Result<void> SyncPairStore::store(const std::vector<SyncPair>& pairs) const {
  auto records = kodo::RecordStore::open(folder_);
  if (!records) return std::unexpected(records.error());
  nlohmann::json list = nlohmann::json::array();
  for (const auto& pair : pairs) list.push_back(pairJson(pair));
  return records->write(kRecordName, kodo::jsonText(nlohmann::json{{"version", 1}, {"pairs", std::move(list)}}));
}

// With the error_code form, a file system error gives false instead of throwing.
bool SyncPairStore::anySaved() const {
  std::error_code ec;
  return !folder_.empty() && std::filesystem::exists(std::filesystem::path(folder_) / kRecordName, ec);
}

kodo::Result<std::vector<SyncPair>> SyncPairStore::pairs() const {
  std::lock_guard lock(storeMu);
  return load();
}

kodo::Result<std::optional<SyncPair>> SyncPairStore::find(const std::string& id) const {
  auto all = pairs();
  if (!all) return std::unexpected(all.error());
  for (auto& pair : *all)
    if (pair.id == id) return std::optional<SyncPair>(std::move(pair));
  return std::optional<SyncPair>();
}

kodo::Result<SyncPair> SyncPairStore::save(SyncPair pair) {
  std::lock_guard lock(storeMu);
  auto all = load();
  if (!all) return std::unexpected(all.error());
  // A pair with an id is matched by id alone, so its folders can be edited. Without an id the
  // places decide, so adding the same places twice updates the saved pair.
  auto same = std::ranges::find_if(*all, [&](const SyncPair& p) {
    return pair.id.empty() ? samePlaces(p, pair) : p.id == pair.id;
  });
  if (same != all->end()) {
    // the page edits the places and rules; the history is the store's
    pair.id = same->id;
    pair.lastRun = same->lastRun;
    pair.lastReport = same->lastReport;
    pair.run = same->run;
    *same = pair;
  } else {
    // An id that matched no saved pair is replaced here too. Eight random bytes make 16 hex
    // digits.
    auto random = kodo::randomBytes(8);
    if (!random) return std::unexpected(random.error());
    pair.id = kodo::hexLower(*random);
    // pairFromJson accepts a history from its input, so a new pair has it cleared here.
    pair.lastRun = 0;
    pair.lastReport = nullptr;
    pair.run = nullptr;
    all->push_back(pair);
  }
  if (auto written = store(*all); !written) return std::unexpected(written.error());
  return pair;
}

kodo::Result<void> SyncPairStore::remove(const std::string& id) {
  std::lock_guard lock(storeMu);
  auto all = load();
  if (!all) return std::unexpected(all.error());
  // When nothing was erased, the file is not rewritten.
  if (std::erase_if(*all, [&](const SyncPair& p) { return p.id == id; }) == 0) return {};
  return store(*all);
}

kodo::Result<bool> SyncPairStore::update(const std::string& id, const std::function<void(SyncPair&)>& change) {
  std::lock_guard lock(storeMu);
  auto all = load();
  if (!all) return std::unexpected(all.error());
  auto at = std::ranges::find(*all, id, &SyncPair::id);
  if (at == all->end()) return false;
  // This runs with storeMu held, so `change` must not call the store: it would lock the mutex a
  // second time. It alters the loaded copy, which takes effect only once store succeeds.
  change(*at);
  if (auto written = store(*all); !written) return std::unexpected(written.error());
  return true;
}

}  // namespace tarnwick::sync
