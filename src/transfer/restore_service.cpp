#include "transfer/restore_service.hpp"

#include <algorithm>

#include "app/app.hpp"
#include "kodo/object_ops.hpp"
#include "transfer/worker_runs.hpp"

namespace tarnwick {
namespace {

constexpr size_t kBatchMost = 1000;

// Runs one operation per key in batches; each key's answer, or the failure of its batch.
template <typename T>
std::vector<kodo::Result<T>> perKey(const App& app, const std::string& accessKey, const std::vector<std::string>& keys,
                                    const std::function<std::string(const std::string&)>& op,
                                    const std::function<kodo::Result<T>(const kodo::BatchOpResult&)>& read,
                                    std::stop_token stop) {
  std::vector<kodo::Result<T>> out;
  auto account = app.account();
  if (!account || !account->bucketManager || account->ak != accessKey) {
    const auto why = kodo::Error::local(account ? kOtherAccountText : "未登录");
    out.assign(keys.size(), std::unexpected(why));
    return out;
  }
  for (size_t from = 0; from < keys.size(); from += kBatchMost) {
    const size_t to = std::min(keys.size(), from + kBatchMost);
    std::vector<std::string> ops;
    for (size_t i = from; i < to; ++i) ops.push_back(op(keys[i]));
    auto answers = account->bucketManager->RunBatch(ops, stop);
    for (size_t i = from; i < to; ++i) {
      if (!answers) {
        out.push_back(std::unexpected(answers.error()));
      } else if (i - from >= answers->size()) {
        out.push_back(std::unexpected(kodo::Error::local("批量操作的回答不完整")));
      } else {
        out.push_back(read((*answers)[i - from]));
      }
    }
  }
  return out;
}

kodo::Error refusal(const kodo::BatchOpResult& answer) {
  kodo::ErrorRecord record;
  record.status = answer.Code;
  return {kodo::Error::Kind::Service, answer.Error, record};
}

}  // namespace

RestoreService accountRestoreService(const App& app) {
  RestoreService service;
  service.stat = [&app](const std::string& accessKey, const std::string& bucket, const std::vector<std::string>& keys,
                        std::stop_token stop) {
    return perKey<kodo::FileInfo>(
        app, accessKey, keys, [&](const std::string& key) { return kodo::StatOp(bucket, key); },
        [](const kodo::BatchOpResult& answer) -> kodo::Result<kodo::FileInfo> {
          if (answer.Code != 200) return std::unexpected(refusal(answer));
          return kodo::readFileInfo(answer.Data);
        },
        stop);
  };
  service.ask = [&app](const std::string& accessKey, const std::string& bucket, const std::vector<std::string>& keys,
                       int days, std::stop_token stop) {
    return perKey<void>(
        app, accessKey, keys, [&](const std::string& key) { return kodo::RestoreArchiveOp(bucket, key, days); },
        [](const kodo::BatchOpResult& answer) -> kodo::Result<void> {
          if (answer.Code != 200) return std::unexpected(refusal(answer));
          return {};
        },
        stop);
  };
  return service;
}

}  // namespace tarnwick
