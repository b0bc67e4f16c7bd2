/*
 * Changes an object's MIME type with one signed POST to the rs hosts of the bucket's region.
 */
#include "kodo/bucket_client.hpp"
#include "kodo/encoding.hpp"
#include "kodo/request.hpp"

namespace kodo {

Result<void> BucketClient::ChangeMime(std::string_view bucket, std::string_view key,
                                      std::string_view mimeType, std::stop_token stop) const {
  auto endpoints = RegionEndpoints(bucket, Service::Rs, stop);
  if (!endpoints) return std::unexpected(endpoints.error());
  HttpRequest request;
  request.method = "POST";
  // A MIME type contains a slash, so it is encoded to stay one path piece: "image/png" becomes
  // "aW1hZ2UvcG5n".
  request.url = "/chgm/" + EncodeEntry(bucket, key) + "/mime/" + base64UrlEncode(mimeType);
  return sendSignedIgnoringBody(*endpoints, request, stop);  // the answer is empty
}

}  // namespace kodo
