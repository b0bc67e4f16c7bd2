// Numbers of list and stat answers as a hostile or broken server may send them.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "kodo/bucket_client.hpp"

namespace {

using nlohmann::json;

TEST(AnswerNumbers, FractionsAreCutAndOutOfRangeNumbersReadAsNothing) {
  struct Case {
    const char* value;
    int64_t want;
  };
  for (auto [value, want] : std::vector<Case>{{"42", 42},
                                              {"2.9", 2},
                                              {"-2.9", -2},
                                              {"1e300", 0},
                                              {"-1e300", 0},
                                              {"9223372036854775808.0", 0},
                                              {"-9223372036854775808.0", INT64_MIN},
                                              {"\"7\"", 0},
                                              {"null", 0}}) {
    json number = json::parse(value);
    auto stat = kodo::readFileInfo(json{{"fsize", number}, {"putTime", number}});
    EXPECT_EQ(stat.Fsize, want) << value;
    EXPECT_EQ(stat.PutTime, want) << value;
    auto list = kodo::readListResult(json{{"items", {{{"key", "a"}, {"fsize", number}}}}});
    ASSERT_EQ(list.Items.size(), 1u);
    EXPECT_EQ(list.Items[0].Fsize, want) << value;
  }
}

TEST(AnswerNumbers, PartSizesKeepOnlyWholeNumbersInRange) {
  auto stat = kodo::readFileInfo(json::parse(R"({"parts":[4194304, 1.5, 1e300, "3", null, 7]})"));
  EXPECT_EQ(stat.Parts, (std::vector<int64_t>{4194304, 1, 7}));
}

// A page that would read as "nothing more" or "the same page again" must stop the walk: a plan
// would otherwise take every object it did not see as gone.
TEST(ListPages, AnswersWithoutTheirListOrWithAStuckMarkerAreErrors) {
  struct Case {
    const char* body;
    const char* sentMarker;
    bool ok;
    bool hasMore;
  };
  for (auto [body, sent, ok, hasMore] : std::vector<Case>{
           {"{}", "m1", false, false},
           {"[]", "m1", false, false},
           {"null", "m1", false, false},
           {R"({"items":null,"marker":""})", "m1", false, false},
           {R"({"items":{},"marker":""})", "", false, false},
           {R"({"items":[{"key":"a"}],"marker":"m1"})", "m1", false, false},
           {R"({"items":[],"marker":"m1"})", "m1", true, true},  // the walks bound empty pages in a row
           {R"({"items":[],"marker":""})", "m1", true, false},
           {R"({"items":[{"key":"a"}],"marker":"m2"})", "m1", true, true},
           {R"({"items":[],"commonPrefixes":["d/"],"marker":"m1"})", "", true, true},
       }) {
    auto page = kodo::checkedListPage(json::parse(body), sent);
    EXPECT_EQ(page.has_value(), ok) << body;
    if (page) {
      EXPECT_EQ(page->HasMore, hasMore) << body;
    }
  }
}

}  // namespace
