// Any body as an answer of both region-query forms.
#include <string>

#include "fuzz_check.hpp"
#include "kodo/endpoints.hpp"
#include "kodo/http.hpp"
#include "kodo/request.hpp"

namespace {

bool hasScheme(const std::string& base) {
  return base.starts_with("http://") || base.starts_with("https://");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  kodo::HttpResponse response;
  response.status = 200;
  response.body = std::string(fuzzText(data, size));
  auto body = kodo::decodeJsonBody(response);
  if (!body) return 0;

  using kodo::Service;
  for (Service service : {Service::Up, Service::Rs, Service::Rsf, Service::Io, Service::IoSrc,
                          Service::Api, Service::Uc}) {
    for (bool https : {false, true}) {
      auto endpoints = kodo::readServiceEndpoints(*body, service, https);
      if (!endpoints) {
        fuzzCheck(endpoints.error().text == "no region from provider", "unexpected region error");
        continue;
      }
      for (auto& host : endpoints->ordered()) fuzzCheck(hasScheme(host), "endpoint without a scheme");
    }
  }
  auto rsf = kodo::readRsfHost(*body);
  if (!rsf.empty()) fuzzCheck(hasScheme(kodo::endpointWithScheme(rsf, true)), "rsf host without a scheme");
  return 0;
}
