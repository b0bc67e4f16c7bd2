/*
 * Uploads content held in memory as one multipart/form-data POST. formUpload() takes the target
 * from the token, builds the text before and after the content, and gives the request a body
 * source that reads the three pieces in order. The source can be rewound, so the same body can be
 * sent again. The content is viewed, not copied, and must stay alive until formUpload() returns.
 */
#include "kodo/form_upload.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "kodo/encoding.hpp"
#include "kodo/request.hpp"

namespace kodo {
namespace {

void appendField(std::string& out, std::string_view boundary, std::string_view name,
                 std::string_view value) {
  out += "--";
  out += boundary;
  out += "\r\nContent-Disposition: form-data; name=\"";
  out += name;
  out += "\"\r\n\r\n";
  out += value;
  out += "\r\n";
}

// Reads the head, the caller's content and the tail in turn, without copying the content.
std::shared_ptr<BodySource> frameSource(std::shared_ptr<FormFrame> frame, std::string_view content) {
  // Shared by the read and rewind functions, which must move the same position.
  struct Cursor {
    size_t piece = 0;
    size_t offset = 0;
  };
  auto cursor = std::make_shared<Cursor>();
  auto source = std::make_shared<BodySource>();
  source->size = -1;  // the length is not announced: the body goes out chunked
  source->read = [frame, content, cursor](std::span<char> into) -> Result<size_t> {
    const std::array<std::string_view, 3> pieces{frame->head, content, frame->tail};
    size_t written = 0;
    // One call may cross pieces: with a 300-byte head, 1000 bytes of content and room for 512, it
    // writes the head and 212 bytes of content. It returns 0 once all pieces are read, which ends
    // the body.
    while (written < into.size() && cursor->piece < pieces.size()) {
      std::string_view piece = pieces[cursor->piece].substr(cursor->offset);
      size_t n = std::min(piece.size(), into.size() - written);
      // an empty file's piece may have no storage at all
      if (n > 0) std::memcpy(into.data() + written, piece.data(), n);
      written += n;
      cursor->offset += n;
      // Also true at once for an empty piece, so empty content is stepped over.
      if (cursor->offset == pieces[cursor->piece].size()) {
        ++cursor->piece;
        cursor->offset = 0;
      }
    }
    return written;
  };
  source->rewind = [cursor]() -> Result<void> {
    *cursor = {};
    return {};
  };
  return source;
}

}  // namespace

// The file part comes last, so the head ends with that part's blank line. The line break that
// opens the tail belongs to the boundary, not to the content.
FormFrame buildFormFrame(std::string_view boundary, std::string_view key, std::string_view token,
                         uint32_t crc32, const UploadExtras& extras) {
  FormFrame frame;
  appendField(frame.head, boundary, "key", key);
  appendField(frame.head, boundary, "token", token);
  // a zero checksum (empty content among others) is left out
  if (crc32 != 0) appendField(frame.head, boundary, "crc32", std::to_string(crc32));
  for (const auto& [name, value] : extras.Params) appendField(frame.head, boundary, name, value);
  frame.head += "--";
  frame.head += boundary;
  frame.head += "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"Untitled\"\r\n";
  frame.head += "Content-Type: ";
  frame.head += extras.MimeType;
  frame.head += "\r\n\r\n";
  frame.tail = "\r\n--";
  frame.tail += boundary;
  frame.tail += "--\r\n";
  return frame;
}

Result<PutRet> formUpload(const UploadSettings& settings, std::stop_token stop,
                          std::string_view token, std::string_view key, std::string_view content,
                          const UploadExtras& extras) {
  auto info = ReadUploadToken(token);
  if (!info) return std::unexpected(info.error());
  auto endpoints = findUploadEndpoints(settings, *info, stop);
  if (!endpoints) return std::unexpected(endpoints.error());

  // Gives 60 hex characters, within the 70 that MIME allows for a boundary, and random enough not
  // to turn up in the content.
  auto random = randomBytes(30);
  if (!random) return std::unexpected(random.error());
  std::string boundary = hexLower(*random);
  auto frame = std::make_shared<FormFrame>(
      buildFormFrame(boundary, key, token, crc32Ieee(content), extras));

  HttpRequest request;
  request.method = "POST";
  request.url = "/";
  request.setHeader("Content-Type", "multipart/form-data; boundary=" + boundary);
  request.stream = frameSource(frame, content);
  request.uploadLimited = true;

  auto response = sendRequest(*endpoints, request, RequestOptions{}, stop);
  if (!response) return std::unexpected(response.error());
  return decodePutRet(*response);
}

}  // namespace kodo
