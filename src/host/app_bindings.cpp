/*
 * Puts App's methods on the bridge, each under its own method name, so that a message naming an
 * operation can reach it. The bridge takes the parameter and return types from the method pointer,
 * so App's declarations alone decide how many arguments a message must carry and which JSON kinds
 * are accepted. The handlers keep a reference to the App, which therefore has to outlive every
 * call made through the bridge.
 */
#include "host/app_bindings.hpp"

namespace tarnwick {

// Finish this before the bridge starts taking messages: lookups read the operation table without a
// lock, and BrowserHost runs them on its connection threads.
void bindApp(Bridge& bridge, App& app) {
  // bind accepts a pointer to a non-const member function, so a method that becomes const no
  // longer matches, and a second non-const overload of the name makes the pointer ambiguous.
  bridge.bind("AKSK", app, &App::AKSK);
  bridge.bind("SaveSecretKey", app, &App::SaveSecretKey);
  bridge.bind("LoadSecretKey", app, &App::LoadSecretKey);
  bridge.bind("Get_bucket", app, &App::Get_bucket);
  bridge.bind("Get_dirlist", app, &App::Get_dirlist);
  bridge.bind("BatchMove", app, &App::BatchMove);
  bridge.bind("BatchCopy", app, &App::BatchCopy);
  bridge.bind("Rename", app, &App::Rename);
  bridge.bind("Delete", app, &App::Delete);
  bridge.bind("AdvMove", app, &App::AdvMove);
  bridge.bind("AdvCopy", app, &App::AdvCopy);
  bridge.bind("DeletePath", app, &App::DeletePath);
  bridge.bind("ClearNull", app, &App::ClearNull);
  bridge.bind("TransferPairs", app, &App::TransferPairs);
  bridge.bind("DeleteKeys", app, &App::DeleteKeys);
  bridge.bind("CreateFolder", app, &App::CreateFolder);
  // A parameter type needs its own Bridge::convert specialization; one without it, such as plain
  // int, compiles but does not link.
  bridge.bind("CreateFile", app, &App::CreateFile);
  bridge.bind("SourceShare", app, &App::SourceShare);
  bridge.bind("GetFileContent", app, &App::GetFileContent);
  bridge.bind("SaveAndEdit", app, &App::SaveAndEdit);
  bridge.bind("GetScreenshot", app, &App::GetScreenshot);
  bridge.bind("UploadBase64Image", app, &App::UploadBase64Image);
  bridge.bind("Upload", app, &App::Upload);
  bridge.bind("Download", app, &App::Download);
  bridge.bind("DownloadListed", app, &App::DownloadListed);
  bridge.bind("PauseTask", app, &App::PauseTask);
  bridge.bind("ResumeTask", app, &App::ResumeTask);
  bridge.bind("CancelTask", app, &App::CancelTask);
  bridge.bind("DeleteTask", app, &App::DeleteTask);
  bridge.bind("ClearFinished", app, &App::ClearFinished);
  bridge.bind("OpenLocalDir", app, &App::OpenLocalDir);
  bridge.bind("ActiveTransfers", app, &App::ActiveTransfers);
  bridge.bind("StopTransfers", app, &App::StopTransfers);
  bridge.bind("SendJsMsg", app, &App::SendJsMsg);
  bridge.bind("SendJsToast", app, &App::SendJsToast);
  bridge.bind("ClearSecretKey", app, &App::ClearSecretKey);
  bridge.bind("ListPage", app, &App::ListPage);
  bridge.bind("ExistingKeys", app, &App::ExistingKeys);
  bridge.bind("GetFileContentStatus", app, &App::GetFileContentStatus);
  bridge.bind("ResolveUploadConflict", app, &App::ResolveUploadConflict);
  bridge.bind("StatObject", app, &App::StatObject);
  // Nothing ties the text to the pointer beside it: a misspelling still builds and shows only when
  // a call is answered with "unknown operation".
  bridge.bind("SyncPlan", app, &App::SyncPlan);
  bridge.bind("SyncPairs", app, &App::SyncPairs);
  bridge.bind("SaveSyncPair", app, &App::SaveSyncPair);
  bridge.bind("DeleteSyncPair", app, &App::DeleteSyncPair);
  bridge.bind("SyncPairPlan", app, &App::SyncPairPlan);
  bridge.bind("RunSync", app, &App::RunSync);
  bridge.bind("SyncReport", app, &App::SyncReport);
  bridge.bind("ChangeMime", app, &App::ChangeMime);
  bridge.bind("ChangeMeta", app, &App::ChangeMeta);
  bridge.bind("MeasurePaths", app, &App::MeasurePaths);
  bridge.bind("ChangeType", app, &App::ChangeType);
  bridge.bind("RestoreArchived", app, &App::RestoreArchived);
  bridge.bind("ExpireAfterDays", app, &App::ExpireAfterDays);
  bridge.bind("SetLifecycle", app, &App::SetLifecycle);
  bridge.bind("UploadFolder", app, &App::UploadFolder);
  bridge.bind("UploadDropped", app, &App::UploadDropped);
  bridge.bind("GetTransferSettings", app, &App::GetTransferSettings);
  bridge.bind("SetTransferSettings", app, &App::SetTransferSettings);
  bridge.bind("SetBandwidthLimits", app, &App::SetBandwidthLimits);
  bridge.bind("OpenDownloadFolder", app, &App::OpenDownloadFolder);
  bridge.bind("TransferRows", app, &App::TransferRows);
  bridge.bind("JobTasks", app, &App::JobTasks);
  bridge.bind("PauseJob", app, &App::PauseJob);
  bridge.bind("ResumeJob", app, &App::ResumeJob);
  bridge.bind("CancelJob", app, &App::CancelJob);
  bridge.bind("RetryFailed", app, &App::RetryFailed);
  // Default arguments are not visible through a method pointer, so a call has to pass the full
  // count of parameters.
  bridge.bind("DeleteJob", app, &App::DeleteJob);
}

}  // namespace tarnwick
