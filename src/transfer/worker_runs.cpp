#include "transfer/worker_runs.hpp"

namespace tarnwick {

kodo::Result<void> runTransfer(App&, TransferManager&, Task&, std::stop_token) {
  return std::unexpected(kodo::Error::local("transfers are not available yet"));
}

}  // namespace tarnwick
