#include <gtest/gtest.h>

#include <random>
#include <string>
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

// Feeds every stream in pieces of `piece` bytes (a multiple of 64), side by side.
std::vector<std::string> hashSideBySide(Md5Isa isa, const std::vector<std::string>& data, size_t piece) {
  Md5Streams streams(isa, data.size());
  for (size_t at = 0;; at += piece) {
    std::vector<std::span<const char>> pieces;
    bool any = false;
    for (const auto& d : data) {
      size_t n = at < d.size() ? std::min(piece, d.size() - at) : 0;
      pieces.emplace_back(d.data() + std::min(at, d.size()), n);
      any = any || n > 0;
    }
    if (!any) break;
    streams.update(pieces);
  }
  return streams.finishHex();
}

// Every instruction set this CPU runs, each forced in turn.
class Md5LanesTest : public ::testing::TestWithParam<Md5Isa> {
 protected:
  void SetUp() override {
    if (!md5IsaSupported(GetParam())) GTEST_SKIP() << "this CPU lacks the instruction set";
  }
};

TEST_P(Md5LanesTest, OneStreamMatchesOpenSsl) {
  // padding edges (55, 56, 63, 64, 65), a part, a part and one byte, odd lengths
  for (size_t size : {size_t{0}, size_t{1}, size_t{3}, size_t{55}, size_t{56}, size_t{63}, size_t{64},
                      size_t{65}, size_t{119}, size_t{120}, size_t{128}, size_t{4095}, size_t{100001},
                      size_t{4} << 20, (size_t{4} << 20) + 1}) {
    std::vector<std::string> data{noise(size, static_cast<uint32_t>(size))};
    EXPECT_EQ(hashSideBySide(GetParam(), data, 1 << 20)[0], md5Hex(data[0])) << size << " bytes";
  }
  EXPECT_EQ(hashSideBySide(GetParam(), {""}, 64)[0], "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(hashSideBySide(GetParam(), {"abc"}, 64)[0], "900150983cd24fb0d6963f7d28e17f72");
}

TEST_P(Md5LanesTest, StreamsOfDifferentLengthsShareTheLanes) {
  // more streams than the widest lanes, ending at different pieces and at different blocks of
  // one piece: late streams take the lanes that short ones free
  std::vector<std::string> data;
  for (uint32_t i = 0; i < 21; ++i) data.push_back(noise(i * 9973 % 70000 + i % 3 * 64 + i, i + 7));
  data.push_back(noise(300000, 99));
  data.push_back("");
  for (size_t piece : {size_t{64}, size_t{4096}, size_t{1} << 20}) {
    auto digests = hashSideBySide(GetParam(), data, piece);
    ASSERT_EQ(digests.size(), data.size());
    for (size_t i = 0; i < data.size(); ++i)
      EXPECT_EQ(digests[i], md5Hex(data[i])) << "stream " << i << ", pieces of " << piece;
  }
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
