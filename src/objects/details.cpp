#include "objects/details.hpp"

#include <algorithm>

namespace tarnwick::objects {

kodo::Result<nlohmann::json> statObject(const kodo::BucketClient& client, const std::string& bucket,
                                        const std::string& key) {
  auto info = client.StatKey(bucket, key);
  if (!info) return std::unexpected(std::move(info.error()));
  return nlohmann::json{{"key", key},           {"size", info->Fsize}, {"putTime", info->PutTime},
                        {"mimeType", info->MimeType}, {"type", info->Type},  {"hash", info->Hash}};
}

bool isMediaType(const std::string& text) {
  auto slash = text.find('/');
  if (slash == std::string::npos || slash == 0 || slash + 1 == text.size() || text.size() > 255)
    return false;
  if (text.find('/', slash + 1) != std::string::npos) return false;
  return std::all_of(text.begin(), text.end(), [](char c) { return c > ' ' && c < 0x7f; });
}

kodo::Result<void> changeMime(const kodo::BucketClient& client, const std::string& bucket,
                              const std::string& key, const std::string& mimeType) {
  if (!isMediaType(mimeType)) return std::unexpected(kodo::Error::local("无效的文件类型: " + mimeType));
  return client.ChangeMime(bucket, key, mimeType);
}

}  // namespace tarnwick::objects
