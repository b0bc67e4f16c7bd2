/*
 * Computes the service's content hash from bytes that arrive in pieces of any size. update() feeds
 * a running SHA-1 and closes it at each 4 MiB boundary, collecting the block digests; finish()
 * turns them into the final text and readies the object for new input. Files go through the same
 * object, so a file and a string of equal content give equal etags.
 */
#include "kodo/etag.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <openssl/evp.h>

#include "kodo/encoding.hpp"

namespace kodo {
namespace {

constexpr unsigned char kOneBlock = 0x16, kManyBlocks = 0x96;

std::string sha1(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha1(), nullptr);
  return std::string(reinterpret_cast<char*>(digest), length);
}

}  // namespace

Etag::Etag() : block_(EVP_MD_CTX_new(), EVP_MD_CTX_free) {
  EVP_DigestInit_ex(block_.get(), EVP_sha1(), nullptr);
}

// A finished digest context takes no more data, so it is started again here for the next block.
void Etag::closeBlock() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(block_.get(), digest, &length);
  digests_.append(reinterpret_cast<char*>(digest), length);
  EVP_DigestInit_ex(block_.get(), EVP_sha1(), nullptr);
  inBlock_ = 0;
}

void Etag::update(std::string_view data) {
  size_ += static_cast<int64_t>(data.size());
  while (!data.empty()) {
    // With 10 bytes left in the block and 25 given, 10 close the block and 15 start the next.
    auto take = static_cast<size_t>(std::min<int64_t>(kEtagBlockSize - inBlock_, static_cast<int64_t>(data.size())));
    EVP_DigestUpdate(block_.get(), data.data(), take);
    inBlock_ += static_cast<int64_t>(take);
    data.remove_prefix(take);
    if (inBlock_ == kEtagBlockSize) closeBlock();
  }
}

// Input of exactly 4 MiB was already closed by update(), so no empty second block is added.
std::string Etag::finish() {
  // The empty input is one (empty) block.
  if (inBlock_ > 0 || digests_.empty()) closeBlock();
  std::string out;
  // Twenty bytes mean one block; 5 MiB leave 40 bytes, which are hashed again.
  if (digests_.size() == 20) {
    out = std::string(1, static_cast<char>(kOneBlock)) + digests_;
  } else {
    out = std::string(1, static_cast<char>(kManyBlocks)) + sha1(digests_);
  }
  digests_.clear();
  size_ = 0;
  return base64UrlEncode(out);
}

// Finishing uses up the digest state, so it is done on a copy.
std::string Etag::peek() const {
  Etag copy;
  EVP_MD_CTX_copy_ex(copy.block_.get(), block_.get());
  copy.digests_ = digests_;
  copy.inBlock_ = inBlock_;
  copy.size_ = size_;
  return copy.finish();
}

std::string etagOf(std::string_view data) {
  Etag etag;
  etag.update(data);
  return etag.finish();
}

// A negative length stays negative and reads to the end. If the file ends before `length` bytes,
// that is success with fewer bytes fed.
Result<void> etagFeedFile(Etag& etag, int fd, int64_t offset, int64_t length) {
  std::string buffer(1 << 20, '\0');
  for (int64_t left = length; left != 0;) {
    size_t want = left < 0 ? buffer.size() : static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(buffer.size())));
    ssize_t n = ::pread(fd, buffer.data(), want, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(Error::local(std::string("read: ") + std::strerror(errno)));
    if (n == 0) return {};
    etag.update(std::string_view(buffer.data(), static_cast<size_t>(n)));
    offset += n;
    if (left > 0) left -= n;
  }
  return {};
}

Result<std::string> fileEtag(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(Error::local("open " + path + ": " + std::strerror(errno)));
  Etag etag;
  auto fed = etagFeedFile(etag, fd);
  ::close(fd);
  if (!fed) return std::unexpected(Error::local(path + ": " + fed.error().text));
  return etag.finish();
}

bool isBlockEtag(std::string_view hash) {
  auto bytes = base64UrlDecode(hash);
  if (!bytes || bytes->size() != 21) return false;
  auto lead = static_cast<unsigned char>((*bytes)[0]);
  return lead == kOneBlock || lead == kManyBlocks;
}

}  // namespace kodo
