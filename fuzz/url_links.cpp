// Any text as a URL, and any key under a few download bases: a normalised URL
// stays as it is when normalised again, and every link names exactly its key.
#include <array>
#include <cstdint>
#include <string>

#include "fuzz_check.hpp"
#include "kodo/auth.hpp"
#include "kodo/url.hpp"

namespace {

struct Base {
  std::string_view written;  // as the user may type it
  std::string_view origin;   // scheme://authority of every link
  std::string_view path;     // what precedes the key in the decoded path
};

constexpr std::array<Base, 3> kBases{{
    {"http://cdn.example.com", "http://cdn.example.com", "/"},
    {"https://cdn.example.com:8443//", "https://cdn.example.com:8443", "/"},
    {"http://cdn.example.com/sub/", "http://cdn.example.com", "/sub/"},
}};

// The path of `link` decoded, after checking the origin; the query is left in `query`.
std::string decodedPath(const std::string& link, const Base& base, kodo::UrlParts& parts) {
  parts = kodo::splitUrl(link);
  fuzzCheck(parts.scheme + "://" + parts.authority == base.origin, "link changed the base's origin");
  fuzzCheck(!parts.hasFragment, "link has a fragment");
  auto path = kodo::percentDecode(parts.path);
  fuzzCheck(path.has_value(), "link path does not decode");
  return *path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  auto text = fuzzText(data, size);

  if (auto once = kodo::NormalizeUrl(text)) {
    auto twice = kodo::NormalizeUrl(*once);
    fuzzCheck(twice && *twice == *once, "NormalizeUrl changes its own output");
  }

  const kodo::Credentials cred{"AK", "SK"};
  constexpr int64_t kDeadline = 1700000000;
  for (const Base& base : kBases) {
    std::string want = std::string(base.path) + std::string(text);
    kodo::UrlParts parts;

    auto link = kodo::MakePublicLink(base.written, text);
    fuzzCheck(link.has_value(), "MakePublicLink failed");
    fuzzCheck(decodedPath(*link, base, parts) == want, "public link names another key");
    fuzzCheck(!parts.hasQuery, "public link has a query");

    auto signedLink = kodo::MakePrivateLink(cred, base.written, text, {}, kDeadline);
    fuzzCheck(decodedPath(signedLink, base, parts) == want, "private link names another key");
    auto tokenAt = signedLink.rfind("&token=");
    fuzzCheck(tokenAt != std::string::npos, "private link has no token");
    std::string signedPart = signedLink.substr(0, tokenAt);
    fuzzCheck(signedPart.ends_with("?e=" + std::to_string(kDeadline)), "private link lost its deadline");
    fuzzCheck(signedLink.substr(tokenAt + 7) == kodo::SignData(cred, signedPart),
              "private link token does not sign the link");
  }
  return 0;
}
