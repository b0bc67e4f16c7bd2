#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "kodo/etag.hpp"
#include "sync/sync_plan.hpp"

namespace tarnwick::sync {
namespace {

using G = PlanGroup;
constexpr int64_t kSecond = 1'000'000'000;
constexpr int64_t kUpload = 1'700'000'000;  // an upload time, in seconds

// A local file written `at` seconds, hashed as the index would hash `content`.
LocalEntry file(std::string path, std::string_view content, int64_t at = kUpload - 60) {
  LocalEntry e;
  e.path = std::move(path);
  e.size = static_cast<int64_t>(content.size());
  e.mtimeNs = at * kSecond;
  e.inode = 1;
  e.hash = kodo::etagOf(content);
  return e;
}
LocalEntry problem(std::string path, std::string error) {
  LocalEntry e;
  e.path = std::move(path);
  e.error = std::move(error);
  return e;
}
RemoteEntry object(std::string path, std::string_view content, int64_t at = kUpload) {
  return {.path = std::move(path), .size = static_cast<int64_t>(content.size()), .putTime = at * 10'000'000,
          .hash = kodo::etagOf(content)};
}
RemoteEntry withHash(RemoteEntry r, std::string hash) {
  r.hash = std::move(hash);
  return r;
}

struct Want {
  std::string path;
  G group;
  bool transfer;
  bool remove;
  bool operator==(const Want&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Want& w) {
  return out << w.path << ":" << groupName(w.group) << (w.transfer ? "+transfer" : "") << (w.remove ? "+remove" : "");
}

PairRules rules(Direction direction, std::vector<std::string> exclude = {}, bool removeExtraneous = false,
                std::vector<std::string> include = {}) {
  return {direction, *PathFilter::make(include, exclude), removeExtraneous};
}

struct Case {
  const char* name;
  std::vector<LocalEntry> local;
  std::vector<RemoteEntry> remote;
  PairRules rules;
  std::vector<Want> want;  // by group, then by path
};

// An etag of objects put together from parts of another size: 0x96 would be the 4 MiB form.
const std::string kOtherPartsHash = "l9o5o-5ea0sNMlW_75VgGJCv2AcJ";

TEST(SyncPlan, Cases) {
  const auto up = Direction::Upload, down = Direction::Download;
  const std::vector<Case> cases = {
      {"new file, both directions' sources",
       {file("a.txt", "a")}, {object("b.txt", "b")}, rules(up),
       {{"a.txt", G::New, true, false}, {"b.txt", G::OnlyAtDestination, false, false}}},
      {"download: the bucket is the source",
       {file("a.txt", "a")}, {object("b.txt", "b")}, rules(down),
       {{"b.txt", G::New, true, false}, {"a.txt", G::OnlyAtDestination, false, false}}},
      {"changed by content with equal size",
       {file("a.txt", "new!")}, {object("a.txt", "old!")}, rules(up),
       {{"a.txt", G::Changed, true, false}}},
      {"changed by content with equal size, downloaded",
       {file("a.txt", "new!")}, {object("a.txt", "old!")}, rules(down),
       {{"a.txt", G::Changed, true, false}}},
      {"changed size",
       {file("a.txt", "longer")}, {object("a.txt", "short")}, rules(up),
       {{"a.txt", G::Changed, true, false}}},
      {"unchanged with a touched time: the hash decides, not the time",
       {file("a.txt", "same", kUpload + 3600)}, {object("a.txt", "same")}, rules(up),
       {{"a.txt", G::Unchanged, false, false}}},
      {"only at the destination, removal not asked",
       {}, {object("gone.txt", "x")}, rules(up),
       {{"gone.txt", G::OnlyAtDestination, false, false}}},
      {"only at the destination, removal asked",
       {file("kept.txt", "k")}, {object("gone.txt", "x"), object("kept.txt", "k")}, rules(up, {}, true),
       {{"kept.txt", G::Unchanged, false, false}, {"gone.txt", G::OnlyAtDestination, false, true}}},
      {"filters apply to both sides and are never removals",
       {file("a.tmp", "1"), file("node_modules/m/i.js", "2"), file(".env", "3"), file("keep.txt", "4")},
       {object("b.tmp", "x"), object("sub/node_modules/z.js", "y"), object("keep.txt", "4")},
       rules(up, {"*.tmp", "node_modules/", ".*"}, true),
       {{"keep.txt", G::Unchanged, false, false},
        {".env", G::FilteredOut, false, false},
        {"a.tmp", G::FilteredOut, false, false},
        {"b.tmp", G::FilteredOut, false, false},
        {"node_modules/m/i.js", G::FilteredOut, false, false},
        {"sub/node_modules/z.js", G::FilteredOut, false, false}}},
      {"include patterns keep only what they name",
       {file("a.jpg", "1"), file("a.png", "2")}, {}, rules(up, {}, false, {"*.jpg"}),
       {{"a.jpg", G::New, true, false}, {"a.png", G::FilteredOut, false, false}}},
      {"a listing without hashes: size and time, shown apart",
       {file("old.txt", "o", kUpload - 1), file("same-time.txt", "s", kUpload), file("touched.txt", "t", kUpload + 1),
        file("size.txt", "longer")},
       {withHash(object("old.txt", "o"), ""), withHash(object("same-time.txt", "s"), ""),
        withHash(object("touched.txt", "t"), ""), withHash(object("size.txt", "short"), "")},
       rules(up),
       {{"size.txt", G::Changed, true, false},  // another size is a change whatever the times
        {"old.txt", G::ByTime, false, false},
        {"same-time.txt", G::ByTime, false, false},
        {"touched.txt", G::ByTime, true, false}}},
      {"hashes of another form (other part sizes, an MD5) are judged by time",
       {file("parts.bin", "p", kUpload + 1), file("md5.bin", "m", kUpload - 1)},
       {withHash(object("parts.bin", "p"), kOtherPartsHash), withHash(object("md5.bin", "m"), "d41d8cd98f00b204e9800998ecf8427e")},
       rules(up),
       {{"md5.bin", G::ByTime, false, false}, {"parts.bin", G::ByTime, true, false}}},
      {"downloads judged by time fetch what was uploaded after the local change",
       {file("older-here.txt", "o", kUpload - 1), file("newer-here.txt", "n", kUpload + 1)},
       {withHash(object("older-here.txt", "o"), ""), withHash(object("newer-here.txt", "n"), "")},
       rules(down),
       {{"newer-here.txt", G::ByTime, false, false}, {"older-here.txt", G::ByTime, true, false}}},
      {"names that differ only in case are different files, as on Linux",
       {file("Photo.JPG", "p")}, {object("photo.jpg", "p")}, rules(up),
       {{"Photo.JPG", G::New, true, false}, {"photo.jpg", G::OnlyAtDestination, false, false}}},
      {"empty files compare by the empty content's hash",
       {file("empty", ""), file("empty-vs-nohash", ""), file("was-empty", "now full")},
       {object("empty", ""), withHash(object("empty-vs-nohash", ""), ""), object("was-empty", "")},
       rules(up),
       {{"was-empty", G::Changed, true, false}, {"empty", G::Unchanged, false, false},
        {"empty-vs-nohash", G::ByTime, false, false}}},
      {"folder markers are not files: never new, never removed",
       {file("dir/a.txt", "a")}, {object("", ""), object("dir/", ""), object("empty-dir/", ""), object("dir/a.txt", "a")},
       rules(down, {}, true),
       {{"dir/a.txt", G::Unchanged, false, false}}},
      {"keys that are no local path cannot be downloaded",
       {}, {object("a//b", "1"), object("../up", "2"), object("./x", "3"), object("ok", "4")}, rules(down),
       {{"ok", G::New, true, false},
        {"../up", G::Unusable, false, false}, {"./x", G::Unusable, false, false}, {"a//b", G::Unusable, false, false}}},
      {"the same keys are plain objects to remove when uploading",
       {}, {object("a//b", "1")}, rules(up, {}, true),
       {{"a//b", G::OnlyAtDestination, false, true}}},
      // what the plan cannot see whole is never removed and never written into
      {"upload: the objects of an unreadable local folder are not removed",
       {problem("locked", "locked: open: Permission denied"), file("ok.txt", "k")},
       {object("locked/a.txt", "1"), object("locked/deep/b.txt", "2"), object("lockedness", "3")},
       rules(up, {}, true),
       {{"ok.txt", G::New, true, false}, {"lockedness", G::OnlyAtDestination, false, true},
        {"locked", G::Unusable, false, false}, {"locked/a.txt", G::Unusable, false, false},
        {"locked/deep/b.txt", G::Unusable, false, false}}},
      {"download: nothing is written through a local link, nothing under it removed",
       {problem("link", "link: symbolic links are not followed")},
       {object("link/x.desktop", "x"), object("link", "y")},
       rules(down, {}, true),
       {{"link", G::Unusable, false, false}, {"link/x.desktop", G::Unusable, false, false}}},
      {"upload: a link deeper in the folder is no file to send",
       {problem("dir/lnk", "dir/lnk: symbolic links are not followed"), file("dir/x", "x")},
       {object("dir/lnk/planted", "p")}, rules(up, {}, true),
       {{"dir/x", G::New, true, false}, {"dir/lnk", G::Unusable, false, false},
        {"dir/lnk/planted", G::Unusable, false, false}}},
      {"download: keys a and a/b clash; neither is written nor removed",
       {file("a", "local")}, {object("a", "remote"), object("a/b", "b"), object("c", "c")},
       rules(down, {}, true),
       {{"c", G::New, true, false}, {"a", G::Unusable, false, false}, {"a/b", G::Unusable, false, false}}},
      {"upload: a local file where the bucket has a folder of that name",
       {file("a", "local")}, {object("a/b", "b")}, rules(up, {}, true),
       {{"a", G::Unusable, false, false}, {"a/b", G::Unusable, false, false}}},
      {"upload: a local name that is not UTF-8 cannot be a key",
       {file("bad\xff.txt", "1"), file("good.txt", "2")}, {object("bad\xff.txt", "0")}, rules(up, {}, true),
       {{"good.txt", G::New, true, false}, {"bad\xff.txt", G::Unusable, false, false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto plan = makeSyncPlan(c.local, c.remote, c.rules);
    std::vector<Want> got;
    for (const auto& e : plan.entries) got.push_back({e.path, e.group, e.transfer, e.remove});
    EXPECT_EQ(got, c.want);
    // the counts and totals agree with the entries
    int64_t transfers = 0, removals = 0, sum = 0;
    for (const auto& w : c.want) transfers += w.transfer, removals += w.remove;
    for (size_t g = 0; g < kPlanGroups; ++g) sum += plan.counts[g];
    EXPECT_EQ(plan.transfers, transfers);
    EXPECT_EQ(plan.removals, removals);
    EXPECT_EQ(sum, static_cast<int64_t>(plan.entries.size()));
  }
}

TEST(SyncPlan, FolderMarkersAreCountedApartAndReasonsSaySide) {
  auto plan = makeSyncPlan({file("a", "x", kUpload + 1)}, {object("d/", ""), withHash(object("a", "x"), "")}, rules(Direction::Upload));
  EXPECT_EQ(plan.folderMarkers, 1);
  ASSERT_EQ(plan.entries.size(), 1u);
  EXPECT_EQ(plan.entries[0].reason, "modified after the upload");
  EXPECT_EQ(plan.transferBytes, 1);
}

TEST(SyncPlan, FoldersTheWalkLeftOutAndUnreadableFilesAreShown) {
  std::vector<LocalEntry> local(2);
  local[0].path = "node_modules";
  local[0].folder = true;
  local[1].path = "locked.bin";
  local[1].size = 3;
  local[1].error = "open locked.bin: Permission denied";
  auto plan = makeSyncPlan(local, {object("locked.bin", "abc")}, rules(Direction::Upload, {"node_modules/"}));
  ASSERT_EQ(plan.entries.size(), 2u);
  EXPECT_EQ(plan.entries[0].group, G::FilteredOut);
  EXPECT_TRUE(plan.entries[0].folder);
  EXPECT_EQ(plan.entries[1].group, G::Unusable);
  EXPECT_EQ(plan.entries[1].reason, "open locked.bin: Permission denied");
  EXPECT_EQ(plan.transfers, 0);
}

TEST(SyncPlan, OnlyFilesWhoseHashDecidesAreHashed) {
  std::vector<LocalEntry> local = {file("new.txt", "n"), file("size.txt", "longer"), file("same.txt", "s"),
                                   file("nohash.txt", "h"), file("skip.tmp", "t"), file("parts.bin", "p")};
  for (auto& l : local) l.hash.clear();
  std::vector<RemoteEntry> remote = {object("size.txt", "short"), object("same.txt", "s"),
                                     withHash(object("nohash.txt", "h"), ""), object("skip.tmp", "t"),
                                     withHash(object("parts.bin", "p"), kOtherPartsHash)};
  auto wanted = hashesWanted(local, remote, rules(Direction::Upload, {"*.tmp"}));
  EXPECT_EQ(wanted, std::vector<size_t>{2});
}

}  // namespace
}  // namespace tarnwick::sync
