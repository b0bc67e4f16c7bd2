/*
 * Builds and reads the signed texts of the Kodo service: request authorization, upload tokens,
 * download links and encoded entries. Signatures come from SignData, which puts the access key
 * before an HMAC made with the secret key. AuthorizeRequest signs the text from
 * managementSigningString, which may first add headers to the request; the token functions turn a
 * policy into JSON and sign its Base64; MakePrivateLink signs the finished link. ReadUploadToken
 * and DecodeEntryBucket go the other way, from encoded text back to fields. Nothing is kept
 * between calls.
 */
#include "kodo/auth.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <nlohmann/json.hpp>

#include "kodo/encoding.hpp"
#include "kodo/url.hpp"

namespace kodo {
namespace {

constexpr std::string_view kFormType = "application/x-www-form-urlencoded";
constexpr std::string_view kJsonType = "application/json";

// Gives header names one spelling for matching and signing: "x-qiniu-DATE" becomes "X-Qiniu-Date".
std::string canonicalHeaderName(std::string_view name) {
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    auto u = static_cast<unsigned char>(c);
    c = static_cast<char>(upper ? std::toupper(u) : std::tolower(u));
    upper = c == '-';
  }
  return out;
}

Result<std::string> readWholeBody(HttpRequest& req) {
  if (!req.stream) return req.body;
  std::string body;
  // The size is only a hint for the reservation; the loop reads until a read returns 0 bytes.
  if (req.stream->size > 0) body.reserve(static_cast<size_t>(req.stream->size));
  char buffer[16384];
  for (;;) {
    auto n = req.stream->read(std::span<char>(buffer, sizeof buffer));
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    body.append(buffer, *n);
  }
  // Signing has used the stream up, and sending must start again at its first byte.
  if (req.stream->rewind) {
    if (auto r = req.stream->rewind(); !r) return std::unexpected(r.error());
  }
  return body;
}

std::string stripTrailingSlashes(std::string_view base) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return std::string(base);
}

// The Host header for a URL's authority as an HTTP client writes it: without
// user information, and without the port when it is the scheme's default.
std::string hostHeaderFor(const UrlParts& url) {
  std::string_view host = url.authority;
  if (auto at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
  std::string scheme = url.scheme;
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // For https, "h:443" becomes "h" and "h:8443" stays; a bare colon as in "h:" goes too. At most
  // one ending is removed.
  for (std::string_view port : {scheme == "https" ? ":443" : scheme == "http" ? ":80" : "", ":"})
    if (!port.empty() && host.ends_with(port)) {
      host.remove_suffix(port.size());
      break;
    }
  return std::string(host);
}

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  // The search goes on behind the inserted text, so a replacement that contains `from` is not
  // replaced again. `from` must not be empty.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

}  // namespace

std::string SignData(const Credentials& cred, std::string_view data) {
  return cred.AccessKey + ":" + base64UrlEncode(hmacSha1(cred.SecretKey, data));
}

// The signature covers the Base64 text, not the raw data. The result has three parts joined by
// colons, the form that ReadUploadToken takes apart.
std::string SignEncodedData(const Credentials& cred, std::string_view data) {
  std::string encoded = base64UrlEncode(data);
  return SignData(cred, encoded) + ":" + encoded;
}

Result<std::string> managementSigningString(HttpRequest& req) {
  UrlParts url = splitUrl(req.url);
  // curl sends "/" for an empty path, and the signature must cover what is sent
  std::string path = url.path.empty() ? "/" : url.path;
  // The path is signed decoded, "/a%20b" as "/a b", while the request's URL stays as it is. A path
  // that cannot be decoded is signed unchanged.
  if (auto decoded = percentDecode(path)) path = *decoded;

  std::string text = req.method + " " + path;
  if (url.hasQuery && !url.query.empty()) text += "?" + url.query;

  // The request carries the Host it is signed with: libcurl's own would drop
  // a default port ("h:80") that the signature then still covered.
  if (!req.header("Host")) req.setHeader("Host", hostHeaderFor(url));
  text += "\nHost: " + *req.header("Host") + "\n";

  // The default type is one of the two whose body is signed below, so a body without a declared
  // type enters the signature.
  if (!req.header("Content-Type")) req.setHeader("Content-Type", std::string(kFormType));
  std::string contentType = *req.header("Content-Type");
  text += "Content-Type: " + contentType + "\n";

  std::vector<std::pair<std::string, std::string>> qiniu;
  for (const auto& [name, value] : req.headers) {
    std::string canonical = canonicalHeaderName(name);
    // The prefix is 8 bytes long, so a header with nothing after it is skipped.
    if (canonical.size() <= 8 || !canonical.starts_with("X-Qiniu-")) continue;
    // only the first value of a header counts
    if (std::any_of(qiniu.begin(), qiniu.end(), [&](auto& p) { return p.first == canonical; }))
      continue;
    qiniu.emplace_back(std::move(canonical), value);
  }
  // Names are unique by now, so this orders by name and the text does not depend on the order in
  // which headers were set.
  std::sort(qiniu.begin(), qiniu.end());
  for (const auto& [name, value] : qiniu) text += name + ": " + value + "\n";
  text += "\n";

  // The type must match exactly: a body sent as "application/json; charset=utf-8" is left out of
  // the text.
  if (req.hasBody() && (contentType == kFormType || contentType == kJsonType)) {
    auto body = readWholeBody(req);
    if (!body) return std::unexpected(body.error());
    text += *body;
  }
  return text;
}

// Call this last: a later change to the method, URL, Host, Content-Type, an X-Qiniu header or a
// signed body no longer fits the signature.
Result<void> AuthorizeRequest(const Credentials& cred, HttpRequest& req) {
  auto text = managementSigningString(req);
  if (!text) return std::unexpected(text.error());
  req.setHeader("Authorization", "Qiniu " + SignData(cred, *text));
  return {};
}

std::string makeUploadTokenAt(const Credentials& cred, PutPolicy policy, uint64_t now) {
  if (policy.Deadline == 0) policy.Deadline = 3600;
  // From here on Deadline is a moment, not a lifetime: 0 at now = 1700000000 becomes 1700003600.
  policy.Deadline += now;
  // The ordered type writes the fields in the order they are added, so equal policies give equal
  // tokens.
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  if (!policy.Scope.empty()) json["scope"] = policy.Scope;
  json["deadline"] = policy.Deadline;
  if (policy.InsertOnly != 0) json["insertOnly"] = policy.InsertOnly;
  if (policy.FileType != 0) json["fileType"] = policy.FileType;
  // replace: a scope that is not valid UTF-8 must not throw out of here
  std::string text = json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return SignEncodedData(cred, text);
}

PutPolicy uploadPolicy(std::string_view bucket, std::string_view key, UploadMode mode,
                       uint64_t lifetime, uint32_t fileType) {
  // Bucket "b" and key "k" give the scope "b:k" here, but "b" with insertOnly 1 below, where the
  // key is not used.
  if (mode == UploadMode::mayReplace)
    return {std::string(bucket) + ":" + std::string(key), lifetime, 0, fileType};
  return {std::string(bucket), lifetime, 1, fileType};
}

std::string MakeUploadToken(const Credentials& cred, PutPolicy policy) {
  auto now = std::chrono::duration_cast<std::chrono::seconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
  return makeUploadTokenAt(cred, std::move(policy), static_cast<uint64_t>(now));
}

Result<UploadTokenInfo> ReadUploadToken(std::string_view token) {
  auto invalid = [] { return std::unexpected(Error::local("invalid upToken")); };
  std::vector<std::string_view> pieces;
  for (size_t start = 0;;) {
    auto colon = token.find(':', start);
    pieces.push_back(token.substr(start, colon == std::string_view::npos ? colon : colon - start));
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  // A token may carry two extra parts in front, the first of them empty: ":x:AK:sign:policy" is
  // reduced to "AK:sign:policy".
  if (pieces.size() == 5 && pieces[0].empty())
    pieces.erase(pieces.begin(), pieces.begin() + 2);
  else if (pieces.size() != 3)
    return invalid();

  auto policyText = base64UrlDecode(pieces[2]);
  if (!policyText) return invalid();
  nlohmann::json json;
  try {
    json = nlohmann::json::parse(*policyText);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(Error::local(e.what()));
  }
  if (!json.is_object() || !json.contains("scope") || !json["scope"].is_string()) return invalid();

  UploadTokenInfo info;
  info.AccessKey = std::string(pieces[0]);
  info.Policy.Scope = json["scope"].get<std::string>();
  // An optional field of the wrong type, such as a negative deadline, keeps its default of 0 and
  // does not fail the token.
  if (auto it = json.find("deadline"); it != json.end() && it->is_number_unsigned())
    info.Policy.Deadline = it->get<uint64_t>();
  if (auto it = json.find("insertOnly"); it != json.end() && it->is_number_integer())
    info.Policy.InsertOnly = it->get<int64_t>() != 0 ? 1 : 0;
  if (auto it = json.find("fileType"); it != json.end() && it->is_number_unsigned())
    info.Policy.FileType = static_cast<uint32_t>(it->get<uint64_t>());
  // "b:k" gives "b"; without a colon the whole scope is the bucket.
  info.Bucket = info.Policy.Scope.substr(0, info.Policy.Scope.find(':'));
  return info;
}

std::string MakePrivateLink(const Credentials& cred, std::string_view base, std::string_view key,
                            const std::vector<std::pair<std::string, std::string>>& extraQuery,
                            int64_t deadline) {
  std::string escaped = QueryEscape(key);
  replaceAll(escaped, "%2F", "/");
  replaceAll(escaped, "%7C", "|");
  // A plus means a space only in a query, so the path needs %20.
  replaceAll(escaped, "+", "%20");

  std::string link = stripTrailingSlashes(base) + "/" + escaped;
  if (!extraQuery.empty()) link += "?" + BuildQuery(extraQuery);
  // the key is escaped completely above, so the path always parses
  if (auto normal = NormalizeUrl(link)) link = std::move(*normal);

  // The signature covers the link up to and including the deadline, so normalizing comes before
  // this and the token is appended last.
  link += link.find('?') == std::string::npos ? "?e=" : "&e=";
  link += std::to_string(deadline);
  return link + "&token=" + SignData(cred, link);
}

Result<std::string> MakePublicLink(std::string_view base, std::string_view key) {
  // "%", "?" and "#" of a key would otherwise end or change the path and name another object
  std::string path;
  // The key is taken literally: "a%20b" becomes "a%2520b" and still names the object with the
  // percent sign in its key.
  for (char c : key) {
    if (c == '%')
      path += "%25";
    else if (c == '?')
      path += "%3F";
    else if (c == '#')
      path += "%23";
    else
      path += c;
  }
  return NormalizeUrl(stripTrailingSlashes(base) + "/" + path);
}

std::string EncodeEntry(std::string_view bucket, std::string_view key) {
  std::string entry(bucket);
  entry += ':';
  entry += key;
  return base64UrlEncode(entry);
}

Result<std::string> DecodeEntryBucket(std::string_view entry) {
  auto decoded = base64UrlDecode(entry);
  if (!decoded) return std::unexpected(decoded.error());
  // Cuts at the first colon, so a key may contain colons itself: "b:x:y" gives "b".
  return decoded->substr(0, decoded->find(':'));
}

}  // namespace kodo
