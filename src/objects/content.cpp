#include "objects/content.hpp"

#include <algorithm>
#include <chrono>
#include <stop_token>

#include "kodo/form_upload.hpp"
#include "kodo/http.hpp"
#include "kodo/url.hpp"

namespace tarnwick::objects {
namespace {

std::string keyScope(const std::string& bucket, const std::string& key) {
  return bucket + ":" + key;
}

std::string lowerCase(std::string text) {
  std::ranges::transform(text, text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

}  // namespace

std::string createFolder(const kodo::BucketClient& client, const kodo::Credentials& mac,
                         const std::string& bucket, const std::string& key) {
  // Any stat failure, not only a missing key, goes on to the upload.
  if (client.StatKey(bucket, key)) return "创建失败已存在的目录";
  auto token = kodo::MakeUploadToken(mac, {keyScope(bucket, key), 0});
  auto put = kodo::formUpload({.UseHttps = false}, {}, token, key, "");
  if (!put) return "创建文件夹失败: " + put.error().text;
  return "创建完成";
}

std::string sourceShare(const kodo::BucketClient& client, const kodo::Credentials& mac,
                        const std::string& bucket, const std::string& key, int64_t seconds) {
  auto info = client.FetchBucketInfo(bucket);
  if (!info) return {};
  auto domains = client.FetchBucketDomains(bucket);
  if (!domains || domains->empty()) return {};
  std::string base = "http://" + domains->front().Domain;
  if (key.empty() || key.ends_with('/')) return {};
  if (info->Private == 1) {
    auto now = std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
    return kodo::MakePrivateLink(mac, base, key, {}, now + seconds);
  }
  if (info->Private == 0) return kodo::MakePublicLink(base, key).value_or("");
  return {};
}

std::string getFileContent(const std::string& url) {
  // Only web addresses: reading local files or other schemes is not this operation's job.
  auto scheme = lowerCase(kodo::splitUrl(url).scheme);
  if (scheme != "http" && scheme != "https")
    return "拉取失败: unsupported protocol scheme \"" + scheme + "\"";

  kodo::HttpRequest request;
  request.url = url;
  std::string body;
  bool bodyStarted = false;
  auto sink = [&](std::string_view piece) -> kodo::Result<void> {
    bodyStarted = true;
    body.append(piece);
    return {};
  };
  auto response = kodo::sendHttp(request, sink, {});
  if (!response) {
    const auto& text = response.error().error.text;
    return (bodyStarted ? "读取失败: " : "拉取失败: ") + text;
  }
  // An error answer's body is shown like content.
  if (response->status < 200 || response->status > 299) {
    if (response->bodyError) return "读取失败: " + *response->bodyError;
    return response->body;
  }
  return body;
}

void saveAndEdit(const kodo::Credentials& mac, const std::string& bucket, const std::string& key,
                 const std::string& content, const Emit& emit) {
  auto token = kodo::MakeUploadToken(mac, {keyScope(bucket, key), 0});
  auto put = kodo::formUpload({.UseHttps = true}, {}, token, key, content);
  emit("showToast", put ? std::string("保存成功") : "保存失败: " + put.error().text);
}

}  // namespace tarnwick::objects
