#include "platform/file_explorer.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <thread>

extern char** environ;

namespace tarnwick::platform {

void openFolderInExplorer(const std::string& folder) {
  if (folder.empty()) return;
  // The folder is one argument of the vector: no shell ever sees it. A
  // relative folder that starts with "-" is prefixed so it is not an option.
  std::string program = "xdg-open";
  std::string folderArg = folder.front() == '-' ? "./" + folder : folder;
  char* argv[] = {program.data(), folderArg.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) return;
  // Reap it in the background so that no zombie stays behind.
  std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
}

}  // namespace tarnwick::platform
