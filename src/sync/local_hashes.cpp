#include "sync/local_hashes.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "kodo/etag.hpp"

namespace tarnwick::sync {
namespace {

// A file modified this close to its read may be written again within the same clock tick,
// keeping size and time: its hash is used for this plan but not kept.
constexpr int64_t kRacyNs = 2'000'000'000;

int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Hashes go to the index in groups, so a stop or a crash loses at most one group's work.
constexpr size_t kRecordGroup = 256;

FileState stateOf(const LocalEntry& e) { return {e.size, e.mtimeNs, e.inode, e.ctimeNs}; }

std::optional<FileState> currentState(const std::string& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return FileState{st.st_size, static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec, st.st_ino,
                   static_cast<int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec};
}

}  // namespace

FileHasher serviceEtagHasher() {
  return [](const std::string& path) { return kodo::fileEtag(path); };
}

kodo::Result<void> fillHashes(const std::string& root, std::vector<LocalEntry>& local,
                              const std::vector<size_t>& wanted, HashIndex& index,
                              const FileHasher& hasher, std::stop_token stop) {
  std::vector<HashRecord> fresh;
  auto flush = [&]() -> kodo::Result<void> {
    auto stored = index.recordHashes(fresh);
    fresh.clear();
    return stored;
  };
  std::vector<HashRecord> asked;
  asked.reserve(wanted.size());
  for (size_t i : wanted) asked.push_back({root + "/" + local[i].path, stateOf(local[i]), {}});
  auto known = index.lookupHashes(asked);
  if (!known) return std::unexpected(known.error());
  for (size_t n = 0; n < wanted.size(); ++n) {
    if (stop.stop_requested()) {
      // what was hashed before the stop is kept for the next run
      if (auto stored = flush(); !stored) return stored;
      return std::unexpected(kodo::Error::canceled());
    }
    auto& e = local[wanted[n]];
    const std::string& path = asked[n].path;
    if ((*known)[n]) {
      e.hash = *(*known)[n];
      continue;
    }
    const int64_t readAt = nowNs();
    auto hash = hasher(path);
    if (!hash) {
      e.error = hash.error().text;
      continue;
    }
    // The walk's state must still hold after the read, or the hash may be of other bytes.
    if (currentState(path) != stateOf(e)) {
      e.error = e.path + ": changed while it was read";
      continue;
    }
    e.hash = *hash;
    if (readAt - e.mtimeNs < kRacyNs) continue;
    fresh.push_back({path, stateOf(e), *hash});
    if (fresh.size() >= kRecordGroup)
      if (auto stored = flush(); !stored) return stored;
  }
  return flush();
}

}  // namespace tarnwick::sync
