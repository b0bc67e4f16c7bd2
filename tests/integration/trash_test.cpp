// The bucket trash against the emulator: removals go into it keeping what the object was,
// it stays out of every ordinary listing, and restores never replace a taken key.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "integration/account_fixture.hpp"
#include "objects/bucket_store.hpp"
#include "sync/remote_listing.hpp"

namespace tarnwick::test {
namespace {

using nlohmann::json;
using TrashTest = SignedInTest;

json objectAt(Emulator& emu, const std::string& bucket, const std::string& key) {
  for (auto& o : emu.listObjects(bucket))
    if (o.at("key") == key) return o;
  return nullptr;
}

std::vector<std::string> trashKeys(Emulator& emu, const std::string& bucket) {
  std::vector<std::string> out;
  for (auto& o : emu.listObjects(bucket))
    if (o.at("key").get<std::string>().starts_with(".tarnwick-trash/")) out.push_back(o.at("key"));
  return out;
}

// What an object is besides its bytes: class, headers, metadata.
json identity(const json& o) {
  return {{"hash", o.at("hash")}, {"type", o.at("type")}, {"mimeType", o.at("mimeType")},
          {"headers", o.at("headers")}, {"meta", o.at("meta")}};
}

TEST_F(TrashTest, ClassHeadersAndMetadataSurviveTrashAndRestore) {
  emu.putClassed("pub", "docs/a.txt", "alpha", 1);
  auto changed = app.ChangeMeta("pub", "docs/a.txt",
                                {{"mimeType", "text/x-alpha"}, {"cacheControl", "max-age=60"},
                                 {"contentDisposition", "inline"}, {"meta", {{"owner", "lin"}}}});
  ASSERT_TRUE(changed) << changed.error();
  const json before = identity(objectAt(emu, "pub", "docs/a.txt"));

  auto removed = app.DeleteKeys("pub", {"docs/a.txt"});
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_EQ((*removed)["done"], 1) << removed->dump();
  EXPECT_EQ((*removed)["trashed"], 1);
  EXPECT_EQ((*removed)["keepDays"], 30);
  EXPECT_TRUE(objectAt(emu, "pub", "docs/a.txt").is_null());
  auto inTrash = trashKeys(emu, "pub");
  ASSERT_EQ(inTrash.size(), 1u);
  EXPECT_TRUE(inTrash[0].ends_with("/docs/a.txt")) << inTrash[0];
  EXPECT_EQ(identity(objectAt(emu, "pub", inTrash[0])), before);

  // the trashed object expires; the restored one no longer does
  auto trashed = app.StatObject("pub", inTrash[0]);
  ASSERT_TRUE(trashed) << trashed.error();
  EXPECT_TRUE(trashed->contains("expiration")) << trashed->dump();

  auto listed = app.TrashList("pub", "");
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ((*listed)["items"].size(), 1u) << listed->dump();
  const auto& item = (*listed)["items"][0];
  EXPECT_EQ(item["trashKey"], inTrash[0]);
  EXPECT_EQ(item["key"], "docs/a.txt");
  EXPECT_EQ(item["size"], 5);
  EXPECT_EQ(item["type"], 1);
  EXPECT_NEAR(item["removedAt"].get<double>(), static_cast<double>(std::time(nullptr)), 600);

  auto restored = app.TrashRestore("pub", {inTrash[0]}, "ask");
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_EQ(*restored, (json{{"restored", 1}, {"taken", json::array()}, {"failures", json::array()}}));
  EXPECT_EQ(identity(objectAt(emu, "pub", "docs/a.txt")), before);
  auto back = app.StatObject("pub", "docs/a.txt");
  ASSERT_TRUE(back) << back.error();
  EXPECT_FALSE(back->contains("expiration")) << back->dump();
  EXPECT_TRUE(trashKeys(emu, "pub").empty());
}

TEST_F(TrashTest, TheTrashIsHiddenFromListingsAndWalks) {
  emu.putObject("pub", "a.txt", "a");
  emu.putObject("pub", "gone.txt", "g");
  ASSERT_EQ(app.Delete("pub", {"gone.txt"}), "1");
  ASSERT_EQ(trashKeys(emu, "pub").size(), 1u);

  auto page = app.ListPage("pub", "", "");
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ((*page)["dirs"], json::array()) << page->dump();
  ASSERT_EQ((*page)["files"].size(), 1u) << page->dump();
  auto dirlist = app.Get_dirlist("pub", "");
  EXPECT_TRUE(dirlist["dirs"].is_null()) << dirlist.dump();
  EXPECT_EQ(dirlist["files"], json::array({"a.txt"}));
  auto dotted = app.ListPage("pub", ".tarnwick", "");
  ASSERT_TRUE(dotted);
  EXPECT_EQ((*dotted)["dirs"], json::array());

  // walks over the whole bucket, and sync's listing, leave the trash alone
  objects::BucketStore store(*app.account()->bucketManager);
  auto walked = store.listKeys("pub", "", "");
  ASSERT_TRUE(walked);
  EXPECT_EQ(walked->keys, std::vector<std::string>{"a.txt"});
  auto synced = sync::listBucketFolder(*app.account()->bucketManager, "pub", "", {}, {});
  ASSERT_TRUE(synced);
  ASSERT_EQ(synced->size(), 1u);
  EXPECT_EQ(synced->front().path, "a.txt");
  // inside the trash, its own listing sees it
  auto inside = store.listKeys("pub", ".tarnwick-trash/", "");
  ASSERT_TRUE(inside);
  EXPECT_EQ(inside->keys.size(), 1u);
}

TEST_F(TrashTest, RestoreOntoATakenKeyAsksKeepsBothOrSkips) {
  emu.putObject("pub", "n.txt", "old");
  ASSERT_EQ(app.Delete("pub", {"n.txt"}), "1");
  auto inTrash = trashKeys(emu, "pub");
  ASSERT_EQ(inTrash.size(), 1u);
  emu.putObject("pub", "n.txt", "newer");  // someone wrote the key since

  for (const char* choice : {"ask", "skip"}) {
    auto r = app.TrashRestore("pub", inTrash, choice);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["restored"], 0) << choice;
    json taken = std::string(choice) == "ask" ? json::array({{{"trashKey", inTrash[0]}, {"key", "n.txt"}}}) : json::array();
    EXPECT_EQ((*r)["taken"], taken) << choice;
    EXPECT_EQ(emu.getObject("pub", "n.txt"), "newer") << choice;
    EXPECT_EQ(emu.getObject("pub", inTrash[0]), "old") << choice;
  }

  auto both = app.TrashRestore("pub", inTrash, "keepBoth");
  ASSERT_TRUE(both) << both.error();
  EXPECT_EQ((*both)["restored"], 1) << both->dump();
  EXPECT_EQ(emu.getObject("pub", "n.txt"), "newer");
  EXPECT_EQ(emu.getObject("pub", "n (1).txt"), "old");
  EXPECT_TRUE(trashKeys(emu, "pub").empty());

  EXPECT_FALSE(app.TrashRestore("pub", {}, "replace")) << "only the three choices";
}

// A delete of what another writer replaced after it was listed takes nothing of theirs; what
// cannot be moved aside waits for 永久删除.
TEST_F(TrashTest, RemovalsTakeOnlyWhatWasSeenAndAskForPermanentWhereNeeded) {
  emu.putArchived("pub", "cold/a.bin", "frozen");
  emu.putObject("pub", "cold/b.txt", "b");
  const std::string longKey = "long/" + std::string(740, 'k');
  emu.putObject("pub", longKey, "l");

  auto r = app.DeleteKeys("pub", {"cold/", longKey});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["done"], 1) << r->dump();
  std::map<std::string, std::string> needs;
  for (auto& n : (*r)["needPermanent"]) needs[n.at("key")] = n.at("error");
  EXPECT_EQ(needs.size(), 2u) << r->dump();
  EXPECT_TRUE(needs.contains("cold/a.bin"));
  EXPECT_TRUE(needs.contains(longKey));
  EXPECT_TRUE(emu.getObject("pub", "cold/a.bin"));
  EXPECT_TRUE(emu.getObject("pub", longKey));

  auto permanent = app.RemoveKeys("pub", {"cold/a.bin", longKey}, true);
  ASSERT_TRUE(permanent) << permanent.error();
  EXPECT_EQ((*permanent)["done"], 2) << permanent->dump();
  EXPECT_EQ((*permanent)["trashed"], 0);
  EXPECT_FALSE(emu.getObject("pub", "cold/a.bin"));
  EXPECT_FALSE(emu.getObject("pub", longKey));

  auto emptied = app.TrashEmpty("pub", {});
  ASSERT_TRUE(emptied) << emptied.error();
  EXPECT_EQ((*emptied)["removed"], 1);
  EXPECT_TRUE(trashKeys(emu, "pub").empty());
}

}  // namespace
}  // namespace tarnwick::test
