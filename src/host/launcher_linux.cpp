/*
 * Spawns xdg-open directly with the path as its single argument, so no shell interprets it, and
 * discards the child's output; a detached thread collects the exit status.
 */
#include "host/launcher.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "platform/child_environment.hpp"

namespace tarnwick {

void openWithDesktop(const std::string& path) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // argv needs writable char pointers, so the name sits in a local string that outlives the spawn
  // call.
  std::string program = "xdg-open";
  char* argv[] = {program.data(), const_cast<char*>(path.c_str()), nullptr};
  pid_t pid;
  platform::ChildEnvironment env;
  if (posix_spawnp(&pid, "xdg-open", &actions, nullptr, argv, env.pointers()) == 0) {
    // reap it in the background so no zombie stays
    std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
  }
  posix_spawn_file_actions_destroy(&actions);
}

}  // namespace tarnwick
