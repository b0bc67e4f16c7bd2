/*
 * Builds the final report of a run from what the run itself recorded and from the outcome of its
 * job. runReport adds the two into counts, item lists and one line of text. The failure list stops
 * at kReportMostItems while failedCount goes on, so the total is the count and not the list's
 * length. Run fields that are missing or of the wrong type read as zero or empty.
 */
#include "sync/sync_report.hpp"

#include <algorithm>

namespace tarnwick::sync {
namespace {

int64_t number(const nlohmann::json& run, const char* name) {
  auto at = run.find(name);
  return at != run.end() && at->is_number_integer() ? at->get<int64_t>() : 0;
}

nlohmann::json items(const nlohmann::json& run, const char* name) {
  auto at = run.find(name);
  return at != run.end() && at->is_array() ? *at : nlohmann::json::array();
}

void append(nlohmann::json& list, std::string path, std::string reason) {
  if (list.size() < kReportMostItems) list.push_back({{"path", std::move(path)}, {"reason", std::move(reason)}});
}

}  // namespace

std::string reportText(int64_t sent, int64_t skipped, int64_t removed, int64_t failed,
                       const std::string& removedTo) {
  // The bracket with `removedTo` appears only when something was removed.
  return "已发送 " + std::to_string(sent) + " 个，跳过 " + std::to_string(skipped) + " 个，删除 " +
         std::to_string(removed) + " 个" + (removed > 0 && !removedTo.empty() ? "（" + removedTo + "）" : "") +
         "，失败 " + std::to_string(failed) + " 个";
}

std::string trashedText(int64_t keepDays) {
  return keepDays > 0 ? "已移入回收站，保留 " + std::to_string(keepDays) + " 天" : std::string();
}

nlohmann::json runReport(const nlohmann::json& run, const JobOutcome& job, int64_t endedAt) {
  // A null run is read as an empty object, leaving the job's figures alone.
  const nlohmann::json noRun = nlohmann::json::object();
  const nlohmann::json& before = run.is_object() ? run : noRun;
  auto skippedItems = items(before, "skipped");
  int64_t skipped = number(before, "skippedCount");
  // The count may be missing or lower than the list: 3 items without a count give 3, and 2
  // cancelled files then make 5.
  if (skipped < static_cast<int64_t>(skippedItems.size())) skipped = static_cast<int64_t>(skippedItems.size());
  // the files cancelled in the panel were not sent, and not failed either
  skipped += job.canceled;
  auto failed = nlohmann::json::array();
  int64_t failedCount = 0;
  for (const auto& item : items(before, "failed")) {
    ++failedCount;
    if (failed.size() < kReportMostItems) failed.push_back(item);
  }
  for (const auto& f : job.failures) append(failed, f.path, f.reason);
  // The job may list fewer failures than it counted: 250 counted with 100 listed adds 250.
  failedCount += std::max<int64_t>(job.failedCount, static_cast<int64_t>(job.failures.size()));
  if (!job.walkError.empty()) {
    append(failed, "", job.walkError);
    ++failedCount;
  }
  if (!job.found) {
    append(failed, "", "传输任务在结束前已被删除，结果未知");
    ++failedCount;
  }
  // confirmed removals that the run never settled: it ended early or the program ended in them
  const int64_t unsettled = number(before, "removals") - number(before, "removalsSettled");
  // With 10 removals and 7 settled, one item is added to the list but 3 to the count.
  if (unsettled > 0) {
    append(failed, "", std::to_string(unsettled) + " 个删除未完成或结果未确认（删除在中途停止）");
    failedCount += unsettled;
  }
  const int64_t removed = number(before, "removed");
  auto to = before.find("removedTo");
  const std::string removedTo = to != before.end() && to->is_string() ? to->get<std::string>() : std::string();
  return {{"sent", job.done},
          {"skipped", skipped},
          {"removed", removed},
          {"failed", std::move(failed)},
          {"failedCount", failedCount},
          {"skippedItems", std::move(skippedItems)},
          {"unticked", number(before, "unticked")},
          {"ended", endedAt},
          {"removedTo", removedTo},
          {"text", reportText(job.done, skipped, removed, failedCount, removedTo)}};
}

}  // namespace tarnwick::sync
