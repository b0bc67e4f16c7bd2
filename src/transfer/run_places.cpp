#include "transfer/run_places.hpp"

namespace tarnwick {

bool isSmallFile(int64_t knownSize) { return knownSize > 0 && knownSize < kSmallFileBytes; }

RunKind nextToStart(int64_t concurrency, int64_t runningLarge, int64_t runningSmall,
                    std::optional<int64_t> firstLarge, std::optional<int64_t> firstSmall) {
  const bool large = firstLarge && runningLarge < concurrency;
  const bool small = firstSmall && runningSmall < concurrency * kSmallPlacesFactor;
  if (large && small) return *firstLarge < *firstSmall ? RunKind::large : RunKind::small;
  if (large) return RunKind::large;
  if (small) return RunKind::small;
  return RunKind::none;
}

}  // namespace tarnwick
