/*
 * Runs the built program through a shell and checks its exit code and standard output: help and
 * version succeed with text, an unknown option ends with 2 and prints nothing there.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "kodo/version.hpp"

namespace tarnwick {
namespace {

struct Ran {
  // Stays -1 when popen fails; no real exit code has that value.
  int status = -1;
  std::string out;
};

// The built program with `args`, its standard output only.
Ran runProgram(const std::string& args) {
  // The quotes keep a path with spaces whole, while args stays bare so that the shell splits
  // "--browser --help" in two.
  std::string command = "'" TARNWICK_BINARY_DIR "/tarnwick' " + args + " 2>/dev/null";
  Ran ran;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return ran;
  char buf[4096];
  while (size_t got = std::fread(buf, 1, sizeof buf, pipe)) ran.out.append(buf, got);
  // pclose gives a wait status, not the exit code, so it has to be decoded.
  int status = pclose(pipe);
  ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return ran;
}

TEST(CommandLineTest, HelpAndVersionAnswerOnStandardOutput) {
  for (const char* args : {"--help", "-h", "--browser --help"}) {
    Ran help = runProgram(args);
    EXPECT_EQ(help.status, 0) << args;
    for (const char* named : {"Usage: tarnwick", "--browser", "--port N", "--no-open", "--version",
                              "TARNWICK_UC_HOSTS", "TARNWICK_CA_BUNDLE", "TARNWICK_STALL_SECONDS",
                              "qiniu_record"})
      EXPECT_NE(help.out.find(named), std::string::npos) << args << ": " << named;
  }
  Ran version = runProgram("--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, std::string("tarnwick ") + kodo::kVersion + "\n");

  Ran unknown = runProgram("--frobnicate");
  EXPECT_EQ(unknown.status, 2);
  EXPECT_EQ(unknown.out, "");
}

}  // namespace
}  // namespace tarnwick
