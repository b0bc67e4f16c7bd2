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
  request.url = "/chgm/" + EncodeEntry(bucket, key) + "/mime/" + base64UrlEncode(mimeType);
  RequestOptions options;
  options.credentials = &credentials_;
  options.sink = [](std::string_view) -> Result<void> { return {}; };  // the answer is empty
  auto response = sendRequest(*endpoints, request, options, stop);
  if (!response) return std::unexpected(response.error());
  return {};
}

}  // namespace kodo
