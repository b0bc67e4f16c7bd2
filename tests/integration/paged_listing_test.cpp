#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <tuple>

#include "integration/account_fixture.hpp"

namespace tarnwick::test {
namespace {

using nlohmann::json;
using PagedListingTest = SignedInTest;

// Reads a whole folder the way the page does: ListPage while the marker is non-empty.
struct WholeFolder {
  std::vector<std::string> keys;
  std::vector<std::string> dirs;
  int pages = 0;
};

WholeFolder listWhole(App& app, const std::string& bucket, const std::string& prefix) {
  WholeFolder whole;
  std::string marker;
  do {
    auto page = app.ListPage(bucket, prefix, marker);
    EXPECT_TRUE(page.has_value()) << page.error();
    if (!page) break;
    ++whole.pages;
    for (const auto& f : (*page)["files"]) whole.keys.push_back(f["key"]);
    for (const auto& d : (*page)["dirs"]) whole.dirs.push_back(d);
    marker = (*page)["marker"];
  } while (!marker.empty() && whole.pages < 10);
  return whole;
}

TEST_F(PagedListingTest, FoldersBeyondOnePageAreListedWholeByMarker) {
  putMany("pub", "many/", 2500);
  putMany("pub", "half/", 1500);
  emu.putObject("pub", "many/sub/x", "x");
  for (auto [prefix, count, pages] : {std::tuple{"many/", 2500, 3}, std::tuple{"half/", 1500, 2}}) {
    emu.clearLog();
    auto whole = listWhole(app, "pub", prefix);
    EXPECT_EQ(whole.pages, pages) << prefix;
    ASSERT_EQ(whole.keys.size(), size_t(count)) << prefix;
    EXPECT_EQ(std::set(whole.keys.begin(), whole.keys.end()).size(), size_t(count)) << prefix;
    EXPECT_EQ(whole.keys.back(), std::string(prefix) + std::to_string(count - 1).insert(0, 5 - std::to_string(count - 1).size(), '0'));
    auto lists = requestsWithPath("/list");
    ASSERT_EQ(lists.size(), size_t(pages));
    for (auto pair : {"delimiter=%2F", "limit=1000"})
      EXPECT_TRUE(queryHas(lists[1].query, pair)) << lists[1].query;
    EXPECT_NE(lists[1].query.find("marker="), std::string::npos);
  }
  // the sub-folder among 2500 keys comes once, on the page where the service puts it
  auto many = listWhole(app, "pub", "many/");
  EXPECT_EQ(many.dirs, std::vector<std::string>{"many/sub/"});
}

TEST_F(PagedListingTest, PageCarriesDetailsAndMarkerObject) {
  emu.putObject("pub", "a/", "");
  emu.putObject("pub", "a/x.txt", "hello", "text/plain");
  emu.putObject("pub", "a/d/y", "y");
  auto page = app.ListPage("pub", "a/", "");
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ((*page)["dirs"], json({"a/d/"}));
  EXPECT_EQ((*page)["marker"], "");
  ASSERT_EQ((*page)["files"].size(), 2u);
  EXPECT_EQ((*page)["files"][0]["key"], "a/");
  const auto& file = (*page)["files"][1];
  std::vector<std::string> members;
  for (auto it = file.begin(); it != file.end(); ++it) members.push_back(it.key());
  EXPECT_EQ(std::set<std::string>(members.begin(), members.end()),
            (std::set<std::string>{"key", "size", "putTime", "mimeType", "type", "hash"}));
  EXPECT_EQ(file["key"], "a/x.txt");
  EXPECT_EQ(file["size"], 5);
  EXPECT_EQ(file["mimeType"], "text/plain");
  EXPECT_EQ(file["type"], 0);
  EXPECT_FALSE(file["hash"].get<std::string>().empty());
  // putTime is in 100-ns units: within a minute of now
  auto now100ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::system_clock::now().time_since_epoch()).count() / 100;
  EXPECT_LT(std::abs(file["putTime"].get<int64_t>() - now100ns), int64_t(600'000'000));

  auto empty = app.ListPage("pub", "nothing/", "");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, (json{{"dirs", json::array()}, {"files", json::array()}, {"marker", ""}}));
}

TEST_F(PagedListingTest, FailedListingRejectsWithItsTextInsteadOfAnEmptyFolder) {
  emu.putObject("pub", "a/x", "x");
  struct Case {
    std::string name;
    json fault;
    std::string text;
  };
  for (const auto& c : std::vector<Case>{
           {"revoked keys", {{"status", 401}, {"body", R"({"error":"bad token"})"}}, "bad token"},
           {"server error", {{"status", 599}, {"body", R"({"error":"service broken"})"}}, "service broken"},
       }) {
    emu.clearFaults();
    auto fault = c.fault;
    fault.update({{"host", "*"}, {"path", "/list"}, {"kind", "status"}, {"count", 100}});
    emu.addFault(fault);
    auto page = app.ListPage("pub", "a/", "");
    ASSERT_FALSE(page) << c.name;
    EXPECT_NE(page.error().find(c.text), std::string::npos) << c.name << ": " << page.error();
    EXPECT_EQ(app.Get_dirlist("pub", "a/"), json::object()) << c.name;
  }
  emu.clearFaults();
  emu.addFault({{"host", "*"}, {"path", "/list"}, {"kind", "reset"}, {"count", 100}});
  auto down = app.ListPage("pub", "a/", "");
  ASSERT_FALSE(down);
  EXPECT_FALSE(down.error().empty());
  emu.clearFaults();
  auto unknown = app.ListPage("no-such-bucket", "", "");
  ASSERT_FALSE(unknown);
  EXPECT_NE(unknown.error().find("no such bucket"), std::string::npos) << unknown.error();
}

TEST_F(PagedListingTest, ExistingKeysNamesKeysAndEverythingUnderPrefixes) {
  emu.putObject("pub", "y.txt", "y");
  emu.putObject("pub", "docs/a", "a");
  emu.putObject("pub", "docs/sub/b", "b");
  emu.putObject("pub", "docsx", "not under docs/");
  putMany("pub", "big/", 1200);
  struct Case {
    std::vector<std::string> asked;
    std::vector<std::string> want;
  };
  for (const auto& c : std::vector<Case>{
           {{"x.txt", "y.txt"}, {"y.txt"}},
           {{"docs/", "y.txt", "y.txt", "docs/a"}, {"docs/a", "docs/sub/b", "y.txt"}},
           {{"empty/", "docs"}, {}},
           {{}, {}},
       }) {
    auto found = app.ExistingKeys("pub", c.asked);
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(*found, c.want) << json(c.asked);
  }
  // a prefix is walked through every page; keys are asked in batches of 1000
  auto big = app.ExistingKeys("pub", {"big/"});
  ASSERT_TRUE(big);
  EXPECT_EQ(big->size(), 1200u);
  std::vector<std::string> many(*big);
  many.push_back("big/absent");
  emu.clearLog();
  auto manyFound = app.ExistingKeys("pub", many);
  ASSERT_TRUE(manyFound);
  EXPECT_EQ(*manyFound, *big);
  EXPECT_EQ(requestsWithPath("/batch").size(), 2u);

  emu.addFault({{"host", "*"}, {"path", "/batch"}, {"kind", "status"}, {"status", 401},
                {"count", 100}, {"body", R"({"error":"bad token"})"}});
  auto failed = app.ExistingKeys("pub", {"y.txt"});
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("bad token"), std::string::npos) << failed.error();
}

}  // namespace
}  // namespace tarnwick::test
