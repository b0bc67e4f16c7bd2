// The process-wide limits hold a real transfer to their rate. The rate is read from the
// bucket's own accounting (bytes drawn, waits asked for, first draw to last grant), whose
// span the limit bounds from below whatever the machine's speed.
#include "integration/transfer_fixture.hpp"
#include "kodo/bandwidth.hpp"

namespace tarnwick::test {
namespace {

using namespace std::chrono_literals;
using TransferBandwidthTest = TransferTest;

struct LimitFor {
  kodo::TokenBucket& bucket;
  explicit LimitFor(kodo::TokenBucket& b, int64_t rate) : bucket(b) {
    bucket.setRate(rate);
    bucket.resetAccounting();
  }
  ~LimitFor() { bucket.setRate(0); }
};

TEST_F(TransferBandwidthTest, ALimitedTransferTakesItsBytesAtTheLimitedRate) {
  constexpr int64_t kRate = 64 * 1024;  // the burst is one second of it
  constexpr int64_t kSize = 256 * 1024;
  constexpr int64_t kLargestPiece = 16 * 1024;  // a piece under a limit, at most
  const auto bytes = randomBytes(kSize, 71);
  emu->putObject(bucket, "limited/down.bin", bytes);
  writeFile(root / "up.bin", bytes);

  for (const std::string type : {"download", "upload"}) {
    auto& bucketOf = type == "download" ? kodo::downloadBandwidth() : kodo::uploadBandwidth();
    LimitFor limit(bucketOf, kRate);
    auto task = type == "download" ? rig->add("download", bucket, downloads("down.bin"), "limited/down.bin")
                                   : rig->add("upload", bucket, (root / "up.bin").string(), "limited/up.bin");
    ASSERT_TRUE(settled(task)) << type;
    ASSERT_EQ(task->Status.load(), TaskStatus::done) << type << ": " << task->ErrMsg.load();

    auto acc = bucketOf.accounting();
    // an upload's body is the file inside its form
    EXPECT_GE(acc.bytes, kSize) << type;
    EXPECT_LT(acc.bytes, kSize + 4096) << type;
    EXPECT_GT(acc.waits, 0) << type;
    // The last draw came when the bucket owed nothing: everything but it and the first
    // second's burst was paid for at the rate.
    const double floor = static_cast<double>(acc.bytes - kRate - kLargestPiece) / kRate;
    EXPECT_GE(std::chrono::duration<double>(acc.lastGrant - acc.firstDraw).count(), floor) << type;
  }
}

}  // namespace
}  // namespace tarnwick::test
