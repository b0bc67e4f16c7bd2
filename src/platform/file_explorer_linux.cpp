#include "platform/file_explorer.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <future>
#include <thread>

#include "platform/child_environment.hpp"

namespace tarnwick::platform {

std::expected<void, std::string> openFolderInExplorer(const std::string& folder) {
  if (folder.empty()) return std::unexpected("no folder to open");
  // The folder is one argument of the vector: no shell ever sees it. A
  // relative folder that starts with "-" is prefixed so it is not an option.
  std::string program = "xdg-open";
  std::string folderArg = folder.front() == '-' ? "./" + folder : folder;
  char* argv[] = {program.data(), folderArg.data(), nullptr};
  pid_t pid = 0;
  ChildEnvironment env;
  if (int err = posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, env.pointers()); err != 0)
    return std::unexpected("cannot start xdg-open: " + std::string(std::strerror(err)));
  // Reaped in the background so that no zombie stays behind; an opener that
  // finds no file manager ends at once with a status that says so.
  auto exited = std::make_shared<std::promise<int>>();
  auto status = exited->get_future();
  std::thread([pid, exited] {
    int raw = 0;
    int code = waitpid(pid, &raw, 0) == pid && WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    exited->set_value(code);
  }).detach();
  if (status.wait_for(std::chrono::seconds(3)) != std::future_status::ready) return {};
  int code = status.get();
  if (code == 0) return {};
  if (code == 3) return std::unexpected("no program to open folders is installed (xdg-open: status 3)");
  return std::unexpected("xdg-open ended with status " + std::to_string(code));
}

}  // namespace tarnwick::platform
