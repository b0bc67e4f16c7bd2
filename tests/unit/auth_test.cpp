// Expected digests below were computed with `openssl dgst -sha1 -hmac`, not by this code.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kodo/auth.hpp"
#include "kodo/encoding.hpp"

namespace kodo {
namespace {

// Shared by the tests that sign. The expected strings start with "ak:" and their digests were
// computed with the secret "sk", so changing either value makes the fixed digests below wrong.
const Credentials kAkSk{"ak", "sk"};

// SignData returns the access key, a colon and the HMAC-SHA1 digest of the data in URL-safe
// Base64, so '-' and '_' stand where standard Base64 has '+' and '/'.
TEST(AuthSignTest, DigestsMatchPublishedAndIndependentVectors) {
  struct Case {
    Credentials cred;
    std::string data;
    std::string want;
  };
  // Empty data still yields a full digest. The Chinese secret is keyed by its raw bytes, so this
  // row depends on the source file staying in the same encoding.
  std::vector<Case> cases = {
      {kAkSk, "hello", "ak:NDN8cM0rwosxhHJ6QAcI7ialr0g="},
      {kAkSk, "", "ak:tQ5m4CQvK3MDDtx9gKbCgKye0II="},
      {{"ak", "密钥"}, "hello", "ak:A90j2tUbeFnO7i6WH7BmlLGo3KU="},
      {{"MY_ACCESS_KEY", "MY_SECRET_KEY"},
       "http://78re52.com1.z0.glb.clouddn.com/resource/flower.jpg?e=1451491200",
       "MY_ACCESS_KEY:434yl5tRvgiVvU-3jOdJNbOUN2o="},
  };
  for (const auto& c : cases) {
    std::string got = SignData(c.cred, c.data);
    EXPECT_EQ(got, c.want) << c.data;
    // the digest part is always 28 characters with its padding kept
    auto digest = got.substr(got.find(':') + 1);
    // An SHA-1 digest has 20 bytes: six groups of three give 24 characters, and the two bytes left
    // over give three more and one '=', 28 in all.
    EXPECT_EQ(digest.size(), 28u);
    EXPECT_EQ(digest.back(), '=');
  }
  // The data is encoded first, the digest is taken over that encoded text, and the text is
  // appended after a second colon. That is why the digest differs from the plain "hello" row
  // above.
  EXPECT_EQ(SignEncodedData(kAkSk, "hello"), "ak:2pn0qs-2kfEsQFuHI2pAYlo0hpc=:aGVsbG8=");
}

// A streamed body that can fail, to see that a signed body is read whole and then rewound.
std::shared_ptr<BodySource> streamOf(std::string data, bool failing = false) {
  auto src = std::make_shared<BodySource>();
  // The position lives on the heap because both closures below need the same one: read advances it
  // and rewind resets it, even after the functions are copied.
  auto pos = std::make_shared<size_t>(0);
  src->size = static_cast<int64_t>(data.size());
  src->read = [data, pos, failing](std::span<char> into) -> Result<size_t> {
    // The failure comes before the position moves, and its text is what the caller is later
    // expected to see unchanged.
    if (failing) return std::unexpected(Error::local("disk gone"));
    // The position never passes the end, so the unsigned subtraction cannot wrap. At the end it
    // gives 0, and a read of 0 bytes is how the end of the body is reported.
    size_t n = std::min(into.size(), data.size() - *pos);
    std::copy_n(data.data() + *pos, n, into.data());
    *pos += n;
    return n;
  };
  src->rewind = [pos]() -> Result<void> {
    *pos = 0;
    return {};
  };
  return src;
}

// Reads from the current position, not from the start, so a body that was read and not rewound
// would come out empty. The three-byte buffer forces several reads: a 23-character body takes
// seven full ones, one of two bytes and a last one of 0.
std::string drain(BodySource& src) {
  std::string out;
  char buf[3];
  // The loop condition tests for an error and the line below for the end. Either one stops the
  // loop, and the text gathered so far is returned.
  while (auto n = src.read(std::span<char>(buf, sizeof buf))) {
    if (*n == 0) break;
    out.append(buf, *n);
  }
  return out;
}

// The signing string is the method and path with query, then the Host and Content-Type lines, then
// the X-Qiniu- headers, an empty line and, for some content types, the body. Line breaks and order
// count, since a digest over it must match byte for byte.
TEST(AuthRequestTest, SigningStringsFollowTheScheme) {
  struct Case {
    std::string name;
    HttpRequest req;
    std::string want;
  };
  // Puts the header list in place as given, so a row can hold the same name twice, in mixed case
  // and in a chosen order.
  auto make = [](std::string method, std::string url,
                 std::vector<std::pair<std::string, std::string>> headers, std::string body = {}) {
    HttpRequest r;
    r.method = std::move(method);
    r.url = std::move(url);
    r.headers = std::move(headers);
    r.body = std::move(body);
    return r;
  };
  // The rows pin choices that are easy to upset: the path is unescaped ("/a%20b" gives "/a b")
  // while the query stays raw ("a%2Fb" is kept). A port is dropped only when it is the default of
  // the URL's own scheme, so 80 goes with http but stays with https. The JSON type must match
  // exactly for the body to be signed, and a charset suffix is enough to leave it out.
  std::vector<Case> cases = {
      {"no content type: form type assumed, empty line closes",
       make("GET", "https://rs.example.test/stat/YjphLnR4dA==", {}),
       "GET /stat/YjphLnR4dA==\nHost: rs.example.test\nContent-Type: "
       "application/x-www-form-urlencoded\n\n"},
      {"port kept in host, raw query kept",
       make("GET", "http://rsf.example.test:9000/list?bucket=b&prefix=a%2Fb&limit=1000", {}),
       "GET /list?bucket=b&prefix=a%2Fb&limit=1000\nHost: rsf.example.test:9000\nContent-Type: "
       "application/x-www-form-urlencoded\n\n"},
      {"default port is neither signed nor sent",
       make("GET", "http://uc.example.test:80/buckets", {}),
       "GET /buckets\nHost: uc.example.test\nContent-Type: application/x-www-form-urlencoded\n\n"},
      {"default TLS port and user information dropped",
       make("GET", "HTTPS://user@[::1]:443/buckets", {}),
       "GET /buckets\nHost: [::1]\nContent-Type: application/x-www-form-urlencoded\n\n"},
      {"another scheme's default port is kept",
       make("GET", "https://uc.example.test:80/buckets", {}),
       "GET /buckets\nHost: uc.example.test:80\nContent-Type: application/x-www-form-urlencoded\n\n"},
      {"Host header wins over the URL",
       make("POST", "http://127.0.0.1:8000/buckets", {{"Host", "uc.example.test"}}),
       "POST /buckets\nHost: uc.example.test\nContent-Type: application/x-www-form-urlencoded\n\n"},
      {"path is signed unescaped",
       make("POST", "http://h.test/a%20b", {}),
       "POST /a b\nHost: h.test\nContent-Type: application/x-www-form-urlencoded\n\n"},
      {"form body is signed",
       make("POST", "http://rs.test/batch", {{"Content-Type", "application/x-www-form-urlencoded"}},
            "op=/delete/YjphLnR4dA=="),
       "POST /batch\nHost: rs.test\nContent-Type: application/x-www-form-urlencoded\n\n"
       "op=/delete/YjphLnR4dA=="},
      {"JSON body is signed",
       make("POST", "http://h.test/j", {{"content-type", "application/json"}}, "{\"a\":1}"),
       "POST /j\nHost: h.test\nContent-Type: application/json\n\n{\"a\":1}"},
      {"JSON with a charset is not signed",
       make("POST", "http://h.test/j", {{"Content-Type", "application/json; charset=utf-8"}},
            "{\"a\":1}"),
       "POST /j\nHost: h.test\nContent-Type: application/json; charset=utf-8\n\n"},
      {"upload body is not signed",
       make("PUT", "http://h.test/p", {{"Content-Type", "application/octet-stream"}}, "bytes"),
       "PUT /p\nHost: h.test\nContent-Type: application/octet-stream\n\n"},
      {"X-Qiniu headers canonical, sorted, first value only",
       make("POST", "http://h.test/x",
            {{"x-qiniu-zeta", "1"},
             {"X-QINIU-DATE", "20240101T000000Z"},
             {"X-Qiniu-Zeta", "second"},
             {"X-Qiniu-", "too short"},
             {"X-Qiniux", "not ours"},
             {"X-Other", "no"}}),
       "POST /x\nHost: h.test\nContent-Type: application/x-www-form-urlencoded\n"
       "X-Qiniu-Date: 20240101T000000Z\nX-Qiniu-Zeta: 1\n\n"},
  };
  // Taken by non-const reference because the call may add headers to the request, and the checks
  // below look at the request afterwards.
  for (auto& c : cases) {
    auto got = managementSigningString(c.req);
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(*got, c.want) << c.name;
    // the assumed type and the signed Host are also sent
    EXPECT_NE(c.req.header("Content-Type"), nullptr) << c.name;
    // This must stop the test on failure, since the next line dereferences the pointer.
    ASSERT_NE(c.req.header("Host"), nullptr) << c.name;
    // The receiver rebuilds the string from the headers it gets, so a Host sent in another form
    // than the signed one would give another digest.
    EXPECT_NE(got->find("\nHost: " + *c.req.header("Host") + "\n"), std::string::npos) << c.name;
  }
}

// Covers the whole path from request to header: "Qiniu ", the access key, a colon and the digest
// of the signing string. One request has a date header and no content type, the other a port and a
// signed form body.
TEST(AuthRequestTest, AuthorizationHeaderCarriesIndependentDigest) {
  struct Case {
    HttpRequest req;
    std::string want;
  };
  HttpRequest info;
  info.method = "POST";
  info.url = "https://uc.example.test/v2/bucketInfo?bucket=photos";
  info.setHeader("X-Qiniu-Date", "20240101T000000Z");
  HttpRequest batch;
  batch.method = "POST";
  batch.url = "https://rs.example.test:8443/batch";
  batch.setHeader("Content-Type", "application/x-www-form-urlencoded");
  batch.body = "op=/delete/YjphLnR4dA==";
  std::vector<Case> cases = {{info, "Qiniu ak:dPFwfnFCdBAeobj5a-w2fkq7hNI="},
                             {batch, "Qiniu ak:fh7zLTGj8KewTzwY-YMjEZA6kOI="}};
  for (auto& c : cases) {
    ASSERT_TRUE(AuthorizeRequest(kAkSk, c.req));
    ASSERT_NE(c.req.header("Authorization"), nullptr);
    EXPECT_EQ(*c.req.header("Authorization"), c.want);
    // The first request was given no content type, so this also shows that the assumed one was
    // written into it.
    EXPECT_EQ(*c.req.header("Content-Type"), "application/x-www-form-urlencoded");
  }
}

// The streamed request has the same method, URL, type and body as the batch request in the test
// above, so it must produce the same digest.
TEST(AuthRequestTest, StreamedFormBodyIsSignedThenRewoundAndReadFailureIsTheResult) {
  HttpRequest req;
  req.method = "POST";
  req.url = "https://rs.example.test:8443/batch";
  req.setHeader("Content-Type", "application/x-www-form-urlencoded");
  req.stream = streamOf("op=/delete/YjphLnR4dA==");
  ASSERT_TRUE(AuthorizeRequest(kAkSk, req));
  EXPECT_EQ(*req.header("Authorization"), "Qiniu ak:fh7zLTGj8KewTzwY-YMjEZA6kOI=");
  // Signing reads the stream to its end. Without the rewind this would return an empty string, and
  // the request would go out without its body.
  EXPECT_EQ(drain(*req.stream), "op=/delete/YjphLnR4dA==");

  HttpRequest broken = req;
  // The copy carries the Authorization header of the first signing. It has to go, or the last
  // check of this test would find it and fail.
  broken.headers.clear();
  // JSON is a type whose body is signed, so signing has to read the stream and runs into its
  // error.
  broken.setHeader("Content-Type", "application/json");
  broken.stream = streamOf("{}", true);
  auto r = AuthorizeRequest(kAkSk, broken);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "disk gone");
  // A failed signing leaves no Authorization header behind.
  EXPECT_EQ(broken.header("Authorization"), nullptr);
}

// A token is the access key, the digest and the encoded policy JSON, joined by colons. The digest
// covers the encoded text, so a change in member order or spacing changes the whole token.
TEST(AuthTokenTest, TokensSignThePolicyJson) {
  struct Case {
    PutPolicy policy;
    uint64_t now;
    std::string want;
  };
  // With now at 1700000000, a deadline of 0 becomes 1700003600 and a deadline of 100 becomes
  // 1700000100.
  std::vector<Case> cases = {
      // deadline 0 means one hour from now
      {{"photos", 0}, 1700000000,
       "ak:F8viLOyhjj-c-inYbMbAZwcRu9c=:eyJzY29wZSI6InBob3RvcyIsImRlYWRsaW5lIjoxNzAwMDAzNjAwfQ=="},
      // a given deadline is a lifetime
      {{"photos:dir/a:b.txt", 100}, 1700000000,
       "ak:3j4GtzLn-oedA0rBtbZI45xo6Ew=:"
       "eyJzY29wZSI6InBob3RvczpkaXIvYTpiLnR4dCIsImRlYWRsaW5lIjoxNzAwMDAwMTAwfQ=="},
      // insertOnly follows the deadline, only when set
      {{"photos", 0, 1}, 1700000000,
       "ak:jS3IJNdk2_5brkWT2EZYbugNn9g=:"
       "eyJzY29wZSI6InBob3RvcyIsImRlYWRsaW5lIjoxNzAwMDAzNjAwLCJpbnNlcnRPbmx5IjoxfQ=="},
  };
  // The time is passed in, which keeps the expected tokens constant; the variant that reads the
  // clock is checked by range below.
  for (const auto& c : cases) EXPECT_EQ(makeUploadTokenAt(kAkSk, c.policy, c.now), c.want);

  // Read before the token is made, so the token's own clock reading cannot normally be earlier and
  // before + 3600 is a lower bound.
  auto before = std::chrono::duration_cast<std::chrono::seconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
  auto info = ReadUploadToken(MakeUploadToken(kAkSk, {"b", 0}));
  ASSERT_TRUE(info);
  EXPECT_GE(info->Policy.Deadline, static_cast<uint64_t>(before + 3600));
  // Two seconds of slack allow for the clock ticking over between the two readings.
  EXPECT_LE(info->Policy.Deadline, static_cast<uint64_t>(before + 3602));
}

// An upload that must not replace carries insertOnly: a bucket scope alone leaves resumable
// uploads free to replace. One that may replace is scoped to its key, without insertOnly.
TEST(AuthTokenTest, UploadPolicyPerMode) {
  struct Case {
    UploadMode mode;
    std::string scope;
    uint32_t insertOnly;
  };
  for (const auto& c : std::vector<Case>{{UploadMode::addOnly, "photos", 1},
                                         {UploadMode::mayReplace, "photos:dir/a:b.txt", 0}}) {
    auto policy = uploadPolicy("photos", "dir/a:b.txt", c.mode, 600);
    EXPECT_EQ(policy.Scope, c.scope);
    // The policy still holds the lifetime of 600 seconds here; it becomes a point in time only
    // when the token is made.
    EXPECT_EQ(policy.Deadline, 600u);
    EXPECT_EQ(policy.InsertOnly, c.insertOnly);
    auto info = ReadUploadToken(MakeUploadToken(kAkSk, policy));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->Policy.Scope, c.scope);
    EXPECT_EQ(info->Policy.InsertOnly, c.insertOnly);
    // The bucket is the scope up to its first colon, so "photos:dir/a:b.txt" gives "photos"
    // although the key has a colon too.
    EXPECT_EQ(info->Bucket, "photos");
  }
}

// The class of new objects travels in the policy's fileType; standard (0) is the service's
// default and is left out, as a policy without the member means it.
TEST(AuthTokenTest, UploadPolicyCarriesTheClassOnlyWhenNotStandard) {
  for (auto mode : {UploadMode::addOnly, UploadMode::mayReplace}) {
    for (uint32_t fileType : {0u, 1u, 2u, 5u}) {
      SCOPED_TRACE(std::to_string(fileType) + (mode == UploadMode::addOnly ? " add-only" : " may replace"));
      auto token = makeUploadTokenAt(kAkSk, uploadPolicy("photos", "a.txt", mode, 600, fileType), 1700000000);
      // The policy is the part after the last colon, as the Base64 alphabet has none. The view
      // points into token, which must outlive it.
      auto encoded = std::string_view(token).substr(token.rfind(':') + 1);
      auto text = base64UrlDecode(encoded);
      ASSERT_TRUE(text);
      auto json = nlohmann::json::parse(*text);
      EXPECT_EQ(json.contains("fileType"), fileType != 0) << *text;
      // Indexing a non-const JSON object with a missing name would insert a null member, so the
      // value is read only when it should be there.
      if (fileType != 0) {
        EXPECT_EQ(json["fileType"], fileType) << *text;
      }
      EXPECT_EQ(json.contains("insertOnly"), mode == UploadMode::addOnly) << "the class leaves the mode as it is";
      auto info = ReadUploadToken(token);
      ASSERT_TRUE(info);
      // This holds for 0 as well: a policy without the member reads back as class 0.
      EXPECT_EQ(info->Policy.FileType, fileType);
    }
  }
}

// Reading needs no secret: it splits the token and decodes the policy without comparing the
// signature, so "sig=" will do in the accepted rows.
TEST(AuthTokenTest, ReadUploadTokenShapes) {
  struct Case {
    std::string token;
    bool ok;
    std::string accessKey;  // or the error text
    std::string bucket;
    std::string scope;
  };
  const std::string photos = "eyJzY29wZSI6InBob3RvcyIsImRlYWRsaW5lIjoxNzAwMDAzNjAwfQ==";
  const std::string keyed = "eyJzY29wZSI6InBob3RvczpkaXIvYTpiLnR4dCIsImRlYWRsaW5lIjoxNzAwMDAwMTAwfQ==";
  // A token has three parts, or five when it starts with a colon; then the access key is the
  // third, "ak2" in the second row. Five parts with a non-empty first one, or four parts, are
  // refused.
  std::vector<Case> cases = {
      {"ak:sig=:" + photos, true, "ak", "photos", "photos"},
      {":x:ak2:sig=:" + photos, true, "ak2", "photos", "photos"},
      {"ak:sig=:" + keyed, true, "ak", "photos", "photos:dir/a:b.txt"},
      {"ak:sig=", false, "invalid upToken", "", ""},
      {"a:x:ak:sig=:" + photos, false, "invalid upToken", "", ""},
      {"ak:sig=:a:" + photos, false, "invalid upToken", "", ""},
      {"ak:sig=:!!notbase64", false, "invalid upToken", "", ""},
      {"ak:sig=:eyJzY29wZSI6Im9ubHkiLCJkZWFkbGluZSI6NX0", false, "invalid upToken", "", ""},  // no padding
      {"ak:sig=:eyJkZWFkbGluZSI6NX0=", false, "invalid upToken", "", ""},                   // no scope
  };
  for (const auto& c : cases) {
    auto got = ReadUploadToken(c.token);
    ASSERT_EQ(got.has_value(), c.ok) << c.token;
    if (!c.ok) {
      EXPECT_EQ(got.error().text, c.accessKey) << c.token;
      continue;
    }
    EXPECT_EQ(got->AccessKey, c.accessKey);
    EXPECT_EQ(got->Bucket, c.bucket);
    EXPECT_EQ(got->Policy.Scope, c.scope);
  }
  // This policy part is valid Base64 but not JSON. It fails with another text than the fixed one,
  // and only its presence is checked, not its wording.
  auto notJson = ReadUploadToken("ak:sig=:bm90IGpzb24=");
  ASSERT_FALSE(notJson);
  EXPECT_NE(notJson.error().text, "invalid upToken");
  EXPECT_FALSE(notJson.error().text.empty());
}

// The token signs the full link, host included, up to but not including "&token=", so any change
// in escaping or parameter order changes the digest.
TEST(AuthLinkTest, PrivateLinksEscapeTheKeyAndSignEverythingBeforeTheToken) {
  struct Case {
    std::string key;
    std::vector<std::pair<std::string, std::string>> extra;
    std::string signedPart;
    std::string digest;
  };
  const std::string host = "http://h.example.test";
  // A space becomes %20 in the path but '+' in the query, while a '+' in the key stays as it is.
  // Slashes in the key are kept, and extra parameters come out in name order although given as b,
  // a.
  std::vector<Case> cases = {
      {"dir/a b.txt", {}, "/dir/a%20b.txt?e=1700000000", "O2LjpawKN8EH-XpGhqzFumCuu5E="},
      {"(1).png", {}, "/%281%29.png?e=1700000000", "Bvd6HfnDX4tBc9qJrknVVrv3fno="},
      {"a (1).png", {}, "/a%20%281%29.png?e=1700000000", "XB8iHb2vUBab09IqTXJOizr3W20="},
      {"a|b (1)+c.txt", {}, "/a%7Cb%20%281%29+c.txt?e=1700000000", "WF63BLdBIBcyIMagVX--x58g65o="},
      {"a?b#c%d", {}, "/a%3Fb%23c%25d?e=1700000000", "5e9Ap2Md1xDlKU2ANbzVu7SsvbI="},
      {"图片/猫.png", {}, "/%E5%9B%BE%E7%89%87/%E7%8C%AB.png?e=1700000000",
       "2cfgR3eggoCtcxE2VRpie4NvJgM="},
      {"x.png", {{"b", "2 x"}, {"a", "1"}}, "/x.png?a=1&b=2+x&e=1700000000",
       "HoWQwvdq2FDN_Ux3_Wn5zakFJ68="},
  };
  for (const auto& c : cases) {
    // The doubled slash after the host must shrink to the single one that starts the path.
    EXPECT_EQ(MakePrivateLink(kAkSk, host + "//", c.key, c.extra, 1700000000),
              host + c.signedPart + "&token=ak:" + c.digest)
        << c.key;
  }
}

// Unlike in private links, parentheses stay when nothing else in the key needs escaping: "(1).png"
// is unchanged, but "a (1).png" has them escaped along with the space. An existing '%' is escaped
// too, or "%41.txt" would be read as "A.txt".
TEST(AuthLinkTest, PublicLinksDesignateTheKey) {
  struct Case {
    std::string key;
    std::string want;
  };
  std::vector<Case> cases = {
      {"dir/a b.txt", "/dir/a%20b.txt"},
      {"(1).png", "/(1).png"},
      {"a (1).png", "/a%20%281%29.png"},
      {"a+b!'*.txt", "/a+b!'*.txt"},
      {"a|b.txt", "/a%7Cb.txt"},
      {"图片/猫.png", "/%E5%9B%BE%E7%89%87/%E7%8C%AB.png"},
      {"", "/"},
      // these would otherwise end the path or decode into another key
      {"a?b.txt", "/a%3Fb.txt"},
      {"a#b.txt", "/a%23b.txt"},
      {"100%.txt", "/100%25.txt"},
      {"%41.txt", "/%2541.txt"},
      {"a b?c#d%e", "/a%20b%3Fc%23d%25e"},
  };
  for (const auto& c : cases) {
    auto got = MakePublicLink("http://h.example.test/", c.key);
    ASSERT_TRUE(got) << c.key;
    EXPECT_EQ(*got, "http://h.example.test" + c.want) << c.key;
  }
}

TEST(AuthEntryTest, EntriesEncodeBucketColonKeyAndDecodeTheBucket) {
  struct Case {
    std::string bucket, key, entry;
  };
  // An empty key still leaves the colon after the bucket in the encoded text. The keys with '?'
  // and '>' are there to bring out '-' and '_' of the URL-safe alphabet.
  std::vector<Case> cases = {
      {"b", "", "Yjo="},
      {"bucket", "key", "YnVja2V0OmtleQ=="},
      {"b", "a?>~", "YjphPz5-"},
      {"b", "???", "Yjo_Pz8="},
      {"b", "猫.png", "YjrnjKsucG5n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EncodeEntry(c.bucket, c.key), c.entry);
    auto bucket = DecodeEntryBucket(c.entry);
    ASSERT_TRUE(bucket);
    EXPECT_EQ(*bucket, c.bucket);
  }

  struct DecodeCase {
    std::string entry;
    bool ok;
    std::string bucket;
  };
  // Text without a colon counts as a bucket name as a whole, and an empty entry gives an empty
  // bucket, not an error. Decoding is strict about alphabet and padding.
  std::vector<DecodeCase> decodes = {
      {"bm9jb2xvbg==", true, "nocolon"},
      {"", true, ""},
      {"Yjo", false, ""},         // padding missing
      {"Yjo/Pz8=", false, ""},    // standard alphabet
      {"Yj=o", false, ""},        // padding inside
      {"Yjo=Yjo=", false, ""},    // padding before the end
  };
  for (const auto& c : decodes) {
    auto got = DecodeEntryBucket(c.entry);
    // Stops on a mismatch, because the branches below read the value or the error according to the
    // expected outcome.
    ASSERT_EQ(got.has_value(), c.ok) << c.entry;
    if (c.ok) {
      EXPECT_EQ(*got, c.bucket);
    } else {
      EXPECT_NE(got.error().text, "") << c.entry;
    }
  }
}

}  // namespace
}  // namespace kodo
