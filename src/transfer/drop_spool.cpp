/*
 * Receives dropped bytes into a private file whose removal is tied to the object that writes it.
 * The order is create, write as often as needed, then finish; until finish succeeds, destruction
 * deletes the file, and afterwards the path belongs to the caller. The folder is checked before
 * each new file. Finished copies that nobody uses any more are left to the sweep by age.
 */
#include "transfer/drop_spool.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>

#include "kodo/encoding.hpp"
#include "platform/paths.hpp"
#include "transfer/local_name.hpp"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

// The fallback repeats within one second of the same process; O_EXCL in create turns such a clash
// into an error instead of a shared file.
std::string randomName() {
  if (auto hex = kodo::randomHex(8)) return *hex;
  return std::to_string(::getpid()) + "-" + std::to_string(::time(nullptr));
}

// ".jpg" of "photos/a.jpg": letters and digits only, at most 16 bytes with its dot, so the spool
// name stays far below the file system's 255 bytes whatever was dropped.
std::string shortSuffix(std::string_view dropped) {
  const std::string name = lastKeyElement(dropped);
  auto dot = name.rfind('.');
  // "a.tar.gz" gives ".gz", while ".profile" gives nothing because its only dot comes first.
  if (dot == std::string::npos || dot == 0) return {};
  std::string_view ext = std::string_view(name).substr(dot + 1);
  if (ext.empty() || ext.size() > 15) return {};
  // unsigned char matters: isalnum is undefined for negative values, which bytes above 127 can be
  // in a plain char.
  for (unsigned char c : ext)
    if (!std::isalnum(c)) return {};
  return "." + std::string(ext);
}

// Only a plain folder of this user that nobody else may enter holds dropped bytes.
std::expected<void, std::string> privateFolder(const std::string& folder) {
  // A failure here needs no report of its own, since mkdir then fails for the missing parent.
  std::error_code ignored;
  fs::create_directories(fs::path(folder).parent_path(), ignored);
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return std::unexpected("无法创建 " + folder + ": " + std::strerror(errno));
  struct stat info{};
  // lstat does not follow a symbolic link, so a link in the folder's place is refused. An existing
  // folder of mode 0750 fails too: 0750 & 077 is 050.
  if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() ||
      (info.st_mode & 077) != 0)
    return std::unexpected("不使用 " + folder + ": 不是只属于本用户的文件夹");
  return {};
}

}  // namespace

std::string dropSpoolFolder() {
  std::string records = platform::recordFolder();
  if (records.empty()) return {};
  return (fs::path(records).parent_path() / "drops").string();
}

// Compares text only: the path must spell the folder the same way and lie directly in it.
bool isDropSpoolFile(const std::string& path) {
  std::string folder = dropSpoolFolder();
  return !folder.empty() && fs::path(path).parent_path() == fs::path(folder);
}

std::expected<SpoolFile, std::string> SpoolFile::create(std::string_view name, std::string folder) {
  if (folder.empty()) folder = dropSpoolFolder();
  if (folder.empty()) return std::unexpected("没有可用的状态文件夹");
  if (auto ok = privateFolder(folder); !ok) return std::unexpected(ok.error());
  std::string path = (fs::path(folder) / (randomName() + shortSuffix(name))).string();
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected("无法创建 " + path + ": " + std::strerror(errno));
  return SpoolFile(fd, std::move(path));
}

SpoolFile::SpoolFile(SpoolFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {
  // A moved-from string has unspecified content; clearing it keeps the old object's destructor
  // from unlinking the file.
  other.path_.clear();
}

SpoolFile::~SpoolFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!path_.empty()) ::unlink(path_.c_str());
}

std::expected<void, std::string> SpoolFile::write(const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd_, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected("写入 " + path_ + " 失败: " + std::strerror(errno));
    }
    // write may take fewer bytes than asked: after 10 of 100, the loop goes on with the remaining
    // 90.
    data += n;
    size -= static_cast<size_t>(n);
  }
  return {};
}

std::expected<std::string, std::string> SpoolFile::finish() {
  // fd_ is cleared before the result is known, so the destructor cannot close the number again. If
  // close fails, path_ stays set and the destructor removes the file.
  int closed = ::close(std::exchange(fd_, -1));
  if (closed != 0) return std::unexpected("写入 " + path_ + " 失败: " + std::strerror(errno));
  return std::exchange(path_, {});
}

void removeStaleSpoolFiles(const std::string& folder, std::chrono::hours age,
                           const std::set<std::string>& inUse) {
  std::error_code ec;
  const auto before = fs::file_time_type::clock::now() - age;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    // Matched as exact strings, so `folder` must be spelled as in the tasks' paths.
    if (inUse.contains(it->path().string())) continue;
    std::error_code itemError;
    // last_write_time returns the minimum time on failure, which would look old; the final test of
    // itemError prevents that removal.
    if (it->is_regular_file(itemError) && it->last_write_time(itemError) < before && !itemError)
      fs::remove(it->path(), itemError);
  }
}

}  // namespace tarnwick
