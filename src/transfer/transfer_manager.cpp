#include "transfer/transfer_manager.hpp"

namespace tarnwick {

// Placeholder until the queue lands.
void TransferManager::AddTask(std::string, std::string, std::string, std::string) {}
void TransferManager::PauseTask(const std::string&) {}
void TransferManager::ResumeTask(const std::string&) {}
void TransferManager::CancelTask(const std::string&) {}
void TransferManager::DeleteRecord(const std::string&) {}
void TransferManager::OpenLocalDir(const std::string&) {}

std::unique_ptr<TransferManager> NewTransferManager(App& app) {
  return std::make_unique<TransferManager>(app);
}

}  // namespace tarnwick
