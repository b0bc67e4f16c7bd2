/*
 * Checks text for well-formed UTF-8 and makes malformed bytes visible in messages. Both walks step
 * through the text by sequenceLength, which judges one sequence at a time, and differ in what a 0
 * means: isUtf8 stops there, while printableBytes escapes one byte and goes on.
 */
#include "kodo/utf8_text.hpp"

#include <cstdint>
#include <cstdio>

namespace tarnwick {
namespace {

// The length of the well-formed sequence that starts at `at`, or 0.
size_t sequenceLength(std::string_view text, size_t at) {
  auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  uint8_t lead = byte(at);
  if (lead < 0x80) return 1;
  size_t length = 0;
  uint8_t low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // past U+10FFFF
  } else {
    // Leads 0x80 to 0xC1 and 0xF5 to 0xFF end up here.
    return 0;
  }
  // Tested before any later byte is read, so a sequence cut off by the end of the text is
  // malformed rather than read past.
  if (at + length > text.size()) return 0;
  if (byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (size_t i = 2; i < length; ++i)
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
  return length;
}

}  // namespace

bool isUtf8(std::string_view text) {
  for (size_t at = 0; at < text.size();) {
    size_t length = sequenceLength(text, at);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

std::string printableBytes(std::string_view text) {
  std::string out;
  for (size_t at = 0; at < text.size();) {
    if (size_t length = sequenceLength(text, at); length > 0) {
      out.append(text.substr(at, length));
      at += length;
      continue;
    }
    // Backslash, "x", two digits and the closing zero fill the five bytes exactly.
    char escaped[5];
    std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned>(static_cast<uint8_t>(text[at])));
    out += escaped;
    // Only one byte is skipped, so good text right after a broken sequence survives: E4 B8 41
    // prints as \xE4\xB8A.
    ++at;
  }
  return out;
}

std::string keyNameRefusal(std::string_view name) {
  if (isUtf8(name)) return {};
  return "文件名不是有效的 UTF-8 文本，不能作为对象名上传: " + printableBytes(name);
}

}  // namespace tarnwick
