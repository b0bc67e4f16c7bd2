#include <string>
#include <vector>

#include "integration/upload_support.hpp"
#include "kodo/form_upload.hpp"
#include "kodo/resumable_upload.hpp"

namespace tarnwick::test {
namespace {

using UploadModeTest = UploadTestBase;
using kodo::UploadMode;

// The service's rules differ per upload kind (a bucket scope alone is add-only for form uploads
// but not for resumable ones), so each mode is tried with both kinds.
TEST_F(UploadModeTest, OnlyAnUploadThatMayReplaceReplacesAnExistingKey) {
  enum class Kind { form, resumable };
  struct Case {
    Kind kind;
    UploadMode mode;
    bool replaces;
  };
  const std::string original = "the user's object";
  const std::string local = makeFile("new.bin", 5 * 1024 * 1024 + 17, 3);
  const std::string bytes = fileBytes(local);
  auto send = [&](Kind kind, UploadMode mode, const std::string& key,
                  const std::string& path) -> kodo::Result<kodo::PutRet> {
    auto token = kodo::MakeUploadToken(cred_, kodo::uploadPolicy(bucket_, key, mode));
    if (kind == Kind::form) return kodo::formUpload({true}, {}, token, key, fileBytes(path));
    return kodo::resumableUploadFile({true}, {}, token, key, path, nullptr, {});
  };
  int n = 0;
  for (const auto& c : std::vector<Case>{{Kind::form, UploadMode::addOnly, false},
                                         {Kind::resumable, UploadMode::addOnly, false},
                                         {Kind::form, UploadMode::mayReplace, true},
                                         {Kind::resumable, UploadMode::mayReplace, true}}) {
    const std::string key = "k" + std::to_string(n++) + ".bin";
    SCOPED_TRACE(key);
    emu_->putObject(bucket_, key, original);
    auto put = send(c.kind, c.mode, key, local);
    if (c.replaces) {
      ASSERT_TRUE(put) << put.error().text;
      EXPECT_EQ(emu_->getObject(bucket_, key), bytes);
    } else {
      ASSERT_FALSE(put);
      EXPECT_EQ(put.error().status(), kodo::kFileExists);
      EXPECT_EQ(put.error().text, "file exists");
      EXPECT_EQ(emu_->getObject(bucket_, key), original);
    }
    // The same content at the key, and a new key, are accepted in every mode.
    const std::string stored = emu_->getObject(bucket_, key).value_or("");
    const std::string same = (dir_ / "same.bin").string();
    std::ofstream(same, std::ios::binary | std::ios::trunc) << stored;
    auto again = send(c.kind, c.mode, key, same);
    EXPECT_TRUE(again) << again.error().text;
    auto added = send(c.kind, c.mode, key + ".new", local);
    EXPECT_TRUE(added) << added.error().text;
    EXPECT_EQ(emu_->getObject(bucket_, key + ".new"), bytes);
  }
}

}  // namespace
}  // namespace tarnwick::test
