#pragma once
#include <functional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tarnwick::objects {

// Pushes one event to the page; the only way object operations reach it.
using Emit = std::function<void(std::string_view event, nlohmann::json payload)>;

}  // namespace tarnwick::objects
