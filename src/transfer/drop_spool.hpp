#pragma once
#include <chrono>
#include <expected>
#include <set>
#include <string>
#include <string_view>

namespace tarnwick {

// Files dropped onto the page of the browser mode wait in the user's state folder
// ("tarnwick/drops", mode 0700), each in a file of mode 0600, until their upload ends.
std::string dropSpoolFolder();

// Whether `path` is a file of the spool (the upload that read it removes it when it ends).
bool isDropSpoolFile(const std::string& path);

// One file being received. Removed when dropped unfinished.
class SpoolFile {
 public:
  // A fresh file in `folder` (the spool when empty) with a short random name that keeps only a
  // short extension of `name`: the dropped name itself, up to 255 bytes, stays with the task.
  static std::expected<SpoolFile, std::string> create(std::string_view name,
                                                      std::string folder = {});
  SpoolFile(SpoolFile&& other) noexcept;
  SpoolFile& operator=(SpoolFile&&) = delete;
  ~SpoolFile();

  // False with the reason (a full disk, say) when the bytes could not all be written.
  std::expected<void, std::string> write(const char* data, size_t size);
  // Closes the file and hands over its path; it is no longer removed here.
  std::expected<std::string, std::string> finish();

 private:
  SpoolFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::string path_;
};

// How long a copy no task refers to is kept.
inline constexpr auto kDropSpoolAge = std::chrono::hours(24 * 5);

// Removes spool files older than `age` whose paths are not in `inUse` (the local paths of the
// tasks in the queue): copies left by drops that never became tasks or by tasks since gone.
void removeStaleSpoolFiles(const std::string& folder, std::chrono::hours age,
                           const std::set<std::string>& inUse);

}  // namespace tarnwick
