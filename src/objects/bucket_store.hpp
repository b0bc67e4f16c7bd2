#pragma once
#include "kodo/bucket_client.hpp"
#include "objects/prefix_walk.hpp"

namespace tarnwick::objects {

// The prefix operations' requests sent through the account's bucket client.
class BucketStore : public ObjectStore {
 public:
  explicit BucketStore(const kodo::BucketClient& client) : client_(client) {}

  kodo::Result<KeyPage> listKeys(const std::string& bucket, const std::string& prefix,
                                 const std::string& marker) override;
  kodo::Result<void> batch(OpKind kind, const std::string& srcBucket, const std::string& dstBucket,
                           const std::vector<KeyOp>& ops) override;
  kodo::Result<void> removeKey(const std::string& bucket, const std::string& key) override;

 private:
  const kodo::BucketClient& client_;
};

}  // namespace tarnwick::objects
