#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::objects {

// Where removed objects wait in their own bucket until they expire:
// ".tarnwick-trash/<YYYYMMDD-HHMMSS>-<16 hex>/<original key>" (UTC). The random part keeps a
// trashed object of a public bucket from being fetched by anyone who guesses its key.
inline constexpr std::string_view kTrashPrefix = ".tarnwick-trash/";

inline bool isTrashKey(std::string_view key) { return key.starts_with(kTrashPrefix); }

// Whether a listing under `prefix` could reach into the trash: only the bucket's top and
// prefixes that the trash folder's name begins with.
inline bool prefixReachesTrash(std::string_view prefix) { return kTrashPrefix.starts_with(prefix); }

// What ordinary listings and walks leave out: the trash, unless the listing is inside it.
inline bool hiddenFromListing(std::string_view prefix, std::string_view key) {
  return isTrashKey(key) && !isTrashKey(prefix);
}

// A trash key read back: the key it was removed from and when (unix seconds).
struct TrashEntryName {
  std::string key;
  int64_t removedAt = 0;
};
std::optional<TrashEntryName> readTrashKey(std::string_view trashKey);

// A fresh folder of the trash for one removal: its name carries `unixSeconds` and 8 random
// bytes; ends in "/".
std::optional<std::string> newTrashFolder(int64_t unixSeconds);

}  // namespace tarnwick::objects
