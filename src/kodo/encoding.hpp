#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "kodo/error.hpp"

typedef struct evp_md_ctx_st EVP_MD_CTX;

namespace kodo {

// Base64 of RFC 4648 section 4 (standard) and section 5 (URL-safe), "=" padding kept.
std::string base64Encode(std::string_view data);
std::string base64UrlEncode(std::string_view data);
// Strict: padding required, no other characters allowed.
Result<std::string> base64Decode(std::string_view text);
Result<std::string> base64UrlDecode(std::string_view text);

std::string hexLower(std::string_view bytes);

// Raw 20-byte digest.
std::string hmacSha1(std::string_view key, std::string_view data);

// MD5 fed piece by piece, so a part is hashed while it is read.
class Md5 {
 public:
  Md5();
  void update(std::string_view data);
  std::string finishHex();  // 32 lowercase hex characters; the object is then reset

 private:
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx_;
};
std::string md5Hex(std::string_view data);

std::string sha256Hex(std::string_view data);

// CRC-32 with the IEEE polynomial, as zlib computes it; `crc` continues an earlier value.
uint32_t crc32Ieee(std::string_view data, uint32_t crc = 0);

// Cryptographically secure random bytes; fails only when the system source fails.
Result<std::string> randomBytes(size_t count);
// `count` secure random bytes as lower-case hex, for names and tokens.
Result<std::string> randomHex(size_t count);

}  // namespace kodo
