/*
 * Checks a key about to be made and answers with the text of the first rule it breaks, so the
 * order of the tests decides which message a key with several problems gets.
 */
#include "objects/key_rules.hpp"

namespace tarnwick::objects {
namespace {

// C0 controls, DEL, and the C1 controls U+0080..U+009F (C2 80..C2 9F in UTF-8).
bool hasControl(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f) return true;
    // C2 85 is refused, while C2 A0 lies above the range and passes.
    if (c == 0xc2 && i + 1 < text.size()) {
      auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9f) return true;
    }
  }
  return false;
}

}  // namespace

std::string keyProblem(std::string_view key) {
  // Dropping one slash lets "a/" pass, while "a//" leaves "a/" and is refused below, and "/"
  // leaves nothing.
  std::string_view body = key.ends_with('/') ? key.substr(0, key.size() - 1) : key;
  if (body.find_first_not_of(' ') == std::string_view::npos) return "名称不能为空";
  if (hasControl(key)) return "名称中不能有控制字符（如换行、制表符）";
  if (key.starts_with('/')) return "名称不能以 / 开头";
  if (body.find("//") != std::string_view::npos || body.ends_with('/')) return "名称中不能有连续的 /";
  for (size_t at = 0; at <= body.size();) {
    size_t end = body.find('/', at);
    if (end == std::string_view::npos) end = body.size();
    auto segment = body.substr(at, end - at);
    if (segment == "." || segment == "..") return "名称中的任何一级都不能是 . 或 ..";
    at = end + 1;
  }
  // Measured on the whole key, its final slash included: 750 bytes pass, 751 do not.
  if (key.size() > kMaxKeyBytes)
    return "名称过长：完整路径最多 " + std::to_string(kMaxKeyBytes) + " 字节，现为 " +
           std::to_string(key.size()) + " 字节";
  return {};
}

}  // namespace tarnwick::objects
