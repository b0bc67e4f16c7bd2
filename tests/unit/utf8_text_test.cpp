#include <gtest/gtest.h>

#include "kodo/utf8_text.hpp"

namespace tarnwick {
namespace {

TEST(Utf8Text, WellFormedTextIsToldFromBytesThatAreNot) {
  struct Case {
    std::string text;
    bool utf8;
    std::string printable;
  };
  const std::vector<Case> cases = {
      {"", true, ""},
      {"report.pdf", true, "report.pdf"},
      {"照片/café 🙂.jpg", true, "照片/café 🙂.jpg"},
      {"\xF4\x8F\xBF\xBF", true, "\xF4\x8F\xBF\xBF"},  // U+10FFFF, the last
      {"caf\xE9.txt", false, "caf\\xE9.txt"},
      {"\x80", false, "\\x80"},                        // a continuation byte alone
      {"\xC0\xAF", false, "\\xC0\\xAF"},               // an overlong '/'
      {"\xE0\x80\xAF", false, "\\xE0\\x80\\xAF"},      // overlong in three bytes
      {"\xED\xA0\x80", false, "\\xED\\xA0\\x80"},      // a surrogate
      {"\xF4\x90\x80\x80", false, "\\xF4\\x90\\x80\\x80"},  // past U+10FFFF
      {"ab\xE4\xB8", false, "ab\\xE4\\xB8"},           // cut short at the end
      {"\xE4\xB8" "a", false, "\\xE4\\xB8a"},          // cut short before a letter
      {"\xFF\xFE", false, "\\xFF\\xFE"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.printable);
    EXPECT_EQ(isUtf8(c.text), c.utf8);
    EXPECT_EQ(printableBytes(c.text), c.printable);
    EXPECT_EQ(keyNameRefusal(c.text).empty(), c.utf8);
  }
}

}  // namespace
}  // namespace tarnwick
