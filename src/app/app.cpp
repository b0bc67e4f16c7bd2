#include "app/app.hpp"

#include "app/held_sync_plans.hpp"
#include "transfer/transfer_manager.hpp"

namespace tarnwick {

App::App() : tm(NewTransferManager(*this)), syncPlans_(std::make_unique<HeldSyncPlans>()) {
  tm->setJobEnded([this](const std::string& jobId) { syncJobEnded(jobId); });
}

App::~App() { tm->setJobEnded(nullptr); }

void App::startup(HostContext* context) {
  ctx.store(context);
  settleSyncRuns();
}

void App::setAccount(std::shared_ptr<const Account> next) {
  account_.store(std::move(next));
  std::lock_guard lock(watchMu_);
  for (auto* manager : watchers_) manager->accountChanged();
}

void App::watchAccount(TransferManager* manager) {
  std::lock_guard lock(watchMu_);
  watchers_.push_back(manager);
}

void App::unwatchAccount(TransferManager* manager) {
  std::lock_guard lock(watchMu_);
  std::erase(watchers_, manager);
}

void App::emit(std::string_view event, nlohmann::json payload) const {
  if (auto* host = ctx.load()) host->emit(event, std::move(payload));
}

void App::SendJsMsg(std::string text) { emit("showMsg", std::move(text)); }

void App::SendJsToast(std::string text) { emit("showToast", std::move(text)); }

}  // namespace tarnwick
