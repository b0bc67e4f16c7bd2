/*
 * Checks the rules that surround a request to the storage service: what to do after a failed
 * attempt, how an answer becomes an error, which headers are sent, which hosts are tried in what
 * order, and how batch operations are spelled. Most tests are tables of hand-built failures or
 * answers passed to one function, so no network is needed. The host setting is process-wide state;
 * its test uses child processes for the environment variable and restores the list it overrides.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "kodo/bucket_client.hpp"
#include "kodo/endpoints.hpp"
#include "kodo/request.hpp"

namespace kodo {
namespace {

// A failure where the service did answer: the status sits in the error record and there is no
// transport failure beside it.
AttemptFailure answered(int status, std::string text = "") {
  Error e{Error::Kind::Service, std::move(text), ErrorRecord{}};
  e.record->status = status;
  return AttemptFailure{e, std::nullopt, false};
}

// A failure without an answer, so no status is set. Cancelling has its own error constructor, and
// the transport kind is passed along in both cases.
AttemptFailure transport(TransportFailure kind) {
  Error e = kind == TransportFailure::Canceled ? Error::canceled() : Error{Error::Kind::Transport, "x", {}};
  return AttemptFailure{e, kind, false};
}

TEST(RequestPolicy, NextStepTable) {
  struct Case {
    const char* name;
    AttemptFailure failure;
    NextStep want;
  };
  // The 5xx statuses follow no range rule: 500, 502, 503, 504, 573 and 599 are retried, while 501,
  // 509 and 579 finish. A 400 finishes too, unless its text says that acceleration is not
  // configured; then another host can still serve the request. An unresolved host moves on to the
  // next, but a temporary DNS failure ends the request.
  const Case cases[] = {
      {"500", answered(500), NextStep::Retry},
      {"502", answered(502), NextStep::Retry},
      {"503", answered(503), NextStep::Retry},
      {"504", answered(504), NextStep::Retry},
      {"599", answered(599), NextStep::Retry},
      {"573 rate limit", answered(573), NextStep::Retry},
      {"501", answered(501), NextStep::Finish},
      {"509", answered(509), NextStep::Finish},
      {"579", answered(579), NextStep::Finish},
      {"608", answered(608), NextStep::Finish},
      {"612", answered(612), NextStep::Finish},
      {"614", answered(614), NextStep::Finish},
      {"616", answered(616), NextStep::Finish},
      {"618", answered(618), NextStep::Finish},
      {"630", answered(630), NextStep::Finish},
      {"631", answered(631), NextStep::Finish},
      {"632", answered(632), NextStep::Finish},
      {"640", answered(640), NextStep::Finish},
      {"701", answered(701), NextStep::Finish},
      {"400", answered(400, "bad request"), NextStep::Finish},
      {"400 acceleration",
       answered(400, "transfer acceleration is not configured on this bucket"), NextStep::NextHost},
      {"401", answered(401), NextStep::Finish},
      {"404", answered(404), NextStep::Finish},
      {"499", answered(499), NextStep::Finish},
      {"malicious 200",
       AttemptFailure{Error{Error::Kind::Transport, "malicious response", {}}, std::nullopt, true},
       NextStep::Retry},
      {"timeout", transport(TransportFailure::Timeout), NextStep::Retry},
      {"unexpected eof", transport(TransportFailure::UnexpectedEof), NextStep::Retry},
      {"broken", transport(TransportFailure::ConnectionBroken), NextStep::Retry},
      {"refused or reset", transport(TransportFailure::ConnectionRefused), NextStep::NextHost},
      {"no such host", transport(TransportFailure::HostUnresolved), NextStep::NextHost},
      {"temporary dns", transport(TransportFailure::HostUnresolvedTemporary), NextStep::Finish},
      {"canceled", transport(TransportFailure::Canceled), NextStep::Finish},
      {"body source", transport(TransportFailure::Local), NextStep::Finish},
      {"tls", transport(TransportFailure::Other), NextStep::Finish},
      {"local check", AttemptFailure{Error::local("read failed"), std::nullopt, false}, NextStep::Finish},
  };
  for (auto& c : cases) EXPECT_EQ(nextStep(c.failure), c.want) << c.name;
}

// Adds a request id to every answer, so the table can check that it reaches the error record. An
// empty content type leaves the header out altogether.
HttpResponse answer(int status, std::string contentType, std::string body,
                    std::optional<int64_t> length = std::nullopt) {
  HttpResponse r;
  r.status = status;
  r.headers = {{"x-reqid", "REQ1"}};
  if (!contentType.empty()) r.headers.emplace_back("content-type", contentType);
  r.body = std::move(body);
  r.contentLength = length ? length : std::optional<int64_t>(r.body.size());
  return r;
}

TEST(RequestPolicy, ErrorTextFromAnswer) {
  struct Case {
    const char* name;
    HttpResponse response;
    std::string want;
  };
  HttpResponse unreadable = answer(502, "text/plain", "part", std::nullopt);
  // Announces 100 bytes while the body holds only the 4 of "part", which matches the 96 remaining
  // in the error text.
  unreadable.contentLength = 100;
  unreadable.bodyError = "transfer closed with 96 bytes remaining to read";
  // JSON bodies without a usable error member are kept exactly as they came, even the line feed
  // after "oops". Other bodies lose only their trailing line feeds, so " a \r\n" keeps its blanks
  // and the carriage return.
  const Case cases[] = {
      {"json error member", answer(401, "application/json", R"({"error":"bad token"})"), "bad token"},
      {"json with charset", answer(403, "application/json; charset=utf-8", R"({"error":"no"})"), "no"},
      {"json empty error member", answer(400, "application/json", R"({"error":""})"), R"({"error":""})"},
      {"json without error", answer(400, "application/json", R"({"code":1})"), R"({"code":1})"},
      {"json not json", answer(500, "application/json", "oops\n"), "oops\n"},
      {"empty body", answer(404, "application/json", "", 0), ""},
      {"plain with line feeds", answer(502, "text/plain", "bad gateway\n\n"), "bad gateway"},
      {"plain keeps other blanks", answer(502, "", " a \r\n"), " a \r"},
      {"chunked plain", answer(503, "text/plain", "busy\n", std::nullopt), "busy"},
      {"unreadable body", unreadable,
       "failed to read from response body: transfer closed with 96 bytes remaining to read"},
  };
  for (auto& c : cases) {
    Error e = errorFromAnswer(c.response);
    EXPECT_EQ(e.text, c.want) << c.name;
    EXPECT_EQ(e.kind, Error::Kind::Service) << c.name;
    // Must stop the test when it fails, since the next checks read through the record.
    ASSERT_TRUE(e.record) << c.name;
    EXPECT_EQ(e.record->status, c.response.status) << c.name;
    EXPECT_EQ(e.record->reqid, "REQ1") << c.name;
  }
}

TEST(RequestPolicy, ErrorRecordCarriesServiceMembers) {
  Error e = errorFromAnswer(answer(612, "application/json",
                                   R"({"error":"no such file or directory","error_code":"NoSuchKey","key":"a/b","errno":17})"));
  EXPECT_EQ(e.text, "no such file or directory");
  EXPECT_EQ(e.record->errorCode, "NoSuchKey");
  EXPECT_EQ(e.record->key, "a/b");
  EXPECT_EQ(e.record->errnum, 17);
}

TEST(RequestPolicy, BadJsonBodyNamesTheParserAndTheBody) {
  // Cut off inside an array. The error has to hold the parser's own message and end with the body,
  // so that a log shows what was received.
  auto bad = decodeJsonBody(answer(200, "application/json", R"({"items":[)"));
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().text.ends_with(R"(: {"items":[)")) << bad.error().text;
  EXPECT_NE(bad.error().text.find("parse error"), std::string::npos) << bad.error().text;

  auto good = decodeJsonBody(answer(200, "application/json", R"(["a","b"])"));
  ASSERT_TRUE(good);
  EXPECT_EQ(good->size(), 2u);
}

TEST(RequestPolicy, QiniuDateIsCompactUtc) {
  using namespace std::chrono;
  // 07:05:02.999 must give 070502: the fraction is dropped, not rounded up to the next second.
  auto when = sys_days{year{2024} / 3 / 9} + hours{7} + minutes{5} + seconds{2} + milliseconds{999};
  EXPECT_EQ(qiniuDate(when), "20240309T070502Z");
}

TEST(RequestPolicy, CommonHeadersNameTheClient) {
  HttpRequest r;
  addCommonHeaders(r);
  ASSERT_NE(r.header("User-Agent"), nullptr);
  EXPECT_TRUE(r.header("User-Agent")->starts_with("tarnwick/")) << *r.header("User-Agent");
  ASSERT_NE(r.header("X-Qiniu-Date"), nullptr);
  // 8 date digits, T, 6 time digits and Z make 16 characters.
  EXPECT_EQ(r.header("X-Qiniu-Date")->size(), 16u);
  addCommonHeaders(r);  // a retry replaces, never duplicates
  EXPECT_EQ(r.headers.size(), 2u);
}

TEST(Endpoints, SchemesTrimmingAndOrder) {
  // Blanks are trimmed before the scheme is added. The flag only decides for hosts without a
  // scheme; one already given wins, as the last two checks show.
  EXPECT_EQ(endpointWithScheme(" uc.example.com ", false), "http://uc.example.com");
  EXPECT_EQ(endpointWithScheme("uc.example.com", true), "https://uc.example.com");
  EXPECT_EQ(endpointWithScheme("https://a", false), "https://a");
  EXPECT_EQ(endpointWithScheme("http://a", true), "http://a");

  Endpoints uc = ucEndpoints({"a:1", "  ", "", " b "}, false);
  EXPECT_EQ(uc.preferred, (std::vector<std::string>{"http://a:1", "http://b"}));

  Endpoints e{{"http://acc"}, {"http://p1", "http://p2"}, {"http://p1", "http://old"}};
  EXPECT_EQ(e.ordered(), (std::vector<std::string>{"http://acc", "http://p1", "http://p2", "http://old"}));
}

// Each case runs in a freshly started copy of this binary: the setting is read once per process.
TEST(Endpoints, RegionQueryHostsDefaultToThePublicServiceUnlessSet) {
  // The other style only forks, and the child would inherit a host list that this process may have
  // read already.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* env;  // nullptr: unset
    std::vector<std::string> want;
  };
  // Unset and empty both mean the defaults. A given list is split at commas, trimmed and stripped
  // of empty entries, and a scheme in it is kept.
  const Case cases[] = {
      {nullptr, {"uc.qiniuapi.com", "kodo-config.qiniuapi.com", "uc.qbox.me"}},
      {"", {"uc.qiniuapi.com", "kodo-config.qiniuapi.com", "uc.qbox.me"}},
      {" a:1 ,, https://b ", {"a:1", "https://b"}},
  };
  for (auto& c : cases) {
    // The child reports through its exit code, because an expectation that failed there would not
    // be counted in the parent. Changing the environment inside the child also leaves this process
    // and later cases untouched.
    EXPECT_EXIT(
        {
          if (c.env) setenv("TARNWICK_UC_HOSTS", c.env, 1);
          else unsetenv("TARNWICK_UC_HOSTS");
          std::exit(regionQueryHosts() == c.want ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "")
        << (c.env ? c.env : "unset");
  }
  // The override lasts for the whole process, so the list is put back for tests that run later.
  auto saved = regionQueryHosts();
  setRegionQueryHosts({"x:1"});
  EXPECT_EQ(regionQueryHosts(), std::vector<std::string>{"x:1"});
  setRegionQueryHosts(saved);
}

TEST(BatchOps, OperationStrings) {
  // entries: base64url("src:a/b") and base64url("dst:c d")
  const std::string src = EncodeEntry("src", "a/b"), dst = EncodeEntry("dst", "c d");
  EXPECT_EQ(MoveOp("src", "a/b", "dst", "c d", true), "/move/" + src + "/" + dst + "/force/true");
  EXPECT_EQ(CopyOp("src", "a/b", "dst", "c d", false), "/copy/" + src + "/" + dst + "/force/false");
  EXPECT_EQ(DeleteOp("src", "a/b"), "/delete/" + src);
  // Yjo= is base64 for "b:", so the colon after the bucket stays even when the key is empty.
  EXPECT_EQ(DeleteOp("b", ""), "/delete/Yjo=");
}

}  // namespace
}  // namespace kodo
