#pragma once
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kodo/error.hpp"
#include "kodo/upload_target.hpp"

namespace kodo {

// Empty in every caller: custom "x:" parameters and the file part's content type.
struct UploadExtras {
  std::vector<std::pair<std::string, std::string>> Params;
  std::string MimeType;
};

// The multipart text around the content: everything before it, and everything after it.
struct FormFrame {
  std::string head;
  std::string tail;
};
FormFrame buildFormFrame(std::string_view boundary, std::string_view key, std::string_view token,
                         uint32_t crc32, const UploadExtras& extras);

// One multipart POST to "/" of an upload host, the body streamed as it is sent.
Result<PutRet> formUpload(const UploadSettings& settings, std::stop_token stop,
                          std::string_view token, std::string_view key, std::string_view content,
                          const UploadExtras& extras = {});

}  // namespace kodo
