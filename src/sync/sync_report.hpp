#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tarnwick::sync {

// Where a run's job stood when it ended.
struct JobOutcome {
  bool found = false;  // false: the job was deleted before its end was read
  int64_t done = 0, canceled = 0, failedCount = 0;
  struct Failure {
    std::string path;  // relative to the pair's folders
    std::string reason;
  };
  std::vector<Failure> failures;  // the failed files (perhaps fewer than failedCount)
  std::string walkError;
};

// Most failures and skips a report names one by one; its counts are always whole.
inline constexpr size_t kReportMostItems = 500;

// The report kept with the pair: {"sent","skipped","removed","failed":[{"path","reason"}],
// "failedCount","skippedItems":[{"path","reason"}],"unticked","ended","text"}. `run` is what
// the run recorded before its job ended (SyncPair::run).
nlohmann::json runReport(const nlohmann::json& run, const JobOutcome& job, int64_t endedAt);

// "已发送 12 个，跳过 1 个，删除 0 个，失败 2 个"; where removed objects went follows their
// count: "删除 3 个（已移入回收站，保留 30 天）".
std::string reportText(int64_t sent, int64_t skipped, int64_t removed, int64_t failed,
                       const std::string& removedTo = {});

// Where a run's removals went: "已移入回收站，保留 N 天", or "" when they were deleted outright.
std::string trashedText(int64_t keepDays);

}  // namespace tarnwick::sync
