// Metadata names and values and download headers: one table, shared with the page's tests.
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kodo/auth.hpp"
#include "kodo/encoding.hpp"
#include "kodo/object_ops.hpp"
#include "objects/object_meta.hpp"

namespace tarnwick::objects {
namespace {

TEST(MetaRules, TheSharedTable) {
  std::ifstream in(std::string(TARNWICK_SOURCE_DIR) + "/tests/data/meta_rules_cases.json");
  // The whole file is read into one string first. If it can't be opened the string is empty and
  // parse throws, which fails the test.
  auto cases = nlohmann::json::parse(std::string(std::istreambuf_iterator<char>(in), {})).at("cases");
  // A table cut to ten rows or fewer fails here rather than letting the loop pass with little
  // checked.
  ASSERT_GT(cases.size(), 10u);
  for (auto& c : cases) {
    auto kind = c.at("kind").get<std::string>();
    auto text = c.at("text").get<std::string>();
    // Any kind other than name or value is checked as a header value, so a new kind in the table
    // needs its own branch here.
    auto got = kind == "name" ? metaNameProblem(text) : kind == "value" ? metaValueProblem(text) : headerValueProblem(text);
    EXPECT_EQ(got, c.at("want").get<std::string>()) << kind << " " << nlohmann::json(text).dump();
  }
}

TEST(MetaRules, AChangeIsCheckedPartByPartAndAsAWhole) {
  struct Case {
    std::string name;
    MetaChange change;
    std::string want;
  };
  // Six values of 200 make 1200 bytes, over the limit of 1024, while five entries with their
  // two-character names come to only 1010.
  std::map<std::string, std::string> big;
  for (int i = 0; i < 6; ++i) big["k" + std::to_string(i)] = std::string(200, 'v');
  // An empty value, as for old, still counts as a change and passes, while a change with no part
  // set is refused.
  for (const auto& c : std::vector<Case>{
           {"type and headers", {"text/plain", "no-cache", "inline", {{"a", "b"}}}, ""},
           {"removing an entry", {{}, {}, {}, {{"old", ""}}}, ""},
           {"nothing", {}, "没有要修改的内容"},
           {"bad type", {"text", {}, {}, {}}, "文件类型：文件类型应写作“类型/子类型”，如 text/plain"},
           {"bad header", {{}, "a\nb", {}, {}}, "Cache-Control 只能含 ASCII 字母、数字、符号和空格"},
           {"bad name", {{}, {}, {}, {{"a.b", "x"}}}, "元数据名称只能含字母、数字、- 和 _：a.b"},
           {"over 1024 bytes", {{}, {}, {}, big}, "元数据合计不能超过 1024 字节"},
       })
    EXPECT_EQ(metaChangeProblem(c.change), c.want) << c.name;
}

TEST(ObjectOps, TheOperationsAsTheServiceDocumentsThem) {
  auto e = kodo::EncodeEntry("b", "k");
  EXPECT_EQ(kodo::ChangeTypeOp("b", "k", 5), "/chtype/" + e + "/type/5");
  EXPECT_EQ(kodo::RestoreArchiveOp("b", "k", 7), "/restoreAr/" + e + "/freezeAfterDays/7");
  EXPECT_EQ(kodo::DeleteAfterDaysOp("b", "k", 0), "/deleteAfterDays/" + e + "/0");
  EXPECT_EQ(kodo::LifecycleOp("b", "k", {1, 0, -1, 4, 5}),
            "/lifecycle/" + e + "/toIAAfterDays/1/toArchiveIRAfterDays/0/toArchiveAfterDays/-1/toDeepArchiveAfterDays/4/deleteAfterDays/5");
  // Values are base64 encoded but names go in as they are, and an empty value still leaves its
  // slash at the end.
  EXPECT_EQ(kodo::ChangeMetaOp("b", "k", {{"mime", "text/plain"}, {"x-qn-meta-a", ""}}),
            "/chgm/" + e + "/mime/" + kodo::base64UrlEncode("text/plain") + "/x-qn-meta-a/");
}

}  // namespace
}  // namespace tarnwick::objects
