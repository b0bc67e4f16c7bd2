/*
 * Builds the management requests for buckets and objects, sends them signed, and turns the JSON
 * answers into plain structs. Questions about buckets themselves go straight to the uc hosts,
 * while object requests first look up the hosts of the bucket's region; a failed lookup ends the
 * call. Requests carry only a path and query, with the hosts passed beside them as Endpoints. The
 * readers are lenient: a member that is missing or of the wrong type becomes zero, false or empty,
 * so the few that must be there are checked on their own. The methods of the client are const and
 * share its credentials and host list.
 */
#include "kodo/bucket_client.hpp"

#include <cctype>
#include <optional>

#include "kodo/request.hpp"
#include "kodo/url.hpp"

namespace kodo {
namespace {

using nlohmann::json;

// Readers that take a member only when it has the expected type.
const json* member(const json& j, std::string_view name) {
  // The pointer leads into j, so it must not outlive j or a change to it. Anything that is not an
  // object, an array element of the wrong kind for instance, counts as having no members.
  if (!j.is_object()) return nullptr;
  auto it = j.find(name);
  return it == j.end() ? nullptr : &*it;
}
std::string text(const json& j, std::string_view name) {
  const json* m = member(j, name);
  return m && m->is_string() ? m->get<std::string>() : std::string();
}
// A fraction is cut; a fractional number beyond int64_t (undefined to convert) is not taken.
std::optional<int64_t> wholeNumber(const json& m) {
  if (m.is_number_integer()) return m.get<int64_t>();
  if (m.is_number_float()) {
    double d = m.get<double>();
    // 2^63 itself does not fit int64_t but -2^63 does, hence the strict upper and inclusive lower
    // bound. NaN fails both comparisons and yields nothing. 3.9 gives 3 and -3.9 gives -3.
    if (d >= -0x1p63 && d < 0x1p63) return static_cast<int64_t>(d);
  }
  return std::nullopt;
}
int64_t integer(const json& j, std::string_view name) {
  const json* m = member(j, name);
  // Missing, not a number and out of range all end as 0, so callers cannot tell them from an
  // answered 0.
  return m ? wholeNumber(*m).value_or(0) : 0;
}
bool flag(const json& j, std::string_view name) {
  const json* m = member(j, name);
  if (!m) return false;
  if (m->is_boolean()) return m->get<bool>();
  // Numbers count as true when their whole part is not zero: 1 is true, 0.5 is cut to 0 and so
  // false. A string such as "true" is false.
  return m->is_number() && wholeNumber(*m).value_or(0) != 0;
}
std::vector<std::string> texts(const json& j, std::string_view name) {
  std::vector<std::string> out;
  const json* m = member(j, name);
  // Elements that are not strings are dropped, so the result can be shorter than the array and its
  // positions may not match.
  if (m && m->is_array())
    for (auto& e : *m)
      if (e.is_string()) out.push_back(e.get<std::string>());
  return out;
}
std::vector<int64_t> integers(const json& j, std::string_view name) {
  std::vector<int64_t> out;
  const json* m = member(j, name);
  if (m && m->is_array())
    for (auto& e : *m)
      if (auto n = wholeNumber(e)) out.push_back(*n);
  return out;
}

bool digits(std::string_view s, size_t from, size_t count) {
  // The length is checked before any character is read, so callers may ask about text that is too
  // short and just get false.
  if (s.size() < from + count) return false;
  for (size_t i = from; i < from + count; ++i)
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
  return true;
}

int number(std::string_view s, size_t from, size_t count) {
  int n = 0;
  // Checks nothing itself: the range must have passed digits() first. "08" goes 0, then 0 * 10 + 8
  // = 8.
  for (size_t i = from; i < from + count; ++i) n = n * 10 + (s[i] - '0');
  return n;
}

// RFC 3339 date-time: 2006-01-02T15:04:05[.frac](Z|+hh:mm|-hh:mm)
Result<void> checkRfc3339(std::string_view t) {
  auto fail = [&](std::string_view why) {
    return std::unexpected(Error::local("parsing time \"" + std::string(t) + "\" as RFC 3339: " + std::string(why)));
  };
  // The size test comes before the plain indexing, since t[4] to t[16] may be read only once 19
  // characters are known to be there.
  if (!digits(t, 0, 4) || t.size() < 19 || t[4] != '-' || !digits(t, 5, 2) || t[7] != '-' ||
      !digits(t, 8, 2) || (t[10] != 'T' && t[10] != 't') || !digits(t, 11, 2) || t[13] != ':' ||
      !digits(t, 14, 2) || t[16] != ':' || !digits(t, 17, 2))
    return fail("not of the form YYYY-MM-DDTHH:MM:SS");
  int month = number(t, 5, 2), day = number(t, 8, 2);
  int hour = number(t, 11, 2), minute = number(t, 14, 2), second = number(t, 17, 2);
  if (month < 1 || month > 12) return fail("month out of range");
  if (day < 1 || day > 31) return fail("day out of range");
  // Second 60 is let through because RFC 3339 allows leap seconds.
  if (hour > 23 || minute > 59 || second > 60) return fail("time out of range");
  // 19 is the length of the part up to the seconds; what follows is an optional fraction and then
  // the zone, which must use up the rest of the text.
  size_t i = 19;
  if (i < t.size() && t[i] == '.') {
    size_t start = ++i;
    while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i;
    // A dot must be followed by at least one digit: "05.Z" is refused, "05.5Z" passes.
    if (i == start) return fail("empty fraction of a second");
  }
  std::string_view zone = t.substr(i);
  if (zone == "Z" || zone == "z") return {};
  // The size is tested first, which makes zone[0] and zone[3] valid. "+08:00" passes with 8 and 0;
  // "+0800" has only 5 characters and fails.
  if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && digits(zone, 1, 2) && zone[3] == ':' &&
      digits(zone, 4, 2) && number(zone, 1, 2) <= 23 && number(zone, 4, 2) <= 59)
    return {};
  return fail("missing or bad time zone");
}

std::string batchOp(std::string_view op, std::string_view srcBucket, std::string_view srcKey,
                    std::string_view destBucket, std::string_view destKey, bool force) {
  // The leading slash matters to batchBucket: it makes the first piece empty, so that the source
  // entry is the third piece and the source bucket decides where the batch goes.
  return "/" + std::string(op) + "/" + EncodeEntry(srcBucket, srcKey) + "/" +
         EncodeEntry(destBucket, destKey) + "/force/" + (force ? "true" : "false");
}

// The bucket of a batch: the first operation whose third piece decodes as an entry.
Result<std::string> batchBucket(const std::vector<std::string>& operations) {
  for (auto& op : operations) {
    // "/stat/X" splits into "", "stat" and "X", so the entry is pieces[2]. The views point into
    // op, which outlives them.
    std::vector<std::string_view> pieces;
    std::string_view rest = op;
    while (true) {
      auto slash = rest.find('/');
      // Without a further slash the length is npos and the whole remainder becomes the last piece,
      // which is why the push comes before the break.
      pieces.push_back(rest.substr(0, slash));
      if (slash == std::string_view::npos) break;
      rest.remove_prefix(slash + 1);
    }
    // Operations with too few pieces, or with a third piece that does not decode, are passed over
    // in favour of the next one.
    if (pieces.size() <= 2) continue;
    auto bucket = DecodeEntryBucket(pieces[2]);
    if (!bucket) continue;
    // An entry that decodes to an empty bucket name ends the search with the error; later
    // operations are not tried.
    if (bucket->empty()) break;
    return *bucket;
  }
  return std::unexpected(Error::local("can't get one bucket from operations"));
}

HttpRequest makeRequest(std::string method, std::string pathAndQuery) {
  HttpRequest r;
  r.method = std::move(method);
  // The url stays without scheme and host, which come from the Endpoints handed over when the
  // request is sent.
  r.url = std::move(pathAndQuery);
  return r;
}

// The members that a list entry and a stat answer describe alike.
template <class Object>
void readObjectFields(Object& out, const json& j) {
  // Filled by name, so ListItem and FileInfo must both keep a member for every line here; one that
  // is missing from either breaks the build.
  out.Fsize = integer(j, "fsize");
  out.Hash = text(j, "hash");
  out.MimeType = text(j, "mimeType");
  out.PutTime = integer(j, "putTime");
  out.Type = static_cast<int>(integer(j, "type"));
  out.Status = static_cast<int>(integer(j, "status"));
  out.Md5 = text(j, "md5");
  out.EndUser = text(j, "endUser");
  out.Parts = integers(j, "parts");
}

}  // namespace

ListResult readListResult(const nlohmann::json& j) {
  ListResult result;
  if (const json* items = member(j, "items"); items && items->is_array()) {
    // Each element yields an item, even one that is not an object, which comes out with an empty
    // Key and default values.
    for (auto& e : *items) {
      ListItem item;
      item.Key = text(e, "key");
      readObjectFields(item, e);
      result.Items.push_back(std::move(item));
    }
  }
  result.CommonPrefixes = texts(j, "commonPrefixes");
  result.Marker = text(j, "marker");
  // There is no separate flag read from the answer: a non-empty marker alone means that another
  // page follows.
  result.HasMore = !result.Marker.empty();
  return result;
}

Result<ListResult> checkedListPage(const nlohmann::json& body, std::string_view sentMarker) {
  // An answer without its list would read as an empty last page: every walk would then take
  // the objects it did not see as gone.
  const json* items = member(body, "items");
  // An empty list passes this test; only a missing one or one of another type is refused.
  if (!items || !items->is_array()) return std::unexpected(Error::local("the listing answer has no items list"));
  // On a first page sentMarker is empty while HasMore needs a non-empty marker, so the repeat test
  // below cannot trip there. Sent "m1" and answered "m1" with one item is an error; the same
  // without items or prefixes is returned with HasMore set.
  ListResult page = readListResult(body);
  // a page with items under the marker it was asked for would hand them out again and again;
  // an empty one may come now and then (each walk bounds how many in a row it takes)
  if (page.HasMore && page.Marker == sentMarker && !(page.Items.empty() && page.CommonPrefixes.empty()))
    return std::unexpected(Error::local("the listing answer repeats its marker"));
  return page;
}

FileInfo readFileInfo(const nlohmann::json& j) {
  FileInfo info;
  // The shared members come first, then those that only FileInfo has. FetchObject reads its answer
  // through here as well, where members it lacks simply stay 0 or empty.
  readObjectFields(info, j);
  info.RestoreStatus = static_cast<int>(integer(j, "restoreStatus"));
  info.Expiration = integer(j, "expiration");
  info.TransitionToIA = integer(j, "transitionToIA");
  info.TransitionToARCHIVE = integer(j, "transitionToARCHIVE");
  info.TransitionToDeepArchive = integer(j, "transitionToDeepArchive");
  info.TransitionToArchiveIR = integer(j, "transitionToArchiveIR");
  // Names are kept as answered, and values that are not strings are left out.
  if (const json* meta = member(j, "x-qn-meta"); meta && meta->is_object())
    for (auto& [name, value] : meta->items())
      if (value.is_string()) info.MetaData.emplace_back(name, value.get<std::string>());
  return info;
}

std::vector<BatchOpResult> readBatchResults(const nlohmann::json& body) {
  std::vector<BatchOpResult> results;
  // A body that is not an array gives no results rather than an error. Otherwise there is one
  // result per element, in the order of the answer.
  if (body.is_array()) {
    for (auto& e : body) {
      BatchOpResult r;
      r.Code = static_cast<int>(integer(e, "code"));
      // Data stays null when the element has no "data", and Error stays empty when data holds no
      // "error" string.
      if (const json* data = member(e, "data")) {
        r.Data = *data;
        r.Error = text(*data, "error");
      }
      results.push_back(std::move(r));
    }
  }
  return results;
}

std::string MoveOp(std::string_view srcBucket, std::string_view srcKey, std::string_view destBucket,
                   std::string_view destKey, bool force) {
  // The result is one operation for RunBatch and must be passed unescaped, since RunBatch escapes
  // each operation itself.
  return batchOp("move", srcBucket, srcKey, destBucket, destKey, force);
}

std::string CopyOp(std::string_view srcBucket, std::string_view srcKey, std::string_view destBucket,
                   std::string_view destKey, bool force) {
  return batchOp("copy", srcBucket, srcKey, destBucket, destKey, force);
}

std::string DeleteOp(std::string_view bucket, std::string_view key) {
  // The same path that RemoveKey posts as a request of its own.
  return "/delete/" + EncodeEntry(bucket, key);
}

std::string StatOp(std::string_view bucket, std::string_view key) {
  // The same path that StatKey requests for a single object.
  return "/stat/" + EncodeEntry(bucket, key);
}

BucketClient::BucketClient(Credentials credentials)
    : BucketClient(std::move(credentials), regionQueryHosts()) {}

// The uc hosts serve two purposes: they answer the bucket queries directly and are handed to each
// region lookup.
BucketClient::BucketClient(Credentials credentials, std::vector<std::string> ucHosts)
    : credentials_(std::move(credentials)), ucHosts_(std::move(ucHosts)) {}

RegionQuery BucketClient::regionQuery(std::string_view bucket) const {
  // Gathers what a region lookup needs. The bucket name is copied, so the query does not depend on
  // the caller's view.
  return RegionQuery{credentials_.AccessKey, std::string(bucket), ucHosts_, useHttps_};
}

Result<std::vector<std::string>> BucketClient::FetchBucketNames(bool shared, std::stop_token stop) const {
  // shared = false asks for "/buckets?shared=rw", shared = true for "rd" instead.
  auto request = makeRequest("GET", "/buckets?" + BuildQuery({{"shared", shared ? "rd" : "rw"}}));
  auto body = sendSigned(ucEndpoints(ucHosts_, useHttps_), request, stop);
  if (!body) return std::unexpected(body.error());
  std::vector<std::string> names;
  // An answer that is not an array gives an empty list, not an error.
  if (body->is_array())
    for (auto& e : *body)
      if (e.is_string()) names.push_back(e.get<std::string>());
  return names;
}

Result<BucketInfo> BucketClient::FetchBucketInfo(std::string_view bucket, std::stop_token stop) const {
  auto request =
      makeRequest("POST", "/v2/bucketInfo?" + BuildQuery({{"bucket", std::string(bucket)}}));
  auto body = sendSigned(ucEndpoints(ucHosts_, useHttps_), request, stop);
  if (!body) return std::unexpected(body.error());
  const json& j = *body;
  // The creation time is checked before anything is filled in. A missing ctime reads as empty
  // text, fails the check and fails the whole call, unlike the other members, which fall back to
  // defaults.
  std::string ctime = text(j, "ctime");
  if (auto ok = checkRfc3339(ctime); !ok) return std::unexpected(ok.error());
  BucketInfo info;
  info.Source = text(j, "source");
  info.Host = text(j, "host");
  info.Expires = integer(j, "expires");
  info.Protected = static_cast<int>(integer(j, "protected"));
  info.Private = static_cast<int>(integer(j, "private"));
  info.NoIndexPage = static_cast<int>(integer(j, "no_index_page"));
  info.MaxAge = integer(j, "max_age");
  info.Separator = text(j, "separator");
  // Kept as raw JSON of whatever shape was answered; null when absent.
  if (const json* styles = member(j, "styles")) info.Styles = *styles;
  info.AntiLeechMode = static_cast<int>(integer(j, "anti_leech_mode"));
  info.TokenAntiLeechMode = static_cast<int>(integer(j, "token_anti_leech_mode"));
  info.ReferWl = texts(j, "refer_wl");
  info.ReferBl = texts(j, "refer_bl");
  info.SourceEnabled = flag(j, "source_enabled");
  info.AllowEmptyReferer = flag(j, "allow_empty_referer");
  info.MacKey = text(j, "mac_key");
  info.MacKey2 = text(j, "mac_key2");
  info.Zone = static_cast<int>(integer(j, "zone"));
  info.Region = text(j, "region");
  info.Remark = text(j, "remark");
  info.Ctime = std::move(ctime);
  return info;
}

Result<std::vector<DomainInfo>> BucketClient::FetchBucketDomains(std::string_view bucket,
                                                                 std::stop_token stop) const {
  auto request = makeRequest("GET", "/v3/domains?" + BuildQuery({{"tbl", std::string(bucket)}}));
  auto body = sendSigned(ucEndpoints(ucHosts_, useHttps_), request, stop);
  if (!body) return std::unexpected(body.error());
  std::vector<DomainInfo> domains;
  // DomainInfo is filled by position, so the values must follow the order of its fields. Swapping
  // ctime and utime in either place would still compile.
  if (body->is_array())
    for (auto& e : *body)
      domains.push_back(DomainInfo{text(e, "domain"), text(e, "tbl"), integer(e, "uid"),
                                   flag(e, "refresh"), integer(e, "ctime"), integer(e, "utime")});
  return domains;
}

Result<ListResult> BucketClient::ListKeys(std::string_view bucket, std::string_view prefix,
                                          std::string_view delimiter, std::string_view marker, int limit,
                                          std::stop_token stop) const {
  // Both arguments are checked before the host lookup, so a bad call costs no request. One call
  // fetches one page: to go on, the caller passes the returned Marker back while HasMore is set.
  if (bucket.empty()) return std::unexpected(Error::local("bucket can't empty"));
  if (limit < 1 || limit > 1000)
    return std::unexpected(Error::local("invalid list limit, only allow [1, 1000]"));
  auto host = findRsfHost(regionQuery(bucket), stop);
  if (!host) return std::unexpected(host.error());

  // Empty filters are left out instead of being sent without a value. With limit 100 and only a
  // prefix, the pairs are bucket, limit, needparts and prefix.
  std::vector<std::pair<std::string, std::string>> pairs{{"bucket", std::string(bucket)}};
  if (!delimiter.empty()) pairs.emplace_back("delimiter", std::string(delimiter));
  pairs.emplace_back("limit", std::to_string(limit));
  if (!marker.empty()) pairs.emplace_back("marker", std::string(marker));
  pairs.emplace_back("needparts", "false");
  if (!prefix.empty()) pairs.emplace_back("prefix", std::string(prefix));

  // a listing is an idempotent read: the same attempts as a stat, on the one rsf host
  Endpoints rsf;
  rsf.preferred.push_back(std::move(*host));
  auto body = sendSigned(rsf, makeRequest("POST", "/list?" + BuildQuery(std::move(pairs))), stop);
  if (!body) return std::unexpected(body.error());
  // The marker that was sent goes along so that an answer repeating it can be recognised.
  return checkedListPage(*body, marker);
}

Result<FileInfo> BucketClient::StatKey(std::string_view bucket, std::string_view key,
                                       std::stop_token stop) const {
  // Object requests must reach the rs hosts of the region that holds the bucket, so these are
  // looked up before the request is built.
  auto endpoints = findServiceEndpoints(regionQuery(bucket), Service::Rs, stop);
  if (!endpoints) return std::unexpected(endpoints.error());
  auto body = sendSigned(*endpoints, makeRequest("GET", "/stat/" + EncodeEntry(bucket, key)), stop);
  if (!body) return std::unexpected(body.error());
  return readFileInfo(*body);
}

Result<void> BucketClient::RemoveKey(std::string_view bucket, std::string_view key, std::stop_token stop) const {
  auto endpoints = findServiceEndpoints(regionQuery(bucket), Service::Rs, stop);
  if (!endpoints) return std::unexpected(endpoints.error());
  // Success means that the request went through; whatever the answer's body says is dropped.
  return sendSignedIgnoringBody(*endpoints, makeRequest("POST", "/delete/" + EncodeEntry(bucket, key)), stop);
}

Result<std::vector<BatchOpResult>> BucketClient::RunBatch(const std::vector<std::string>& operations,
                                                          std::stop_token stop) const {
  if (operations.empty()) return std::unexpected(Error::local("operations is empty"));
  // One bucket stands for the whole batch: its region decides the hosts that receive all the
  // operations. This runs before the count check, so a list that fails both reports the bucket
  // error.
  auto bucket = batchBucket(operations);
  if (!bucket) return std::unexpected(bucket.error());
  if (operations.size() > 1000)
    return std::unexpected(Error::local("batch operation count exceeds the limit of 1000"));
  auto endpoints = findServiceEndpoints(regionQuery(*bucket), Service::Rs, stop);
  if (!endpoints) return std::unexpected(endpoints.error());

  auto request = makeRequest("POST", "/batch");
  request.setHeader("Content-Type", "application/x-www-form-urlencoded");
  for (auto& op : operations) {
    // The separator goes in only once the body has content, giving "op=A&op=B". Escaping keeps a
    // '&' or '=' inside an operation from splitting the form.
    if (!request.body.empty()) request.body += '&';
    request.body += "op=" + QueryEscape(op);
  }
  auto body = sendSigned(*endpoints, request, stop);
  if (!body) return std::unexpected(body.error());
  // A successful return does not mean that each operation succeeded; callers must look at the Code
  // and Error of each result.
  return readBatchResults(*body);
}

Result<nlohmann::json> BucketClient::sendSigned(const Endpoints& endpoints, const HttpRequest& request,
                                                std::stop_token stop) const {
  RequestOptions options;
  // Only a pointer is handed over, so the client has to stay alive until the call returns.
  options.credentials = &credentials_;
  auto response = sendRequest(endpoints, request, options, stop);
  if (!response) return std::unexpected(response.error());
  return decodeJsonBody(*response);
}

Result<void> BucketClient::sendSignedIgnoringBody(const Endpoints& endpoints, const HttpRequest& request,
                                                  std::stop_token stop) const {
  RequestOptions options;
  options.credentials = &credentials_;
  // The sink accepts and discards the body, and nothing is decoded afterwards, so an empty answer
  // is not taken for broken JSON.
  options.sink = [](std::string_view) -> Result<void> { return {}; };
  auto response = sendRequest(endpoints, request, options, stop);
  if (!response) return std::unexpected(response.error());
  return {};
}

}  // namespace kodo
