// Any message from the page, decoded by a bridge with a few bound operations
// of each argument type. The bridge never throws; an answer is a value or a
// non-empty rejection, and an echo gives back exactly what it was sent.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "fuzz_check.hpp"
#include "host/bridge.hpp"
#include "kodo/error.hpp"

namespace {

struct SampleOps {
  std::string echo(std::string text) { return text; }
  int64_t larger(int64_t a, int64_t b) { return a > b ? a : b; }
  std::vector<std::string> keys(std::map<std::string, std::string> fields) {
    std::vector<std::string> out;
    for (auto& [name, value] : fields) out.push_back(name);
    return out;
  }
  kodo::Result<void> refuse(std::vector<std::string> keys) {
    if (keys.empty()) return {};
    return std::unexpected(kodo::Error::local("refused " + keys.front()));
  }
  void quit() {}
};

const tarnwick::Bridge& bridge() {
  static SampleOps ops;
  static tarnwick::Bridge b = [] {
    tarnwick::Bridge made;
    made.bind("echo", ops, &SampleOps::echo);
    made.bind("larger", ops, &SampleOps::larger);
    made.bind("keys", ops, &SampleOps::keys);
    made.bind("refuse", ops, &SampleOps::refuse);
    made.bind("quit", ops, &SampleOps::quit);
    return made;
  }();
  return b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  auto message = fuzzText(data, size);
  tarnwick::Bridge::Answer answer = bridge().handleMessage(message);
  if (!answer) {
    fuzzCheck(!answer.error().empty(), "rejection without a text");
    return 0;
  }
  auto sent = nlohmann::json::parse(message, nullptr, false);
  if (sent.is_object() && sent.value("op", "") == "echo")
    fuzzCheck(*answer == sent["args"][0], "echo answered something else");
  (void)answer->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return 0;
}
