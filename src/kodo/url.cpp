/*
 * Splits, decodes, escapes and rebuilds URLs as plain byte strings, without checking hosts or
 * character encoding. NormalizeUrl cuts the text with splitUrl, tests the path's escapes with
 * percentDecode, and then either keeps the path or rewrites it through the escaping helpers. Query
 * text built here follows a stricter escaping rule than paths do, so the two sets of allowed
 * characters stay separate.
 */
#include "kodo/url.hpp"

#include <algorithm>

namespace kodo {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

bool isUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '~';
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Takes an unsigned byte so both table indexes stay within 0 to 15: 0xE4 gives 14 and 4, written
// as %E4.
void appendEscaped(std::string& out, unsigned char c) {
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 15];
}

// Characters that may stand in an already escaped path and keep it as written.
bool validInEncodedPath(unsigned char c) {
  if (isUnreserved(c) || c == '/' || c == '%') return true;
  switch (c) {
    case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+': case ',':
    case ';': case '=': case ':': case '[': case ']': case '@':
      return true;
    default:
      return false;
  }
}

// Characters that stay literal when a path is written afresh.
bool literalInPath(unsigned char c) {
  if (isUnreserved(c) || c == '/') return true;
  switch (c) {
    case '$': case '&': case '+': case ',': case ':': case ';': case '=': case '@':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string QueryEscape(std::string_view text) {
  std::string out;
  // Three output bytes per input byte is the worst case, so the string never grows again in the
  // loop.
  out.reserve(text.size() * 3);
  for (unsigned char c : text) {
    if (isUnreserved(c))
      out += static_cast<char>(c);
    else if (c == ' ')
      out += '+';
    else
      appendEscaped(out, c);
  }
  return out;
}

std::string BuildQuery(std::vector<std::pair<std::string, std::string>> pairs) {
  std::stable_sort(pairs.begin(), pairs.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out;
  for (const auto& [name, value] : pairs) {
    if (!out.empty()) out += '&';
    out += QueryEscape(name);
    out += '=';
    out += QueryEscape(value);
  }
  return out;
}

UrlParts splitUrl(std::string_view url) {
  UrlParts parts;
  std::string_view rest = url;
  if (auto scheme = rest.find("://"); scheme != std::string_view::npos &&
                                      rest.find_first_of("/?#") > scheme) {
    parts.scheme = std::string(rest.substr(0, scheme));
    rest.remove_prefix(scheme + 3);
    auto end = rest.find_first_of("/?#");
    parts.authority = std::string(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
  }
  // The fragment is cut off before the query is looked for, so in "a#b?c" the "?" belongs to the
  // fragment "b?c".
  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    parts.fragment = std::string(rest.substr(hash + 1));
    parts.hasFragment = true;
    rest = rest.substr(0, hash);
  }
  if (auto question = rest.find('?'); question != std::string_view::npos) {
    parts.query = std::string(rest.substr(question + 1));
    // The flag keeps "a?" apart from "a": both have an empty query, but only the first is written
    // back with its "?".
    parts.hasQuery = true;
    rest = rest.substr(0, question);
  }
  parts.path = std::string(rest);
  return parts;
}

Result<std::string> percentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Both digits must lie inside the text; a "%" or "%4" at the end gives -1 and fails below.
    int high = i + 2 < text.size() ? hexValue(text[i + 1]) : -1;
    int low = i + 2 < text.size() ? hexValue(text[i + 2]) : -1;
    if (high < 0 || low < 0) {
      auto bad = text.substr(i, std::min<size_t>(3, text.size() - i));
      return std::unexpected(Error::local("invalid URL escape \"" + std::string(bad) + "\""));
    }
    out += static_cast<char>(high << 4 | low);
    i += 2;
  }
  return out;
}

Result<std::string> NormalizeUrl(std::string_view url) {
  UrlParts parts = splitUrl(url);
  // Decoding comes first even for a path that is kept as written: validInEncodedPath accepts any
  // "%", and this step proves that two hex digits follow each one.
  auto decoded = percentDecode(parts.path);
  if (!decoded) return std::unexpected(decoded.error());

  std::string path;
  if (std::all_of(parts.path.begin(), parts.path.end(),
                  [](char c) { return validInEncodedPath(static_cast<unsigned char>(c)); })) {
    path = parts.path;
  } else {
    // One unsuitable byte rewrites the whole path from its decoded bytes: "/a!" is kept, but "/a
    // !" becomes "/a%20%21", since "!" is accepted in a written path yet not left literal in a new
    // one.
    for (unsigned char c : *decoded) {
      if (literalInPath(c))
        path += static_cast<char>(c);
      else
        appendEscaped(path, c);
    }
  }

  std::string out;
  if (!parts.scheme.empty()) out += parts.scheme + "://" + parts.authority;
  out += path;
  if (parts.hasQuery) out += "?" + parts.query;
  if (parts.hasFragment) out += "#" + parts.fragment;
  return out;
}

}  // namespace kodo
