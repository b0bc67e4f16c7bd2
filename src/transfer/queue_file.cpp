#include "transfer/queue_file.hpp"

#include "kodo/auth.hpp"
#include "kodo/encoding.hpp"
#include "kodo/utf8_text.hpp"

namespace tarnwick {
namespace {

constexpr int kQueueVersion = 1;
// A local path that is not UTF-8 is kept byte-exact as base64 in this member beside a
// readable "localPath" (bytes shown as U+FFFD); a reader takes this one when it is there.
constexpr const char* kLocalPathBytes = "localPathBytes";
constexpr const char* kFolderRootBytes = "folderRootBytes";

// The member's bytes, or the base64 twin's when that is there.
kodo::Result<std::string> exactPath(const nlohmann::json& entry, const char* member, const char* bytesMember) {
  if (!entry.contains(bytesMember)) return entry.value(member, std::string());
  auto bytes = kodo::base64Decode(entry.at(bytesMember).get<std::string>());
  if (!bytes) return std::unexpected(kodo::Error::local("unreadable local path bytes"));
  return std::move(*bytes);
}

std::optional<TaskStatus> statusNamed(std::string_view name) {
  for (auto status : {TaskStatus::waiting, TaskStatus::running, TaskStatus::paused, TaskStatus::error,
                      TaskStatus::done, TaskStatus::canceled, TaskStatus::restoring,
                      TaskStatus::skipped})
    if (statusName(status) == name) return status;
  return std::nullopt;
}

}  // namespace

nlohmann::ordered_json encodeTask(const Task& task) {
  auto entry = toJson(task);
  entry["overwrite"] = task.Overwrite.load();
  entry["accessKey"] = task.AccessKey.load();
  if (auto path = task.LocalPath.load(); !isUtf8(path)) entry[kLocalPathBytes] = kodo::base64Encode(path);
  if (!isUtf8(task.FolderRoot)) entry[kFolderRootBytes] = kodo::base64Encode(task.FolderRoot);
  // the page's record carries it too once jobs are listed; kept here either way
  if (!entry.contains("JobID")) entry["JobID"] = task.JobID;
  if (auto hash = task.SourceHash.load(); !hash.empty()) entry["srcHash"] = std::move(hash);
  if (auto hash = task.ReplaceHash.load(); !hash.empty()) entry["replaceHash"] = std::move(hash);
  if (task.ReplaceFromPlan) entry["replaceFromPlan"] = true;
  if (task.ReplaceOnlyIf)
    entry["replaceOnlyIf"] = {{"size", task.ReplaceOnlyIf->size},     {"mtimeNs", task.ReplaceOnlyIf->mtimeNs},
                              {"device", task.ReplaceOnlyIf->device}, {"inode", task.ReplaceOnlyIf->inode},
                              {"ctimeNs", task.ReplaceOnlyIf->ctimeNs}};
  return entry;
}

kodo::Result<std::shared_ptr<Task>> decodeTask(const nlohmann::json& entry, bool continueAtStart) {
  try {
    auto status = statusNamed(entry.at("status").get<std::string>());
    auto type = entry.at("type").get<std::string>();
    if (!status || (type != "upload" && type != "download" && type != "move" && type != "copy"))
      return std::unexpected(kodo::Error::local("unknown task status or type"));
    (void)entry.at("localPath");
    auto localPath = exactPath(entry, "localPath", kLocalPathBytes);
    if (!localPath) return std::unexpected(localPath.error());
    auto folderRoot = exactPath(entry, "folderRoot", kFolderRootBytes);
    if (!folderRoot) return std::unexpected(folderRoot.error());
    auto task = std::make_shared<Task>(entry.at("id").get<std::string>(), type,
                                       entry.at("bucket").get<std::string>(), std::move(*localPath),
                                       entry.at("remotePath").get<std::string>());
    if (*status == TaskStatus::running || *status == TaskStatus::waiting)
      status = continueAtStart ? TaskStatus::waiting : TaskStatus::paused;
    task->Status = *status;
    task->Progress = entry.at("progress").get<int64_t>();
    task->Size = entry.at("size").get<int64_t>();
    task->Current = entry.at("current").get<int64_t>();
    task->ErrMsg.store(entry.at("errMsg").get<std::string>());
    task->Conflict = entry.at("conflict").get<bool>();
    task->Overwrite = entry.at("overwrite").get<bool>();
    // absent in queues written before replacements kept what they saw
    task->ReplaceHash.store(entry.value("replaceHash", std::string()));
    task->ReplaceFromPlan = entry.value("replaceFromPlan", false);
    // absent in queues written before uploads kept their origin
    task->FolderRoot = std::move(*folderRoot);
    task->DropName = entry.value("dropName", std::string());
    task->Unverified = entry.value("unverified", false);
    // absent in queues written before tasks kept their account: the next sign-in takes them
    task->AccessKey.store(entry.value("accessKey", std::string()));
    // absent for tasks queued on their own, and in queues written before folder jobs
    task->JobID = entry.value("JobID", std::string());
    // set only on a folder download's file that waits for its job's answer to a clash
    task->HeldForClash = entry.value("clash", false) && *status == TaskStatus::paused;
    // absent in queues written before uploads chose a class: standard, as they were sent
    const int64_t fileType = entry.value("fileType", int64_t{0});
    if (fileType < 0 || fileType >= kodo::kStorageClassCount)
      return std::unexpected(kodo::Error::local("unknown storage class"));
    task->FileType = static_cast<int>(fileType);
    // set only on a sync's downloads that replace a local file
    if (auto stamp = entry.find("replaceOnlyIf"); stamp != entry.end())
      // queues of earlier versions kept only the size and time (inode 0: only those are compared)
      task->ReplaceOnlyIf = LocalFileStamp{.device = stamp->value("device", uint64_t{0}),
                                           .inode = stamp->value("inode", uint64_t{0}),
                                           .size = stamp->at("size").get<int64_t>(),
                                           .mtimeNs = stamp->at("mtimeNs").get<int64_t>(),
                                           .ctimeNs = stamp->value("ctimeNs", int64_t{0})};
    // a move or copy names where the object goes; it has no meaning without it
    if (isObjectTransfer(*task)) {
      task->DestBucket = entry.at("dstBucket").get<std::string>();
      task->DestKey = entry.at("dstKey").get<std::string>();
      if (task->DestBucket.empty() || task->DestKey.empty())
        return std::unexpected(kodo::Error::local("a move or copy without its destination"));
      task->SourceHash.store(entry.value("srcHash", std::string()));
    }
    // a wait for a restore goes on after a restart: the service restores meanwhile
    if (*status == TaskStatus::restoring) {
      if (type == "upload") return std::unexpected(kodo::Error::local("an upload never waits for a restore"));
      task->restore = restoreFromJson(entry.value("restore", nlohmann::json::object()));
    }
    return task;
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(kodo::Error::local(e.what()));
  }
}

std::string encodeQueue(const std::vector<std::shared_ptr<Task>>& tasks) {
  auto list = nlohmann::ordered_json::array();
  for (auto& task : tasks) list.push_back(encodeTask(*task));
  nlohmann::ordered_json out = {{"version", kQueueVersion}, {"tasks", std::move(list)}};
  return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

kodo::Result<std::vector<std::shared_ptr<Task>>> decodeQueue(std::string_view text, bool continueAtStart) {
  std::vector<std::shared_ptr<Task>> tasks;
  try {
    auto json = nlohmann::json::parse(text);
    if (json.at("version").get<int>() != kQueueVersion)
      return std::unexpected(kodo::Error::local("unknown queue version"));
    for (auto& entry : json.at("tasks")) {
      auto task = decodeTask(entry, continueAtStart);
      if (!task) return std::unexpected(task.error());
      tasks.push_back(std::move(*task));
    }
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(kodo::Error::local(e.what()));
  }
  return tasks;
}

}  // namespace tarnwick
