#include "transfer/worker_runs.hpp"

#include "platform/paths.hpp"
#include "transfer/download_record.hpp"

namespace tarnwick {

void forgetTransfer(const Task& task, const TransferSettings& settings) {
  if (task.Type == "upload") return;
  discardDownload(settings.recordFolder.empty() ? platform::recordFolder() : settings.recordFolder,
                  task.LocalPath.load(), task.ID);
}

kodo::Result<void> runTransfer(App& app, TransferManager& manager, Task& task,
                               std::stop_token ctx, const TransferSettings& settings) {
  if (task.Type == "upload") return doUpload(app, task, ctx, settings);
  return doDownload(app, manager, task, ctx, settings);
}

}  // namespace tarnwick
