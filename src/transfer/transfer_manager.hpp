#pragma once
#include <memory>
#include <string>

namespace tarnwick {

class App;

// The transfer queue; its worker and reporter threads live as long as it does.
class TransferManager {
 public:
  explicit TransferManager(App& app) : app(app) {}
  ~TransferManager() = default;

  void AddTask(std::string type, std::string bucket, std::string localPath, std::string remotePath);
  void PauseTask(const std::string& id);
  void ResumeTask(const std::string& id);
  void CancelTask(const std::string& id);
  void DeleteRecord(const std::string& id);
  void OpenLocalDir(const std::string& id);

 private:
  App& app;
};

std::unique_ptr<TransferManager> NewTransferManager(App& app);

}  // namespace tarnwick
