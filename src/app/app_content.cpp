#include "app/app_support.hpp"
#include "objects/content.hpp"
#include "transfer/transfer_manager.hpp"

namespace tarnwick {

std::string App::CreateFolder(std::string bucket, std::string key) {
  auto account = signedIn(*this);
  if (!account) return std::string("创建文件夹失败: ") + kNoAccount;
  return objects::createFolder(*account->bucketManager, account->mac, bucket, key);
}

std::string App::CreateFile(std::string bucket, std::string key) {
  auto account = signedIn(*this);
  if (!account) return std::string("创建文件失败: ") + kNoAccount;
  return objects::createFile(*account->bucketManager, account->mac, bucket, key);
}

std::string App::SourceShare(std::string bucket, std::string key, int64_t seconds) {
  auto account = signedIn(*this);
  if (!account) return {};
  return objects::sourceShare(*account->bucketManager, account->mac, bucket, key, seconds);
}

std::string App::GetFileContent(std::string url) { return objects::getFileContent(url); }

nlohmann::json App::GetFileContentStatus(std::string url) {
  return objects::getFileContentStatus(url);
}

void App::SaveAndEdit(std::string bucket, std::string key, std::string content) {
  SaveAndEditSeen(std::move(bucket), std::move(key), std::move(content), {});
}

void App::SaveAndEditSeen(std::string bucket, std::string key, std::string content, std::string openedHash) {
  auto account = signedIn(*this);
  if (!account) {
    emit("showToast", objects::toastOf(std::string("保存失败: ") + kNoAccount, false));
    return;
  }
  objects::saveAndEdit(*account->bucketManager, account->mac, bucket, key, content, openedHash,
                       static_cast<int>(tm->preferences().trashKeepDays), emitterOf(*this));
}

}  // namespace tarnwick
