/*
 * Turns a text message into a call of a registered operation and reports each refusal as text. The
 * message is checked for size, parsed, and split into a name and arguments; the name picks a
 * handler, which runs the convert specializations here before it touches the target object. The
 * conversions are strict about JSON kinds, so a wrong argument is rejected by position instead of
 * being coerced.
 */
#include "host/bridge.hpp"

#include <cmath>
#include <string>

namespace tarnwick {
namespace {

// Words chosen to fit after "not" in a mismatch text. Signed and unsigned integers both fall to
// the default.
std::string_view typeName(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return "a boolean";
    case nlohmann::json::value_t::string: return "text";
    case nlohmann::json::value_t::array: return "an array";
    case nlohmann::json::value_t::object: return "an object";
    case nlohmann::json::value_t::number_float: return "a fractional number";
    default: return "a number";
  }
}

// The index counts from 0 and the text from 1: index 0 with a null gives "argument 1 must be text,
// not null".
std::string mismatch(std::size_t index, std::string_view want, const nlohmann::json& got) {
  return "argument " + std::to_string(index + 1) + " must be " + std::string(want) + ", not " +
         std::string(typeName(got));
}

}  // namespace

template <>
std::expected<std::string, std::string> Bridge::convert<std::string>(const nlohmann::json& v,
                                                                      std::size_t i) {
  if (!v.is_string()) return std::unexpected(mismatch(i, "text", v));
  return v.get<std::string>();
}

template <>
std::expected<int64_t, std::string> Bridge::convert<int64_t>(const nlohmann::json& v,
                                                             std::size_t i) {
  if (v.is_number_integer()) {
    // The parser stores non-negative integers as unsigned, so 9223372036854775808 gets this far
    // and would turn negative in the signed read below.
    if (v.is_number_unsigned() && v.get<uint64_t>() > uint64_t(INT64_MAX))
      return std::unexpected("argument " + std::to_string(i + 1) + " is out of range");
    return v.get<int64_t>();
  }
  // JavaScript numbers arrive as doubles when they went through arithmetic
  if (v.is_number_float()) {
    // 3.0 passes as 3, while 3.5 fails the trunc test. The upper bound is exclusive because 2^63
    // is one more than int64_t can hold; NaN fails the comparisons.
    double d = v.get<double>();
    // range first: converting a double outside int64_t is undefined
    if (d >= -0x1p63 && d < 0x1p63 && d == std::trunc(d)) return static_cast<int64_t>(d);
  }
  return std::unexpected(mismatch(i, "an integer", v));
}

template <>
std::expected<std::vector<std::string>, std::string>
Bridge::convert<std::vector<std::string>>(const nlohmann::json& v, std::size_t i) {
  if (!v.is_array()) return std::unexpected(mismatch(i, "an array of text", v));
  std::vector<std::string> out;
  out.reserve(v.size());
  for (auto& item : v) {
    // One element of another kind rejects the whole argument, so an operation never gets a
    // shortened list.
    if (!item.is_string()) return std::unexpected(mismatch(i, "an array of text", v));
    out.push_back(item.get<std::string>());
  }
  return out;
}

template <>
std::expected<std::map<std::string, std::string>, std::string>
Bridge::convert<std::map<std::string, std::string>>(const nlohmann::json& v, std::size_t i) {
  if (!v.is_object()) return std::unexpected(mismatch(i, "an object of text", v));
  std::map<std::string, std::string> out;
  for (auto& [key, item] : v.items()) {
    if (!item.is_string()) return std::unexpected(mismatch(i, "an object of text", v));
    out.emplace(key, item.get<std::string>());
  }
  return out;
}

template <>
std::expected<bool, std::string> Bridge::convert<bool>(const nlohmann::json& v, std::size_t i) {
  // Numbers do not stand in for booleans: 0 and 1 are refused.
  if (!v.is_boolean()) return std::unexpected(mismatch(i, "a boolean", v));
  return v.get<bool>();
}

template <>
std::expected<nlohmann::json, std::string> Bridge::convert<nlohmann::json>(const nlohmann::json& v,
                                                                          std::size_t) {
  // Nothing can fail here, null included, so the index goes unused.
  return v;
}

void Bridge::add(std::string name, std::size_t arity, Handler handler) {
  // Registering a name again replaces the earlier handler and its arity.
  ops_.insert_or_assign(std::move(name), Op{arity, std::move(handler)});
}

Bridge::Answer Bridge::call(std::string_view op, const nlohmann::json& args) const {
  auto found = ops_.find(std::string(op));
  if (found == ops_.end()) return std::unexpected("unknown operation: " + std::string(op));
  if (!args.is_array()) return std::unexpected("arguments must be an array");
  // Handlers index args without a bounds check, so this exact match is what keeps those reads
  // inside the array.
  if (args.size() != found->second.arity)
    return std::unexpected(std::string(op) + " takes " + std::to_string(found->second.arity) +
                           " argument(s), got " + std::to_string(args.size()));
  // Exceptions from the operation, or from turning its result into JSON, become a rejection here
  // and do not reach the serving thread.
  try {
    return found->second.handler(args);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(op) + " failed: " + e.what());
  } catch (...) {
    return std::unexpected(std::string(op) + " failed");
  }
}

Bridge::Answer Bridge::handleMessage(std::string_view message) const {
  if (message.size() > kMaxMessageBytes) return std::unexpected("message too large");
  // With exceptions off, bad input yields a discarded value, which the next line tests.
  auto parsed = nlohmann::json::parse(message, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return std::unexpected("malformed message: not JSON");
  if (!parsed.is_object() || !parsed.contains("op") || !parsed["op"].is_string())
    return std::unexpected("malformed message: no operation name");
  // An absent "args" counts as an empty list, enough for an operation without parameters; an
  // explicit null is kept and then refused by call.
  auto args = parsed.value("args", nlohmann::json::array());
  return call(parsed["op"].get<std::string>(), args);
}

}  // namespace tarnwick
