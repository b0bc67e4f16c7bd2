/*
 * Checks a change to one object's type, headers and custom metadata, then sends it as a single
 * operation. Each check returns an empty string for input that may be sent and a message for the
 * user otherwise. The check of the whole change runs the single ones in a fixed order, and
 * changeMeta calls it before building the operation, so a refused change causes no request. Bad
 * input and a wrong number of results come back as local errors, a refusal by the service with its
 * own code and text.
 */
#include "objects/object_meta.hpp"

#include <algorithm>

#include "kodo/object_ops.hpp"
#include "objects/details.hpp"

namespace tarnwick::objects {
namespace {

constexpr size_t kNameMax = 50;
constexpr size_t kValueMax = 200;
constexpr size_t kMetaTotal = 1024;  // names and values of all entries, in bytes

// The ranges are spelled out so that the answer does not depend on the locale, and bytes of
// non-ASCII letters are refused whether char is signed or not.
bool nameChar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' || c == '_';
}

bool valueChar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         std::string_view(" .+/-;=,_").find(c) != std::string_view::npos;
}

}  // namespace

std::string metaNameProblem(std::string_view name) {
  if (name.empty()) return "请填写元数据名称";
  if (!std::all_of(name.begin(), name.end(), nameChar)) return "元数据名称只能含字母、数字、- 和 _";
  // By now the name is known to be ASCII, so its bytes equal the characters the message speaks of:
  // 50 pass, 51 do not.
  if (name.size() > kNameMax) return "元数据名称不能超过 50 个字符";
  return {};
}

std::string metaValueProblem(std::string_view value) {
  // all_of holds for an empty range, so an empty value passes; that is what lets an entry be
  // removed.
  if (!std::all_of(value.begin(), value.end(), valueChar))
    return "元数据的值只能含字母、数字、空格和 . + / - ; = , _";
  if (value.size() > kValueMax) return "元数据的值不能超过 200 个字符";
  return {};
}

std::string headerValueProblem(std::string_view value) {
  // Bytes from 0x80 up fail either way: they are negative where char is signed and above 0x7e
  // where it is not. Tabs and line breaks fail the lower bound.
  if (!std::all_of(value.begin(), value.end(), [](char c) { return c >= 0x20 && c <= 0x7e; }))
    return "只能含 ASCII 字母、数字、符号和空格";
  return {};
}

std::string metaChangeProblem(const MetaChange& change) {
  if (change.mimeType)
    if (auto p = mediaTypeProblem(*change.mimeType); !p.empty()) return "文件类型：" + p;
  if (change.cacheControl)
    if (auto p = headerValueProblem(*change.cacheControl); !p.empty()) return "Cache-Control " + p;
  if (change.contentDisposition)
    if (auto p = headerValueProblem(*change.contentDisposition); !p.empty()) return "Content-Disposition " + p;
  // Entries that pass one by one can still be too much together: five with 10-byte names and
  // 200-byte values make 1050. The "x-qn-meta-" prefix is not counted.
  size_t total = 0;
  for (const auto& [name, value] : change.meta) {
    if (auto p = metaNameProblem(name); !p.empty()) return p + "：" + name;
    if (auto p = metaValueProblem(value); !p.empty()) return p + "：" + name;
    total += name.size() + value.size();
  }
  if (total > kMetaTotal) return "元数据合计不能超过 1024 字节";
  // A part that is given but holds an empty string still counts as a change; only absent parts and
  // an empty map make nothing to do.
  if (!change.mimeType && !change.cacheControl && !change.contentDisposition && change.meta.empty())
    return "没有要修改的内容";
  return {};
}

kodo::Result<void> changeMeta(const kodo::BucketClient& client, const std::string& bucket,
                              const std::string& key, const MetaChange& change) {
  if (auto p = metaChangeProblem(change); !p.empty()) return std::unexpected(kodo::Error::local(p));
  std::vector<std::pair<std::string, std::string>> parts;
  if (change.mimeType) parts.emplace_back("mime", *change.mimeType);
  if (change.cacheControl) parts.emplace_back("cacheControl", *change.cacheControl);
  if (change.contentDisposition) parts.emplace_back("contentDisposition", *change.contentDisposition);
  for (const auto& [name, value] : change.meta) parts.emplace_back("x-qn-meta-" + name, value);
  auto sent = client.RunBatch({kodo::ChangeMetaOp(bucket, key, parts)});
  if (!sent) return std::unexpected(std::move(sent.error()));
  // front() on an empty vector is undefined, so the count is checked before the result is read.
  if (sent->size() != 1) return std::unexpected(kodo::Error::local("batch answered no result for the change"));
  auto& r = sent->front();
  if (r.Code < 200 || r.Code >= 300) {
    kodo::ErrorRecord record;
    record.status = r.Code;
    return std::unexpected(kodo::Error{kodo::Error::Kind::Service, r.Error, record});
  }
  return {};
}

}  // namespace tarnwick::objects
