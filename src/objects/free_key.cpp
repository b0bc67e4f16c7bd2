#include "objects/free_key.hpp"
#include "kodo/service_codes.hpp"

namespace tarnwick::objects {
namespace {

// The service answers 612 for a key that does not exist.
using kodo::kNoSuchKey;
// Past this many taken names something else is wrong; give up rather than stat forever.
constexpr int kMaxNumber = 10000;

}  // namespace

std::string numberedKey(std::string_view key, int n) {
  auto slash = key.rfind('/');
  size_t nameStart = slash == std::string_view::npos ? 0 : slash + 1;
  auto dot = key.rfind('.');
  if (dot == std::string_view::npos || dot <= nameStart) dot = key.size();
  return std::string(key.substr(0, dot)) + " (" + std::to_string(n) + ")" +
         std::string(key.substr(dot));
}

kodo::Result<std::string> firstFreeKey(const kodo::BucketClient& client, const std::string& bucket,
                                       const std::string& key, std::stop_token stop) {
  for (int n = 1; n <= kMaxNumber; ++n) {
    auto candidate = numberedKey(key, n);
    auto stat = client.StatKey(bucket, candidate, stop);
    if (!stat && stat.error().status() == kNoSuchKey) return candidate;
    if (!stat) return std::unexpected(std::move(stat.error()));
  }
  return std::unexpected(kodo::Error::local("没有可用的名称: " + key));
}

}  // namespace tarnwick::objects
