#pragma once
// This test binary started again as a child process that runs one test, for
// tests that kill a process with SIGKILL and start it anew.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace tarnwick::test {

inline std::string envText(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess() { kill(); }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Runs the tests of `filter` with `vars` added to this process's environment;
  // the child's standard output goes to `logPath`. Answers false when it could not start.
  bool start(const std::string& filter, const std::vector<std::string>& vars, const std::string& logPath) {
    std::vector<std::string> all = vars;
    // The child runs exactly `filter`, whichever shard of the suite started it.
    for (char** e = environ; *e; ++e)
      if (!std::string_view(*e).starts_with("GTEST_TOTAL_SHARDS=") &&
          !std::string_view(*e).starts_with("GTEST_SHARD_INDEX="))
        all.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& v : all) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string filterArg = "--gtest_filter=" + filter;
    char* argv[] = {self.data(), filterArg.data(), nullptr};
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int spawned = posix_spawn(&pid_, self.c_str(), &files, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&files);
    if (spawned != 0) pid_ = -1;
    return spawned == 0;
  }

  bool running() const { return pid_ > 0; }

  // The wait status once the child has ended; waits for it.
  int wait() {
    int status = 0;
    if (pid_ > 0) ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }

  // The wait status if the child has ended, without waiting.
  std::optional<int> poll() {
    int status = 0;
    if (pid_ <= 0 || ::waitpid(pid_, &status, WNOHANG) != pid_) return std::nullopt;
    pid_ = -1;
    return status;
  }

  // SIGKILL and reap; answers the wait status (0 when no child ran).
  int kill() {
    if (pid_ <= 0) return 0;
    ::kill(pid_, SIGKILL);
    return wait();
  }

 private:
  pid_t pid_ = -1;
};

}  // namespace tarnwick::test
