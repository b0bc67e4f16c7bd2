#include "app/app_support.hpp"
#include "capture/image_upload.hpp"
#include "capture/screenshot.hpp"

namespace tarnwick {

OpResult<nlohmann::json> App::GetScreenshot() { return capture::takeScreenshot(emitterOf(*this)); }

std::string App::UploadBase64Image(std::string base64, std::string bucket, std::string prefix) {
  auto account = signedIn(*this);
  if (!account) {
    emit("showMsg", std::string(kNoAccount));
    return std::string("上传错误: ") + kNoAccount;
  }
  return capture::uploadBase64Image(account->mac, base64, bucket, prefix, emitterOf(*this), [this] {
    if (auto* context = host()) context->leaveFullscreen();
  });
}

}  // namespace tarnwick
