#include <algorithm>

#include "app/app_support.hpp"
#include "objects/details.hpp"
#include "objects/object_meta.hpp"
#include "objects/restore_asks.hpp"
#include "platform/paths.hpp"
#include "transfer/transfer_manager.hpp"

namespace tarnwick {

OpResult<nlohmann::json> App::StatObject(std::string bucket, std::string key) {
  auto account = signedIn(*this);
  if (!account) return std::unexpected(std::string(kNoAccount));
  auto details = objects::statObject(*account->bucketManager, bucket, key);
  if (!details) return std::unexpected(std::move(details.error().text));
  // A restore under way that this program asked for (in the queue or from the file view): when,
  // so that the page can estimate its end.
  const int type = details->value("type", 0);
  if ((type == 2 || type == 3) && details->value("restoreStatus", 0) == 1) {
    const int64_t asked =
        std::max(tm->restoreAskedAt(bucket, key),
                 objects::restoreAskedAt(objects::RestoreAskStore(platform::stateFolder()).load(), bucket, key,
                                         objects::restoreAskNow()));
    if (asked > 0) (*details)["restoreAskedAt"] = asked;
  }
  return std::move(*details);
}

OpResult<std::string> App::ChangeMime(std::string bucket, std::string key, std::string mimeType) {
  auto account = signedIn(*this);
  if (!account) return std::unexpected(std::string(kNoAccount));
  auto changed = objects::changeMime(*account->bucketManager, bucket, key, mimeType);
  if (!changed) return std::unexpected(std::move(changed.error().text));
  return mimeType;
}

OpResult<nlohmann::json> App::ChangeMeta(std::string bucket, std::string key, nlohmann::json change) {
  if (!change.is_object()) return std::unexpected("change must be an object");
  objects::MetaChange c;
  for (auto [name, field] : {std::pair{"mimeType", &c.mimeType}, std::pair{"cacheControl", &c.cacheControl},
                             std::pair{"contentDisposition", &c.contentDisposition}}) {
    auto it = change.find(name);
    if (it == change.end()) continue;
    if (!it->is_string()) return std::unexpected(std::string(name) + " must be a text");
    *field = it->get<std::string>();
  }
  if (auto meta = change.find("meta"); meta != change.end()) {
    if (!meta->is_object()) return std::unexpected("meta must be an object");
    for (auto& [name, value] : meta->items()) {
      if (!value.is_string()) return std::unexpected("meta values must be texts");
      c.meta[name] = value.get<std::string>();
    }
  }
  auto account = signedIn(*this);
  if (!account) return std::unexpected(std::string(kNoAccount));
  auto changed = objects::changeMeta(*account->bucketManager, bucket, key, c);
  if (!changed) return std::unexpected(std::move(changed.error().text));
  auto details = objects::statObject(*account->bucketManager, bucket, key);
  if (!details) return std::unexpected("已修改，但无法读取修改后的详情: " + details.error().text);
  return std::move(*details);
}

}  // namespace tarnwick
