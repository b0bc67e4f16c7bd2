/*
 * Checks removal and replacement of objects in a bucket against an in-memory store. A caller hands
 * over what it saw of an object (key, hash, size) and a choice of trash or permanent deletion; the
 * tests then compare the reported outcome with what the fake bucket, its trash keys and its expiry
 * table really hold. Table tests cover single objects, a hook in the fake lets another writer act
 * between two requests, and a fault run repeats one mixed removal with a failure at each request
 * position. The last tests cover the write that follows a removal and the parsing of trash keys.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "objects/remote_door.hpp"
#include "unit/fake_object_store.hpp"

namespace tarnwick::objects {
namespace {

const std::string kFolder = ".tarnwick-trash/20260101-000000-0123456789abcdef/";

// Builds the caller's view from a body, with the fake's own hash. Passing a body other than the
// stored one is how the tests express "changed since it was seen".
SeenObject seenAs(const std::string& key, const std::string& body) {
  return {key, FakeStore::hashOf(body), static_cast<int64_t>(body.size())};
}

// Leaves the permanent and takeUnseen members at their defaults; tests that need them set them
// explicitly.
DoorChoice trashFor(int days) { return {.keepDays = days, .trashFolder = kFolder}; }

// Each kind of object the door meets, alone in a bucket with a neighbour nobody chose.
TEST(RemoteDoor, EachObjectEndsWhereItsCaseSays) {
  struct Case {
    std::string name;
    std::function<void(FakeStore&)> arrange;  // what is in the bucket when the door runs
    SeenObject seen;
    DoorChoice choice;
    Removal outcome;
    std::map<std::string, std::string> after;  // the bucket afterwards, neighbour "n" aside
  };
  // The trash folder adds 49 characters, so this key would grow from 740 to 789 once moved.
  const std::string longKey(740, 'k');
  // Captures copies of both strings, because the returned function runs long after these
  // parameters are gone.
  auto put = [](std::string key, std::string body) {
    return [key, body](FakeStore& s) { s.buckets["b"][key] = body; };
  };
  // A seen object is written as key, hash, size. The row with size 9 keeps the right hash, so only
  // the size comparison can catch it; the rows with an empty hash and size -1 stand for an object
  // whose state the caller never learned, which is taken only when takeUnseen is set.
  const std::vector<Case> cases{
      {"unchanged: trashed", put("a", "old"), seenAs("a", "old"), trashFor(30), Removal::Trashed,
       {{kFolder + "a", "old"}}},
      {"replaced by another writer after it was seen: moved back", put("a", "theirs"), seenAs("a", "old"),
       trashFor(30), Removal::Changed, {{"a", "theirs"}}},
      {"same hash, other size: changed", put("a", "old"), {"a", FakeStore::hashOf("old"), 9}, trashFor(30),
       Removal::Changed, {{"a", "old"}}},
      {"gone: nothing else", [](FakeStore&) {}, seenAs("a", "old"), trashFor(30), Removal::Gone, {}},
      {"archived, not restored: needs permanent",
       [](FakeStore& s) {
         s.buckets["b"]["a"] = "old";
         s.archived.insert("a");
       },
       seenAs("a", "old"), trashFor(30), Removal::NeedsPermanent, {{"a", "old"}}},
      {"key too long once in the trash: needs permanent", put(longKey, "old"), seenAs(longKey, "old"),
       trashFor(30), Removal::NeedsPermanent, {{longKey, "old"}}},
      {"permanent, unchanged: deleted", put("a", "old"), seenAs("a", "old"),
       {.keepDays = 30, .permanent = true}, Removal::Deleted, {}},
      {"permanent, replaced after it was seen: kept", put("a", "theirs"), seenAs("a", "old"),
       {.keepDays = 30, .permanent = true}, Removal::Changed, {{"a", "theirs"}}},
      {"no trash kept (0 days): deleted", put("a", "old"), seenAs("a", "old"), trashFor(0), Removal::Deleted, {}},
      {"archived, permanent: deleted",
       [](FakeStore& s) {
         s.buckets["b"]["a"] = "old";
         s.archived.insert("a");
       },
       seenAs("a", "old"), {.keepDays = 30, .permanent = true}, Removal::Deleted, {}},
      {"seen without hash, taken as it is now", put("a", "now"), {"a", "", -1},
       {.keepDays = 30, .takeUnseen = true, .trashFolder = kFolder}, Removal::Trashed, {{kFolder + "a", "now"}}},
      {"seen without hash, not allowed: kept", put("a", "now"), {"a", "", -1}, trashFor(30), Removal::Failed,
       {{"a", "now"}}},
  };
  for (const auto& c : cases) {
    FakeStore store;
    store.buckets["b"]["n"] = "neighbour";
    c.arrange(store);
    auto r = removeSeen(store, "b", {c.seen}, c.choice);
    // Stops the test here, because items[0] below would be out of range on an empty result.
    ASSERT_EQ(r.items.size(), 1u) << c.name;
    EXPECT_EQ(r.items[0].outcome, c.outcome) << c.name << ": " << r.items[0].reason;
    // A copy, so that taking the neighbour out does not alter the store, whose expiry is still
    // checked below. A missing neighbour would appear as an empty body and fail the comparison.
    auto after = store.buckets["b"];
    EXPECT_EQ(after["n"], "neighbour") << c.name;
    after.erase("n");
    EXPECT_EQ(after, c.after) << c.name;
    // Only a trashed object must carry a trash key and an expiry, here the 30 days given to
    // trashFor.
    if (c.outcome == Removal::Trashed) {
      EXPECT_EQ(r.items[0].trashKey, kFolder + c.seen.key) << c.name;
      EXPECT_EQ(store.expiry["b/" + kFolder + c.seen.key], 30) << c.name << ": the trash expires";
    }
  }
}

// Another writer that puts an object at the key after the door moved the seen one aside and
// before the move back: the door's move back must not replace it, and what it moved (the
// changed object) stays in the trash without expiry.
TEST(RemoteDoor, AWriterAtTheKeyBeforeTheMoveBackIsNeverReplaced) {
  FakeStore store;
  // Three bodies tell the writers apart: "first" is what the caller saw, "second" is what the door
  // moves aside, "third" arrives while it checks.
  store.buckets["b"]["a"] = "second";
  store.beforeRequest = [&](int n) {
    if (n == 2) store.buckets["b"]["a"] = "third";  // just before the stat of the trash key
  };
  auto r = removeSeen(store, "b", {seenAs("a", "first")}, trashFor(30));
  ASSERT_EQ(r.items.size(), 1u);
  EXPECT_EQ(r.items[0].outcome, Removal::Changed);
  EXPECT_EQ(store.buckets["b"]["a"], "third");
  EXPECT_EQ(store.buckets["b"][kFolder + "a"], "second");
  EXPECT_FALSE(store.expiry.contains("b/" + kFolder + "a")) << "another writer's object never expires in the trash";
  EXPECT_EQ(r.items[0].trashKey, kFolder + "a") << "the report says where it is";
}

// Batches of up to a thousand per request, every object handled once.
TEST(RemoteDoor, RemovesInBatchesOfAThousand) {
  FakeStore store;
  std::vector<SeenObject> seen;
  // Body equals key, so each object has its own hash and a mix-up between batch entries would show
  // as a change.
  for (int i = 0; i < 1500; ++i) {
    std::string key = "k" + std::to_string(i);
    store.buckets["b"][key] = key;
    seen.push_back(seenAs(key, key));
  }
  auto r = removeSeen(store, "b", seen, trashFor(7));
  EXPECT_EQ(r.count(Removal::Trashed), 1500);
  // 1500 objects split into a full batch and a remainder of 500, which also covers the partial
  // last batch.
  EXPECT_EQ(store.batchSizes, (std::vector<size_t>{1000, 500}));
  // Two for 1500 objects, so checking what was moved must not cost one stat per object.
  EXPECT_EQ(store.stats, 2);
  EXPECT_EQ(store.expiry.size(), 1500u);
}

// The door's run under one fault at each request position: a transport failure (nothing
// done), a 503, or an answer lost after the effect. Invariants: every seen object is at its key
// or in the trash with its bytes; the other writer's object is never moved away for good;
// every answer equals the effect.
struct Fixture {
  FakeStore store;
  std::vector<SeenObject> seen;
  std::map<std::string, std::string> before;
};

// One bucket that leads to four different outcomes in a single call: "same" matches, "changed"
// holds another body than the one seen, "gone" is absent and "frozen" is archived. The neighbour
// is never passed in. A new fixture is needed for every run, since removal alters the store.
Fixture doorFixture() {
  Fixture f;
  auto& b = f.store.buckets["b"];
  b = {{"same", "s"}, {"changed", "theirs"}, {"frozen", "z"}, {"n", "neighbour"}};
  f.store.archived.insert("frozen");
  f.seen = {seenAs("same", "s"), seenAs("changed", "mine"), seenAs("gone", "g"), seenAs("frozen", "z")};
  // Taken before the run, as the reference for what must still exist afterwards. "gone" is not in
  // it, so that key only counts towards the item total.
  f.before = b;
  return f;
}

// Finds an object in the trash by the end of its key, whatever the folder's name. An empty result
// means none, so bodies looked up this way must not be empty.
std::string trashedAt(const std::map<std::string, std::string>& bucket, const std::string& key) {
  for (const auto& [k, body] : bucket)
    if (isTrashKey(k) && k.ends_with("/" + key)) return body;
  return {};
}

// Returns one line per broken rule instead of failing at once, so the caller can add which fault
// caused it.
std::vector<std::string> violations(Fixture& f, const DoorResult& r) {
  std::vector<std::string> out;
  auto& after = f.store.buckets["b"];
  std::map<std::string, const DoorItem*> byKey;
  for (const auto& item : r.items) byKey[item.key] = &item;
  // A run cut short may leave objects out of the items, but must count them: 4 seen with 1 item
  // means 3 not reached.
  if (static_cast<int64_t>(r.items.size()) + r.notReached != static_cast<int64_t>(f.seen.size()))
    out.push_back("items and not reached do not add up");
  for (const auto& [key, body] : f.before) {
    const bool atKey = after.contains(key) && after[key] == body;
    const bool inTrash = trashedAt(after, key) == body;
    auto it = byKey.find(key);
    // A key without an item is held to the same standard as a failure: the object must still be at
    // its key.
    const Removal said = it == byKey.end() ? Removal::Failed : it->second->outcome;
    if (!atKey && !inTrash && said != Removal::Deleted) out.push_back("lost " + key);
    const bool removed = said == Removal::Trashed || said == Removal::Deleted;
    // The one case where the key may be empty without a removal being reported: a changed object
    // that could not be moved back. The iterator is valid here, because Changed can only come from
    // an item that was found.
    const bool leftInTrash = said == Removal::Changed && !it->second->trashKey.empty();
    // Works both ways: a reported removal with the object still at its key is wrong, and so is a
    // missing object under any other answer. For "same", Trashed requires the key to be absent.
    if (removed != !after.contains(key) && !leftInTrash) out.push_back(key + ": the answer differs from the effect");
    if (said == Removal::Trashed && !inTrash) out.push_back(key + ": said trashed, not in the trash");
    if (key == "changed" && removed) out.push_back("another writer's object removed");
    if (key == "changed" && !atKey) {
      // left in the trash only as reported, and never to expire
      if (it == byKey.end() || it->second->trashKey.empty()) out.push_back("changed: moved away unreported");
      for (const auto& [k, days] : f.store.expiry)
        if (k.ends_with("/changed")) out.push_back("changed: expires in the trash");
    }
    // Setting the expiry can itself fail after a good move. That is accepted only if the item
    // carries a note, so the caller learns that the object will stay.
    if (said == Removal::Trashed && it->second->note.empty() &&
        !f.store.expiry.contains("b/" + it->second->trashKey))
      out.push_back(key + ": trashed without expiry and without a note");
  }
  if (!after.contains("n")) out.push_back("the neighbour was touched");
  return out;
}

TEST(RemoteDoor, EveryFaultAtEveryRequestKeepsTheInvariants) {
  for (bool permanent : {false, true}) {
    DoorChoice choice = trashFor(30);
    choice.permanent = permanent;
    Fixture clean = doorFixture();
    auto cleanRun = removeSeen(clean.store, "b", clean.seen, choice);
    auto cleanViolations = violations(clean, cleanRun);
    // Without a fault the run must already be correct, or the failures below would say nothing
    // about faults.
    ASSERT_TRUE(cleanViolations.empty()) << cleanViolations.front();
    EXPECT_EQ(cleanRun.count(Removal::Changed), 1);
    // The clean run decides how many positions are tried, so the loop follows along when the
    // number of requests changes.
    const int positions = clean.store.requests;
    for (int p = 1; p <= positions; ++p)
      for (const char* kind : {"reset", "503", "lost answer"}) {
        // Fresh for every combination; a store that already went through a removal would no longer
        // hold the starting objects.
        Fixture f = doorFixture();
        if (std::string(kind) == "reset") f.store.failRequestAt = p;
        if (std::string(kind) == "503") f.store.refuseRequestAt = p;
        if (std::string(kind) == "lost answer") f.store.loseRequestAt = p;
        auto r = removeSeen(f.store, "b", f.seen, choice);
        for (const auto& v : violations(f, r))
          ADD_FAILURE() << (permanent ? "permanent, " : "trash, ") << kind << " at request " << p << ": " << v;
      }
  }
}

// A replacement: old version aside, then the caller's add-only write.
TEST(RemoteDoor, ReplacementWritesAddOnlyAfterTheOldVersionIsAside) {
  struct Case {
    std::string name;
    std::string atKey;                         // before the run; empty: none
    std::function<void(FakeStore&)> between;   // another writer between aside and write
    bool written, conflict;
    std::string keyAfter, trashAfter;
  };
  const std::vector<Case> cases{
      {"unchanged", "old", {}, true, false, "new", "old"},
      {"nothing at the key", "", {}, true, false, "new", ""},
      {"changed after it was seen", "theirs", {}, false, true, "theirs", ""},
      {"a writer gets in between", "old", [](FakeStore& s) { s.buckets["b"]["a"] = "theirs"; }, false, true,
       "theirs", "old"},
  };
  for (const auto& c : cases) {
    FakeStore store;
    if (!c.atKey.empty()) store.buckets["b"]["a"] = c.atKey;
    // Plays the caller's add-only write: it refuses with 614 when the key is taken, so it succeeds
    // only once the old version is out of the way. The hook runs first, which places the other
    // writer exactly between the move and the write.
    auto write = [&]() -> kodo::Result<void> {
      if (c.between) c.between(store);
      if (store.buckets["b"].contains("a")) return std::unexpected(FakeStore::serviceError(614, "file exists"));
      store.buckets["b"]["a"] = "new";
      return {};
    };
    // The caller always saw "old", so the row holding "theirs" at the key is a conflict from the
    // start.
    auto r = replaceSeen(store, "b", seenAs("a", "old"), trashFor(30), write);
    EXPECT_EQ(r.written, c.written) << c.name;
    EXPECT_EQ(r.conflict, c.conflict) << c.name;
    EXPECT_EQ(store.buckets["b"]["a"], c.keyAfter) << c.name;
    EXPECT_EQ(trashedAt(store.buckets["b"], "a"), c.trashAfter) << c.name;
  }

  // a write that fails for another reason puts the old version back
  FakeStore store;
  // A reset is no conflict, so nobody else holds the key and the old version can return to it,
  // leaving the trash empty.
  store.buckets["b"]["a"] = "old";
  auto r = replaceSeen(store, "b", seenAs("a", "old"), trashFor(30),
                       [] { return kodo::Result<void>(std::unexpected(FakeStore::reset())); });
  EXPECT_FALSE(r.written);
  EXPECT_EQ(store.buckets["b"]["a"], "old");
  EXPECT_EQ(trashedAt(store.buckets["b"], "a"), "");
}

TEST(RemoteDoor, TrashKeysReadBack) {
  auto folder = newTrashFolder(1767225600);  // 2026-01-01 00:00:00 UTC
  ASSERT_TRUE(folder);
  EXPECT_TRUE(folder->starts_with(".tarnwick-trash/20260101-000000-"));
  // Same second, different folder: without the random part two removals of one key would collide
  // in the trash.
  EXPECT_NE(*folder, *newTrashFolder(1767225600)) << "each removal has its own random part";
  // Everything after the folder is the original key, including its own slashes and blanks.
  auto read = readTrashKey(*folder + "docs/a b.txt");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->key, "docs/a b.txt");
  EXPECT_EQ(read->removedAt, 1767225600);
  // In order: no timestamp, a "g" that is no hex digit, no key after the folder, and no trash
  // prefix.
  for (const char* odd : {".tarnwick-trash/x/a", ".tarnwick-trash/20260101-000000-0123456789abcdeg/a",
                          ".tarnwick-trash/20260101-000000-0123456789abcdef/", "a/b"})
    EXPECT_FALSE(readTrashKey(odd)) << odd;
}

}  // namespace
}  // namespace tarnwick::objects
