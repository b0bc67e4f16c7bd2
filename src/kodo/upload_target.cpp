/*
 * Finds the upload hosts for a token's bucket and reads the JSON answer of a finished upload,
 * passing failures on as Result errors.
 */
#include "kodo/upload_target.hpp"

#include "kodo/request.hpp"

namespace kodo {

Result<Endpoints> findUploadEndpoints(const UploadSettings& settings, const UploadTokenInfo& token,
                                      std::stop_token stop) {
  RegionQuery query{token.AccessKey, token.Bucket, regionQueryHosts(), settings.UseHttps};
  return findServiceEndpoints(query, Service::Up, stop);
}

Result<PutRet> decodePutRet(const HttpResponse& response) {
  auto json = decodeJsonBody(response);
  if (!json) return std::unexpected(json.error());
  PutRet ret;
  // Valid JSON that is not an object counts as success with all fields empty.
  if (!json->is_object()) return ret;
  // A missing or non-string field reads as empty text, so a number under "hash" does not throw.
  auto text = [&](const char* name) {
    auto it = json->find(name);
    return it != json->end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  ret.Hash = text("hash");
  ret.PersistentId = text("persistentId");
  ret.Key = text("key");
  return ret;
}

}  // namespace kodo
