#include "objects/content.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <optional>
#include <stop_token>

#include "kodo/etag.hpp"
#include "kodo/form_upload.hpp"
#include "kodo/http.hpp"
#include "kodo/url.hpp"
#include "objects/bucket_store.hpp"
#include "objects/key_rules.hpp"
#include "objects/remote_door.hpp"

namespace tarnwick::objects {
namespace {

// now + seconds without overflow: a lifetime past the end of time is the end of time.
int64_t deadlineAfter(int64_t now, int64_t seconds) {
  int64_t deadline = 0;
  if (!__builtin_add_overflow(now, seconds, &deadline)) return deadline;
  return seconds > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

std::string lowerCase(std::string text) {
  std::ranges::transform(text, text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

}  // namespace

namespace {

// The texts of one kind of new object.
struct MadeTexts {
  const char* exists;
  const char* failed;  // followed by the reason
};

std::string createEmpty(const kodo::BucketClient& client, const kodo::Credentials& mac,
                        const std::string& bucket, const std::string& key, const MadeTexts& texts) {
  if (auto why = keyProblem(key); !why.empty()) return texts.failed + why;
  // Any stat failure, not only a missing key, goes on to the upload: it only adds, so an
  // object the stat could not see is refused by the service rather than replaced.
  if (client.StatKey(bucket, key)) return texts.exists;
  auto token = kodo::MakeUploadToken(mac, kodo::uploadPolicy(bucket, key, kodo::UploadMode::addOnly));
  auto put = kodo::formUpload({.UseHttps = false}, {}, token, key, "");
  if (!put && put.error().status() == kodo::kFileExists) return texts.exists;
  if (!put) return texts.failed + put.error().text;
  return "创建完成";
}

}  // namespace

std::string createFolder(const kodo::BucketClient& client, const kodo::Credentials& mac,
                         const std::string& bucket, const std::string& key) {
  return createEmpty(client, mac, bucket, key, {"创建失败已存在的目录", "创建文件夹失败: "});
}

std::string createFile(const kodo::BucketClient& client, const kodo::Credentials& mac,
                       const std::string& bucket, const std::string& key) {
  if (key.ends_with('/')) return "创建文件失败: 文件名不能以 / 结尾";
  return createEmpty(client, mac, bucket, key, {"创建失败: 已存在同名文件", "创建文件失败: "});
}

std::string sourceShare(const kodo::BucketClient& client, const kodo::Credentials& mac,
                        const std::string& bucket, const std::string& key, int64_t seconds,
                        std::stop_token stop) {
  auto info = client.FetchBucketInfo(bucket, stop);
  if (!info) return {};
  auto domains = client.FetchBucketDomains(bucket, stop);
  if (!domains || domains->empty()) return {};
  std::string base = "http://" + domains->front().Domain;
  if (key.empty() || key.ends_with('/')) return {};
  if (info->Private == 1) {
    auto now = std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
    return kodo::MakePrivateLink(mac, base, key, {}, deadlineAfter(now, seconds));
  }
  if (info->Private == 0) return kodo::MakePublicLink(base, key).value_or("");
  return {};
}

namespace {

// One fetch of an address for the editor: the final answer's status and whole body, or why
// there is no usable body (`readFailed` when the failure came after the answer began).
struct Fetched {
  int status = 0;
  std::string body;
  std::optional<std::string> failure;
  bool readFailed = false;
};

Fetched answered(int status, std::string body) { return {status, std::move(body), std::nullopt, false}; }
Fetched failed(int status, std::string failure, bool readFailed) {
  return {status, {}, std::move(failure), readFailed};
}

Fetched fetchText(const std::string& url) {
  // Only web addresses: reading local files or other schemes is not this operation's job.
  auto scheme = lowerCase(kodo::splitUrl(url).scheme);
  if (scheme != "http" && scheme != "https")
    return failed(0, "unsupported protocol scheme \"" + scheme + "\"", false);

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
  if (!response) return failed(0, response.error().error.text, bodyStarted);
  if (response->status < 200 || response->status > 299) {
    if (response->bodyError) return failed(response->status, *response->bodyError, true);
    return answered(response->status, std::move(response->body));
  }
  return answered(response->status, std::move(body));
}

}  // namespace

std::string getFileContent(const std::string& url) {
  auto fetched = fetchText(url);
  if (fetched.failure) return (fetched.readFailed ? "读取失败: " : "拉取失败: ") + *fetched.failure;
  // An error answer's body is shown like content.
  return std::move(fetched.body);
}

nlohmann::json getFileContentStatus(const std::string& url) {
  auto fetched = fetchText(url);
  // A body that could not be read whole is no content: the editor must not offer it for saving.
  if (fetched.failure) return {{"status", 0}, {"text", *fetched.failure}};
  auto hash = kodo::etagOf(fetched.body);
  return {{"status", fetched.status}, {"text", std::move(fetched.body)}, {"hash", std::move(hash)}};
}

void saveAndEdit(const kodo::BucketClient& client, const kodo::Credentials& mac, const std::string& bucket,
                 const std::string& key, const std::string& content, const std::string& openedHash,
                 int keepDays, const Emit& emit) {
  // Saving an edit replaces the version the editor was opened on, and only that one.
  BucketStore store(client);
  auto write = [&]() -> kodo::Result<void> {
    auto token = kodo::MakeUploadToken(mac, kodo::uploadPolicy(bucket, key, kodo::UploadMode::addOnly));
    auto put = kodo::formUpload({.UseHttps = true}, {}, token, key, content);
    if (put || put.error().status() == 614) return put ? kodo::Result<void>() : std::unexpected(put.error());
    // an answer lost after the object was stored: saved when the key holds exactly the edit
    auto now = client.StatKey(bucket, key);
    if (now && now->Hash == kodo::etagOf(content)) return {};
    return std::unexpected(put.error());
  };
  auto replaced = replaceSeen(store, bucket, {key, openedHash, -1},
                              {.keepDays = keepDays, .takeUnseen = openedHash.empty()}, write);
  if (replaced.written)
    emit("showToast", toastOf("保存成功", true));
  else if (replaced.conflict)
    emit("showToast", toastOf("保存失败: 文件在打开后已被改动，未覆盖", false));
  else
    emit("showToast", toastOf("保存失败: " + (replaced.error ? replaced.error->text : replaced.old.reason), false));
}

}  // namespace tarnwick::objects
