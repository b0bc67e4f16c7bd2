/*
 * Looks up and replaces request headers by name, treating names that differ only in letter case as
 * equal.
 */
#include "kodo/http_request.hpp"

#include <algorithm>
#include <cctype>

namespace kodo {
namespace {
bool sameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}
}  // namespace

const std::string* HttpRequest::header(std::string_view name) const {
  for (auto& [n, v] : headers)
    if (sameName(n, name)) return &v;
  return nullptr;
}

void HttpRequest::setHeader(std::string name, std::string value) {
  // Removing each match before appending leaves one entry of the name, now last in the list;
  // pointers from header() may dangle afterwards.
  std::erase_if(headers, [&](auto& h) { return sameName(h.first, name); });
  headers.emplace_back(std::move(name), std::move(value));
}

}  // namespace kodo
