#include "transfer/worker_runs.hpp"

namespace tarnwick {

kodo::Result<void> runTransfer(App& app, TransferManager& manager, Task& task,
                               std::stop_token ctx, const TransferSettings& settings) {
  if (task.Type == "upload") return doUpload(app, task, ctx, settings);
  return doDownload(app, manager, task, ctx, settings);
}

}  // namespace tarnwick
