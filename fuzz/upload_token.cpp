// Any text as an upload token; and any scope through a made token and back.
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "fuzz_check.hpp"
#include "kodo/auth.hpp"

namespace {

bool validUtf8(std::string_view text) {
  try {
    (void)nlohmann::json(std::string(text)).dump();
    return true;
  } catch (const nlohmann::json::exception&) {
    return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  auto text = fuzzText(data, size);

  if (auto info = kodo::ReadUploadToken(text)) {
    fuzzCheck(info->Policy.Scope.starts_with(info->Bucket), "bucket is not the start of the scope");
    fuzzCheck(info->Bucket.find(':') == std::string::npos, "bucket holds a colon");
  }

  const kodo::Credentials cred{"AK", "SK"};
  std::string scope(text);
  auto token = kodo::makeUploadTokenAt(cred, {scope, 100}, 1000);
  auto info = kodo::ReadUploadToken(token);
  if (scope.empty()) return 0;  // a token without a scope is not one to read
  fuzzCheck(info.has_value(), "a made token does not read back");
  fuzzCheck(info->AccessKey == "AK" && info->Policy.Deadline == 1100, "token read back wrong");
  if (validUtf8(scope)) {
    fuzzCheck(info->Policy.Scope == scope, "scope read back changed");
    fuzzCheck(info->Bucket == scope.substr(0, scope.find(':')), "bucket read back wrong");
  }
  return 0;
}
