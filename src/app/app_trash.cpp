// The bucket's trash: list, restore to the original keys (add-only), empty.
#include "app/app_support.hpp"
#include "objects/bucket_store.hpp"
#include "objects/free_key.hpp"
#include "objects/trash_ops.hpp"

namespace tarnwick {
namespace {

nlohmann::json failuresJson(const std::vector<objects::TrashFailure>& failures) {
  // Starts as an array, so that no failures come out as [] and not as null.
  auto out = nlohmann::json::array();
  for (const auto& f : failures) out.push_back({{"key", f.key}, {"error", f.error}});
  return out;
}

}  // namespace

// Answers one page of the trash. The marker goes out with the items, for the caller to pass in
// when it asks for the page that follows.
OpResult<nlohmann::json> App::TrashList(std::string bucket, std::string marker) {
  auto account = signedIn(*this);
  // A missing sign-in is an error in the trash operations, unlike DeleteKeys, which answers a
  // report for it.
  if (!account) return std::unexpected(std::string(kNoAccount));
  objects::BucketStore store(*account->bucketManager);
  auto page = objects::listTrash(store, bucket, marker);
  if (!page) return std::unexpected(page.error().text);
  auto items = nlohmann::json::array();
  for (const auto& item : page->items)
    items.push_back({{"trashKey", item.trashKey},
                     {"key", item.key},
                     {"removedAt", item.removedAt},
                     {"size", item.size},
                     {"type", item.type}});
  return nlohmann::json{{"items", std::move(items)}, {"marker", page->marker}};
}

OpResult<nlohmann::json> App::TrashRestore(std::string bucket, std::vector<std::string> trashKeys,
                                           std::string onTaken) {
  // Left unset on purpose of the chain below: each accepted word assigns it and any other word
  // returns, so it has a value wherever it is read.
  objects::OnTaken taken;
  if (onTaken == "ask")
    taken = objects::OnTaken::Ask;
  else if (onTaken == "keepBoth")
    taken = objects::OnTaken::KeepBoth;
  else if (onTaken == "skip")
    taken = objects::OnTaken::Skip;
  else
    return std::unexpected(std::string("onTaken must be \"ask\", \"keepBoth\" or \"skip\""));
  auto account = signedIn(*this);
  if (!account) return std::unexpected(std::string(kNoAccount));
  objects::BucketStore store(*account->bucketManager);
  // Captures the account and bucket by reference, so it may only be used while this call runs.
  auto freeKey = [&](const std::string& key) { return objects::firstFreeKey(*account->bucketManager, bucket, key); };
  auto r = objects::restoreFromTrash(store, bucket, trashKeys, taken, freeKey);
  auto takenJson = nlohmann::json::array();
  // Keys whose original place is occupied are answered apart from the failures, with both names,
  // so the caller can ask about them and call again with another choice.
  for (const auto& t : r.taken) takenJson.push_back({{"trashKey", t.trashKey}, {"key", t.key}});
  return nlohmann::json{{"restored", r.restored}, {"taken", std::move(takenJson)}, {"failures", failuresJson(r.failures)}};
}

// Works on the trash keys it is given, not on the bucket as a whole. Single failures do not turn
// the answer into an error: they are listed beside the number removed.
OpResult<nlohmann::json> App::TrashEmpty(std::string bucket, std::vector<std::string> trashKeys) {
  auto account = signedIn(*this);
  if (!account) return std::unexpected(std::string(kNoAccount));
  objects::BucketStore store(*account->bucketManager);
  auto r = objects::emptyTrash(store, bucket, trashKeys);
  return nlohmann::json{{"removed", r.removed}, {"failures", failuresJson(r.failures)}};
}

}  // namespace tarnwick
