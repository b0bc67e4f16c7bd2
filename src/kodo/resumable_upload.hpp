#pragma once
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

#include "kodo/error.hpp"
#include "kodo/record_store.hpp"
#include "kodo/upload_target.hpp"

namespace kodo {

inline constexpr int64_t kPartSize = 4 << 20;

// The service's answer for one stored part.
struct PartAnswer {
  std::string Etag;
  std::string Md5;
};

// Called on the part-upload thread that sent the part, so calls may overlap.
using PartCallback = std::function<void(int64_t partNumber, const PartAnswer& answer)>;

// Resumable upload (version 2) of a local file in 4 MiB parts, sent on the shared part pool.
// With a store, the parts stored so far are recorded, and a later attempt on the unchanged
// file sends only the missing ones under the same upload id. `partsStop` ends the attempt
// like `stop` up to the completion request but not during it: a completion in flight has
// already dropped the record, and stopping it would cost every part.
Result<PutRet> resumableUploadFile(const UploadSettings& settings, std::stop_token stop,
                                   std::string_view token, std::string_view key,
                                   const std::string& localPath, const RecordStore* store,
                                   const PartCallback& onPart, std::stop_token partsStop = {});

// A local file already open for reading: `fd` is read (the caller closes it), `path` names the
// file in the record and in texts.
struct OpenedFile {
  int fd = -1;
  std::string path;
};

// resumableUploadFile of a file the caller has opened (relative to a chosen folder, say). The
// attempt fails with kChangedWhileUploading when the file's size or modification time moves
// while its parts are read.
Result<PutRet> resumableUploadOpened(const UploadSettings& settings, std::stop_token stop,
                                     std::string_view token, std::string_view key,
                                     const OpenedFile& file, const RecordStore* store,
                                     const PartCallback& onPart, std::stop_token partsStop = {});

inline constexpr std::string_view kChangedWhileUploading = "文件在上传过程中被修改";

// The service no longer knows the upload id (701, or 612 "no such uploadId").
bool uploadIdGone(const Error& error);

}  // namespace kodo
