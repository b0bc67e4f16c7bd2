/*
 * Turns a pair's two sides into one plan. Both listings are read at once, then the hashes that
 * decide between files of equal size are filled in, and the planner gets the result. A step that
 * fails returns its error in place of a plan.
 */
#include "sync/plan_reader.hpp"

#include <thread>

#include "sync/hash_index.hpp"
#include "sync/local_walk.hpp"
#include "sync/remote_listing.hpp"

namespace tarnwick::sync {

kodo::Result<SyncPlan> readAndPlan(const kodo::BucketClient& client, const PairSides& sides,
                                   const PairRules& rules, const std::string& indexFile,
                                   const FileHasher& hasher, std::stop_token stop) {
  if (!sides.localFolder.starts_with('/'))
    return std::unexpected(kodo::Error::local("the local folder must be an absolute path: " + sides.localFolder));
  // The listing waits on the network, the walk on the disk: they go side by side.
  kodo::Result<std::vector<RemoteEntry>> remote = std::unexpected(kodo::Error::canceled());
  // Both results start as errors, so neither can pass for an empty side.
  kodo::Result<std::vector<LocalEntry>> local = std::unexpected(kodo::Error::canceled());
  {
    // The jthread joins at the closing brace, so `remote` is complete before it is read below.
    std::jthread lister([&] { remote = listBucketFolder(client, sides.bucket, folderPrefix(sides.prefix), stop); });
    local = walkLocalFolder(sides.localFolder, rules.filter, stop);
  }
  if (!local) return std::unexpected(std::move(local.error()));
  if (!remote) return std::unexpected(std::move(remote.error()));
  auto wanted = hashesWanted(*local, *remote, rules);
  // With no hash wanted, the index is not even opened.
  if (!wanted.empty()) {
    auto index = HashIndex::open(indexFile);
    if (!index) return std::unexpected(std::move(index.error()));
    std::string root = sides.localFolder;
    while (root.size() > 1 && root.ends_with('/')) root.pop_back();
    // `wanted` holds positions in `local`, so that list must keep its order up to here.
    if (auto filled = fillHashes(root, *local, wanted, *index, hasher, stop); !filled)
      return std::unexpected(std::move(filled.error()));
  }
  return makeSyncPlan(*local, *remote, rules);
}

}  // namespace tarnwick::sync
