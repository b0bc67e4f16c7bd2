#pragma once
#include <cstdint>
#include <functional>
#include <string_view>

#include "kodo/error.hpp"
#include "transfer/task.hpp"

namespace tarnwick {

inline constexpr int64_t kPartSize = 4194304;

// Percent as the page shows it: a double division first, then ×100,
// truncated toward zero (29 of 100 gives 28).
int64_t percentOf(int64_t current, int64_t size);

// The per-part callback of an upload: `part` is the number of the part the
// service has just stored, not a count of finished parts.
void onPartStored(Task& task, int64_t part);

// Passes the body of a download on to `Writer` and counts every piece into
// the task's Current and Progress.
struct ProgressReader {
  std::function<kodo::Result<void>(std::string_view)> Writer;
  Task& task;

  kodo::Result<void> Read(std::string_view piece);
};

}  // namespace tarnwick
