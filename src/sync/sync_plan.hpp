#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sync/path_filter.hpp"
#include "sync/sync_entries.hpp"

namespace tarnwick::sync {

// What a pair asks of a run.
struct PairRules {
  Direction direction = Direction::Upload;
  PathFilter filter;
  bool removeExtraneous = false;  // also remove what is only at the destination
};

enum class PlanGroup {
  New,                // only at the source: sent
  Changed,            // on both sides, other size or other content: sent over the destination
  Unchanged,          // same size and same content hash: left alone
  ByTime,             // no comparable hash: judged by size and time ("按时间判断")
  OnlyAtDestination,  // removed only when the pair asks for it
  FilteredOut,        // left out by the pair's patterns, on either side
  Unusable,           // cannot take part: unreadable, or a key that is no local path
};
inline constexpr size_t kPlanGroups = 7;
std::string_view groupName(PlanGroup group);  // "new", "changed", … for answers

struct PlanEntry {
  std::string path;
  PlanGroup group = PlanGroup::New;
  bool transfer = false;  // copied from the source to the destination
  bool remove = false;    // removed from the destination
  bool folder = false;    // a folder left out whole
  int64_t localSize = -1;  // -1: not on that side
  int64_t remoteSize = -1;
  int64_t mtimeNs = 0;
  // the local file's identity as the plan saw it: a removal or replacement acts only on that file
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t ctimeNs = 0;
  int64_t putTime = 0;
  std::string remoteHash;  // the object's hash as listed: what a removal or overwrite may take
  std::string reason;  // why the entry is in its group, where that is not plain
};

struct SyncPlan {
  std::vector<PlanEntry> entries;  // by group, then by path in byte order
  std::array<int64_t, kPlanGroups> counts{};
  int64_t transfers = 0;
  int64_t transferBytes = 0;
  int64_t removals = 0;
  int64_t folderMarkers = 0;  // keys ending in "/": empty folders made in the bucket, not files

  int64_t count(PlanGroup group) const { return counts[static_cast<size_t>(group)]; }
};

// The plan of one run: a pure function of both listings and the rules. Paths are compared
// byte for byte, so names that differ only in case are different files, as they are on Linux
// and in the bucket. Local entries need their hash where `hashesWanted` says so; any other
// local entry is judged without it.
SyncPlan makeSyncPlan(const std::vector<LocalEntry>& local, const std::vector<RemoteEntry>& remote,
                      const PairRules& rules);

// Indexes of the local entries whose content hash decides their group: those with an object of
// the same size whose hash is of the service's 4 MiB-block form. Hashing only these keeps a
// first run from reading files that are new or of another size.
std::vector<size_t> hashesWanted(const std::vector<LocalEntry>& local,
                                 const std::vector<RemoteEntry>& remote, const PairRules& rules);

}  // namespace tarnwick::sync
