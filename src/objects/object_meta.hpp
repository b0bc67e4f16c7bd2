#pragma once
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "kodo/bucket_client.hpp"

namespace tarnwick::objects {

// Why a custom metadata name (after "x-qn-meta-"), its value, or a download header's value is
// refused; empty when it may be sent. The page applies the same rules;
// tests/data/meta_rules_cases.json holds the cases both check.
std::string metaNameProblem(std::string_view name);
std::string metaValueProblem(std::string_view value);
std::string headerValueProblem(std::string_view value);

// What one change of the details dialog sends in one chgm: each part only when given. A
// metadata entry with an empty value is removed, as the service does.
struct MetaChange {
  std::optional<std::string> mimeType;
  std::optional<std::string> cacheControl;
  std::optional<std::string> contentDisposition;
  std::map<std::string, std::string> meta;
};

// Checked part by part before anything is sent; the first problem names its part.
std::string metaChangeProblem(const MetaChange& change);

// ChangeMeta: one chgm with the given parts, sent as a batch of one so that the service's text
// for this object comes back as it is.
kodo::Result<void> changeMeta(const kodo::BucketClient& client, const std::string& bucket,
                              const std::string& key, const MetaChange& change);

}  // namespace tarnwick::objects
