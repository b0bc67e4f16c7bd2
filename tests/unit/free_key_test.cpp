#include <gtest/gtest.h>

#include "objects/free_key.hpp"

namespace tarnwick::objects {
namespace {

TEST(FreeKey, NumberGoesBeforeTheLastExtensionOfTheLastElement) {
  struct Case {
    std::string key;
    int n;
    std::string want;
  };
  for (const auto& c : std::vector<Case>{
           {"a.txt", 1, "a (1).txt"},
           {"docs/a.tar.gz", 2, "docs/a.tar (2).gz"},
           {"docs/readme", 1, "docs/readme (1)"},
           {"v1.2/readme", 3, "v1.2/readme (3)"},  // a dot in a folder is no extension
           {"docs/.env", 1, "docs/.env (1)"},      // nor is a leading dot
           {".env", 1, ".env (1)"},
       })
    EXPECT_EQ(numberedKey(c.key, c.n), c.want) << c.key;
}

}  // namespace
}  // namespace tarnwick::objects
