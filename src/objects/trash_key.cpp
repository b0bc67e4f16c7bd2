#include "objects/trash_key.hpp"

#include <ctime>

#include "kodo/encoding.hpp"

namespace tarnwick::objects {
namespace {

constexpr size_t kStampLength = 15;  // YYYYMMDD-HHMMSS
constexpr size_t kRandomLength = 16;

bool digits(std::string_view text) {
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

bool hexDigits(std::string_view text) {
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

}  // namespace

std::optional<TrashEntryName> readTrashKey(std::string_view trashKey) {
  if (!isTrashKey(trashKey)) return std::nullopt;
  std::string_view rest = trashKey.substr(kTrashPrefix.size());
  const size_t folderLength = kStampLength + 1 + kRandomLength;
  if (rest.size() <= folderLength + 1 || rest[folderLength] != '/' || rest[8] != '-' ||
      rest[kStampLength] != '-')
    return std::nullopt;
  std::string_view date = rest.substr(0, 8), time = rest.substr(9, 6);
  if (!digits(date) || !digits(time) || !hexDigits(rest.substr(kStampLength + 1, kRandomLength)))
    return std::nullopt;
  auto number = [](std::string_view text) { return std::stoi(std::string(text)); };
  std::tm tm{};
  tm.tm_year = number(date.substr(0, 4)) - 1900;
  tm.tm_mon = number(date.substr(4, 2)) - 1;
  tm.tm_mday = number(date.substr(6, 2));
  tm.tm_hour = number(time.substr(0, 2));
  tm.tm_min = number(time.substr(2, 2));
  tm.tm_sec = number(time.substr(4, 2));
  return TrashEntryName{std::string(rest.substr(folderLength + 1)), static_cast<int64_t>(::timegm(&tm))};
}

std::optional<std::string> newTrashFolder(int64_t unixSeconds) {
  auto random = kodo::randomHex(kRandomLength / 2);
  if (!random) return std::nullopt;
  std::time_t t = static_cast<std::time_t>(unixSeconds);
  std::tm tm{};
  if (!::gmtime_r(&t, &tm)) return std::nullopt;
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
  return std::string(kTrashPrefix) + stamp + "-" + *random + "/";
}

}  // namespace tarnwick::objects
