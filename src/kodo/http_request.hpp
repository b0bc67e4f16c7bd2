#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kodo/error.hpp"

namespace kodo {

// A request body too large to hold in memory: read in pieces, and produced
// again from its start before a retry.
struct BodySource {
  int64_t size = -1;  // -1 when unknown
  // Fills `into`; answers the number of bytes written, 0 at the end.
  std::function<Result<size_t>(std::span<char> into)> read;
  // Starts the body over from its first byte.
  std::function<Result<void>()> rewind;
};

// An outgoing HTTP request as the signing and sending layers see it.
struct HttpRequest {
  std::string method = "GET";
  std::string url;
  // Header names as written; lookups are case-insensitive.
  std::vector<std::pair<std::string, std::string>> headers;
  // An in-memory body (form and JSON bodies, small uploads).
  std::string body;
  // A streamed body; when set, `body` is ignored.
  std::shared_ptr<BodySource> stream;
  // The body is a file's content: it draws from the process's upload limit.
  bool uploadLimited = false;

  const std::string* header(std::string_view name) const;
  void setHeader(std::string name, std::string value);  // replaces any earlier value
  bool hasBody() const { return stream ? stream->size != 0 : !body.empty(); }
};

}  // namespace kodo
