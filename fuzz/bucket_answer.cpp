// Any body as a list, stat or batch answer, and as the error answer of a failed request.
#include <string>

#include "fuzz_check.hpp"
#include "kodo/bucket_client.hpp"
#include "kodo/http.hpp"
#include "kodo/request.hpp"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  kodo::HttpResponse response;
  response.status = 200;
  response.body = std::string(fuzzText(data, size));

  if (auto body = kodo::decodeJsonBody(response)) {
    auto list = kodo::readListResult(*body);
    fuzzCheck(list.HasMore == !list.Marker.empty(), "a page with a marker must say there is more");
    (void)kodo::readFileInfo(*body);
    auto batch = kodo::readBatchResults(*body);
    fuzzCheck(batch.size() == (body->is_array() ? body->size() : 0), "batch answers lost or added");
  }

  for (const char* type : {"application/json", "Application/JSON; charset=utf-8", "text/plain"}) {
    response.status = 599;
    response.headers = {{"content-type", type}, {"x-reqid", "r1"}};
    auto error = kodo::errorFromAnswer(response);
    fuzzCheck(error.kind == kodo::Error::Kind::Service && error.record && error.record->status == 599 &&
                  error.record->reqid == "r1",
              "error answer without its record");
  }
  return 0;
}
