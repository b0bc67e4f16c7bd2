#pragma once
#include <chrono>
#include <expected>
#include <functional>
#include <string>

namespace tarnwick::platform {

// A unix socket in the state folder (mode 0600) through which a later start of the program
// reaches the one that holds the folder. Only processes of the same user are answered, and
// only a socket of the same user is asked.

// Answers every later start, on a thread of its own for the life of the process, with the
// line that `reply` gives (it may bring the window forward first).
std::expected<void, std::string> serveLaterStarts(const std::string& folder,
                                                  std::function<std::string()> reply);

// Asks the program that serves `folder` for its line; why not when nobody answers in time.
std::expected<std::string, std::string> askRunningInstance(const std::string& folder,
                                                           std::chrono::milliseconds wait);

}  // namespace tarnwick::platform
