#include <gtest/gtest.h>

#include "integration/account_fixture.hpp"

namespace tarnwick::test {
namespace {

using nlohmann::json;
using ContentStatusTest = SignedInTest;

TEST_F(ContentStatusTest, AnswersTheStatusBesideTheBodySoErrorPagesAreNotContent) {
  emu.putObject("pub", "notes/a.txt", "real content");
  emu.putObject("priv", "r/s.txt", "secret");
  auto link = app.SourceShare("pub", "notes/a.txt", 3600);
  auto ok = app.GetFileContentStatus(link);
  std::string listedHash;
  for (auto& o : emu.listObjects("pub"))
    if (o.at("key") == "notes/a.txt") listedHash = o.at("hash");
  // the hash is what the editor's save compares the object with: the object's own
  EXPECT_EQ(ok, (json{{"status", 200}, {"text", "real content"}, {"hash", listedHash}}));

  auto missing = app.GetFileContentStatus(app.SourceShare("pub", "notes/gone.txt", 3600));
  EXPECT_EQ(missing["status"], 404);
  EXPECT_FALSE(missing["text"].get<std::string>().empty());
  // the seed's operation still answers such a body as text
  EXPECT_EQ(app.GetFileContent(app.SourceShare("pub", "notes/gone.txt", 3600)), missing["text"]);

  auto priv = app.SourceShare("priv", "r/s.txt", 3600);
  emu.setClockOffset(7200);
  auto expired = app.GetFileContentStatus(priv);
  emu.setClockOffset(0);
  EXPECT_EQ(expired["status"], 401);
  EXPECT_NE(expired["text"].get<std::string>().find("token out of date"), std::string::npos);
}

TEST_F(ContentStatusTest, NoWholeAnswerIsStatusZeroWithTheFailure) {
  emu.putObject("pub", "big.txt", std::string(200000, 'x'));
  auto link = app.SourceShare("pub", "big.txt", 3600);
  emu.addFault({{"host", "*"}, {"path", "/big.txt"}, {"kind", "truncate"}, {"count", 1}});
  auto cut = app.GetFileContentStatus(link);
  EXPECT_EQ(cut["status"], 0) << cut.dump().substr(0, 200);
  EXPECT_LT(cut["text"].get<std::string>().size(), 1000u);

  for (auto url : {"file:///etc/hostname", "ftp://127.0.0.1/x"}) {
    auto refused = app.GetFileContentStatus(url);
    EXPECT_EQ(refused["status"], 0) << url;
    EXPECT_NE(refused["text"].get<std::string>().find("unsupported protocol scheme"),
              std::string::npos) << url;
  }
}

}  // namespace
}  // namespace tarnwick::test
