#include <string>
#include <vector>

#include "integration/upload_support.hpp"
#include "kodo/form_upload.hpp"

namespace tarnwick::test {
namespace {

using UploadFormTest = UploadTestBase;

TEST_F(UploadFormTest, MultipartBodyIsStreamedWithUntitledFileAndCrcOnlyForNonZeroChecksum) {
  struct Case {
    std::string key;
    std::string content;
    bool useHttps;
    std::string crcMember;  // the expected "crc32" member, empty when left out
  };
  std::vector<Case> cases = {
      {"docs/a.txt", "hello world", true, "222957957"},
      {"folder/", "", false, ""},
      {"img/猫 (1).png", std::string("\x89PNG\r\n\x1a\n\0\0", 10), false, "4067338673"},
  };
  for (const auto& c : cases) {
    emu_->clearLog();
    std::string token = kodo::MakeUploadToken(cred_, {bucket_ + ":" + c.key, 0});
    auto put = kodo::formUpload({c.useHttps}, {}, token, c.key, c.content);
    ASSERT_TRUE(put) << c.key << ": " << put.error().text;
    EXPECT_EQ(put->Key, c.key);
    EXPECT_EQ(emu_->getObject(bucket_, c.key).value_or("<missing>"), c.content);

    auto sent = upRequests(emu_->log());
    ASSERT_EQ(sent.size(), 1u) << c.key;
    const auto& req = sent[0];
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.path, "/");
    EXPECT_EQ(req.tls, c.useHttps);
    EXPECT_EQ(req.header("authorization"), "");  // the token travels in the form
    EXPECT_EQ(req.header("transfer-encoding"), "chunked");
    EXPECT_EQ(req.header("content-length"), "");

    const std::string type = req.header("content-type");
    const std::string prefix = "multipart/form-data; boundary=";
    ASSERT_TRUE(type.starts_with(prefix)) << type;
    const std::string boundary = type.substr(prefix.size());
    EXPECT_EQ(boundary.size(), 60u);
    EXPECT_EQ(boundary.find_first_not_of("0123456789abcdef"), std::string::npos);

    std::string want = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"key\"\r\n\r\n" +
                       c.key + "\r\n--" + boundary +
                       "\r\nContent-Disposition: form-data; name=\"token\"\r\n\r\n" + token + "\r\n";
    if (!c.crcMember.empty())
      want += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"crc32\"\r\n\r\n" +
              c.crcMember + "\r\n";
    want += "--" + boundary +
            "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"Untitled\"\r\n"
            "Content-Type: \r\n\r\n" +
            c.content + "\r\n--" + boundary + "--\r\n";
    EXPECT_EQ(req.bodyLength, static_cast<int64_t>(want.size())) << c.key;
    EXPECT_EQ(req.bodyMd5, kodo::md5Hex(want)) << c.key;
  }
}

TEST_F(UploadFormTest, ServiceRefusalIsTheErrorText) {
  // a token for one key does not allow another
  std::string token = kodo::MakeUploadToken(cred_, {bucket_ + ":allowed.txt", 0});
  auto put = kodo::formUpload({false}, {}, token, "other.txt", "x");
  ASSERT_FALSE(put);
  EXPECT_EQ(put.error().status(), 403);
  EXPECT_EQ(put.error().text, "key doesn't match scope");

  auto bad = kodo::formUpload({false}, {}, "not-a-token", "k", "x");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text, "invalid upToken");
}

}  // namespace
}  // namespace tarnwick::test
