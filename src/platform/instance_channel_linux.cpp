#include "platform/instance_channel.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <thread>

namespace tarnwick::platform {
namespace {

constexpr const char* kSocketName = "instance.sock";
constexpr size_t kMaxLine = 4096;

struct Fd {
  int fd = -1;
  explicit Fd(int value) : fd(value) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

std::string failed(const std::string& what) { return what + ": " + std::strerror(errno); }

// The socket's address; a folder too long for sun_path is reached through an open
// descriptor of it, which `folderFd` keeps while the address is used.
std::expected<sockaddr_un, std::string> socketAddress(const std::string& folder, std::unique_ptr<Fd>& folderFd) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string path = folder + "/" + kSocketName;
  if (path.size() >= sizeof address.sun_path) {
    folderFd = std::make_unique<Fd>(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (folderFd->fd < 0) return std::unexpected(failed("cannot open " + folder));
    path = "/proc/self/fd/" + std::to_string(folderFd->fd) + "/" + kSocketName;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

bool sameUser(int fd) {
  ucred peer{};
  socklen_t size = sizeof peer;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::getuid();
}

// Waits up to `ms` for `fd` to have `events`; false when time ran out or it failed.
bool ready(int fd, short events, int ms) {
  pollfd one{fd, events, 0};
  int n;
  while ((n = ::poll(&one, 1, ms)) < 0 && errno == EINTR) {
  }
  return n == 1;
}

// One line, the newline not included; what came before the end of the stream or time ran out.
std::string readLine(int fd, int ms) {
  std::string line;
  char buffer[512];
  while (line.size() < kMaxLine && ready(fd, POLLIN, ms)) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    line.append(buffer, static_cast<size_t>(n));
    if (auto end = line.find('\n'); end != std::string::npos) return line.substr(0, end);
  }
  return line;
}

void sendAll(int fd, std::string text) {
  for (size_t sent = 0; sent < text.size();) {
    ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }
}

}  // namespace

std::expected<void, std::string> serveLaterStarts(const std::string& folder, std::function<std::string()> reply) {
  std::unique_ptr<Fd> folderFd;
  auto address = socketAddress(folder, folderFd);
  if (!address) return std::unexpected(address.error());
  int listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listening < 0) return std::unexpected(failed("cannot make a socket"));
  // The caller holds the folder's lock: a socket left here is from a program that has ended.
  ::unlink(address->sun_path);
  if (::bind(listening, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 ||
      ::chmod(address->sun_path, 0600) != 0 || ::listen(listening, 8) != 0) {
    std::string why = failed("cannot listen on " + folder + "/" + kSocketName);
    ::close(listening);
    return std::unexpected(why);
  }
  std::thread([listening, reply = std::move(reply)] {
    pthread_setname_np(pthread_self(), "tw-instance");
    while (true) {
      int fd = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;
      }
      Fd client(fd);
      if (!sameUser(fd)) continue;
      // The request carries nothing that changes the answer; it is read so that a client
      // that is not ours and sends nothing costs only this wait.
      if (readLine(fd, 2000) != "show") continue;
      sendAll(fd, reply() + "\n");
    }
  }).detach();
  return {};
}

std::expected<std::string, std::string> askRunningInstance(const std::string& folder, std::chrono::milliseconds wait) {
  std::unique_ptr<Fd> folderFd;
  auto address = socketAddress(folder, folderFd);
  if (!address) return std::unexpected(address.error());
  struct stat info{};
  if (::lstat(address->sun_path, &info) != 0) return std::unexpected(failed("no answer"));
  if (!S_ISSOCK(info.st_mode) || info.st_uid != ::getuid())
    return std::unexpected(std::string(kSocketName) + " is not a socket of this user");
  Fd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (socket.fd < 0) return std::unexpected(failed("cannot make a socket"));
  if (::connect(socket.fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0)
    return std::unexpected(failed("no answer"));
  if (!sameUser(socket.fd)) return std::unexpected("the program at " + folder + " runs as another user");
  sendAll(socket.fd, "show\n");
  std::string line = readLine(socket.fd, static_cast<int>(wait.count()));
  if (line.empty()) return std::unexpected("no answer");
  return line;
}

}  // namespace tarnwick::platform
