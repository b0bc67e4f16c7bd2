/*
 * Uploads a base64 PNG under a key made from the time: the text is decoded, a token is made for
 * the bucket, and the bytes go up in one form upload. Each failure returns early, so
 * leaveFullscreen runs only after success.
 */
#include "capture/image_upload.hpp"

#include <chrono>

#include "kodo/encoding.hpp"
#include "kodo/form_upload.hpp"

namespace tarnwick::capture {

std::string captureKey(const std::string& prefix, int64_t unixNanoseconds) {
  // Integer division drops the last two digits: 1700000000123456789 becomes 17000000001234567. Two
  // times within the same 100 nanoseconds give the same key.
  return prefix + std::to_string(unixNanoseconds / 100) + ".png";
}

std::string captureKeyNow(const std::string& prefix) {
  auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  return captureKey(prefix, now.count());
}

std::string uploadBase64Image(const kodo::Credentials& mac, const std::string& base64,
                              const std::string& bucket, const std::string& prefix,
                              const objects::Emit& emit,
                              const std::function<void()>& leaveFullscreen) {
  auto bytes = kodo::base64Decode(base64);
  if (!bytes) {
    emit("showMsg", bytes.error().text);
    return "解码失败";
  }
  auto token = kodo::MakeUploadToken(mac, {bucket, 0});
  auto put = kodo::formUpload({.UseHttps = false}, {}, token, captureKeyNow(prefix), *bytes);
  if (!put) {
    emit("showMsg", put.error().text);
    return "上传错误: " + put.error().text;
  }
  if (leaveFullscreen) leaveFullscreen();
  std::string message = "上传成功: " + put->Key;
  emit("showMsg", message);
  return message;
}

}  // namespace tarnwick::capture
