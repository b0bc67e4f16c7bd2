/*
 * Picks the function that runs a task by its type, checks that the signed-in account is the task's
 * own, and drops what a given-up download leaves behind.
 */
#include "transfer/worker_runs.hpp"

#include "app/app.hpp"
#include "platform/paths.hpp"
#include "transfer/download_record.hpp"

namespace tarnwick {

kodo::Result<std::shared_ptr<const Account>> accountFor(const App& app, const Task& task) {
  auto account = app.account();
  if (!account || !account->bucketManager) return std::unexpected(kodo::Error::local("未登录"));
  // The account may have changed since the task was queued, so the keys are compared on each call.
  if (account->ak != task.AccessKey.load())
    return std::unexpected(kodo::Error::local(kOtherAccountText));
  return account;
}

void forgetTransfer(const Task& task, const TransferSettings& settings) {
  // Only downloads go on from here; for other tasks the call does nothing.
  if (task.Type == "upload" || isObjectTransfer(task)) return;
  discardDownload(settings.recordFolder.empty() ? platform::recordFolder() : settings.recordFolder,
                  task.LocalPath.load(), task.ID);
}

kodo::Result<void> runTransfer(App& app, TransferManager& manager, Task& task,
                               std::stop_token ctx, const TransferSettings& settings) {
  if (task.Type == "upload") return doUpload(app, task, ctx, settings);
  if (isObjectTransfer(task)) return doMoveOrCopy(app, manager, task);
  return doDownload(app, manager, task, ctx, settings);
}

}  // namespace tarnwick
