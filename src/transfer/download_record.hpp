#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "kodo/error.hpp"
#include "transfer/partial_file.hpp"

namespace tarnwick {

// What the worker knows of an object it downloads.
struct ObjectIdentity {
  std::string bucket;
  std::string key;
  std::string hash;
  int64_t size = 0;
};

bool sameObject(const ObjectIdentity& a, const ObjectIdentity& b);

// What a download keeps between runs: the partial file it writes for the
// final name `localPath`, bound to that file by identity. Written when the
// partial file is created, at checkpoints while it fills (`atRest` false:
// `partial.size` bytes are on disk, the time is not known) and when a run
// ends (`atRest` true: all four members hold). Kept beside the upload
// records, one per final name, for as long as its task lives and at most
// the records' lifetime.
struct DownloadRecord {
  ObjectIdentity object;
  std::string localPath;
  std::string partialPath;
  FileIdentity partial;
  bool atRest = false;
  std::string taskId;
  std::string etagSoFar = {};  // of the partial file's first `partial.size` bytes
};

kodo::Result<void> writeDownloadRecord(const std::string& folder, const DownloadRecord& record);
// The record for the final name `localPath`; one past the records' lifetime
// is discarded (see discardDownload) and not answered.
std::optional<DownloadRecord> readDownloadRecord(const std::string& folder, const std::string& localPath);

// Ends the download of `localPath`: its partial file goes when it is still
// the file the record names, and the record goes. Anything else is left alone.
// Only the record of task `taskId` is discarded: another task may have taken
// the name over since.
void discardDownload(const std::string& folder, const std::string& localPath, const std::string& taskId);
void discardDownload(const std::string& folder, const DownloadRecord& record);

// Discards every download record older than the records' lifetime.
void sweepExpiredDownloads(const std::string& folder);

}  // namespace tarnwick
