#pragma once
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kodo/error.hpp"
#include "transfer/task.hpp"

namespace tarnwick {

// The task list as it is kept between runs.
std::string encodeQueue(const std::vector<std::shared_ptr<Task>>& tasks);

// The tasks of a kept list as they come back at start: those that were running or
// waiting are paused, or waiting when `continueAtStart`; the others stay as they were.
// Anything that is not such a list, in whole or in one task, is an error.
kodo::Result<std::vector<std::shared_ptr<Task>>> decodeQueue(std::string_view text, bool continueAtStart);

}  // namespace tarnwick
