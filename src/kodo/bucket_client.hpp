#pragma once
#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "kodo/auth.hpp"
#include "kodo/endpoints.hpp"
#include "kodo/error.hpp"
#include "kodo/http_request.hpp"

namespace kodo {

struct BucketInfo {
  std::string Source;
  std::string Host;
  int64_t Expires = 0;
  int Protected = 0;
  int Private = 0;  // 0 public, 1 private
  int NoIndexPage = 0;
  int64_t MaxAge = 0;
  std::string Separator;
  nlohmann::json Styles;
  int AntiLeechMode = 0;
  int TokenAntiLeechMode = 0;
  std::vector<std::string> ReferWl;
  std::vector<std::string> ReferBl;
  bool SourceEnabled = false;
  bool AllowEmptyReferer = false;
  std::string MacKey;
  std::string MacKey2;
  int Zone = 0;
  std::string Region;
  std::string Remark;
  std::string Ctime;  // RFC 3339, as answered
};

struct DomainInfo {
  std::string Domain;
  std::string Tbl;
  int64_t Uid = 0;
  bool Refresh = false;
  int64_t Ctime = 0;
  int64_t Utime = 0;
};

struct ListItem {
  std::string Key;
  int64_t PutTime = 0;
  std::string Hash;
  int64_t Fsize = 0;
  std::string MimeType;
  std::string EndUser;
  int Type = 0;
  int Status = 0;
  std::string Md5;
  std::vector<int64_t> Parts;
};

struct ListResult {
  std::vector<ListItem> Items;
  std::vector<std::string> CommonPrefixes;
  std::string Marker;  // where the next page starts
  bool HasMore = false;
};

struct FileInfo {
  int64_t Fsize = 0;
  std::string Hash;
  std::string MimeType;
  int64_t PutTime = 0;
  int Type = 0;
  int Status = 0;
  std::string Md5;
  std::string EndUser;
  int RestoreStatus = 0;
  int64_t Expiration = 0;
  int64_t TransitionToIA = 0;
  int64_t TransitionToARCHIVE = 0;
  int64_t TransitionToDeepArchive = 0;
  int64_t TransitionToArchiveIR = 0;
  std::vector<std::pair<std::string, std::string>> MetaData;  // "x-qn-meta"
  std::vector<int64_t> Parts;

  // 归档 or 深度归档 and not restored: the service refuses to read, fetch, move or copy it.
  bool frozen() const { return (Type == 2 || Type == 3) && RestoreStatus != 2; }
};

// The answer of the synchronous fetch.
struct FetchResult {
  int64_t Fsize = 0;
  std::string Hash;
  std::string Key;
  std::string MimeType;
};

struct BatchOpResult {
  int Code = 0;
  std::string Error;    // data "error" of a failed operation
  nlohmann::json Data;  // the whole "data" object
};

// What ListKeys, StatKey and RunBatch take from a decoded answer body.
ListResult readListResult(const nlohmann::json& body);
// A listing page as every walk must take it: an answer without its `items` list, or one that
// hands out items under the very marker it was asked for, is an error, never an empty last page
// or an endless loop.
Result<ListResult> checkedListPage(const nlohmann::json& body, std::string_view sentMarker);
FileInfo readFileInfo(const nlohmann::json& body);
std::vector<BatchOpResult> readBatchResults(const nlohmann::json& body);

std::string MoveOp(std::string_view srcBucket, std::string_view srcKey,
                   std::string_view destBucket, std::string_view destKey, bool force);
std::string CopyOp(std::string_view srcBucket, std::string_view srcKey,
                   std::string_view destBucket, std::string_view destKey, bool force);
std::string DeleteOp(std::string_view bucket, std::string_view key);
std::string StatOp(std::string_view bucket, std::string_view key);

// The management requests of one account. Immutable after construction, so one client may
// be used from several threads at once.
class BucketClient {
 public:
  explicit BucketClient(Credentials credentials);
  BucketClient(Credentials credentials, std::vector<std::string> ucHosts);

  Result<std::vector<std::string>> FetchBucketNames(bool shared, std::stop_token stop = {}) const;
  Result<BucketInfo> FetchBucketInfo(std::string_view bucket, std::stop_token stop = {}) const;
  Result<std::vector<DomainInfo>> FetchBucketDomains(std::string_view bucket,
                                                     std::stop_token stop = {}) const;
  Result<ListResult> ListKeys(std::string_view bucket, std::string_view prefix,
                              std::string_view delimiter, std::string_view marker, int limit,
                              std::stop_token stop = {}) const;
  Result<FileInfo> StatKey(std::string_view bucket, std::string_view key,
                           std::stop_token stop = {}) const;
  Result<void> RemoveKey(std::string_view bucket, std::string_view key,
                         std::stop_token stop = {}) const;
  Result<std::vector<BatchOpResult>> RunBatch(const std::vector<std::string>& operations,
                                              std::stop_token stop = {}) const;

  // The service downloads `url` into bucket:key: POST /fetch/<EncodedURL>/to/<EncodedEntry>,
  // sent to the io hosts of the bucket's region and signed like every management request.
  Result<FetchResult> FetchObject(std::string_view url, std::string_view bucket,
                                  std::string_view key, std::stop_token stop = {}) const;
  // Sets the object's MIME type: POST /chgm/<EncodedEntry>/mime/<EncodedMimeType> to the rs
  // hosts, signed like every management request.
  Result<void> ChangeMime(std::string_view bucket, std::string_view key, std::string_view mimeType,
                          std::stop_token stop = {}) const;
  // The hosts of one service of the bucket's region (region query of form 4).
  Result<Endpoints> RegionEndpoints(std::string_view bucket, Service service,
                                    std::stop_token stop = {}) const;

  const Credentials& credentials() const { return credentials_; }

 private:
  RegionQuery regionQuery(std::string_view bucket) const;
  // Sends a management request signed with this client's keys; answers its JSON body.
  Result<nlohmann::json> sendSigned(const Endpoints& endpoints, const HttpRequest& request,
                                    std::stop_token stop) const;
  // The same for requests whose answer carries nothing to read.
  Result<void> sendSignedIgnoringBody(const Endpoints& endpoints, const HttpRequest& request,
                                      std::stop_token stop) const;

  Credentials credentials_;
  std::vector<std::string> ucHosts_;
  bool useHttps_ = false;  // hosts without a scheme are reached over http
};

}  // namespace kodo
