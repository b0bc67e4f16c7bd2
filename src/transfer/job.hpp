#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "kodo/error.hpp"
#include "transfer/task.hpp"

namespace tarnwick {

// A folder upload or download: one row for all of its files. Kept under TransferManager::mu;
// the counts follow its files' statuses as the manager changes them.
struct Job {
  std::string ID;
  std::string Type;        // "upload" | "download"
  std::string Bucket;
  std::string LocalPath;   // the local folder
  std::string RemotePath;  // the bucket prefix
  bool Reading = false;    // the walk still feeds it
  int64_t Found = 0;       // files found so far
  // The walk ended before it had read the whole folder (the program was stopped during it):
  // the files found are the job, nothing more comes.
  bool ReadCut = false;
  int64_t Total = 0, Done = 0, Failed = 0, Canceled = 0, Paused = 0, Running = 0, Waiting = 0,
          Conflicts = 0;
  int64_t Skipped = 0;  // files whose other side already held the same content
  int64_t Clashes = 0;  // downloads held for the answer to their local names' clashes (paused)
  int64_t ClashSkips = 0;  // files skipped by that answer (counted in Skipped too)
  // The answer to the job's clashes, once given ("overwrite" | "skip" | "keepBoth"): files found
  // later take it at once.
  std::string ClashChoice;
  int64_t Size = 0;       // sum of the files' known sizes
  int64_t DoneBytes = 0;  // of the files done
  std::string WalkError;  // why the walk could not read everything
  std::string ErrMsg;     // the walk's failure, or the summary once the job has ended
  int64_t Created = 0;    // seconds since 1970
  bool UserPaused = false;  // files found later come in paused
  bool Ended = false;       // the summary was given for the files as they stand
};

// Adds (`by` = 1) or takes off (-1) one file of `status` in the job's counts. `conflict`: a failed
// upload onto an existing key, a paused download held for a clash, a skip chosen for a clash.
void countFile(Job& job, TaskStatus status, bool conflict, int by);
// Every file has ended and nothing more is read.
bool jobFinished(const Job& job);
// "reading", "waiting", "running", "paused", "asking" (only clashes wait, for one answer),
// "error", "done" or "canceled".
std::string_view jobStatus(const Job& job);
// The row the page receives; `progress` is the bytes done, running files included.
nlohmann::ordered_json jobRow(const Job& job, int64_t progress);

// 1234567 -> "1 234 567".
std::string groupedNumber(int64_t n);
// "完成 99 998 个，跳过 5 个（已存在相同内容），失败 2 个" (the skipped and the failures only
// when there are some).
std::string jobSummary(int64_t done, int64_t failed, int64_t skipped = 0, int64_t clashSkips = 0);
// What the row says when the walk was cut short by a stop of the program.
std::string readCutText(int64_t found);

// The job as it is kept between runs (its counts come back from its files).
nlohmann::json encodeJob(const Job& job);
kodo::Result<Job> decodeJob(const nlohmann::json& record);

}  // namespace tarnwick
