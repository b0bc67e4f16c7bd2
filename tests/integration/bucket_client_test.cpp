#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "integration/emulator_fixture.hpp"
#include "kodo/bucket_client.hpp"
#include "kodo/endpoints.hpp"

namespace {

using nlohmann::json;
using tarnwick::test::Emulator;
using tarnwick::test::LoggedRequest;
using tarnwick::test::requestsTo;

class BucketClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    emu.addAccount("ak-one", "sk-one");
    emu.addBucket("ak-one", "photos", true, "z0");
    emu.addBucket("ak-one", "archive", false, "z1");
    emu.clearLog();
  }

  std::string ucHost(int i) const { return "uc" + std::string(i == 0 ? "" : std::to_string(i + 1)) + ".kodo.localhost"; }
  std::string rs(const char* region) const { return std::string("rs-") + region + ".kodo.localhost"; }

  Emulator& emu = Emulator::fresh();
  kodo::BucketClient client{kodo::Credentials{"ak-one", "sk-one"}};
};

TEST_F(BucketClientTest, BucketListAtSignInGoesToFirstUcHostOverHttpAndTriesA503FourTimes) {
  emu.addFault({{"host", ucHost(0)}, {"path", "/buckets"}, {"count", 4}, {"kind", "status"}, {"status", 503}});

  auto names = client.FetchBucketNames(true);
  ASSERT_TRUE(names) << names.error().text;
  EXPECT_EQ(*names, (std::vector<std::string>{"photos", "archive"}));

  auto log = emu.log();
  ASSERT_EQ(log.size(), 5u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(log[i].host, ucHost(0));
    EXPECT_EQ(log[i].status, 503);
  }
  EXPECT_EQ(log[4].host, ucHost(1));
  EXPECT_EQ(log[4].status, 200);
  for (auto& r : log) {
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.path, "/buckets");
    EXPECT_EQ(r.query, "shared=rd");
    EXPECT_FALSE(r.tls);
    EXPECT_TRUE(r.hasDate);
    EXPECT_EQ(r.header("authorization"), "Qiniu");
    EXPECT_TRUE(r.header("user-agent").starts_with("tarnwick/")) << r.header("user-agent");
  }
}

TEST_F(BucketClientTest, ServiceErrorsThatEndTheRequestAtOnce) {
  struct Case {
    const char* name;
    json fault;
    std::string wantText;
    int wantStatus;
  };
  const Case cases[] = {
      {"401 json error member",
       {{"kind", "status"}, {"status", 401}, {"contentType", "application/json"}, {"body", R"({"error":"bad token"})"}},
       "bad token", 401},
      {"404 with an empty body", {{"kind", "status"}, {"status", 404}, {"contentType", "text/plain"}, {"body", ""}}, "", 404},
      {"plain text body loses its line feeds",
       {{"kind", "status"}, {"status", 400}, {"contentType", "text/plain"}, {"body", "bad request\n\n"}}, "bad request", 400},
      {"listed 5xx status", {{"kind", "status"}, {"status", 579}, {"contentType", "application/json"}, {"body", R"({"error":"callback failed"})"}},
       "callback failed", 579},
  };
  for (auto& c : cases) {
    emu.clearFaults();
    emu.clearLog();
    json fault = c.fault;
    fault["host"] = "*";
    fault["path"] = "/v2/bucketInfo";
    emu.addFault(fault);
    auto info = client.FetchBucketInfo("photos");
    ASSERT_FALSE(info) << c.name;
    EXPECT_EQ(info.error().text, c.wantText) << c.name;
    EXPECT_EQ(info.error().status(), c.wantStatus) << c.name;
    EXPECT_EQ(emu.log().size(), 1u) << c.name << ": not retried, no other host";
  }
}

TEST_F(BucketClientTest, WrongSecretKeyFailsOnceWithTheServiceText) {
  kodo::BucketClient wrong{kodo::Credentials{"ak-one", "not-the-key"}};
  auto names = wrong.FetchBucketNames(true);
  ASSERT_FALSE(names);
  EXPECT_EQ(names.error().text, "bad token");
  EXPECT_EQ(names.error().status(), 401);
  ASSERT_TRUE(names.error().record);
  EXPECT_FALSE(names.error().record->reqid.empty());
  EXPECT_EQ(emu.log().size(), 1u);
}

TEST_F(BucketClientTest, AnswerWithoutReqidIsMaliciousAndRetried) {
  emu.putObject("photos", "a.txt", "hello");
  emu.addFault({{"host", rs("z0")}, {"path", "/stat/"}, {"count", 2}, {"kind", "noReqid"}});
  auto stat = client.StatKey("photos", "a.txt");
  ASSERT_TRUE(stat) << stat.error().text;
  EXPECT_EQ(stat->Fsize, 5);
  EXPECT_EQ(requestsTo(emu.log(), rs("z0")).size(), 3u);

  // every host answers without ids: the failure names it, after 4 tries on each rs host
  emu.clearLog();
  emu.addFault({{"host", "*"}, {"path", "/stat/"}, {"count", 100}, {"kind", "noReqid"}});
  stat = client.StatKey("photos", "a.txt");
  ASSERT_FALSE(stat);
  EXPECT_EQ(stat.error().text, "malicious response");
  auto log = emu.log();
  EXPECT_EQ(requestsTo(log, rs("z0")).size(), 4u);
  EXPECT_EQ(requestsTo(log, "rs2-z0.kodo.localhost").size(), 4u);
}

// A listing is an idempotent read: the same attempts and answer checks as a stat.
TEST_F(BucketClientTest, ListRequestIsRetriedLikeOtherReads) {
  emu.putObject("photos", "real", "r");
  for (const auto& fault : std::vector<nlohmann::json>{
           {{"kind", "noReqid"}, {"body", R"({"items":[{"key":"x"}],"marker":""})"}},
           {{"kind", "status"}, {"status", 503}},
           {{"kind", "reset"}},
       }) {
    emu.clearLog();
    auto f = fault;
    f.update({{"host", "rsf-z0.kodo.localhost"}, {"path", "/list"}, {"count", 1}});
    emu.addFault(f);
    auto list = client.ListKeys("photos", "", "/", "", 1000);
    ASSERT_TRUE(list) << fault.dump() << ": " << list.error().text;
    ASSERT_EQ(list->Items.size(), 1u) << fault.dump();
    EXPECT_EQ(list->Items[0].Key, "real") << fault.dump();
    EXPECT_EQ(requestsTo(emu.log(), "rsf-z0.kodo.localhost").size(), 2u) << fault.dump();
  }

  emu.clearLog();
  emu.addFault({{"host", "rsf-z0.kodo.localhost"}, {"path", "/list"}, {"count", 100}, {"kind", "status"}, {"status", 503}});
  auto list = client.ListKeys("photos", "", "/", "", 1000);
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().status(), 503);
  EXPECT_EQ(requestsTo(emu.log(), "rsf-z0.kodo.localhost").size(), 4u);
  emu.clearFaults();
}

TEST_F(BucketClientTest, ListQueryAndPaging) {
  for (auto key : {"a/1.txt", "a/2.txt", "b.txt", "c.txt"}) emu.putObject("photos", key, "x");

  auto page = client.ListKeys("photos", "", "/", "", 1000);
  ASSERT_TRUE(page) << page.error().text;
  EXPECT_EQ(page->CommonPrefixes, std::vector<std::string>{"a/"});
  ASSERT_EQ(page->Items.size(), 2u);
  EXPECT_EQ(page->Items[0].Key, "b.txt");
  EXPECT_FALSE(page->HasMore);
  auto lists = requestsTo(emu.log(), "rsf-z0.kodo.localhost");
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_EQ(lists[0].method, "POST");
  EXPECT_EQ(lists[0].query, "bucket=photos&delimiter=%2F&limit=1000&needparts=false");
  EXPECT_FALSE(lists[0].tls);
  EXPECT_EQ(lists[0].header("authorization"), "Qiniu");

  emu.clearLog();
  page = client.ListKeys("photos", "a/", "", "", 1);
  ASSERT_TRUE(page) << page.error().text;
  ASSERT_EQ(page->Items.size(), 1u);
  EXPECT_EQ(page->Items[0].Key, "a/1.txt");
  EXPECT_TRUE(page->HasMore);
  auto next = client.ListKeys("photos", "a/", "", page->Marker, 1);
  ASSERT_TRUE(next) << next.error().text;
  ASSERT_EQ(next->Items.size(), 1u);
  EXPECT_EQ(next->Items[0].Key, "a/2.txt");
  EXPECT_FALSE(next->HasMore);
  lists = requestsTo(emu.log(), "rsf-z0.kodo.localhost");
  ASSERT_EQ(lists.size(), 2u);
  EXPECT_EQ(lists[0].query, "bucket=photos&limit=1&needparts=false&prefix=a%2F");
  EXPECT_TRUE(lists[1].query.starts_with("bucket=photos&limit=1&marker=")) << lists[1].query;
}

TEST_F(BucketClientTest, LocalChecksSendNothing) {
  std::vector<std::string> tooMany(1001, kodo::DeleteOp("photos", "k"));
  struct Case {
    const char* name;
    std::function<kodo::Error()> run;
    std::string want;
  };
  auto listError = [&](std::string bucket, int limit) {
    return [=, this] { return client.ListKeys(bucket, "", "", "", limit).error(); };
  };
  auto batchError = [&](std::vector<std::string> ops) {
    return [=, this] { return client.RunBatch(ops).error(); };
  };
  const Case cases[] = {
      {"list limit 0", listError("photos", 0), "invalid list limit, only allow [1, 1000]"},
      {"list limit 1001", listError("photos", 1001), "invalid list limit, only allow [1, 1000]"},
      {"list without bucket", listError("", 1000), "bucket can't empty"},
      {"empty batch", batchError({}), "operations is empty"},
      {"1001 operations", batchError(tooMany), "batch operation count exceeds the limit of 1000"},
      {"no entry decodes", batchError({"/delete/%%%", "/stat"}), "can't get one bucket from operations"},
      {"entry of an empty bucket", batchError({kodo::DeleteOp("", "k")}), "can't get one bucket from operations"},
  };
  for (auto& c : cases) {
    kodo::Error e = c.run();
    EXPECT_EQ(e.text, c.want) << c.name;
    EXPECT_EQ(e.kind, kodo::Error::Kind::Local) << c.name;
  }
  EXPECT_TRUE(emu.log().empty());
}

TEST_F(BucketClientTest, BatchWithFailedOperationAnswered298IsSuccess) {
  emu.putObject("photos", "a.txt", "A");
  auto results = client.RunBatch({kodo::DeleteOp("photos", "a.txt"), kodo::DeleteOp("photos", "missing.txt")});
  ASSERT_TRUE(results) << results.error().text;
  ASSERT_EQ(results->size(), 2u);
  EXPECT_EQ((*results)[0].Code, 200);
  EXPECT_EQ((*results)[1].Code, 612);
  EXPECT_EQ((*results)[1].Error, "no such file or directory");
  auto batches = requestsTo(emu.log(), rs("z0"));
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(batches[0].status, 298);
  EXPECT_EQ(batches[0].header("content-type"), "application/x-www-form-urlencoded");
  EXPECT_FALSE(emu.getObject("photos", "a.txt"));
}

TEST_F(BucketClientTest, BatchGoesToTheRegionOfTheFirstSourceBucket) {
  emu.putObject("archive", "from.txt", "moved");
  auto results = client.RunBatch({kodo::MoveOp("archive", "from.txt", "photos", "to.txt", true)});
  ASSERT_TRUE(results) << results.error().text;
  // the two buckets lie in different regions, so the service refuses this one operation
  EXPECT_EQ((*results)[0].Code, 400);
  EXPECT_EQ((*results)[0].Error, "move across regions is not supported");
  EXPECT_FALSE(emu.getObject("photos", "to.txt"));
  auto log = emu.log();
  EXPECT_EQ(requestsTo(log, rs("z1")).size(), 1u);
  EXPECT_TRUE(requestsTo(log, rs("z0")).empty());
}

TEST_F(BucketClientTest, InfoDomainsStatAndDelete) {
  emu.addBucket("ak-one", "site", false, "z0", {"cdn.example.test", "site.z0.kodo.localhost"});
  emu.putObject("photos", "dir/a b.txt", "twelve bytes");

  auto info = client.FetchBucketInfo("photos");
  ASSERT_TRUE(info) << info.error().text;
  EXPECT_EQ(info->Private, 1);
  auto publicInfo = client.FetchBucketInfo("archive");
  ASSERT_TRUE(publicInfo) << publicInfo.error().text;
  EXPECT_EQ(publicInfo->Private, 0);

  auto domains = client.FetchBucketDomains("site");
  ASSERT_TRUE(domains) << domains.error().text;
  ASSERT_FALSE(domains->empty());
  EXPECT_TRUE((*domains)[0].Domain.starts_with("cdn.example.test")) << (*domains)[0].Domain;

  auto stat = client.StatKey("photos", "dir/a b.txt");
  ASSERT_TRUE(stat) << stat.error().text;
  EXPECT_EQ(stat->Fsize, 12);

  ASSERT_TRUE(client.RemoveKey("photos", "dir/a b.txt"));
  EXPECT_FALSE(emu.getObject("photos", "dir/a b.txt"));
  auto gone = client.StatKey("photos", "dir/a b.txt");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().status(), 612);
  EXPECT_EQ(gone.error().text, "no such file or directory");
}

TEST_F(BucketClientTest, BucketInfoWithoutCtimeFails) {
  emu.addFault({{"host", "*"}, {"path", "/v2/bucketInfo"}, {"kind", "status"}, {"status", 200},
                {"contentType", "application/json"}, {"body", R"({"private":1})"}});
  auto info = client.FetchBucketInfo("photos");
  ASSERT_FALSE(info);
  EXPECT_NE(info.error().text.find("RFC 3339"), std::string::npos) << info.error().text;
}

TEST_F(BucketClientTest, BadJsonAnswerNamesParserAndBody) {
  emu.addFault({{"host", "*"}, {"path", "/buckets"}, {"kind", "status"}, {"status", 200},
                {"contentType", "application/json"}, {"body", "[\"photos\""}});
  auto names = client.FetchBucketNames(true);
  ASSERT_FALSE(names);
  EXPECT_TRUE(names.error().text.ends_with(": [\"photos\"")) << names.error().text;
}

TEST_F(BucketClientTest, ClientIsUsableFromSeveralThreads) {
  for (int i = 0; i < 8; ++i) emu.putObject("photos", "k" + std::to_string(i), std::string(i + 1, 'x'));
  std::vector<std::jthread> threads;
  std::atomic<int> failures{0};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      for (int round = 0; round < 5; ++round) {
        auto stat = client.StatKey("photos", "k" + std::to_string(i));
        if (!stat || stat->Fsize != i + 1) ++failures;
        if (!client.ListKeys("photos", "k", "", "", 10)) ++failures;
      }
    });
  }
  threads.clear();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
