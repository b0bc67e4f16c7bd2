#pragma once
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace tarnwick {

// Maps an operation name and a JSON array of arguments to a JSON result or a
// rejection text. Operations are registered once, by name, with their C++
// signature; arguments are converted by type in table order.
class Bridge {
 public:
  using Answer = std::expected<nlohmann::json, std::string>;
  using Handler = std::function<Answer(const nlohmann::json& args)>;

  // A message larger than this is refused unread; the largest legitimate one
  // is a full-screen capture as base64.
  static constexpr std::size_t kMaxMessageBytes = 64u << 20;

  template <typename Object, typename R, typename... A>
  void bind(std::string name, Object& object, R (Object::*method)(A...)) {
    add(std::move(name), sizeof...(A), [&object, method](const nlohmann::json& args) -> Answer {
      return invoke<R, std::decay_t<A>...>(args, [&](auto&&... converted) {
        return (object.*method)(std::forward<decltype(converted)>(converted)...);
      });
    });
  }

  void add(std::string name, std::size_t arity, Handler handler);

  // Runs one operation on the calling thread. Never throws.
  Answer call(std::string_view op, const nlohmann::json& args) const;

  // Decodes {"op": name, "args": [...]} and runs it. Never throws.
  Answer handleMessage(std::string_view message) const;

  bool has(std::string_view op) const { return ops_.contains(std::string(op)); }

 private:
  struct Op {
    std::size_t arity;
    Handler handler;
  };

  template <typename T>
  static std::expected<T, std::string> convert(const nlohmann::json& value, std::size_t index);

  template <typename R, typename... A, typename F>
  static Answer invoke(const nlohmann::json& args, F&& f) {
    std::tuple<std::expected<A, std::string>...> converted;
    std::string failure;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      ((std::get<I>(converted) = convert<A>(args[I], I)), ...);
      ((failure.empty() && !std::get<I>(converted) ? void(failure = std::get<I>(converted).error())
                                                   : void()),
       ...);
    }(std::index_sequence_for<A...>{});
    if (!failure.empty()) return std::unexpected(failure);
    return std::apply(
        [&](auto&... values) -> Answer { return toAnswer<R>(f, std::move(*values)...); },
        converted);
  }

  template <typename R, typename F, typename... V>
  static Answer toAnswer(F& f, V&&... values) {
    if constexpr (std::is_void_v<R>) {
      f(std::forward<V>(values)...);
      return nlohmann::json(nullptr);
    } else {
      return toJson(f(std::forward<V>(values)...));
    }
  }

  template <typename T>
  static Answer toJson(T&& value) {
    using U = std::decay_t<T>;
    if constexpr (requires { value.has_value(); value.error(); }) {
      if (!value) return std::unexpected(errorText(value.error()));
      if constexpr (std::is_void_v<typename U::value_type>)
        return nlohmann::json(nullptr);
      else
        return nlohmann::json(std::move(*value));
    } else {
      return nlohmann::json(std::forward<T>(value));
    }
  }

  static std::string errorText(const std::string& e) { return e; }
  template <typename E>
  static std::string errorText(const E& e) requires requires { e.text; } { return e.text; }

  std::unordered_map<std::string, Op> ops_;
};

template <>
std::expected<std::string, std::string> Bridge::convert<std::string>(const nlohmann::json&,
                                                                      std::size_t);
template <>
std::expected<int64_t, std::string> Bridge::convert<int64_t>(const nlohmann::json&, std::size_t);
template <>
std::expected<bool, std::string> Bridge::convert<bool>(const nlohmann::json&, std::size_t);
// Any JSON value, for operations that check their structured arguments themselves.
template <>
std::expected<nlohmann::json, std::string> Bridge::convert<nlohmann::json>(const nlohmann::json&,
                                                                          std::size_t);
template <>
std::expected<std::vector<std::string>, std::string>
Bridge::convert<std::vector<std::string>>(const nlohmann::json&, std::size_t);
template <>
std::expected<std::map<std::string, std::string>, std::string>
Bridge::convert<std::map<std::string, std::string>>(const nlohmann::json&, std::size_t);

}  // namespace tarnwick
