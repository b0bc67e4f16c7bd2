#include "sync/sync_plan.hpp"

#include <algorithm>
#include <functional>
#include <unordered_map>
#include <unordered_set>

#include "kodo/etag.hpp"
#include "kodo/utf8_text.hpp"

namespace tarnwick::sync {
namespace {

bool isFolderMarker(const RemoteEntry& r) { return r.path.empty() || r.path.ends_with('/'); }

// A key that names no file under a local folder: empty elements, "." or "..".
bool usableLocalPath(std::string_view path) {
  if (path.empty() || path.starts_with('/')) return false;
  size_t start = 0;
  while (true) {
    auto end = path.find('/', start);
    auto element = path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (element.empty() || element == "." || element == "..") return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

template <typename T>
std::vector<const T*> byPath(const std::vector<T>& entries) {
  std::vector<const T*> sorted;
  sorted.reserve(entries.size());
  for (const auto& e : entries) sorted.push_back(&e);
  std::sort(sorted.begin(), sorted.end(), [](const T* a, const T* b) { return a->path < b->path; });
  return sorted;
}

// Calls `visit` once per path found on either side (folder entries and folder markers left
// out), in byte order, with null for a side that lacks it.
void joinByPath(const std::vector<LocalEntry>& local, const std::vector<RemoteEntry>& remote,
                const std::function<void(const LocalEntry*, const RemoteEntry*)>& visit) {
  auto l = byPath(local);
  auto r = byPath(remote);
  std::erase_if(l, [](const LocalEntry* e) { return e->folder; });
  std::erase_if(r, [](const RemoteEntry* e) { return isFolderMarker(*e); });
  size_t i = 0, j = 0;
  while (i < l.size() || j < r.size()) {
    if (j == r.size() || (i < l.size() && l[i]->path < r[j]->path)) {
      visit(l[i++], nullptr);
    } else if (i == l.size() || r[j]->path < l[i]->path) {
      visit(nullptr, r[j++]);
    } else {
      visit(l[i++], r[j++]);
    }
  }
}

// Whether the content hash can decide: same size, and the object's hash is of the form that
// the local etag computes.
bool comparableByHash(const LocalEntry& l, const RemoteEntry& r) {
  return l.size == r.size && kodo::isBlockEtag(r.hash);
}

// The path's ancestors, nearest last: "a/b/c" gives "a", "a/b".
template <typename Visit>
void forEachAncestor(std::string_view path, Visit visit) {
  for (auto at = path.find('/'); at != std::string_view::npos; at = path.find('/', at + 1))
    if (visit(path.substr(0, at))) return;
}

// What the plan must not touch because it cannot see it whole: everything at or under a local
// entry the walk could not read (a folder it could not open, a link, a special file), and
// everything at or under a name that is a file on one side and a folder on the other.
class Shadows {
 public:
  Shadows(const std::vector<LocalEntry>& local, const std::vector<RemoteEntry>& remote) {
    for (const auto& l : local)
      if (!l.folder && !l.error.empty()) unreadable_.emplace(l.path, l.error);
    std::unordered_set<std::string_view> folders;
    auto addFolders = [&](std::string_view path) {
      forEachAncestor(path, [&](std::string_view folder) {
        folders.insert(folder);
        return false;
      });
    };
    for (const auto& l : local)
      if (!l.folder) addFolders(l.path);
    for (const auto& r : remote)
      if (!isFolderMarker(r)) addFolders(r.path);
    for (const auto& l : local)
      if (!l.folder && l.error.empty() && folders.contains(l.path)) clashes_.insert(l.path);
    for (const auto& r : remote)
      if (!isFolderMarker(r) && folders.contains(r.path)) clashes_.insert(r.path);
  }

  // Why `path` is out of the plan's reach; empty when it is not.
  std::string reason(const std::string& path) const {
    std::string why = own(path);
    if (!why.empty()) return why;
    forEachAncestor(path, [&](std::string_view folder) {
      why = own(std::string(folder));
      return !why.empty();
    });
    return why;
  }

 private:
  std::string own(const std::string& path) const {
    if (auto found = unreadable_.find(path); found != unreadable_.end()) return found->second;
    if (clashes_.contains(path)) return "“" + path + "” 既是文件又是文件夹，无法同步";
    return {};
  }

  std::unordered_map<std::string, std::string> unreadable_;
  std::unordered_set<std::string> clashes_;
};

}  // namespace

std::string_view groupName(PlanGroup group) {
  static constexpr std::array<std::string_view, kPlanGroups> names = {
      "new", "changed", "unchanged", "byTime", "onlyAtDestination", "filteredOut", "unusable"};
  return names[static_cast<size_t>(group)];
}

std::vector<size_t> hashesWanted(const std::vector<LocalEntry>& local,
                                 const std::vector<RemoteEntry>& remote, const PairRules& rules) {
  std::vector<size_t> wanted;
  joinByPath(local, remote, [&](const LocalEntry* l, const RemoteEntry* r) {
    if (l && r && l->error.empty() && rules.filter.admitsFile(l->path) && comparableByHash(*l, *r))
      wanted.push_back(static_cast<size_t>(l - local.data()));
  });
  std::sort(wanted.begin(), wanted.end());
  return wanted;
}

SyncPlan makeSyncPlan(const std::vector<LocalEntry>& local, const std::vector<RemoteEntry>& remote,
                      const PairRules& rules) {
  SyncPlan plan;
  const bool upload = rules.direction == Direction::Upload;
  const Shadows shadows(local, remote);

  for (const auto& r : remote)
    if (isFolderMarker(r)) ++plan.folderMarkers;
  for (const auto& l : local) {
    if (!l.folder) continue;
    PlanEntry e;
    e.path = l.path;
    e.group = PlanGroup::FilteredOut;
    e.folder = true;
    plan.entries.push_back(std::move(e));
  }

  joinByPath(local, remote, [&](const LocalEntry* l, const RemoteEntry* r) {
    PlanEntry e;
    e.path = l ? l->path : r->path;
    if (l) {
      e.localSize = l->size;
      e.mtimeNs = l->mtimeNs;
      e.device = l->device;
      e.inode = l->inode;
      e.ctimeNs = l->ctimeNs;
    }
    if (r) {
      e.remoteSize = r->size;
      e.putTime = r->putTime;
      e.remoteHash = r->hash;
    }
    const bool atSource = upload ? l != nullptr : r != nullptr;
    const bool atDestination = upload ? r != nullptr : l != nullptr;

    std::string shadowed = shadows.reason(e.path);
    if (!rules.filter.admitsFile(e.path)) {
      e.group = PlanGroup::FilteredOut;
    } else if (!shadowed.empty()) {
      e.group = PlanGroup::Unusable;
      e.reason = std::move(shadowed);
    } else if (upload && l && !isUtf8(l->path)) {
      e.group = PlanGroup::Unusable;
      e.reason = keyNameRefusal(l->path);
    } else if (!upload && r && !usableLocalPath(e.path)) {
      e.group = PlanGroup::Unusable;
      e.reason = "the key is no usable local path";
    } else if (!atDestination) {
      e.group = PlanGroup::New;
      e.transfer = true;
    } else if (!atSource) {
      e.group = PlanGroup::OnlyAtDestination;
      e.remove = rules.removeExtraneous;
    } else if (l->size != r->size) {
      e.group = PlanGroup::Changed;
      e.transfer = true;
      e.reason = "size differs";
    } else if (comparableByHash(*l, *r) && !l->hash.empty()) {
      const bool same = l->hash == r->hash;
      e.group = same ? PlanGroup::Unchanged : PlanGroup::Changed;
      e.transfer = !same;
      if (!same) e.reason = "content differs";
    } else {
      // Same size, no hash to compare: the side written last is taken to be newer.
      const int64_t putNs = r->putTime * 100;
      e.group = PlanGroup::ByTime;
      e.transfer = upload ? l->mtimeNs > putNs : putNs > l->mtimeNs;
      e.reason = e.transfer ? (upload ? "modified after the upload" : "uploaded after the local change")
                            : (upload ? "not modified since the upload" : "not uploaded since the local change");
    }
    plan.entries.push_back(std::move(e));
  });

  std::stable_sort(plan.entries.begin(), plan.entries.end(), [](const PlanEntry& a, const PlanEntry& b) {
    return a.group != b.group ? a.group < b.group : a.path < b.path;
  });
  for (const auto& e : plan.entries) {
    ++plan.counts[static_cast<size_t>(e.group)];
    if (e.transfer) {
      ++plan.transfers;
      plan.transferBytes += upload ? e.localSize : e.remoteSize;
    }
    if (e.remove) ++plan.removals;
  }
  return plan;
}

}  // namespace tarnwick::sync
