// TransferPairs and DeleteKeys: the folder operations with a structured report, and force
// sent only for the pairs the user chose to overwrite.
#include <algorithm>

#include "app/app_support.hpp"
#include "app/walk_answers.hpp"
#include "objects/bucket_store.hpp"
#include "objects/prefix_walk.hpp"
#include "transfer/transfer_manager.hpp"

namespace tarnwick {
namespace {

// The pairs argument: [{"source","target","overwrite"}], folders ending in "/" on both sides.
OpResult<std::vector<objects::TransferPair>> readPairs(const nlohmann::json& pairs) {
  // The first bad element rejects the whole list, so a caller holds either every pair, checked, or
  // an error, and no transfer starts on part of the input.
  if (!pairs.is_array()) return std::unexpected("pairs must be an array");
  std::vector<objects::TransferPair> out;
  out.reserve(pairs.size());
  for (size_t i = 0; i < pairs.size(); ++i) {
    const auto& p = pairs[i];
    // Messages count from 1: the element at index 0 is reported as "pair 1".
    auto where = "pair " + std::to_string(i + 1);
    if (!p.is_object()) return std::unexpected(where + " must be an object");
    auto source = p.find("source");
    auto target = p.find("target");
    auto overwrite = p.find("overwrite");
    // The end() test has to come first, because an absent field yields an iterator that must not
    // be dereferenced.
    if (source == p.end() || !source->is_string() || source->get_ref<const std::string&>().empty())
      return std::unexpected(where + ": source must be a non-empty text");
    // An empty target passes, unlike an empty source. As it does not end in "/", the check below
    // lets it pair only with a source that is not a folder.
    if (target == p.end() || !target->is_string())
      return std::unexpected(where + ": target must be text");
    if (overwrite == p.end() || !overwrite->is_boolean())
      return std::unexpected(where + ": overwrite must be true or false");
    objects::TransferPair pair{*source, *target, *overwrite};
    // The two answers must agree: "a/" to "b/" and "a.txt" to "b.txt" pass, while "a/" to "b" is
    // refused.
    if (pair.source.ends_with('/') != pair.target.ends_with('/'))
      return std::unexpected(where + ": a folder goes to a folder (both end in \"/\")");
    out.push_back(std::move(pair));
  }
  return out;
}

}  // namespace

// Bad arguments answer an error, but a missing sign-in answers an ordinary report, so the caller
// can show it like any other walk that stopped early.
OpResult<nlohmann::json> App::TransferPairs(std::string kind, std::string srcBucket,
                                            std::string dstBucket, nlohmann::json pairs) {
  if (kind != "move" && kind != "copy") return std::unexpected("kind must be \"move\" or \"copy\"");
  auto op = kind == "move" ? objects::OpKind::Move : objects::OpKind::Copy;
  auto read = readPairs(pairs);
  if (!read) return std::unexpected(read.error());
  auto account = signedIn(*this);
  if (!account) {
    // With three pairs read, the report says that three were not reached.
    auto r = notSignedIn(static_cast<int64_t>(read->size()));
    return walkReport(transferText(op, r), r);
  }
  objects::BucketStore store(*account->bucketManager);
  // The callback points into this object, so it has to live until transferPairs returns; finish
  // then reads its count.
  RegionProgress progress(*this, op);
  auto r = objects::transferPairs(store, op, srcBucket, dstBucket, *read, progress.callback());
  // One text serves both the footer and the report, and finish must read it before it is moved
  // away.
  auto text = transferText(op, r);
  progress.finish(text);
  return walkReport(std::move(text), r);
}

OpResult<void> App::ContinueTransferAfterRestore(std::string kind, std::string srcBucket, std::string dstBucket,
                                                 nlohmann::json pairs, int64_t days) {
  if (kind != "move" && kind != "copy") return std::unexpected("kind must be \"move\" or \"copy\"");
  if (days < 1 || days > 7) return std::unexpected("解冻天数应在 1 到 7 之间");
  auto read = readPairs(pairs);
  if (!read) return std::unexpected(read.error());
  std::vector<TransferManager::ObjectPair> queued;
  for (auto& pair : *read) queued.push_back({pair.source, pair.target, pair.overwrite});
  // An empty text from QueueAfterRestore means the pairs were accepted; otherwise the text is the
  // reason and becomes the error.
  if (auto refused = transfers().QueueAfterRestore(kind, srcBucket, dstBucket, queued, static_cast<int>(days));
      !refused.empty())
    return std::unexpected(refused);
  return {};
}

OpResult<nlohmann::json> App::DeleteKeys(std::string bucket, std::vector<std::string> keys) {
  return RemoveKeys(std::move(bucket), std::move(keys), false);
}

OpResult<nlohmann::json> App::RemoveKeys(std::string bucket, std::vector<std::string> keys, bool permanent) {
  // Read once, so the removal and the report use the same number even if the preference changes
  // meanwhile.
  const int64_t keepDays = tm->preferences().trashKeepDays;
  auto account = signedIn(*this);
  if (!account) {
    objects::KeyRemoval r;
    // Empty keys are left out of the count: "a", "" and "b" give two not reached.
    r.walk = notSignedIn(std::ranges::count_if(keys, [](auto& k) { return !k.empty(); }));
    return removalReport(r, keepDays);
  }
  objects::BucketStore store(*account->bucketManager);
  auto r = objects::removeKeys(store, bucket, keys,
                               {.keepDays = static_cast<int>(keepDays), .permanent = permanent});
  return removalReport(r, keepDays);
}

}  // namespace tarnwick
