#include <gtest/gtest.h>

#include <latch>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "kodo/encoding.hpp"
#include "kodo/md5_lanes.hpp"

namespace kodo {
namespace {

std::string noise(size_t size, uint32_t seed) {
  std::mt19937 gen(seed);
  std::string out(size, '\0');
  for (auto& c : out) c = static_cast<char>(gen());
  return out;
}

std::span<const char> spanOf(const std::string& s) { return {s.data(), s.size()}; }

// Every instruction set this CPU runs, each forced in turn.
class Md5LanesTest : public ::testing::TestWithParam<Md5Isa> {
 protected:
  void SetUp() override {
    if (!md5IsaSupported(GetParam())) GTEST_SKIP() << "this CPU lacks the instruction set";
  }
};

TEST_P(Md5LanesTest, OneBufferMatchesOpenSsl) {
  Md5LaneHasher hasher(GetParam());
  // padding edges (55, 56, 63, 64, 65), a part, a part and one byte, odd lengths
  for (size_t size : {size_t{0}, size_t{1}, size_t{3}, size_t{55}, size_t{56}, size_t{63}, size_t{64},
                      size_t{65}, size_t{119}, size_t{120}, size_t{128}, size_t{4095}, size_t{100001},
                      size_t{4} << 20, (size_t{4} << 20) + 1}) {
    std::string data = noise(size, static_cast<uint32_t>(size));
    EXPECT_EQ(hasher.hex(spanOf(data)), md5Hex(data)) << size << " bytes";
  }
  EXPECT_EQ(hasher.hex({}), "d41d8cd98f00b204e9800998ecf8427e");
  std::string abc = "abc";
  EXPECT_EQ(hasher.hex(spanOf(abc)), "900150983cd24fb0d6963f7d28e17f72");
}

TEST_P(Md5LanesTest, BuffersOfDifferentLengthsShareTheLanes) {
  Md5LaneHasher hasher(GetParam());
  // more buffers than the widest lanes: late ones take lanes freed by short ones mid-pass
  std::vector<std::string> data;
  for (size_t i = 0; i < 21; ++i) data.push_back(noise(i * 9973 % 70000 + i % 3 * 64 + i, i + 7));
  data.push_back(noise(300000, 99));
  data.push_back("");
  std::vector<std::span<const char>> spans;
  for (auto& d : data) spans.push_back(spanOf(d));
  auto digests = hasher.hexAll(spans);
  ASSERT_EQ(digests.size(), data.size());
  for (size_t i = 0; i < data.size(); ++i) EXPECT_EQ(digests[i], md5Hex(data[i])) << "buffer " << i;
  auto fill = hasher.fill();
  EXPECT_GT(fill.bufferBlocks, fill.passes);  // several buffers per pass
  EXPECT_LE(fill.bufferBlocks, fill.laneBlocks);
}

TEST_P(Md5LanesTest, CallersOnManyThreadsEachGetTheirOwnDigest) {
  Md5LaneHasher hasher(GetParam());
  constexpr int kThreads = 6, kRounds = 8;
  std::vector<std::vector<std::string>> data(kThreads), got(kThreads);
  for (int t = 0; t < kThreads; ++t)
    for (int r = 0; r < kRounds; ++r)
      data[t].push_back(noise(static_cast<size_t>((t * 7 + r * 13) % 29) * 4099 + static_cast<size_t>(r),
                                    static_cast<uint32_t>(t * 100 + r)));
  std::latch start(kThreads);
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        start.arrive_and_wait();
        for (auto& d : data[t]) got[t].push_back(hasher.hex(spanOf(d)));
      });
  }
  for (int t = 0; t < kThreads; ++t)
    for (int r = 0; r < kRounds; ++r) EXPECT_EQ(got[t][r], md5Hex(data[t][r])) << t << "/" << r;
}

INSTANTIATE_TEST_SUITE_P(Isa, Md5LanesTest,
                         ::testing::Values(Md5Isa::Portable, Md5Isa::Avx2, Md5Isa::Avx512),
                         [](const auto& info) {
                           switch (info.param) {
                             case Md5Isa::Avx2: return std::string("Avx2");
                             case Md5Isa::Avx512: return std::string("Avx512");
                             default: return std::string("Portable");
                           }
                         });

}  // namespace
}  // namespace kodo
