#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace kodo {

// What the service said when it answered outside 200–299.
struct ErrorRecord {
  int status = 0;
  std::string errorCode;  // "error_code"
  std::string key;        // "key"
  int64_t errnum = 0;     // "errno"
  std::string reqid;      // "X-Reqid" header
};

// One failure of a storage operation. `text` is exactly what the user is shown
// (after the operation's own prefix); `record` is set for service answers.
struct Error {
  enum class Kind {
    Local,      // a check before sending, or a local file/parse failure
    Transport,  // no answer: refused, reset, timeout, TLS, name resolution
    Service,    // an answer outside 200–299 (record is set)
    Canceled,   // the caller's stop token was triggered
  };

  Kind kind = Kind::Local;
  std::string text;
  std::optional<ErrorRecord> record;

  static Error local(std::string text) { return {Kind::Local, std::move(text), std::nullopt}; }
  static Error canceled() { return {Kind::Canceled, "context canceled", std::nullopt}; }
  bool isCanceled() const { return kind == Kind::Canceled; }
  int status() const { return record ? record->status : 0; }
};

template <typename T>
using Result = std::expected<T, Error>;

}  // namespace kodo
