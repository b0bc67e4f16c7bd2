#pragma once
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "kodo/error.hpp"
#include "transfer/task.hpp"

namespace tarnwick {

// One task as it is kept between runs: the page's record plus what only the queue needs
// (the account, the leave to overwrite, local paths byte-exact when they are not UTF-8).
nlohmann::ordered_json encodeTask(const Task& task);

// A kept task as it comes back at start: one that was running or waiting is paused, or
// waiting when `continueAtStart`; other statuses stay as they were. Anything that is not
// such a task is an error.
kodo::Result<std::shared_ptr<Task>> decodeTask(const nlohmann::json& entry, bool continueAtStart);

// The task list as the queue file of earlier versions kept it.
std::string encodeQueue(const std::vector<std::shared_ptr<Task>>& tasks);

// The tasks of such a list, each as decodeTask gives it; any task that does not decode
// makes the whole list an error.
kodo::Result<std::vector<std::shared_ptr<Task>>> decodeQueue(std::string_view text, bool continueAtStart);

}  // namespace tarnwick
