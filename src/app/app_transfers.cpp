/*
 * Carries the page's transfer requests to the transfer manager and turns its results into texts or
 * JSON. Uploads go from the file dialog through a name check into the queue; downloads queue
 * single objects at once and hand folders to a background walk. Task and job controls mostly pass
 * straight through, except that ending an upload may also remove the spooled copy of a dropped
 * file. The settings methods check their input, change a copy of the current preferences and store
 * the whole set, so fields a request does not mention keep their values.
 */
#include <filesystem>
#include <string_view>

#include "app/app.hpp"
#include "objects/emit.hpp"
#include "platform/file_explorer.hpp"
#include "platform/paths.hpp"
#include "transfer/drop_spool.hpp"
#include "transfer/folder_download.hpp"
#include "transfer/local_name.hpp"
#include "transfer/transfer_manager.hpp"
#include "kodo/utf8_text.hpp"

namespace tarnwick {
namespace {

// Cuts at the last separator of either kind, so "/home/a.txt" and "C:\dir\a.txt" both give
// "a.txt". A path without a separator comes back whole, and one that ends in a separator gives an
// empty name.
std::string_view fileNameOf(std::string_view path) {
  auto at = path.find_last_of("/\\");
  return at == std::string_view::npos ? path : path.substr(at + 1);
}

// A dropped file's copy goes with its task; a run still reading it keeps its open file.
void dropSpooledCopy(const Task& task) {
  // A download's local path is its destination, so only uploads are considered for removal.
  if (task.Type != "upload") return;
  std::string path = task.LocalPath.load();
  // An upload may also read straight from the user's own disk; that file must stay, so anything
  // outside the drop spool is left alone.
  if (!isDropSpoolFile(path)) return;
  std::error_code ignored;
  // The error_code overload does not throw, and a copy that is already gone does not count as an
  // error.
  std::filesystem::remove(path, ignored);
}

void dropSpooledCopy(TransferManager& manager, const std::string& id) {
  for (auto& task : manager.tasksWithId(id)) dropSpooledCopy(*task);
}

}  // namespace

std::string App::Upload(std::string bucket, std::string prefix) {
  return uploadChosenFiles(bucket, prefix, defaultUploadClass());
}

// The class is checked before the dialog opens, so the user does not choose files for a request
// that would be refused.
OpResult<std::string> App::UploadAs(std::string bucket, std::string prefix, int64_t fileType) {
  if (auto checked = checkedUploadClass(fileType); !checked) return std::unexpected(checked.error());
  return uploadChosenFiles(bucket, prefix, static_cast<int>(fileType));
}

int App::defaultUploadClass() const { return static_cast<int>(tm->preferences().uploadFileType); }

std::string App::uploadChosenFiles(const std::string& bucket, const std::string& prefix, int fileType) {
  auto* context = host();
  if (!context) return {};
  auto chosen = context->openMultipleFilesDialog();
  // An error is shown to the user, whereas a cancelled dialog gives an empty list, which falls
  // through to the empty answer below without a message.
  if (!chosen) {
    emit("showMsg", chosen.error());
    return {};
  }
  // The browser mode's prompt takes folders too; they are walked whole.
  std::vector<HostContext::DroppedItem> items;
  for (auto& path : *chosen) {
    std::string name(fileNameOf(path));
    // Only this file is left out: the others chosen with it go on.
    if (auto refused = keyNameRefusal(name); !refused.empty()) {
      emit("showMsg", refused);
      continue;
    }
    items.push_back({path, std::move(name)});
  }
  if (items.empty()) return {};
  return uploadsAnswer(enqueueUploads(items, bucket, prefix, fileType), true);
}

OpResult<std::string> App::DownloadListed(std::string bucket, std::vector<std::string> keys, nlohmann::json sizes) {
  // Sizes belong to keys by position, and queueDownloads indexes both with the same counter, so
  // unequal lengths must be refused here.
  if (!sizes.is_array() || sizes.size() != keys.size()) return std::unexpected("sizes must be an array as long as keys");
  std::vector<int64_t> known;
  // An entry that is not an integer becomes 0 instead of being dropped, which keeps the later
  // sizes beside their keys: 5, null, 7 turns into 5, 0, 7.
  for (auto& size : sizes) known.push_back(size.is_number_integer() ? size.get<int64_t>() : 0);
  return queueDownloads(bucket, keys, known);
}

std::string App::Download(std::string bucket, std::vector<std::string> keys) {
  return queueDownloads(bucket, keys, std::vector<int64_t>(keys.size(), 0));
}

// Expects one size for each key. Single objects are queued right away, while a key ending in "/"
// first gets a job, whose listing runs afterwards in the walk below. The answer is empty on
// success and a summary when some folder failed.
std::string App::queueDownloads(const std::string& bucket, const std::vector<std::string>& keys,
                                const std::vector<int64_t>& sizes) {
  const std::string folder = tm->downloadFolder();
  // A fresh account may not have the folder yet; made with the user's umask.
  // When this fails, each task reports why its file cannot be opened.
  std::error_code ignored;
  if (!keys.empty()) std::filesystem::create_directories(folder, ignored);
  const bool windowsRules = platform::usesWindowsNameRules();
  // A folder that cannot be listed does not hold up the keys after it; the answer says what
  // was queued and what failed.
  size_t queued = 0, folders = 0;
  std::vector<std::string> failures;
  std::vector<std::pair<std::string, std::string>> walks;  // job id, folder key
  for (size_t i = 0; i < keys.size(); ++i) {
    const std::string& key = keys[i];
    if (!key.ends_with('/')) {
      tm->AddTask("download", bucket, downloadPathFor(folder, key, windowsRules), key, sizes[i]);
      ++queued;
      continue;
    }
    auto listed = enqueueFolderDownload(bucket, key, folder, windowsRules);
    queued += listed.queued;
    // A job id means there is a folder to walk. It is tested apart from the failure text, so each
    // result is handled by what it holds.
    if (!listed.jobId.empty()) {
      ++folders;
      walks.emplace_back(listed.jobId, key);
    }
    if (!listed.failure.empty()) failures.push_back(std::move(listed.failure));
  }
  // The folders ticked together are listed one after the other, on one thread, under the
  // account of the moment.
  if (!walks.empty())
    tm->startWalk(walks.front().first, [this, walks, bucket, folder, windowsRules, account = account()](std::stop_token) {
      for (auto& [jobId, key] : walks) {
        // Without an account each waiting job is still ended, with a reason that names its folder,
        // so that none is left with its walk open.
        if (account && account->bucketManager)
          walkFolderDownload(jobId, bucket, key, folder, windowsRules, *account);
        else
          tm->endJobWalk(jobId, "未能读取文件夹 " + key + ": 未登录");
      }
    });
  // One failure is enough to answer with the summary of what was queued and what failed; the toast
  // appears only when there was none. An empty key list gives neither.
  if (!failures.empty()) return downloadsQueuedText(queued, folders, failures);
  if (!keys.empty()) emit("showToast", objects::toastOf("已加入下载队列", true));
  return {};
}

void App::PauseTask(std::string id) { tm->PauseTask(id); }
void App::ResumeTask(std::string id) { tm->ResumeTask(id); }
OpResult<void> App::ContinueAfterRestore(std::string id, int64_t days) {
  if (days < 1 || days > 7) return std::unexpected("解冻天数应在 1 到 7 之间");
  // An empty text means the wait was accepted; any other text is the reason for the refusal.
  if (auto refused = tm->WaitForRestore(id, static_cast<int>(days)); !refused.empty())
    return std::unexpected(refused);
  return {};
}
void App::CancelTask(std::string id) {
  tm->CancelTask(id);
  dropSpooledCopy(*tm, id);
}
void App::DeleteTask(std::string id) {
  // The copy is found through the task's record, so this has to happen before the record is
  // deleted.
  dropSpooledCopy(*tm, id);
  tm->DeleteRecord(id);
}
int64_t App::ClearFinished() {
  // The removed tasks are handed back, so their spooled copies can be dropped without looking the
  // records up again.
  auto removed = tm->ClearFinished();
  for (auto& task : removed) dropSpooledCopy(*task);
  return static_cast<int64_t>(removed.size());
}
OpResult<void> App::OpenLocalDir(std::string id) { return tm->OpenLocalDir(id); }

int64_t App::ActiveTransfers() { return tm->activeCount(); }

// Answers how many transfers were stopped. Only a cancel drops the spooled copies; a paused upload
// still needs its copy to resume.
OpResult<int64_t> App::StopTransfers(std::string how) {
  if (how != "pause" && how != "cancel") return std::unexpected("how must be \"pause\" or \"cancel\"");
  auto stopped = tm->stopActive(how == "cancel");
  if (how == "cancel")
    for (auto& id : stopped) dropSpooledCopy(*tm, id);
  return static_cast<int64_t>(stopped.size());
}

// The setters below answer with this too when they succeed, so the page gets the settings as they
// now stand.
nlohmann::json App::GetTransferSettings() {
  auto answer = prefsJson(tm->preferences());
  answer["defaultDownloadFolder"] = platform::downloadsFolder();
  answer["notice"] = tm->takeNotice();
  return answer;
}

OpResult<nlohmann::json> App::SetTransferSettings(int64_t concurrency, std::string downloadFolder,
                                                  bool continueAtStart) {
  auto prefs = checkedPrefs(concurrency, std::move(downloadFolder), continueAtStart);
  if (!prefs) return std::unexpected(prefs.error());
  const auto now = tm->preferences();
  // The request covers three settings only. The other four are carried over from the current
  // preferences, since setPreferences receives the whole set and would otherwise overwrite them.
  prefs->uploadLimitKiB = now.uploadLimitKiB;
  prefs->downloadLimitKiB = now.downloadLimitKiB;
  prefs->uploadFileType = now.uploadFileType;
  prefs->trashKeepDays = now.trashKeepDays;
  // The choice applies even when it cannot be kept for the next start; the user is told both.
  if (auto kept = tm->setPreferences(*prefs); !kept)
    return std::unexpected("设置未能保存: " + kept.error().text + "；本次运行仍按新设置");
  return GetTransferSettings();
}

nlohmann::json App::TransferRows() { return tm->TransferRows(); }

OpResult<nlohmann::json> App::JobTasks(std::string jobId, int64_t offset, int64_t limit, std::string filter) {
  auto page = tm->JobTasks(jobId, offset, limit, filter);
  if (!page) return std::unexpected(page.error().text);
  return std::move(*page);
}

std::string App::PauseJob(std::string id) { return tm->PauseJob(id); }
std::string App::ResumeJob(std::string id) { return tm->ResumeJob(id); }
std::string App::ResolveJobClashes(std::string jobId, std::string choice) {
  return tm->ResolveJobClashes(jobId, choice);
}
std::string App::CancelJob(std::string id) { return tm->CancelJob(id); }
std::string App::RetryFailed(std::string id) { return tm->RetryFailed(id); }
std::string App::DeleteJob(std::string id) { return tm->DeleteJob(id); }

OpResult<nlohmann::json> App::SetBandwidthLimits(int64_t uploadKiB, int64_t downloadKiB) {
  if (auto checked = checkedLimits(uploadKiB, downloadKiB); !checked) return std::unexpected(checked.error());
  auto prefs = tm->preferences();
  prefs.uploadLimitKiB = uploadKiB;
  prefs.downloadLimitKiB = downloadKiB;
  // An error here does not mean the limits were ignored: they apply for this run, and only keeping
  // them for the next one failed.
  if (auto kept = tm->setPreferences(prefs); !kept)
    return std::unexpected("设置未能保存: " + kept.error().text + "；本次运行仍按新设置");
  return GetTransferSettings();
}

OpResult<nlohmann::json> App::SetUploadClass(int64_t fileType) {
  if (auto checked = checkedUploadClass(fileType); !checked) return std::unexpected(checked.error());
  // A working copy: nothing changes for the manager until setPreferences is called with it.
  auto prefs = tm->preferences();
  prefs.uploadFileType = fileType;
  if (auto kept = tm->setPreferences(prefs); !kept)
    return std::unexpected("设置未能保存: " + kept.error().text + "；本次运行仍按新设置");
  return GetTransferSettings();
}

OpResult<nlohmann::json> App::SetTrashKeepDays(int64_t days) {
  if (auto checked = checkedTrashKeepDays(days); !checked) return std::unexpected(checked.error());
  auto prefs = tm->preferences();
  prefs.trashKeepDays = days;
  if (auto kept = tm->setPreferences(prefs); !kept)
    return std::unexpected("设置未能保存: " + kept.error().text + "；本次运行仍按新设置");
  return GetTransferSettings();
}

OpResult<void> App::OpenDownloadFolder() {
  const std::string folder = tm->downloadFolder();
  // The folder may not exist before the first download. A failure to create it is not reported
  // here; the answer is the outcome of opening it.
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  return platform::openFolderInExplorer(folder);
}

}  // namespace tarnwick
