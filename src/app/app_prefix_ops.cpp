/*
 * Moves, copies, renames and deletes stored objects, and turns the outcome of each walk into the
 * count or text the caller gets. Prefix operations go through the local transfer(), mapped batches
 * through the local transferPairs(); both hold one account snapshot, build a BucketStore on its
 * bucket manager and report to a RegionProgress that is finished once the walk returns. Deletions
 * go to objects::removeKeys with the trash days read from the preferences at that moment. Without
 * a signed-in account these operations touch no bucket and answer at once.
 */
#include "app/app_support.hpp"
#include "app/walk_answers.hpp"
#include "objects/bucket_store.hpp"
#include "objects/key_removal.hpp"
#include "transfer/transfer_manager.hpp"
#include "objects/prefix_walk.hpp"

namespace tarnwick {
namespace {

// The order matters: an error outranks failed items, and either one hides the count. A walk with a
// count of 7 that also has failed set answers only firstFailure, not 7.
OpResult<int64_t> answer(const objects::WalkResult& r) {
  if (r.error) return std::unexpected(r.error->text);
  if (r.failed) return std::unexpected(r.firstFailure);
  return r.count;
}

// A missing account is put into the walk result as an error, so callers read it like any other
// failed walk. That return comes before RegionProgress is built, so no progress is started for it.
objects::WalkResult transfer(const App& app, objects::OpKind kind, std::string srcBucket,
                             std::string srcPrefix, std::string dstBucket, std::string dstPrefix) {
  auto account = signedIn(app);
  if (!account) {
    objects::WalkResult r;
    r.error = kodo::Error::local(kNoAccount);
    return r;
  }
  objects::BucketStore store(*account->bucketManager);
  RegionProgress progress(app, kind);
  auto r = objects::transferPath(store, {kind, std::move(srcBucket), std::move(srcPrefix),
                                         std::move(dstBucket), std::move(dstPrefix)},
                                 progress.callback());
  progress.finish(r.error ? r.error->text : "已处理 " + std::to_string(r.count) + " 个" + walkOutcome(r));
  return r;
}

// The same text ends the progress and answers the caller. Without an account it is the label for
// the kind followed by 0, and no progress is started.
std::string transferPairs(const App& app, objects::OpKind kind, const std::string& srcBucket,
                          const std::string& dstBucket,
                          const std::map<std::string, std::string>& mapping) {
  std::string text = kind == objects::OpKind::Move ? "成功移动数量:" : "成功复制数量:";
  auto account = signedIn(app);
  if (!account) return text + "0";
  objects::BucketStore store(*account->bucketManager);
  RegionProgress progress(app, kind);
  auto r = objects::transferPairs(store, kind, srcBucket, dstBucket, mapping, progress.callback());
  text = transferText(kind, r);
  progress.finish(text);
  return text;
}

}  // namespace

OpResult<int64_t> App::AdvMove(std::string srcBucket, std::string srcPrefix, std::string dstBucket,
                               std::string dstPrefix) {
  return answer(transfer(*this, objects::OpKind::Move, std::move(srcBucket), std::move(srcPrefix),
                         std::move(dstBucket), std::move(dstPrefix)));
}

OpResult<int64_t> App::AdvCopy(std::string srcBucket, std::string srcPrefix, std::string dstBucket,
                               std::string dstPrefix) {
  return answer(transfer(*this, objects::OpKind::Copy, std::move(srcBucket), std::move(srcPrefix),
                         std::move(dstBucket), std::move(dstPrefix)));
}

OpResult<int64_t> App::DeletePath(std::string bucket, std::string key) {
  auto account = signedIn(*this);
  if (!account) return std::unexpected(kNoAccount);
  objects::BucketStore store(*account->bucketManager);
  auto choice = objects::DoorChoice{.keepDays = static_cast<int>(tm->preferences().trashKeepDays)};
  auto removed = objects::removeKeys(store, bucket, {key}, choice).walk;
  // a single key that is not there is refused with the service's text, as before
  if (!key.ends_with('/') && removed.count == 0 && !removed.failed && !removed.error)
    return std::unexpected(std::string("no such file or directory"));
  // A key ending in '/' under which nothing was removed gets here too, and answers 0 as a success.
  return answer(removed);
}

std::string App::BatchMove(std::string srcBucket, std::string dstBucket,
                           std::map<std::string, std::string> mapping) {
  return transferPairs(*this, objects::OpKind::Move, srcBucket, dstBucket, mapping);
}

std::string App::BatchCopy(std::string srcBucket, std::string dstBucket,
                           std::map<std::string, std::string> mapping) {
  return transferPairs(*this, objects::OpKind::Copy, srcBucket, dstBucket, mapping);
}

std::string App::Rename(std::string srcBucket, std::string srcKey, std::string dstBucket,
                        std::string dstKey) {
  auto r = transfer(*this, objects::OpKind::Move, std::move(srcBucket), std::move(srcKey),
                    std::move(dstBucket), std::move(dstKey));
  if (r.error) return r.error->text;
  // The success text is given only when the walk has neither an error nor a failed item; a missing
  // account arrives as the error text above.
  return r.failed ? r.firstFailure : "重命名成功";
}

std::string App::Delete(std::string bucket, std::vector<std::string> keys) {
  auto account = signedIn(*this);
  // The answer is plain text here, so a missing account reads as zero deleted, where DeletePath
  // answers kNoAccount.
  if (!account) return "0";
  objects::BucketStore store(*account->bucketManager);
  auto choice = objects::DoorChoice{.keepDays = static_cast<int>(tm->preferences().trashKeepDays)};
  return deleteText(objects::removeKeys(store, bucket, keys, choice).walk);
}

std::vector<std::string> App::ClearNull(std::vector<std::string> list) {
  return objects::clearNull(std::move(list));
}

}  // namespace tarnwick
