/*
 * Checks how a bucket client learns the hosts of a bucket's region and how long it relies on the
 * answer. Stat, remove and batch calls depend on "/v4/query", listings on "/v2/query", and the two
 * answers are stored separately. The tests bend the emulator's answers with faults, delays and
 * overrides, then count the queries in its log to tell a stored answer from a new one.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "integration/emulator_fixture.hpp"
#include "kodo/bucket_client.hpp"
#include "kodo/endpoints.hpp"

namespace {

using nlohmann::json;
using tarnwick::test::Emulator;
using tarnwick::test::LoggedRequest;

class RegionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    emu.addAccount("ak-two", "sk-two");
    emu.addBucket("ak-two", "docs", false, "z1");
    emu.putObject("docs", "readme.md", "# docs");
    emu.clearLog();
  }

  // Copies the log entries whose path matches exactly, in log order, so tests can index them by
  // attempt.
  std::vector<LoggedRequest> queries(std::string_view path) {
    std::vector<LoggedRequest> out;
    for (auto& r : emu.log())
      if (r.path == path) out.push_back(r);
    return out;
  }

  // A form-4 answer shaped like the service's, with a chosen ttl.
  json form4(int ttl) {
    // The domains are the emulator's own hosts, so calls routed by this answer still reach it.
    return {{"hosts", json::array({{{"region", "z1"},
                                    {"ttl", ttl},
                                    {"rs", {{"domains", {emu.host("rs", "z1")}}, {"old", json::array()}}},
                                    {"up", {{"domains", {emu.host("up", "z1")}}, {"old", json::array()}}}}})}};
  }

  Emulator& emu = Emulator::fresh();
  kodo::BucketClient client{kodo::Credentials{"ak-two", "sk-two"}};
};

TEST_F(RegionTest, Form4QueryIsUnsignedHttpAndTriedThreeTimesPerHost) {
  // Three faults use up the tries on the first host. A fourth try there would succeed and be
  // logged with that host, so the check of the fourth entry proves the switch to the second.
  emu.addFault({{"host", "uc.kodo.localhost"}, {"path", "/v4/query"}, {"count", 3}, {"kind", "status"}, {"status", 503}});
  auto stat = client.StatKey("docs", "readme.md");
  ASSERT_TRUE(stat) << stat.error().text;

  auto log = queries("/v4/query");
  ASSERT_EQ(log.size(), 4u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(log[i].host, "uc.kodo.localhost");
  EXPECT_EQ(log[3].host, "uc2.kodo.localhost");
  for (auto& r : log) {
    EXPECT_EQ(r.query, "ak=ak-two&bucket=docs");
    EXPECT_FALSE(r.tls);
    EXPECT_EQ(r.header("authorization"), "");
    EXPECT_TRUE(r.hasDate);
  }
}

TEST_F(RegionTest, Form2QueryGoesOverHttpsWithEscapedValues) {
  auto list = client.ListKeys("docs", "", "", "", 10);
  ASSERT_TRUE(list) << list.error().text;
  auto log = queries("/v2/query");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_TRUE(log[0].tls);
  EXPECT_EQ(log[0].host, "uc.kodo.localhost");
  EXPECT_EQ(log[0].query, "ak=ak-two&bucket=docs");
  EXPECT_EQ(log[0].header("authorization"), "");
}

TEST_F(RegionTest, RegionAnswerFailures) {
  // The form-4 answer has no hosts at all, while the form-2 answer has a region with "rs" but no
  // "rsf", the entry a listing needs. Each form thus fails with its own text.
  emu.regionOverride("docs", {{"hosts", json::array()}}, json({{"region", "z1"}, {"ttl", 60}, {"rs", {{"acc", {{"main", {"x"}}}}}}}));
  for (auto& err : {client.StatKey("docs", "readme.md").error(), client.RemoveKey("docs", "readme.md").error(),
                    client.RunBatch({kodo::DeleteOp("docs", "readme.md")}).error()})
    EXPECT_EQ(err.text, "no region from provider");

  auto list = client.ListKeys("docs", "", "", "", 10);
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().text, "can't get region rsf host with bucket:docs");

  // a bucket the account does not own: the query itself fails
  list = client.ListKeys("elsewhere", "", "", "", 10);
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().text, "query region error, no such bucket");
  // The service's status is kept next to the prefixed text, so callers can still tell the cause.
  EXPECT_EQ(list.error().status(), 631);
}

// Eleven calls across two clients cause one query of each form, so the answers have to live
// outside the client object.
TEST_F(RegionTest, StoredAnswerIsReusedWithinItsTtl) {
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(client.StatKey("docs", "readme.md"));
    ASSERT_TRUE(client.ListKeys("docs", "", "", "", 10));
  }
  // a client of a new sign-in shares the stored answers
  kodo::BucketClient again{kodo::Credentials{"ak-two", "sk-two"}};
  ASSERT_TRUE(again.StatKey("docs", "readme.md"));
  EXPECT_EQ(queries("/v4/query").size(), 1u);
  EXPECT_EQ(queries("/v2/query").size(), 1u);
}

TEST_F(RegionTest, ConcurrentMissesMakeOneQuery) {
  // slow queries make sure every thread arrives while the first one is in flight
  emu.addFault({{"host", "*"}, {"path", "/v4/query"}, {"count", 100}, {"kind", "delay"}, {"delayMs", 300}});
  emu.addFault({{"host", "*"}, {"path", "/v2/query"}, {"count", 100}, {"kind", "delay"}, {"delayMs", 300}});
  std::atomic<int> failures{0};
  {
    // The threads join when this block ends, so the failure count and the log are read only after
    // every call has finished.
    std::vector<std::jthread> threads;
    for (int i = 0; i < 6; ++i)
      threads.emplace_back([&] {
        if (!client.StatKey("docs", "readme.md")) ++failures;
        if (!client.ListKeys("docs", "", "", "", 10)) ++failures;
      });
  }
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(queries("/v4/query").size(), 1u);
  EXPECT_EQ(queries("/v2/query").size(), 1u);
}

TEST_F(RegionTest, Form4AnswerIsRenewedAfterHalfItsTtlAndKeptWhenRenewalFails) {
  // With a ttl of 2 seconds, renewal is due after 1 second and the answer expires after 2.
  emu.regionOverride("docs", form4(2), nullptr);
  ASSERT_TRUE(client.StatKey("docs", "readme.md"));
  ASSERT_TRUE(client.StatKey("docs", "readme.md"));
  EXPECT_EQ(queries("/v4/query").size(), 1u);

  // 1.2 seconds is past half the ttl but short of its end: a renewal is tried, and its failure
  // must not spoil the stat.
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  // The wildcard host and high count make every retry on every query host fail, not just the
  // first.
  emu.addFault({{"host", "*"}, {"path", "/v4/query"}, {"count", 100}, {"kind", "status"}, {"status", 503}});
  auto stat = client.StatKey("docs", "readme.md");
  EXPECT_TRUE(stat) << "the old answer has not expired: " << stat.error().text;
  // Only a lower bound, because a failing renewal is itself retried.
  EXPECT_GT(queries("/v4/query").size(), 1u) << "renewal was due";

  // About 2.2 seconds have now passed since the answer came, so nothing usable is left and the
  // query's 503 reaches the caller.
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  stat = client.StatKey("docs", "readme.md");
  ASSERT_FALSE(stat) << "an expired answer is not used";
  EXPECT_EQ(stat.error().status(), 503);
}

}  // namespace
