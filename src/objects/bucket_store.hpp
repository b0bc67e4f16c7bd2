#pragma once
#include <map>
#include <string>

#include "kodo/bucket_client.hpp"
#include "objects/prefix_walk.hpp"

namespace tarnwick::objects {

// The prefix operations' requests sent through the account's bucket client. One store serves
// one call on one thread.
class BucketStore : public ObjectStore {
 public:
  explicit BucketStore(const kodo::BucketClient& client) : client_(client) {}

  kodo::Result<KeyPage> listKeys(const std::string& bucket, const std::string& prefix,
                                 const std::string& marker) override;
  kodo::Result<std::vector<OpOutcome>> batch(OpKind kind, const std::string& srcBucket,
                                             const std::string& dstBucket,
                                             const std::vector<KeyOp>& ops) override;
  kodo::Result<void> removeKey(const std::string& bucket, const std::string& key) override;
  kodo::Result<std::vector<KeyStat>> statKeys(const std::string& bucket,
                                              const std::vector<std::string>& keys) override;
  kodo::Result<std::vector<OpOutcome>> expireKeys(const std::string& bucket,
                                                  const std::vector<std::string>& keys,
                                                  int days) override;
  kodo::Result<bool> sameRegion(const std::string& srcBucket, const std::string& dstBucket) override;
  // Through the service's synchronous fetch, or through this machine for objects larger
  // than `fetchLimit` (the fetch may time out on those).
  kodo::Result<FetchedCopy> copyAcrossRegions(const std::string& srcBucket,
                                              const std::string& srcKey, int64_t size,
                                              const std::string& dstBucket,
                                              const std::string& dstKey) override;

  static constexpr int64_t kFetchLimit = int64_t{100} << 20;
  int64_t fetchLimit = kFetchLimit;

 private:
  // "http://" and the bucket's first domain, found once per bucket.
  kodo::Result<std::string> linkBase(const std::string& bucket);

  const kodo::BucketClient& client_;
  std::map<std::string, std::string> linkBases_;
};

}  // namespace tarnwick::objects
