#pragma once
#include <cstddef>

#include <nlohmann/json.hpp>

#include "kodo/error.hpp"
#include "sync/sync_plan.hpp"

namespace tarnwick::sync {

// A pair's rules from the page's JSON: {"include": [..], "exclude": [..], "removeExtraneous": bool},
// every member optional; `direction` "upload" or "download".
kodo::Result<PairRules> rulesFromJson(const std::string& direction, const nlohmann::json& filters);

// The plan as the page shows it:
// {"counts": {"new", "changed", "unchanged", "byTime", "onlyAtDestination", "filteredOut", "unusable"},
//  "transfers", "transferBytes", "removals", "folderMarkers",
//  "entries": [{"path", "group", "transfer", "remove", "folder"?, "localSize"?, "remoteSize"?,
//               "mtime"? (ms), "putTime"? (100 ns), "reason"?}],
//  "entriesLeftOut"}: at most `maxEntries` entries, the counts always whole.
nlohmann::json planAnswer(const SyncPlan& plan, size_t maxEntries);

}  // namespace tarnwick::sync
