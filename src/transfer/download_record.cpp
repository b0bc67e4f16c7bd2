#include "transfer/download_record.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include "kodo/record_store.hpp"
#include "transfer/local_name.hpp"

namespace tarnwick {
namespace {

constexpr int kMaxNumberedNames = 10000;

std::string absolutePath(const std::string& path) {
  std::error_code ec;
  auto absolute = std::filesystem::absolute(path, ec);
  return ec ? path : absolute.lexically_normal().string();
}

// One record per local path; the name only has to be stable and file-safe.
std::string recordName(const std::string& localPath) {
  std::string key = absolutePath(localPath);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(key.data(), key.size(), digest, &length, EVP_sha256(), nullptr);
  static constexpr char hex[] = "0123456789abcdef";
  std::string name = "download-";
  for (unsigned i = 0; i < length; ++i) {
    name += hex[digest[i] >> 4];
    name += hex[digest[i] & 15];
  }
  return name + ".json";
}

struct LocalFile {
  bool exists = false;
  bool regular = false;
  int64_t size = 0;
  int64_t modifiedNs = 0;
};

kodo::Result<LocalFile> inspect(const std::string& path) {
  struct stat info{};
  if (::stat(path.c_str(), &info) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return LocalFile{};
    return std::unexpected(kodo::Error::local("stat " + path + ": " + std::strerror(errno)));
  }
  return LocalFile{true, S_ISREG(info.st_mode), static_cast<int64_t>(info.st_size),
                   static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
}

bool sameObject(const ObjectIdentity& a, const ObjectIdentity& b) {
  return a.bucket == b.bucket && a.key == b.key && a.hash == b.hash && a.size == b.size;
}

// What the path holds for this object: nullopt when it is not ours to use.
std::optional<DownloadTarget> judge(const std::string& path, const LocalFile& file,
                                    const ObjectIdentity& object, const std::string& folder) {
  using Mode = DownloadTarget::Mode;
  if (!file.exists) return DownloadTarget{path, Mode::Fresh, 0};
  if (!file.regular) return std::nullopt;
  auto record = readDownloadRecord(folder, path);
  if (!record || record->localPath != absolutePath(path) ||
      record->object.bucket != object.bucket || record->object.key != object.key)
    return std::nullopt;
  if (record->complete) {
    // A finished download that still is exactly what we wrote; anything else
    // (an older version, a file the user changed) is the user's file now.
    bool untouched = file.size == record->object.size && file.modifiedNs == record->modifiedNs;
    if (untouched && sameObject(record->object, object)) return DownloadTarget{path, Mode::Complete, file.size};
    return std::nullopt;
  }
  if (!sameObject(record->object, object) || file.size > object.size)
    return DownloadTarget{path, Mode::Restart, 0};
  if (file.size == object.size) return DownloadTarget{path, Mode::Complete, file.size};
  return DownloadTarget{path, file.size > 0 ? Mode::Resume : Mode::Restart, file.size};
}

}  // namespace

kodo::Result<void> writeDownloadRecord(const std::string& folder, const DownloadRecord& record) {
  nlohmann::json out = {{"bucket", record.object.bucket}, {"key", record.object.key},
                        {"hash", record.object.hash},     {"size", record.object.size},
                        {"localPath", absolutePath(record.localPath)},
                        {"complete", record.complete},     {"modifiedNs", record.modifiedNs}};
  auto store = kodo::RecordStore::open(folder);
  // Without a record folder of our own downloads run without records: each
  // one starts from zero into a free name.
  if (!store) return {};
  return store->write(recordName(record.localPath),
                      out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

std::optional<DownloadRecord> readDownloadRecord(const std::string& folder,
                                                 const std::string& localPath) {
  auto store = kodo::RecordStore::open(folder);
  if (!store) return std::nullopt;
  auto text = store->read(recordName(localPath));
  if (!text) return std::nullopt;
  auto json = nlohmann::json::parse(*text, nullptr, false);
  if (!json.is_object()) return std::nullopt;
  DownloadRecord record;
  try {
    record.object.bucket = json.at("bucket").get<std::string>();
    record.object.key = json.at("key").get<std::string>();
    record.object.hash = json.at("hash").get<std::string>();
    record.object.size = json.at("size").get<int64_t>();
    record.localPath = json.at("localPath").get<std::string>();
    record.complete = json.at("complete").get<bool>();
    record.modifiedNs = json.at("modifiedNs").get<int64_t>();
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
  return record;
}

kodo::Result<DownloadTarget> chooseDownloadTarget(const std::string& wanted,
                                                  const ObjectIdentity& object,
                                                  const std::string& folder) {
  for (int n = 0; n <= kMaxNumberedNames; ++n) {
    std::string path = n == 0 ? wanted : numberedPath(wanted, n);
    auto file = inspect(path);
    if (!file) return std::unexpected(file.error());
    if (auto target = judge(path, *file, object, folder)) return *target;
  }
  return std::unexpected(kodo::Error::local("no free file name for " + wanted));
}

}  // namespace tarnwick
