/*
 * Keeps a folder job's counts by file status and turns them into what is shown and what is saved.
 * countFile moves the counts as files enter and leave a status, and jobFinished and jobStatus work
 * out the job's state from those counts and its flags, so no status is stored that could disagree
 * with them. jobRow sends both out as JSON. encodeJob and decodeJob carry the fields that the
 * files cannot give back. Nothing here locks, so the caller holds the lock that guards the job.
 */
#include "transfer/job.hpp"

#include "kodo/encoding.hpp"
#include "kodo/utf8_text.hpp"

namespace tarnwick {

// A change of status takes two calls: -1 with the old status and flag, then +1 with the new ones.
// From running to done, Running goes 3 to 2, Done 4 to 5, and Total ends where it was. `conflict`
// must be the value the file was counted with, or the conflict counts drift.
void countFile(Job& job, TaskStatus status, bool conflict, int by) {
  job.Total += by;
  switch (status) {
    case TaskStatus::waiting:
    case TaskStatus::restoring: job.Waiting += by; break;
    case TaskStatus::running: job.Running += by; break;
    case TaskStatus::paused:
      job.Paused += by;
      // Clashes is a part of Paused, not a count beside it, so the two must not be added together;
      // Conflicts within Failed and ClashSkips within Skipped work the same way.
      if (conflict) job.Clashes += by;
      break;
    case TaskStatus::error:
      job.Failed += by;
      if (conflict) job.Conflicts += by;
      break;
    case TaskStatus::done: job.Done += by; break;
    case TaskStatus::canceled: job.Canceled += by; break;
    case TaskStatus::skipped:
      job.Skipped += by;
      if (conflict) job.ClashSkips += by;
      break;
  }
}

bool jobFinished(const Job& job) {
  // Paused files are not in the sum, so one of them keeps the job open. A job without files is
  // finished as soon as reading stops, since 0 == 0.
  return !job.Reading && job.Done + job.Failed + job.Canceled + job.Skipped == job.Total;
}

// The first test that holds wins, so the order is the rule: with one file running and two failed
// the job is "running", and turns to "error" only when nothing runs, waits or is paused.
std::string_view jobStatus(const Job& job) {
  // paused by the user until its last file ends: then it says how it ended
  if (job.UserPaused && job.Running == 0 && job.Waiting == 0 && !jobFinished(job)) return "paused";
  if (job.Reading) return "reading";
  // Has to come before the Paused test: held files are counted there too, and "asking" would not
  // be reached.
  if (job.Clashes > 0 && job.Running == 0 && job.Waiting == 0) return "asking";
  if (job.Running > 0) return "running";
  if (job.Waiting > 0) return "waiting";
  if (job.Paused > 0) return "paused";
  // a walk that could not read everything is a failure too: the folder did not go whole
  if (job.Failed > 0 || !job.WalkError.empty()) return "error";
  // One canceled file is enough, however many are done; skipped files alone still give "done".
  if (job.Canceled > 0) return "canceled";
  return "done";
}

nlohmann::ordered_json jobRow(const Job& job, int64_t progress) {
  // ordered_json keeps the keys in the order they are added here, where plain nlohmann::json would
  // sort them.
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["ID"] = job.ID;
  out["Kind"] = "job";
  out["Type"] = job.Type;
  out["Bucket"] = job.Bucket;
  out["LocalPath"] = job.LocalPath;
  out["RemotePath"] = job.RemotePath;
  out["Status"] = jobStatus(job);
  out["Reading"] = job.Reading;
  out["Found"] = job.Found;
  out["Total"] = job.Total;
  out["Done"] = job.Done;
  out["Failed"] = job.Failed;
  out["Canceled"] = job.Canceled;
  out["Paused"] = job.Paused;
  out["Running"] = job.Running;
  out["Waiting"] = job.Waiting;
  out["Conflicts"] = job.Conflicts;
  out["Skipped"] = job.Skipped;
  out["Clashes"] = job.Clashes;
  out["Size"] = job.Size;
  out["Progress"] = progress;
  out["ErrMsg"] = job.ErrMsg;
  out["Created"] = job.Created;
  return out;
}

std::string groupedNumber(int64_t n) {
  std::string digits = std::to_string(n < 0 ? -n : n);
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A space goes in where the digits left, this one included, are a multiple of three: "1234567"
    // gets one at i = 1 (6 left) and at i = 4 (3 left). The sign is added at the end so that it is
    // not counted as a digit.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ' ';
    out += digits[i];
  }
  return n < 0 ? "-" + out : out;
}

std::string jobSummary(int64_t done, int64_t failed, int64_t skipped, int64_t clashSkips) {
  std::string text = "完成 " + groupedNumber(done) + " 个";
  // `skipped` includes `clashSkips`: 5 and 2 are told as 3 files of the same content and 2 with a
  // clashing name.
  if (skipped > clashSkips) text += "，跳过 " + groupedNumber(skipped - clashSkips) + " 个（已存在相同内容）";
  if (clashSkips > 0) text += "，跳过 " + groupedNumber(clashSkips) + " 个（本地已有同名文件）";
  if (failed > 0) text += "，失败 " + groupedNumber(failed) + " 个";
  return text;
}

std::string readCutText(int64_t found) {
  return "读取文件夹时程序被关闭，只加入了已找到的 " + groupedNumber(found) + " 个文件";
}

namespace {

constexpr const char* kLocalPathBytes = "localPathBytes";

}  // namespace

nlohmann::json encodeJob(const Job& job) {
  nlohmann::json out = {{"id", job.ID},
                        {"type", job.Type},
                        {"bucket", job.Bucket},
                        {"localPath", job.LocalPath},
                        {"remotePath", job.RemotePath},
                        {"reading", job.Reading},
                        {"readCut", job.ReadCut},
                        {"found", job.Found},
                        {"walkError", job.WalkError},
                        {"errMsg", job.ErrMsg},
                        {"created", job.Created},
                        {"userPaused", job.UserPaused},
                        {"clashChoice", job.ClashChoice},
                        {"ended", job.Ended}};
  // a folder whose name is not UTF-8 keeps its bytes beside a readable name
  if (!isUtf8(job.LocalPath)) out[kLocalPathBytes] = kodo::base64Encode(job.LocalPath);
  return out;
}

kodo::Result<Job> decodeJob(const nlohmann::json& record) {
  // The counts, Size and DoneBytes are not in the record and stay zero here. Fields read with at()
  // are required, and a missing one fails the whole record; those read with value() fall back to a
  // default.
  Job job;
  try {
    job.ID = record.at("id").get<std::string>();
    job.Type = record.at("type").get<std::string>();
    if (job.ID.empty() || (job.Type != "upload" && job.Type != "download"))
      return std::unexpected(kodo::Error::local("unknown job id or type"));
    job.Bucket = record.at("bucket").get<std::string>();
    job.LocalPath = record.at("localPath").get<std::string>();
    // When present, the exact bytes win over the readable name, which may not lead to the folder
    // on disk.
    if (record.contains(kLocalPathBytes)) {
      auto bytes = kodo::base64Decode(record.at(kLocalPathBytes).get<std::string>());
      if (!bytes) return std::unexpected(kodo::Error::local("unreadable job folder bytes"));
      job.LocalPath = std::move(*bytes);
    }
    job.RemotePath = record.at("remotePath").get<std::string>();
    job.Reading = record.at("reading").get<bool>();
    job.ReadCut = record.value("readCut", false);
    job.Found = record.at("found").get<int64_t>();
    job.WalkError = record.value("walkError", std::string());
    job.ErrMsg = record.value("errMsg", std::string());
    job.Created = record.value("created", int64_t{0});
    job.UserPaused = record.value("userPaused", false);
    job.ClashChoice = record.value("clashChoice", std::string());
    job.Ended = record.value("ended", false);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(kodo::Error::local(e.what()));
  }
  return job;
}

}  // namespace tarnwick
