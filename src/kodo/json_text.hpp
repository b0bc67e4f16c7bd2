#pragma once
#include <string>

#include <nlohmann/json.hpp>

namespace kodo {

// JSON text that never throws: names and other outside text may hold bytes that are not UTF-8,
// and a strict dump would end the program over them. Such bytes become U+FFFD.
inline std::string jsonText(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
inline std::string jsonText(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace kodo
