#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "objects/details.hpp"

namespace {

// The page checks the same table, so a file type the page lets through is never refused here
// (and the other way round), and both give the same reason.
TEST(MediaType, AgreesWithThePageOnEveryCaseOfTheSharedTable) {
  std::ifstream in(TARNWICK_SOURCE_DIR "/frontend/src/lib/media_type_cases.json");
  ASSERT_TRUE(in) << "the shared table is missing";
  auto table = nlohmann::json::parse(in);
  ASSERT_GT(table.at("cases").size(), 10u);
  for (const auto& c : table.at("cases")) {
    auto text = c.at(0).get<std::string>();
    auto reason = c.at(1).get<std::string>();
    EXPECT_EQ(tarnwick::objects::mediaTypeProblem(text), reason) << text;
    EXPECT_EQ(tarnwick::objects::isMediaType(text), reason.empty()) << text;
  }
}

}  // namespace
