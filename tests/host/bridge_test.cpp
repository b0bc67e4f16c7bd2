/*
 * Feeds raw JSON messages to a Bridge bound to a small Sample object and compares the answers. A
 * message names its operation in "op" and its arguments in "args"; the bridge converts them to the
 * method's parameter types and the result back to JSON. One table holds calls that succeed, a
 * second holds refusals with their exact texts, and the last test follows awkward strings through
 * answerText.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "host/bridge.hpp"
#include "host/call_runner.hpp"

namespace tarnwick {
namespace {

// The methods differ in parameter and return types, so that each conversion has a case: plain
// values, containers, raw JSON, void, and std::expected with and without a value.
struct Sample {
  std::string Echo(std::string text) { return text; }
  int64_t Add(int64_t a, int64_t b) { return a + b; }
  // The map is sorted by key, so the result does not depend on the order in the message: b before
  // a still gives "a=1", "b=2".
  std::vector<std::string> Keys(std::map<std::string, std::string> m) {
    std::vector<std::string> out;
    for (auto& [k, v] : m) out.push_back(k + "=" + v);
    return out;
  }
  size_t Count(std::vector<std::string> list) { return list.size(); }
  // Its argument comes back as the error, which shows that a method's own text reaches the caller
  // unchanged.
  std::expected<int64_t, std::string> Fail(std::string why) { return std::unexpected(why); }
  std::expected<void, std::string> Fine() { return {}; }
  void Nothing() {}
  std::string Kind(nlohmann::json value) { return value.type_name(); }
};

// The bridge is given `s` by reference, so the tests declare the Sample first and it outlives the
// bridge.
Bridge sampleBridge(Sample& s) {
  Bridge bridge;
  bridge.bind("Echo", s, &Sample::Echo);
  bridge.bind("Add", s, &Sample::Add);
  bridge.bind("Keys", s, &Sample::Keys);
  bridge.bind("Count", s, &Sample::Count);
  bridge.bind("Fail", s, &Sample::Fail);
  bridge.bind("Fine", s, &Sample::Fine);
  bridge.bind("Nothing", s, &Sample::Nothing);
  bridge.bind("Kind", s, &Sample::Kind);
  return bridge;
}

TEST(Bridge, CallsConvertArgumentsAndResultsByType) {
  Sample s;
  Bridge bridge = sampleBridge(s);
  struct Case {
    std::string message;
    nlohmann::json want;
  };
  // 2.0 passes as an integer because it has no fraction. "args" may be left out for a method that
  // takes nothing, and a void result arrives as null.
  std::vector<Case> cases = {
      {R"({"op":"Echo","args":["héllo"]})", "héllo"},
      {R"({"op":"Add","args":[2,40]})", 42},
      {R"({"op":"Add","args":[2.0,40]})", 42},  // numbers that passed through JS arithmetic
      {R"({"op":"Keys","args":[{"b":"2","a":"1"}]})", {"a=1", "b=2"}},
      {R"({"op":"Count","args":[["x","y"]]})", 2},
      {R"({"op":"Fine","args":[]})", nullptr},
      {R"({"op":"Nothing"})", nullptr},
      {R"({"op":"Kind","args":[[{"source":"a/"}]]})", "array"},  // JSON as it came
      {R"({"op":"Kind","args":[null]})", "null"},
  };
  for (auto& [message, want] : cases) {
    auto answer = bridge.handleMessage(message);
    // ASSERT leaves the test here, because the next line reads a value that a failed answer does
    // not have.
    ASSERT_TRUE(answer) << message << ": " << answer.error();
    EXPECT_EQ(*answer, want) << message;
  }
}

TEST(Bridge, BadInputIsRejectedWithAClearText) {
  Sample s;
  Bridge bridge = sampleBridge(s);
  struct Case {
    std::string message;
    std::string want;
  };
  // 18446744073709551615 is parsed as an unsigned integer above the int64_t maximum, hence "out of
  // range". 1e300 and 9223372036854775808.0 are parsed as floats; the second is just one above
  // that maximum, and both get the fractional text although they are whole.
  std::vector<Case> cases = {
      {"not json", "malformed message: not JSON"},
      {"[1,2]", "malformed message: no operation name"},
      {R"({"args":[]})", "malformed message: no operation name"},
      {R"({"op":5})", "malformed message: no operation name"},
      {R"({"op":"Nope","args":[]})", "unknown operation: Nope"},
      {R"({"op":"Echo","args":"x"})", "arguments must be an array"},
      {R"({"op":"Echo","args":[]})", "Echo takes 1 argument(s), got 0"},
      {R"({"op":"Echo","args":["a","b"]})", "Echo takes 1 argument(s), got 2"},
      {R"({"op":"Echo","args":[7]})", "argument 1 must be text, not a number"},
      {R"({"op":"Add","args":[1,"2"]})", "argument 2 must be an integer, not text"},
      {R"({"op":"Add","args":[1,2.5]})", "argument 2 must be an integer, not a fractional number"},
      {R"({"op":"Add","args":[1,18446744073709551615]})", "argument 2 is out of range"},
      {R"({"op":"Add","args":[1,1e300]})", "argument 2 must be an integer, not a fractional number"},
      {R"({"op":"Add","args":[1,9223372036854775808.0]})",
       "argument 2 must be an integer, not a fractional number"},
      {R"({"op":"Count","args":[["a",1]]})", "argument 1 must be an array of text, not an array"},
      {R"({"op":"Keys","args":[{"a":1}]})", "argument 1 must be an object of text, not an object"},
      {R"({"op":"Keys","args":[null]})", "argument 1 must be an object of text, not null"},
      {R"({"op":"Fail","args":["no such bucket"]})", "no such bucket"},
  };
  for (auto& [message, want] : cases) {
    auto answer = bridge.handleMessage(message);
    ASSERT_FALSE(answer) << message;
    EXPECT_EQ(answer.error(), want) << message;
  }
  // Spaces alone are not JSON either, so this text shows that the length is checked before
  // parsing.
  EXPECT_EQ(bridge.handleMessage(std::string(Bridge::kMaxMessageBytes + 1, ' ')).error(),
            "message too large");
}

TEST(Bridge, ScriptLikeResultsTravelAsPlainJsonText) {
  Sample s;
  Bridge bridge = sampleBridge(s);
  for (std::string hostile : std::vector<std::string>{"</script><script>alert(1)</script>",
                                                      "\"); alert(1); (\"", "bad \xff utf-8"}) {
    nlohmann::json message = {{"op", "Echo"}, {"args", {hostile}}};
    // The default dump throws on the invalid byte \xff; with `replace` it becomes U+FFFD. That
    // string therefore cannot come back equal, and only its "ok" is checked.
    auto text = answerText(bridge.handleMessage(
        message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
    auto parsed = nlohmann::json::parse(text);
    EXPECT_TRUE(parsed["ok"].get<bool>());
    if (hostile.find('\xff') == std::string::npos) {
      EXPECT_EQ(parsed["value"].get<std::string>(), hostile);
    }
  }
  // nlohmann::json sorts object keys, which puts "error" before "ok" in the expected text.
  EXPECT_EQ(answerText(std::unexpected(std::string("boom"))), R"({"error":"boom","ok":false})");
}

}  // namespace
}  // namespace tarnwick
