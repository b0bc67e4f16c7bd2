/*
 * Translates between JSON and the types of a sync plan. rulesFromJson builds the rules of a pair
 * and stops at the first value it cannot accept; planAnswer turns a finished plan into totals and
 * a list of entries cut at a given length.
 */
#include "sync/plan_answer.hpp"

namespace tarnwick::sync {
namespace {

// A missing name is an empty list, but one that is present must be an array of strings, so null is
// refused.
kodo::Result<std::vector<std::string>> patterns(const nlohmann::json& filters, const char* name) {
  std::vector<std::string> out;
  if (!filters.contains(name)) return out;
  // Reading a missing key from a const object is undefined in this library, hence the contains()
  // test before it.
  const auto& list = filters[name];
  if (!list.is_array()) return std::unexpected(kodo::Error::local(std::string("\"") + name + "\" must be a list of patterns"));
  for (const auto& p : list) {
    if (!p.is_string()) return std::unexpected(kodo::Error::local(std::string("\"") + name + "\" must be a list of patterns"));
    out.push_back(p.get<std::string>());
  }
  return out;
}

}  // namespace

kodo::Result<PairRules> rulesFromJson(const std::string& direction, const nlohmann::json& filters) {
  PairRules rules;
  if (direction == "upload") {
    rules.direction = Direction::Upload;
  } else if (direction == "download") {
    rules.direction = Direction::Download;
  } else {
    return std::unexpected(kodo::Error::local("direction must be \"upload\" or \"download\""));
  }
  if (!filters.is_null() && !filters.is_object())
    return std::unexpected(kodo::Error::local("the filters must be an object"));
  // Without filters, only the direction differs from the defaults of PairRules.
  if (filters.is_null()) return rules;
  auto include = patterns(filters, "include");
  if (!include) return std::unexpected(include.error());
  auto exclude = patterns(filters, "exclude");
  if (!exclude) return std::unexpected(exclude.error());
  auto filter = PathFilter::make(*include, *exclude);
  if (!filter) return std::unexpected(filter.error());
  rules.filter = std::move(*filter);
  if (filters.contains("removeExtraneous")) {
    // Checked first because get<bool>() throws on another type; a missing key leaves the default.
    if (!filters["removeExtraneous"].is_boolean())
      return std::unexpected(kodo::Error::local("\"removeExtraneous\" must be true or false"));
    rules.removeExtraneous = filters["removeExtraneous"].get<bool>();
  }
  return rules;
}

nlohmann::json planAnswer(const SyncPlan& plan, size_t maxEntries) {
  nlohmann::json counts = nlohmann::json::object();
  // The group's number is also its place in `plan.counts`, so groups must be numbered from 0
  // without gaps. A count of zero is written too.
  for (size_t g = 0; g < kPlanGroups; ++g) counts[std::string(groupName(static_cast<PlanGroup>(g)))] = plan.counts[g];
  auto entries = nlohmann::json::array();
  for (size_t i = 0; i < plan.entries.size() && i < maxEntries; ++i) {
    const auto& e = plan.entries[i];
    nlohmann::json j = {{"path", e.path}, {"group", groupName(e.group)}, {"transfer", e.transfer}, {"remove", e.remove}};
    if (e.folder) j["folder"] = true;
    // A negative size leaves out the fields of that side; 0 is a real size, so an empty file is
    // shown.
    if (e.localSize >= 0) {
      j["localSize"] = e.localSize;
      // Nanoseconds become whole milliseconds: 1'500'000'000 gives 1500.
      j["mtime"] = e.mtimeNs / 1'000'000;
    }
    if (e.remoteSize >= 0) {
      j["remoteSize"] = e.remoteSize;
      j["putTime"] = e.putTime;
    }
    if (!e.reason.empty()) j["reason"] = e.reason;
    entries.push_back(std::move(j));
  }
  // Taken before `entries` is moved away in the answer. With 1200 entries and a limit of 500,
  // entriesLeftOut is 700, while the totals still cover the whole plan.
  const size_t shown = entries.size();
  return {{"counts", std::move(counts)},   {"transfers", plan.transfers},
          {"transferBytes", plan.transferBytes}, {"removals", plan.removals},
          {"folderMarkers", plan.folderMarkers}, {"entries", std::move(entries)},
          {"entriesLeftOut", plan.entries.size() - shown}};
}

}  // namespace tarnwick::sync
