#pragma once
#include <stop_token>

#include "kodo/error.hpp"
#include "transfer/task.hpp"

namespace tarnwick {

class App;
class TransferManager;

// One run of a task: doUpload for "upload", doDownload for anything else.
kodo::Result<void> runTransfer(App& app, TransferManager& manager, Task& task,
                               std::stop_token ctx);

}  // namespace tarnwick
