#pragma once
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "kodo/bucket_client.hpp"
#include "kodo/error.hpp"
#include "transfer/restore_service.hpp"
#include "transfer/task.hpp"
#include "kodo/service_codes.hpp"

namespace tarnwick {

// The service's answer for a key that holds nothing.
using kodo::kNoSuchKey;
// Keys looked at in one batched stat: the most a /batch request takes.
inline constexpr size_t kKeysPerLook = 1000;

// What a stat's answer says of the key: nothing there (612), or the object. Absent when the
// stat failed: nobody knows, and an unknown key is never taken for the same content.
std::optional<KeySeen> keySeen(const kodo::Result<kodo::FileInfo>& answer);

// The keys of one bucket looked at through `stat` (one batched stat per kKeysPerLook keys), one
// answer per key in order.
std::vector<std::optional<KeySeen>> lookAtKeys(const decltype(RestoreService::stat)& stat,
                                               const std::string& accessKey, const std::string& bucket,
                                               const std::vector<std::string>& keys, std::stop_token stop);

// Whether the open file `fd` of `size` bytes holds exactly what `seen` found at its key: the
// sizes agree and the file's etag is the object's hash. The file is read only when the sizes
// agree; a hash of another form than the etag never matches.
bool sameContent(const KeySeen& seen, int fd, int64_t size);

}  // namespace tarnwick
