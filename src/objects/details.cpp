/*
 * Reads one object's metadata into JSON and changes its MIME type, with a hand-written check
 * guarding the change. mediaTypeProblem walks the text from left to right with one index that its
 * token and spaces lambdas share and advance; each leaves the index on the first character it did
 * not take, and the test that follows depends on that. changeMime sends nothing unless the check
 * comes back empty.
 */
#include "objects/details.hpp"

#include <algorithm>

namespace tarnwick::objects {

kodo::Result<nlohmann::json> statObject(const kodo::BucketClient& client, const std::string& bucket,
                                        const std::string& key) {
  auto info = client.StatKey(bucket, key);
  if (!info) return std::unexpected(std::move(info.error()));
  nlohmann::json out{{"key", key},           {"size", info->Fsize}, {"putTime", info->PutTime},
                     {"mimeType", info->MimeType}, {"type", info->Type},  {"hash", info->Hash},
                     {"restoreStatus", info->RestoreStatus}};
  // the dates of the lifecycle stages still ahead, in seconds; absent stages stay out
  auto date = [&out](const char* name, int64_t seconds) {
    if (seconds > 0) out[name] = seconds;
  };
  date("expiration", info->Expiration);
  date("transitionToIA", info->TransitionToIA);
  date("transitionToArchiveIR", info->TransitionToArchiveIR);
  date("transitionToARCHIVE", info->TransitionToARCHIVE);
  date("transitionToDeepArchive", info->TransitionToDeepArchive);
  // Starts as an object, so "meta" is {} and not null when there are no entries.
  auto meta = nlohmann::json::object();
  for (const auto& [name, value] : info->MetaData) meta[name] = value;
  out["meta"] = std::move(meta);
  return out;
}

namespace {

bool isTchar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

}  // namespace

std::string mediaTypeProblem(std::string_view text) {
  if (text.empty()) return "请填写文件类型";
  if (text.size() > 255) return "文件类型不能超过 255 个字符";
  if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c <= 0x7e; }))
    return "文件类型只能含 ASCII 字母、数字、符号和空格";
  const std::string shape = "文件类型应写作“类型/子类型”，如 text/plain";
  const std::string badToken = "类型和子类型只能含字母、数字和 !#$%&'*+-.^_`|~";
  const std::string separator = "参数前要用分号隔开，如 text/plain; charset=utf-8";
  const std::string parameter = "参数应写作“名称=值”，如 charset=utf-8";
  size_t i = 0;
  // Past the end this gives '\0', which cannot be mistaken for real text because control
  // characters were refused above.
  auto at = [&](size_t k) { return k < text.size() ? text[k] : '\0'; };
  auto token = [&] {
    size_t from = i;
    while (i < text.size() && isTchar(text[i])) i++;
    return i - from;
  };
  auto spaces = [&] {
    while (at(i) == ' ') i++;
  };
  size_t type = token();
  // With no slash at all, as in "text", the answer explains the overall shape; with one further
  // on, as in "te(xt/plain", the type itself holds a bad character.
  if (at(i) != '/') return text.find('/') != std::string_view::npos ? badToken : shape;
  if (type == 0) return shape;
  i++;
  if (token() == 0) return i == text.size() ? shape : badToken;
  // A second slash, as in "text/a/b", ends the subtype token and is refused here.
  if (i < text.size() && at(i) != ' ' && at(i) != ';') return badToken;
  for (;;) {
    spaces();
    if (i == text.size()) return {};
    if (at(i) != ';') return separator;
    i++;
    spaces();
    // Empty parameters are allowed: "text/plain;" and "text/plain; ; charset=utf-8" both pass.
    if (i == text.size() || at(i) == ';') continue;
    if (token() == 0 || at(i) != '=') return parameter;
    i++;
    if (at(i) == '"') {
      i++;
      while (i < text.size() && text[i] != '"') i += text[i] == '\\' ? 2 : 1;
      // A backslash skips two characters, so one at the very end of the text puts i at size + 1;
      // hence >= and not ==.
      if (i >= text.size()) return "参数值的引号没有闭合";
      i++;
    } else if (token() == 0) {
      return parameter;
    }
    if (i < text.size() && at(i) != ' ' && at(i) != ';') return separator;
  }
}

bool isMediaType(const std::string& text) { return mediaTypeProblem(text).empty(); }

kodo::Result<void> changeMime(const kodo::BucketClient& client, const std::string& bucket,
                              const std::string& key, const std::string& mimeType) {
  if (auto problem = mediaTypeProblem(mimeType); !problem.empty())
    return std::unexpected(kodo::Error::local("无效的文件类型: " + mimeType + "（" + problem + "）"));
  return client.ChangeMime(bucket, key, mimeType);
}

}  // namespace tarnwick::objects
