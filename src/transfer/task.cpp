#include "transfer/task.hpp"

namespace tarnwick {

std::string_view statusName(TaskStatus status) {
  switch (status) {
    case TaskStatus::waiting: return "waiting";
    case TaskStatus::running: return "running";
    case TaskStatus::paused: return "paused";
    case TaskStatus::error: return "error";
    case TaskStatus::done: return "done";
    case TaskStatus::canceled: return "canceled";
    case TaskStatus::restoring: return "restoring";
    case TaskStatus::skipped: return "skipped";
  }
  return "error";
}

nlohmann::ordered_json toJson(const Task& task) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["id"] = task.ID;
  out["type"] = task.Type;
  out["status"] = statusName(task.Status.load());
  out["progress"] = task.Progress.load();
  out["localPath"] = task.LocalPath.load();
  out["remotePath"] = task.RemotePath.load();
  out["bucket"] = task.Bucket;
  out["size"] = task.Size.load();
  out["current"] = task.Current.load();
  out["errMsg"] = task.ErrMsg.load();
  out["conflict"] = task.Conflict.load();
  out["folderRoot"] = task.FolderRoot;
  out["dropName"] = task.DropName;
  out["unverified"] = task.Unverified.load();
  out["JobID"] = task.JobID;
  out["fileType"] = task.FileType;
  if (task.HeldForClash.load()) out["clash"] = true;
  if (task.Status.load() == TaskStatus::restoring) out["restore"] = restoreJson(task.restore);
  if (isObjectTransfer(task)) {
    out["dstBucket"] = task.DestBucket;
    out["dstKey"] = task.DestKey;
  }
  return out;
}

bool isObjectTransfer(const Task& task) { return task.Type == "move" || task.Type == "copy"; }

}  // namespace tarnwick
