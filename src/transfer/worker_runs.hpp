#pragma once
#include <cstdint>
#include <stop_token>
#include <string>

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
};

// An upload refused because its key holds other content ("file exists"): the text the
// user sees, and the test the worker uses to offer the choices.
kodo::Error uploadConflict(kodo::Error refused);
bool isUploadConflict(const kodo::Error& error);

kodo::Result<void> doUpload(App& app, Task& task, std::stop_token ctx,
                            const TransferSettings& settings);
kodo::Result<void> doDownload(App& app, TransferManager& manager, Task& task, std::stop_token ctx,
                              const TransferSettings& settings);

// Ends what a cancelled or deleted task keeps outside the queue: for a
// download, its partial file and record.
void forgetTransfer(const Task& task, const TransferSettings& settings = {});

// One run of a task: doUpload for "upload", doDownload for anything else.
kodo::Result<void> runTransfer(App& app, TransferManager& manager, Task& task,
                               std::stop_token ctx, const TransferSettings& settings = {});

}  // namespace tarnwick
