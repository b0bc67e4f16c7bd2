#pragma once
#include <cstdint>
#include <optional>

namespace tarnwick {

// A file below this size, known at queueing, is "small": its time goes in per-request
// latency more than in bytes, so more of them may run at once.
inline constexpr int64_t kSmallFileBytes = int64_t{4} << 20;
// Small files have places of their own, this many times the user's number; large transfers keep
// the user's number of places. Neither kind can take the other's places, so neither starves.
inline constexpr int64_t kSmallPlacesFactor = 4;

bool isSmallFile(int64_t knownSize);

enum class RunKind { none, large, small };

// Which kind starts next: the earlier queued (`firstLarge`, `firstSmall`: the queue positions of
// the first waiting task of each kind) among the kinds that have a free place.
RunKind nextToStart(int64_t concurrency, int64_t runningLarge, int64_t runningSmall,
                    std::optional<int64_t> firstLarge, std::optional<int64_t> firstSmall);

}  // namespace tarnwick
