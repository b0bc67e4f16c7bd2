#pragma once
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kodo/error.hpp"

namespace kodo {

// Query component escaping: space as "+", A-Za-z0-9 - _ . ~ kept, every other byte %XX (upper case).
std::string QueryEscape(std::string_view);

// Names sorted in byte order (stable for equal names), names and values escaped, joined by "&".
std::string BuildQuery(std::vector<std::pair<std::string, std::string>> pairs);

// Parses and writes back a URL: scheme, host, query and fragment as they stand; the path
// verbatim when it is already validly escaped, otherwise decoded and escaped afresh.
Result<std::string> NormalizeUrl(std::string_view url);

// The pieces of an absolute URL, each as written.
struct UrlParts {
  std::string scheme;     // without "://"; empty when the text has none
  std::string authority;  // host with ":port" when one is written
  std::string path;       // from the "/" after the host up to "?" or "#"
  std::string query;      // after "?", without it
  bool hasQuery = false;
  std::string fragment;  // after "#", without it
  bool hasFragment = false;
};
UrlParts splitUrl(std::string_view url);

// Decodes %XX escapes (a "+" stays a "+"); fails on a "%" without two hex digits.
Result<std::string> percentDecode(std::string_view text);

}  // namespace kodo
