// Operations whose implementation has not landed yet answer their failure
// result. Each is removed from here when its real implementation lands.
#include "app/app.hpp"

namespace tarnwick {

bool App::AKSK(std::string, std::string) { return false; }
OpResult<void> App::SaveSecretKey(std::string) { return std::unexpected("not available"); }
std::string App::LoadSecretKey() { return {}; }
nlohmann::json App::Get_bucket() { return nlohmann::json::array(); }
nlohmann::json App::Get_dirlist(std::string, std::string) { return nlohmann::json::object(); }
std::string App::BatchMove(std::string, std::string, std::map<std::string, std::string>) { return {}; }
std::string App::BatchCopy(std::string, std::string, std::map<std::string, std::string>) { return {}; }
std::string App::Rename(std::string, std::string, std::string, std::string) { return {}; }
std::string App::Delete(std::string, std::vector<std::string>) { return "0"; }
OpResult<int64_t> App::AdvMove(std::string, std::string, std::string, std::string) { return 0; }
OpResult<int64_t> App::AdvCopy(std::string, std::string, std::string, std::string) { return 0; }
OpResult<int64_t> App::DeletePath(std::string, std::string) { return 0; }
std::vector<std::string> App::ClearNull(std::vector<std::string> list) { return list; }
std::string App::CreateFolder(std::string, std::string) { return {}; }
std::string App::SourceShare(std::string, std::string, int64_t) { return {}; }
std::string App::GetFileContent(std::string) { return {}; }
void App::SaveAndEdit(std::string, std::string, std::string) {}
OpResult<nlohmann::json> App::GetScreenshot() { return std::unexpected("not available"); }
std::string App::UploadBase64Image(std::string, std::string, std::string) { return {}; }

}  // namespace tarnwick
