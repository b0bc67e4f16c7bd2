/*
 * Finds out what the service holds at a list of keys, and whether a local file already has that
 * content. lookAtKeys sends the keys to `stat` in parts and passes each answer through keySeen,
 * which keeps "nothing there" apart from "unknown". sameContent then compares one such finding
 * with an open file.
 */
#include "transfer/key_looks.hpp"

#include "kodo/etag.hpp"

namespace tarnwick {

std::optional<KeySeen> keySeen(const kodo::Result<kodo::FileInfo>& answer) {
  if (answer) return KeySeen{.exists = true, .size = answer->Fsize, .hash = answer->Hash};
  if (answer.error().status() == kNoSuchKey) return KeySeen{};
  return std::nullopt;
}

std::vector<std::optional<KeySeen>> lookAtKeys(const decltype(RestoreService::stat)& stat,
                                               const std::string& accessKey, const std::string& bucket,
                                               const std::vector<std::string>& keys, std::stop_token stop) {
  std::vector<std::optional<KeySeen>> seen;
  seen.reserve(keys.size());
  // 2500 keys make three calls, of 1000, 1000 and 500.
  for (size_t from = 0; from < keys.size(); from += kKeysPerLook) {
    std::vector<std::string> part(keys.begin() + static_cast<std::ptrdiff_t>(from),
                                  keys.begin() + static_cast<std::ptrdiff_t>(std::min(keys.size(), from + kKeysPerLook)));
    auto answers = stat(accessKey, bucket, part, stop);
    // An answer list shorter than its part is filled up with unknowns, so that seen[n] still
    // belongs to keys[n] in the parts that follow.
    for (size_t i = 0; i < part.size(); ++i)
      seen.push_back(i < answers.size() ? keySeen(answers[i]) : std::nullopt);
  }
  return seen;
}

bool sameContent(const KeySeen& seen, int fd, int64_t size) {
  if (!seen.exists || seen.size != size || !kodo::isBlockEtag(seen.hash)) return false;
  kodo::Etag local;
  if (!kodo::etagFeedFile(local, fd)) return false;
  return local.finish() == seen.hash;
}

}  // namespace tarnwick
