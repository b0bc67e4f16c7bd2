#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "integration/emulator_fixture.hpp"
#include "kodo/auth.hpp"
#include "kodo/bucket_client.hpp"
#include "kodo/http.hpp"
#include "kodo/request.hpp"
#include "kodo/url.hpp"

namespace {

using nlohmann::json;
using tarnwick::test::Emulator;
using tarnwick::test::requestsTo;

class HttpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    emu.addAccount("ak-three", "sk-three");
    emu.addBucket("ak-three", "media", false, "z0");
    emu.putObject("media", "clip.bin", std::string(300000, 'c'));
    emu.clearLog();
  }
  void TearDown() override { kodo::setHttpSettings(saved); }

  Emulator& emu = Emulator::fresh();
  kodo::HttpSettings saved = kodo::httpSettings();
  kodo::Credentials creds{"ak-three", "sk-three"};
  kodo::BucketClient client{creds};
};

TEST_F(HttpTest, CutOffAnswerIsRetriedOnTheSameHost) {
  emu.addFault({{"host", "uc.kodo.localhost"}, {"path", "/buckets"}, {"count", 1}, {"kind", "truncate"}});
  auto names = client.FetchBucketNames(true);
  ASSERT_TRUE(names) << names.error().text;
  EXPECT_EQ(*names, std::vector<std::string>{"media"});
  auto log = emu.log();
  EXPECT_EQ(requestsTo(log, "uc.kodo.localhost").size(), 2u);
  EXPECT_TRUE(requestsTo(log, "uc2.kodo.localhost").empty());
}

TEST_F(HttpTest, ResetConnectionMovesToTheNextHost) {
  // libcurl itself sends once more when a kept-alive connection dies, hence two resets
  emu.addFault({{"host", "uc.kodo.localhost"}, {"path", "/buckets"}, {"count", 2}, {"kind", "reset"}});
  auto names = client.FetchBucketNames(true);
  ASSERT_TRUE(names) << names.error().text;
  auto log = emu.log();
  auto first = requestsTo(log, "uc.kodo.localhost").size();
  EXPECT_TRUE(first == 1 || first == 2) << first;
  EXPECT_EQ(requestsTo(log, "uc2.kodo.localhost").size(), 1u);
}

TEST_F(HttpTest, StalledAnswerIsDetectedAndRetried) {
  auto fast = saved;
  fast.lowSpeedSeconds = 1;
  kodo::setHttpSettings(fast);
  emu.addFault({{"host", "uc.kodo.localhost"}, {"path", "/buckets"}, {"count", 1}, {"kind", "stall"}});
  auto names = client.FetchBucketNames(true);
  ASSERT_TRUE(names) << names.error().text;
  EXPECT_EQ(requestsTo(emu.log(), "uc.kodo.localhost").size(), 2u);
}

TEST_F(HttpTest, StopEndsARequestInFlight) {
  emu.addFault({{"host", "*"}, {"path", "/stat/"}, {"count", 1}, {"kind", "delay"}, {"delayMs", 20000}});
  std::stop_source stop;
  auto started = std::chrono::steady_clock::now();
  auto pending = std::async(std::launch::async, [&] { return client.StatKey("media", "clip.bin", stop.get_token()); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  stop.request_stop();
  // far below the 20 s delay: the transfer was aborted, not waited out
  ASSERT_EQ(pending.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  auto stat = pending.get();
  ASSERT_FALSE(stat);
  EXPECT_TRUE(stat.error().isCanceled());
  EXPECT_EQ(stat.error().text, "context canceled");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));

  // the client still works afterwards
  auto again = client.StatKey("media", "clip.bin");
  ASSERT_TRUE(again) << again.error().text;
}

TEST_F(HttpTest, StreamedBodyIsProducedAgainForARetry) {
  emu.putObject("media", "a", "A");
  const std::string form = "op=" + kodo::QueryEscape(kodo::DeleteOp("media", "a"));
  struct Source {
    std::string data;
    size_t at = 0;
    int rewinds = 0;
  };
  auto state = std::make_shared<Source>(Source{form});
  kodo::HttpRequest request;
  request.method = "POST";
  request.url = "/batch";
  request.setHeader("Content-Type", "application/x-www-form-urlencoded");
  request.stream = std::make_shared<kodo::BodySource>();
  request.stream->size = static_cast<int64_t>(form.size());
  request.stream->read = [state](std::span<char> into) -> kodo::Result<size_t> {
    size_t n = std::min(into.size(), state->data.size() - state->at);
    std::copy_n(state->data.data() + state->at, n, into.data());
    state->at += n;
    return n;
  };
  request.stream->rewind = [state]() -> kodo::Result<void> {
    state->at = 0;
    ++state->rewinds;
    return {};
  };
  emu.addFault({{"host", "*"}, {"path", "/batch"}, {"count", 1}, {"kind", "status"}, {"status", 502}});

  auto endpoints = kodo::findServiceEndpoints({"ak-three", "media", emu.ucHosts(), false}, kodo::Service::Rs);
  ASSERT_TRUE(endpoints) << endpoints.error().text;
  kodo::RequestOptions options;
  options.credentials = &creds;
  auto response = kodo::sendRequest(*endpoints, request, options);
  ASSERT_TRUE(response) << response.error().text;
  EXPECT_GE(state->rewinds, 1);
  EXPECT_FALSE(emu.getObject("media", "a"));
  auto batches = requestsTo(emu.log(), "rs-z0.kodo.localhost");
  ASSERT_EQ(batches.size(), 2u);
  EXPECT_EQ(batches[0].bodyMd5, batches[1].bodyMd5);
  EXPECT_EQ(batches[1].bodyLength, static_cast<int64_t>(form.size()));

  // a body that cannot be produced again ends the request with that failure
  request.stream->rewind = []() -> kodo::Result<void> { return std::unexpected(kodo::Error::local("file vanished")); };
  emu.addFault({{"host", "*"}, {"path", "/batch"}, {"count", 1}, {"kind", "status"}, {"status", 502}});
  state->at = 0;
  response = kodo::sendRequest(*endpoints, request, options);
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().text, "file vanished");
}

TEST_F(HttpTest, SinkTakesOnlySuccessfulBodies) {
  std::string got;
  kodo::BodySink sink = [&](std::string_view piece) -> kodo::Result<void> {
    got.append(piece);
    return {};
  };
  kodo::HttpRequest download;
  download.url = "http://media.z0.kodo.localhost:" + std::to_string(emu.port()) + "/clip.bin";
  auto ok = kodo::sendHttp(download, sink, {});
  ASSERT_TRUE(ok) << ok.error().error.text;
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(got, std::string(300000, 'c'));
  EXPECT_TRUE(ok->body.empty());

  got.clear();
  download.url = "http://media.z0.kodo.localhost:" + std::to_string(emu.port()) + "/missing.bin";
  auto missing = kodo::sendHttp(download, sink, {});
  ASSERT_TRUE(missing) << missing.error().error.text;
  EXPECT_EQ(missing->status, 404);
  EXPECT_TRUE(got.empty());
  EXPECT_EQ(kodo::errorFromAnswer(*missing).text, "Document not found");

  // a sink that fails aborts the transfer with its own error
  kodo::BodySink failing = [](std::string_view) -> kodo::Result<void> { return std::unexpected(kodo::Error::local("disk full")); };
  download.url = "http://media.z0.kodo.localhost:" + std::to_string(emu.port()) + "/clip.bin";
  auto aborted = kodo::sendHttp(download, failing, {});
  ASSERT_FALSE(aborted);
  EXPECT_EQ(aborted.error().error.text, "disk full");
  EXPECT_EQ(aborted.error().failure, kodo::TransportFailure::Local);
}

TEST_F(HttpTest, TlsIsVerifiedAndOnlyHttpSchemesAreSpoken) {
  kodo::HttpRequest request;
  request.url = "https://media.z0.kodo.localhost:" + std::to_string(emu.port()) + "/clip.bin";
  auto trusted = kodo::sendHttp(request, {}, {});
  ASSERT_TRUE(trusted) << trusted.error().error.text;
  EXPECT_EQ(trusted->status, 200);

  auto untrusting = saved;
  untrusting.caBundle = "/etc/ssl/certs/ca-certificates.crt";
  kodo::setHttpSettings(untrusting);
  auto refused = kodo::sendHttp(request, {}, {});
  ASSERT_FALSE(refused) << "a self-signed certificate outside the CA bundle was accepted";
  EXPECT_EQ(refused.error().error.kind, kodo::Error::Kind::Transport);
  EXPECT_EQ(kodo::nextStep({refused.error().error, refused.error().failure, false}), kodo::NextStep::Finish);
  kodo::setHttpSettings(saved);

  request.url = "file:///etc/passwd";
  auto file = kodo::sendHttp(request, {}, {});
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().error.kind, kodo::Error::Kind::Transport);
}

}  // namespace
