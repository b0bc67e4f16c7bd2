/*
 * Carries one object through local disk in two phases that must run in order: the whole body is
 * downloaded into a TempFile, then uploaded under the new key. The first step to fail ends the
 * copy with its error. TempFile owns both the descriptor the download writes to and the path the
 * upload reads, so it has to live until the upload returns.
 */
#include "objects/client_copy.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>

#include "kodo/http.hpp"
#include "kodo/request.hpp"
#include "kodo/resumable_upload.hpp"

namespace tarnwick::objects {
namespace {

// A file only this user can read, removed when the copy is done whatever its outcome.
class TempFile {
 public:
  static kodo::Result<TempFile> create() {
    std::error_code ec;
    auto dir = std::filesystem::temp_directory_path(ec);
    if (ec) return std::unexpected(kodo::Error::local(ec.message()));
    std::string pattern = (dir / "tarnwick-copy-XXXXXX").string();
    // mkstemp replaces the X's inside the string's own buffer, so from here on pattern holds the
    // real path.
    int fd = ::mkstemp(pattern.data());  // mode 0600
    if (fd < 0) return std::unexpected(kodo::Error::local(std::strerror(errno)));
    return TempFile(fd, std::move(pattern));
  }
  // The source is left with -1 and an empty path, so its destructor neither closes the descriptor
  // nor unlinks the file now held by the new owner.
  TempFile(TempFile&& o) noexcept : fd_(std::exchange(o.fd_, -1)), path_(std::exchange(o.path_, {})) {}
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  TempFile& operator=(TempFile&&) = delete;
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }

  kodo::Result<void> write(std::string_view piece) {
    while (!piece.empty()) {
      auto n = ::write(fd_, piece.data(), piece.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::unexpected(kodo::Error::local(std::strerror(errno)));
      // A write may take fewer bytes than asked: of 10 bytes with 4 written, the last 6 go round
      // again.
      piece.remove_prefix(static_cast<size_t>(n));
    }
    return {};
  }
  const std::string& path() const { return path_; }

 private:
  TempFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::string path_;
};

}  // namespace

kodo::Result<std::string> copyThroughClient(const kodo::Credentials& mac, const std::string& link,
                                            const std::string& dstBucket,
                                            const std::string& dstKey) {
  auto file = TempFile::create();
  if (!file) return std::unexpected(file.error());

  kodo::HttpRequest get;
  get.method = "GET";
  get.url = link;
  auto got = kodo::sendHttp(get, [&](std::string_view piece) { return file->write(piece); }, {});
  if (!got) return std::unexpected(got.error().error);
  // Must come before the upload, or a refused download would still create an object under dstKey.
  if (got->status < 200 || got->status > 299) return std::unexpected(kodo::errorFromAnswer(*got));

  auto token = kodo::MakeUploadToken(mac, {dstBucket + ":" + dstKey, 0});
  const kodo::PartCallback noProgress;
  auto put =
      kodo::resumableUploadFile({.UseHttps = false}, {}, token, dstKey, file->path(), nullptr, noProgress);
  if (!put) return std::unexpected(put.error());
  return put->Hash;
}

}  // namespace tarnwick::objects
