#pragma once
#include <cstdint>
#include <stop_token>
#include <string>

#include <memory>

#include "app/account.hpp"
#include "kodo/error.hpp"
#include "transfer/task.hpp"

namespace tarnwick {

class App;
class TransferManager;

struct TransferSettings {
  // Lifetime asked for each upload token, and how long before its end a
  // running upload changes to a fresh one.
  int64_t tokenLifetimeSeconds = 3600;
  int64_t renewBeforeSeconds = 600;
  int64_t downloadLinkSeconds = 3600;
  // Download speed cap in bytes per second, 0 for none: lets tests stop a
  // download half-way.
  int64_t downloadBytesPerSecond = 0;
  // Upload and download records; empty: the user's record folder.
  std::string recordFolder;
  // Files smaller than this go as one form upload instead of a resumable one: for small files
  // the requests, not the bytes, are the cost. 0 sends every non-empty file resumably.
  int64_t oneRequestBelowBytes = 4 << 20;
};

// An upload refused because its key holds other content ("file exists"): the text the
// user sees, and the test the worker uses to offer the choices.
kodo::Error uploadConflict(kodo::Error refused);
bool isUploadConflict(const kodo::Error& error);

// Why a task waits paused for an account: its own was signed out, or another one signed in.
inline constexpr const char* kSignedOutText = "已退出登录，任务已暂停";
inline constexpr const char* kOtherAccountText = "此任务属于另一个账号，已暂停；点继续将用当前账号传输";

// The account a run of `task` uses: the one signed in, and only when the task is its own, so
// that no transfer goes on under a key that was signed out or under someone else's.
kodo::Result<std::shared_ptr<const Account>> accountFor(const App& app, const Task& task);

kodo::Result<void> doUpload(App& app, Task& task, std::stop_token ctx,
                            const TransferSettings& settings);
kodo::Result<void> doDownload(App& app, TransferManager& manager, Task& task, std::stop_token ctx,
                              const TransferSettings& settings);

// A queued move or copy of one object (Type "move" / "copy"), through the account's store.
kodo::Result<void> doMoveOrCopy(App& app, TransferManager& manager, Task& task);

// Ends what a cancelled or deleted task keeps outside the queue: for a
// download, its partial file and record.
void forgetTransfer(const Task& task, const TransferSettings& settings = {});

// One run of a task: doUpload for "upload", doMoveOrCopy for "move" and "copy", doDownload
// for anything else.
kodo::Result<void> runTransfer(App& app, TransferManager& manager, Task& task,
                               std::stop_token ctx, const TransferSettings& settings = {});

}  // namespace tarnwick
