/*
 * Signs an App in and out against an emulated storage service and checks which account its calls
 * then use. Each test starts from a fresh emulator, registers key pairs and buckets, and signs in
 * with AKSK; the emulator's request log shows whether a later call sent anything. The last test
 * has two threads share one App.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "integration/account_fixture.hpp"

namespace tarnwick::test {
namespace {

using nlohmann::json;

TEST(AccountTest, NoAccountListsNothingAndSendsNothingEvenAfterWrongKeys) {
  Emulator& emu = Emulator::fresh();
  emu.addAccount("ak-good", "sk-good");
  RecordingHost host;
  App app;
  app.startup(&host);

  EXPECT_EQ(app.Get_bucket(), json::array());
  EXPECT_FALSE(app.AKSK("ak-good", "sk-wrong"));
  EXPECT_FALSE(app.AKSK("", ""));
  // Clears whatever the sign-in attempts sent, so the final check on the log covers only the calls
  // below.
  emu.clearLog();
  EXPECT_EQ(app.Get_bucket(), json::array());
  EXPECT_EQ(app.Get_dirlist("any", ""), json::object());
  EXPECT_EQ(app.BatchMove("a", "a", {{"x/", "y"}}), "成功移动数量:0");
  EXPECT_EQ(app.Delete("a", {"x"}), "0");
  EXPECT_FALSE(app.AdvCopy("a", "x/", "a", "y/"));
  EXPECT_EQ(app.SourceShare("a", "k", 60), "");
  // Only the prefix is compared, leaving the reason after it open.
  EXPECT_TRUE(app.CreateFolder("a", "k/").starts_with("创建文件夹失败: "));
  EXPECT_TRUE(emu.log().empty());
  EXPECT_TRUE(host.pushed("showAuth").empty());
}

TEST(AccountTest, WrongPairKeepsTheAcceptedAccountAndAGoodPairReplacesIt) {
  Emulator& emu = Emulator::fresh();
  emu.addAccount("ak-one", "sk-one");
  emu.addAccount("ak-two", "sk-two");
  emu.addBucket("ak-one", "one-bucket", false);
  emu.addBucket("ak-two", "two-bucket", true);
  App app;

  ASSERT_TRUE(app.AKSK("ak-one", "sk-one"));
  const json one = {{{"name", "one-bucket"}, {"private", 0}}};
  EXPECT_EQ(app.Get_bucket(), one);

  // Both keys exist but belong to different accounts, so the pair has to fail and leave the first
  // account in use.
  EXPECT_FALSE(app.AKSK("ak-two", "sk-one"));
  EXPECT_EQ(app.Get_bucket(), one);
  EXPECT_EQ(app.account()->ak, "ak-one");

  ASSERT_TRUE(app.AKSK("ak-two", "sk-two"));
  // The extra parentheses keep the macro from splitting the braced list at its commas.
  EXPECT_EQ(app.Get_bucket(), (json{{{"name", "two-bucket"}, {"private", 1}}}));
  auto account = app.account();
  EXPECT_EQ(account->ak, "ak-two");
  EXPECT_EQ(account->sk, "sk-two");
  // The signing object and the bucket manager carry credentials of their own, so they have to
  // change along with the plain keys.
  EXPECT_EQ(account->mac.AccessKey, "ak-two");
  EXPECT_EQ(account->bucketManager->credentials().SecretKey, "sk-two");
}

TEST(AccountTest, SignOutForgetsTheAccountAndAGoodPairSignsInAgain) {
  Emulator& emu = Emulator::fresh();
  emu.addAccount("ak-out", "sk-out");
  emu.addBucket("ak-out", "out-bucket", false);
  App app;
  ASSERT_TRUE(app.AKSK("ak-out", "sk-out"));
  ASSERT_EQ(app.Get_bucket().size(), 1u);

  // Whether or not the keyring takes the clearing, the account is gone.
  (void)app.ClearSecretKey();
  emu.clearLog();
  EXPECT_EQ(app.account(), nullptr);
  EXPECT_EQ(app.Get_bucket(), json::array());
  EXPECT_EQ(app.Get_dirlist("out-bucket", ""), json::object());
  EXPECT_TRUE(emu.log().empty());

  ASSERT_TRUE(app.AKSK("ak-out", "sk-out"));
  EXPECT_EQ(app.Get_bucket().size(), 1u);
}

TEST(AccountTest, AccountWithoutBucketsIsAccepted) {
  Emulator& emu = Emulator::fresh();
  emu.addAccount("ak-empty", "sk-empty");
  App app;
  // Acceptance rests on the keys, not on finding a bucket.
  EXPECT_TRUE(app.AKSK("ak-empty", "sk-empty"));
  EXPECT_EQ(app.Get_bucket(), json::array());
}

// Run under TSan: sign-ins swap the account while listings read it.
TEST(AccountTest, ConcurrentSignInsAndListingsSeeOneWholeAccount) {
  Emulator& emu = Emulator::fresh();
  emu.addAccount("ak-one", "sk-one");
  emu.addAccount("ak-two", "sk-two");
  emu.addBucket("ak-one", "one-bucket", false);
  emu.addBucket("ak-two", "two-bucket", false);
  App app;
  ASSERT_TRUE(app.AKSK("ak-one", "sk-one"));

  std::atomic<bool> mixed = false;
  std::jthread signer([&] {
    for (int i = 0; i < 6; ++i) {
      // Even rounds take the second account, so from the starting "ak-one" each successful sign-in
      // is a real swap.
      bool ok = i % 2 ? app.AKSK("ak-one", "sk-one") : app.AKSK("ak-two", "sk-two");
      if (!ok) mixed = true;
    }
  });
  std::jthread reader([&] {
    for (int i = 0; i < 6; ++i) {
      // One snapshot serves all the comparisons; asking the App again for each field could
      // straddle a swap and report a mix that never existed.
      auto account = app.account();
      // Dropping the three-letter prefix leaves "one" or "two", so "ak-one" beside "sk-two" sets
      // mixed.
      if (account->ak.substr(3) != account->sk.substr(3) ||
          account->mac.AccessKey != account->ak ||
          account->bucketManager->credentials().AccessKey != account->ak)
        mixed = true;
      auto buckets = app.Get_bucket();
      // Each account owns one bucket, so the count is 1 whichever is signed in.
      if (buckets.size() != 1) mixed = true;
    }
  });
  signer.join();
  reader.join();
  EXPECT_FALSE(mixed);
}

}  // namespace
}  // namespace tarnwick::test
