#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "kodo/error.hpp"

typedef struct evp_md_ctx_st EVP_MD_CTX;

namespace kodo {

// The service's content hash: SHA-1 over 4 MiB blocks. One block (or none)
// gives 0x16 + sha1(content); more give 0x96 + sha1 of the block digests
// joined; URL-safe Base64 with padding.
inline constexpr int64_t kEtagBlockSize = 4 * 1024 * 1024;

// Fed piece by piece, so a file is hashed while it is written.
class Etag {
 public:
  Etag();
  void update(std::string_view data);
  std::string finish();  // the object is then reset
  // The etag of the bytes so far; the object goes on as it was.
  std::string peek() const;
  int64_t size() const { return size_; }

 private:
  void closeBlock();
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> block_;
  std::string digests_;  // 20 bytes per finished block
  int64_t inBlock_ = 0;
  int64_t size_ = 0;
};

std::string etagOf(std::string_view data);

// Reads the open file `fd` from `offset` to its end (or `length` bytes of
// it) into `etag`; the file position is left alone.
Result<void> etagFeedFile(Etag& etag, int fd, int64_t offset = 0, int64_t length = -1);
// The etag of the file at `path`.
Result<std::string> fileEtag(const std::string& path);

// A hash of the 4 MiB-block form: 21 bytes after decoding, led by 0x16 or
// 0x96. Objects put together from parts of other sizes have other hashes.
bool isBlockEtag(std::string_view hash);

}  // namespace kodo
