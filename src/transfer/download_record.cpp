/*
 * Keeps one JSON record per download destination, so that a later run can find the partial file
 * and check that it is still the same one. Writing, reading and discarding derive the store name
 * from the destination path, so no index is needed. A discard calls removeIfSame before it removes
 * the record, because the record holds the identity that check needs. Single reads and the folder
 * sweep apply the same lifetime.
 */
#include "transfer/download_record.hpp"

#include <chrono>
#include <filesystem>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include "kodo/record_store.hpp"

namespace tarnwick {
namespace {

// parse rejects every other number. Discarding such a record removes the record alone and leaves
// its partial file.
constexpr int kRecordFormat = 2;
constexpr std::string_view kRecordPrefix = "download-";

// Purely lexical: "/d/x/../a.jpg" and "/d/a.jpg" become one path, but symbolic links are not
// resolved. If the path cannot be made absolute, it is used as given.
std::string absolutePath(const std::string& path) {
  std::error_code ec;
  auto absolute = std::filesystem::absolute(path, ec);
  return ec ? path : absolute.lexically_normal().string();
}

// One record per final name; the name only has to be stable and file-safe.
std::string recordName(const std::string& localPath) {
  std::string key = absolutePath(localPath);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // SHA-256 gives 32 bytes, so a name has 9 + 64 + 5 = 78 characters however long the path is.
  EVP_Digest(key.data(), key.size(), digest, &length, EVP_sha256(), nullptr);
  static constexpr char hex[] = "0123456789abcdef";
  std::string name(kRecordPrefix);
  for (unsigned i = 0; i < length; ++i) {
    name += hex[digest[i] >> 4];
    name += hex[digest[i] & 15];
  }
  return name + ".json";
}

std::optional<DownloadRecord> parse(const std::string& text) {
  // With exceptions off, malformed text yields a discarded value, which the object test turns
  // away.
  auto json = nlohmann::json::parse(text, nullptr, false);
  if (!json.is_object()) return std::nullopt;
  DownloadRecord record;
  try {
    // Records of the first format named the final file itself: never used again.
    if (json.at("format").get<int>() != kRecordFormat) return std::nullopt;
    record.object.bucket = json.at("bucket").get<std::string>();
    record.object.key = json.at("key").get<std::string>();
    record.object.hash = json.at("hash").get<std::string>();
    record.object.size = json.at("size").get<int64_t>();
    record.localPath = json.at("localPath").get<std::string>();
    record.partialPath = json.at("partialPath").get<std::string>();
    record.partial.device = json.at("device").get<uint64_t>();
    record.partial.inode = json.at("inode").get<uint64_t>();
    record.partial.size = json.at("partialSize").get<int64_t>();
    record.partial.modifiedNs = json.at("modifiedNs").get<int64_t>();
    record.atRest = json.at("atRest").get<bool>();
    // These two may be absent and then read as empty, but a value of the wrong type still throws
    // and rejects the record.
    record.taskId = json.value("taskId", std::string());
    record.etagSoFar = json.value("etagSoFar", std::string());
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
  return record;
}

// A record without a known write time counts as not expired.
bool expired(const kodo::RecordStore& store, const std::string& name) {
  auto written = store.writtenAt(name);
  return written && std::chrono::system_clock::now() - *written > kodo::kRecordLifetime;
}

// Empty `taskId`: whichever task the record is of.
void discardNamed(const kodo::RecordStore& store, const std::string& name, const std::string& taskId = {}) {
  auto text = store.read(name);
  if (!text) return;
  auto record = parse(*text);
  // Another task's record stays, together with its partial file. Text that does not parse names no
  // file, so only the record is removed.
  if (record && !taskId.empty() && record->taskId != taskId) return;
  if (record) removeIfSame(record->partialPath, record->partial, record->atRest, record->etagSoFar);
  (void)store.remove(name);
}

}  // namespace

bool sameObject(const ObjectIdentity& a, const ObjectIdentity& b) {
  return a.bucket == b.bucket && a.key == b.key && a.hash == b.hash && a.size == b.size;
}

kodo::Result<void> writeDownloadRecord(const std::string& folder, const DownloadRecord& record) {
  nlohmann::ordered_json out = {
      {"format", kRecordFormat},
      {"bucket", record.object.bucket},
      {"key", record.object.key},
      {"hash", record.object.hash},
      {"size", record.object.size},
      {"localPath", absolutePath(record.localPath)},
      {"partialPath", absolutePath(record.partialPath)},
      {"device", record.partial.device},
      {"inode", record.partial.inode},
      {"partialSize", record.partial.size},
      {"modifiedNs", record.partial.modifiedNs},
      {"atRest", record.atRest},
      {"taskId", record.taskId},
      {"etagSoFar", record.etagSoFar}};
  auto store = kodo::RecordStore::open(folder);
  // Without a record folder of our own downloads run without records: each
  // run starts a new partial file.
  if (!store) return {};
  // A strict dump throws on bytes that are not UTF-8, which file names may contain; replacing them
  // keeps the write from throwing.
  return store->write(recordName(record.localPath),
                      out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

std::optional<DownloadRecord> readDownloadRecord(const std::string& folder, const std::string& localPath) {
  auto store = kodo::RecordStore::open(folder);
  if (!store) return std::nullopt;
  const std::string name = recordName(localPath);
  if (expired(*store, name)) {
    discardNamed(*store, name);
    return std::nullopt;
  }
  auto text = store->read(name);
  if (!text) return std::nullopt;
  auto record = parse(*text);
  // The name is only a digest, so the stored path has to confirm that the record belongs to this
  // destination.
  if (!record || record->localPath != absolutePath(localPath)) return std::nullopt;
  return record;
}

void discardDownload(const std::string& folder, const std::string& localPath, const std::string& taskId) {
  if (auto store = kodo::RecordStore::open(folder)) discardNamed(*store, recordName(localPath), taskId);
}

// Works from the caller's copy: no task is compared, and the partial file is handled even when the
// store cannot be opened.
void discardDownload(const std::string& folder, const DownloadRecord& record) {
  removeIfSame(record.partialPath, record.partial, record.atRest, record.etagSoFar);
  if (auto store = kodo::RecordStore::open(folder)) (void)store->remove(recordName(record.localPath));
}

void sweepExpiredDownloads(const std::string& folder) {
  auto store = kodo::RecordStore::open(folder);
  if (!store) return;
  std::error_code ec;
  // The error_code forms keep a missing or unreadable folder from throwing; the sweep just ends.
  for (std::filesystem::directory_iterator it(store->folder(), ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.starts_with(kRecordPrefix) && name.ends_with(".json") && expired(*store, name))
      discardNamed(*store, name);
  }
}

}  // namespace tarnwick
