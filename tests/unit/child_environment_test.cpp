#include "platform/child_environment.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace tarnwick::platform {
namespace {

bool has(const ChildEnvironment& env, const std::string& entry) {
  return std::ranges::find(env.entries(), entry) != env.entries().end();
}

// The window's own switches stay out of the programs we start for the user, unless the
// user had set them; similar names and everything else pass through.
TEST(ChildEnvironment, LeavesOutOnlyTheSwitchesTheWindowSetItself) {
  ::unsetenv("NO_AT_BRIDGE");
  ::unsetenv("WEBKIT_DISABLE_COMPOSITING_MODE");
  ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 1);
  rememberUserEnvironment();

  ::setenv("NO_AT_BRIDGE", "1", 0);
  ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
  ::setenv("NO_AT_BRIDGE_LOOKALIKE", "kept", 1);
  ::setenv("TARNWICK_CHILD_ENV_PROBE", "a=b", 1);
  ChildEnvironment env;

  EXPECT_FALSE(has(env, "NO_AT_BRIDGE=1"));
  EXPECT_FALSE(has(env, "WEBKIT_DISABLE_COMPOSITING_MODE=1"));
  EXPECT_TRUE(has(env, "WEBKIT_DISABLE_DMABUF_RENDERER=1"));
  EXPECT_TRUE(has(env, "NO_AT_BRIDGE_LOOKALIKE=kept"));
  EXPECT_TRUE(has(env, "TARNWICK_CHILD_ENV_PROBE=a=b"));
  size_t n = 0;
  for (char* const* p = env.pointers(); *p; ++p, ++n) EXPECT_EQ(env.entries()[n], *p);
  EXPECT_EQ(n, env.entries().size());

  for (const char* name : {"NO_AT_BRIDGE", "WEBKIT_DISABLE_COMPOSITING_MODE",
                           "WEBKIT_DISABLE_DMABUF_RENDERER", "NO_AT_BRIDGE_LOOKALIKE",
                           "TARNWICK_CHILD_ENV_PROBE"})
    ::unsetenv(name);
  rememberUserEnvironment();
}

}  // namespace
}  // namespace tarnwick::platform
