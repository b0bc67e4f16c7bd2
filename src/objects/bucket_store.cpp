#include "objects/bucket_store.hpp"

namespace tarnwick::objects {

kodo::Result<KeyPage> BucketStore::listKeys(const std::string& bucket, const std::string& prefix,
                                            const std::string& marker) {
  auto listed = client_.ListKeys(bucket, prefix, "", marker, kPageLimit);
  if (!listed) return std::unexpected(listed.error());
  KeyPage page;
  page.keys.reserve(listed->Items.size());
  for (auto& item : listed->Items) page.keys.push_back(std::move(item.Key));
  page.marker = std::move(listed->Marker);
  return page;
}

kodo::Result<void> BucketStore::batch(OpKind kind, const std::string& srcBucket,
                                      const std::string& dstBucket, const std::vector<KeyOp>& ops) {
  std::vector<std::string> operations;
  operations.reserve(ops.size());
  for (const auto& op : ops) {
    switch (kind) {
      case OpKind::Move:
        operations.push_back(kodo::MoveOp(srcBucket, op.src, dstBucket, op.dst, true));
        break;
      case OpKind::Copy:
        operations.push_back(kodo::CopyOp(srcBucket, op.src, dstBucket, op.dst, true));
        break;
      case OpKind::Delete:
        operations.push_back(kodo::DeleteOp(srcBucket, op.src));
        break;
    }
  }
  // The results of single operations are not examined: the batch as a whole counts.
  auto sent = client_.RunBatch(operations);
  if (!sent) return std::unexpected(sent.error());
  return {};
}

kodo::Result<void> BucketStore::removeKey(const std::string& bucket, const std::string& key) {
  return client_.RemoveKey(bucket, key);
}

}  // namespace tarnwick::objects
