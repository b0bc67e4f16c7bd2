/*
 * Holds the text and byte encoders to fixed vectors: query escaping, URL normalising, digests,
 * checksums, base64 and hex. Random bytes have no fixed answer, so only their length and
 * difference are checked.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kodo/encoding.hpp"
#include "kodo/url.hpp"

namespace kodo {
namespace {

TEST(UrlEscapeTest, QueryEscapeAndBuildQuery) {
  struct Case {
    std::string in, want;
  };
  // A literal + has to become %2B because + already stands for a space. The last row passes its
  // length, since the string would otherwise end at the leading NUL.
  std::vector<Case> cases = {
      {"AZaz09-_.~", "AZaz09-_.~"},
      {"a b", "a+b"},
      {"a+b/c|d", "a%2Bb%2Fc%7Cd"},
      {"?#%&=", "%3F%23%25%26%3D"},
      {"猫", "%E7%8C%AB"},
      {std::string("\0\xff", 2), "%00%FF"},
  };
  for (const auto& c : cases) EXPECT_EQ(QueryEscape(c.in), c.want);

  // names sorted in byte order, equal names keep their order
  EXPECT_EQ(BuildQuery({{"b", "2"}, {"a", "x y"}, {"B", "&"}, {"a", "first"}}),
            "B=%26&a=x+y&a=first&b=2");
  EXPECT_EQ(BuildQuery({}), "");
}

// One disallowed byte makes the whole path be decoded and escaped again: %41 alone stays, but "%41
// (x)" becomes A%20%28x%29, parentheses included. Query and fragment are carried over untouched,
// even %zz, while a broken escape in the path fails.
TEST(UrlNormalizeTest, PathVerbatimWhenValidElseWrittenAfresh) {
  struct Case {
    std::string in;
    bool ok;
    std::string want;
  };
  std::vector<Case> cases = {
      {"http://h/a%20b.txt", true, "http://h/a%20b.txt"},
      {"http://h/(1)!$&'*+,;=:@[]~.png", true, "http://h/(1)!$&'*+,;=:@[]~.png"},
      {"http://h/%41", true, "http://h/%41"},
      {"http://h/a b", true, "http://h/a%20b"},
      {"http://h/%41 (x)", true, "http://h/A%20%28x%29"},
      {"http://h/a|b+c", true, "http://h/a%7Cb+c"},
      {"http://h/猫", true, "http://h/%E7%8C%AB"},
      {"https://h:8443/a b?x=a b&y=%zz#frag ment", true, "https://h:8443/a%20b?x=a b&y=%zz#frag ment"},
      {"http://h", true, "http://h"},
      {"http://h/a%zz", false, ""},
      {"http://h/a%2", false, ""},
      {"http://h/a b%", false, ""},
  };
  for (const auto& c : cases) {
    auto got = NormalizeUrl(c.in);
    ASSERT_EQ(got.has_value(), c.ok) << c.in;
    if (c.ok) {
      EXPECT_EQ(*got, c.want) << c.in;
    }
  }
}

TEST(EncodingTest, DigestsAndChecksumsOfKnownVectors) {
  EXPECT_EQ(md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
  Md5 md5;  // fed in pieces equals fed whole, and it starts over after finishing
  md5.update("The quick brown fox ");
  md5.update("jumps over the lazy dog");
  EXPECT_EQ(md5.finishHex(), "9e107d9d372bb6826bd81d3542a419d6");
  md5.update("");
  EXPECT_EQ(md5.finishHex(), "d41d8cd98f00b204e9800998ecf8427e");

  EXPECT_EQ(crc32Ieee("123456789"), 0xCBF43926u);
  // The second argument is the checksum of the bytes before, so a chained call equals one over the
  // whole.
  EXPECT_EQ(crc32Ieee("6789", crc32Ieee("12345")), 0xCBF43926u);
  EXPECT_EQ(crc32Ieee(""), 0u);

  struct Case {
    std::string raw, standard, urlSafe;
  };
  // The last row's three bytes split into the six-bit values 62, 63, 62, 63, the two places where
  // the alphabets differ. Padding stays in both forms.
  std::vector<Case> cases = {
      {"", "", ""},
      {"f", "Zg==", "Zg=="},
      {"fo", "Zm8=", "Zm8="},
      {"foo", "Zm9v", "Zm9v"},
      {"\xfb\xff\xbf", "+/+/", "-_-_"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base64Encode(c.raw), c.standard);
    EXPECT_EQ(base64UrlEncode(c.raw), c.urlSafe);
    // A failed decode turns into "?", which no row has as raw text, so it shows up as a mismatch.
    EXPECT_EQ(base64Decode(c.standard).value_or("?"), c.raw);
    EXPECT_EQ(base64UrlDecode(c.urlSafe).value_or("?"), c.raw);
  }

  auto a = randomBytes(30), b = randomBytes(30);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 30u);
  EXPECT_NE(*a, *b);
  EXPECT_EQ(hexLower(*a).size(), 60u);
}

}  // namespace
}  // namespace kodo
