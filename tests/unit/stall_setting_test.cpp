#include <gtest/gtest.h>

#include <optional>

#include "kodo/stall_setting.hpp"

namespace {

TEST(StallSettingTest, WholeSecondsHeldWithinBoundsAndMalformedValuesIgnored) {
  struct Case {
    const char* value;
    std::optional<long> want;
  };
  const Case cases[] = {
      {nullptr, std::nullopt}, {"", std::nullopt},     {"1", 1},
      {"2", 2},                {"0", 1},               {"-5", 1},
      {"3600", 3600},          {"86400", 3600},        {"99999999999999999999", 3600},
      {"1.5", std::nullopt},   {" 2", std::nullopt},   {"2s", std::nullopt},
      {"ten", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(kodo::stallSecondsSetting(c.value), c.want) << (c.value ? c.value : "(unset)");
}

}  // namespace
