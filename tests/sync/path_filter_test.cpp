#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sync/path_filter.hpp"

namespace tarnwick::sync {
namespace {

TEST(GlobMatch, StarStaysInOneNameDoubleStarCrossesFolders) {
  struct Case {
    const char* glob;
    const char* path;
    bool want;
  };
  for (auto [glob, path, want] : std::vector<Case>{
           {"*.tmp", "a.tmp", true},
           {"*.tmp", "a/b.tmp", false},  // "/" is not crossed by "*"
           {"*", "", true},
           {"a?c", "abc", true},
           {"a?c", "a/c", false},
           {"**/cache", "cache", true},  // zero folders
           {"**/cache", "x/y/cache", true},
           {"**/cache", "xcache", false},
           {"logs/**", "logs/a/b.txt", true},
           {"logs/**", "logs", false},
           {"a/**/b", "a/b", true},
           {"a/**/b", "a/x/y/b", true},
           {"a/**/b", "a/xb", false},
           {"img[0-9].png", "img7.png", true},
           {"img[!0-9].png", "img7.png", false},
           {"img[!0-9].png", "imgx.png", true},
           {"[ab]/x", "/x", false},
           {"\\*.txt", "*.txt", true},
           {"\\*.txt", "a.txt", false},
           {"报告*.docx", "报告2024.docx", true},  // bytes of UTF-8 names compare as they are
       }) {
    EXPECT_EQ(globMatch(glob, path), want) << glob << " on " << path;
  }
}

struct Rules {
  std::vector<std::string> include;
  std::vector<std::string> exclude;
};

TEST(PathFilter, FilesKeptOrLeftOut) {
  struct Case {
    Rules rules;
    const char* path;
    bool kept;
  };
  const Rules usual{{}, {"*.tmp", "node_modules/", ".*"}};
  for (const auto& [rules, path, kept] : std::vector<Case>{
           {{}, "any/file.bin", true},
           {usual, "a.tmp", false},
           {usual, "deep/er/a.tmp", false},
           {usual, "a.tmpx", true},
           {usual, "node_modules/x/index.js", false},  // a folder excluded takes all inside
           {usual, "src/node_modules/x.js", false},    // a name without "/" matches at any depth
           {usual, "node_modules", true},              // a file of that name is no folder
           {usual, ".git/config", false},               // hidden folders
           {usual, "docs/.hidden", false},              // hidden files
           {usual, "docs/visible.md", true},
           {{{}, {"/build"}}, "build/out.o", false},    // anchored at the root of the pair
           {{{}, {"/build"}}, "src/build/out.o", true},
           {{{}, {"docs/*.md"}}, "docs/a.md", false},   // a "/" inside anchors too
           {{{}, {"docs/*.md"}}, "x/docs/a.md", true},
           {{{}, {"*.log", "!keep.log"}}, "keep.log", true},  // taken back in
           {{{}, {"*.log", "!keep.log"}}, "other.log", false},
           {{{}, {"!keep.log", "*.log"}}, "keep.log", false},  // the last matching pattern decides
           {{{}, {"cache/", "!cache/"}}, "cache/a", true},
           {{{"*.jpg"}, {}}, "a/b/photo.jpg", true},
           {{{"*.jpg"}, {}}, "a/b/photo.png", false},
           {{{"photos/"}, {}}, "photos/2024/a.png", true},  // included with its folder
           {{{"photos/"}, {}}, "other/a.png", false},
           {{{"*.jpg"}, {"private/"}}, "private/a.jpg", false},  // exclusion wins over inclusion
           {{{}, {"# a comment", ""}}, "# a comment", true},
       }) {
    auto filter = PathFilter::make(rules.include, rules.exclude);
    ASSERT_TRUE(filter) << filter.error().text;
    EXPECT_EQ(filter->admitsFile(path), kept) << path;
  }
}

TEST(PathFilter, FoldersAWalkMaySkip) {
  auto filter = PathFilter::make({"*.jpg"}, {"node_modules/", "*.tmp", ".*"});
  ASSERT_TRUE(filter);
  EXPECT_TRUE(filter->excludesFolder("node_modules"));
  EXPECT_TRUE(filter->excludesFolder("a/.cache"));
  EXPECT_TRUE(filter->excludesFolder("x.tmp"));  // "*.tmp" names folders as well
  // an include pattern never prunes: files inside may still match it
  EXPECT_FALSE(filter->excludesFolder("photos"));
}

TEST(PathFilter, PatternsThatMeanNothingAreRefusedWithTheirText) {
  for (auto [include, exclude] : std::vector<Rules>{{{}, {"/"}}, {{}, {"a//b"}}, {{"!x"}, {}}, {{}, {"!"}}}) {
    auto filter = PathFilter::make(include, exclude);
    ASSERT_FALSE(filter);
    EXPECT_NE(filter.error().text.find("pattern"), std::string::npos) << filter.error().text;
  }
}

}  // namespace
}  // namespace tarnwick::sync
