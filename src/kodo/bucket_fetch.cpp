/*
 * Asks the service to download a URL into a bucket by itself, and offers the lookup of a region's
 * hosts that this request and others start from.
 */
#include "kodo/bucket_client.hpp"
#include "kodo/encoding.hpp"
#include "kodo/request.hpp"

namespace kodo {

Result<FetchResult> BucketClient::FetchObject(std::string_view url, std::string_view bucket,
                                              std::string_view key, std::stop_token stop) const {
  auto endpoints = RegionEndpoints(bucket, Service::Io, stop);
  if (!endpoints) return std::unexpected(endpoints.error());
  if (endpoints->empty()) return std::unexpected(Error::local("no region from provider"));
  HttpRequest request;
  request.method = "POST";
  // Both parts are encoded because slashes in the source URL would otherwise add pieces to the
  // path.
  request.url = "/fetch/" + base64UrlEncode(url) + "/to/" + EncodeEntry(bucket, key);
  auto body = sendSigned(*endpoints, request, stop);
  if (!body) return std::unexpected(body.error());
  FetchResult r;
  auto info = readFileInfo(*body);
  r.Fsize = info.Fsize;
  r.Hash = std::move(info.Hash);
  r.MimeType = std::move(info.MimeType);
  // readFileInfo does not take the key, so it is read here. contains() is asked first because []
  // would insert a missing member.
  if (body->is_object() && body->contains("key") && (*body)["key"].is_string())
    r.Key = (*body)["key"].get<std::string>();
  return r;
}

Result<Endpoints> BucketClient::RegionEndpoints(std::string_view bucket, Service service,
                                                std::stop_token stop) const {
  return findServiceEndpoints(regionQuery(bucket), service, stop);
}

}  // namespace kodo
