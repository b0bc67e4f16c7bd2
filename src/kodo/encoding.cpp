/*
 * Converts bytes to base64 and hex text and back from base64, and computes digests, checksums and
 * random bytes. Both base64 variants run through one encoder and one decoder that differ only in
 * the alphabet passed in. The functions named for hex send raw bytes through hexLower, while
 * hmacSha1 and randomBytes return them raw. Lengths are carried along throughout, so data may
 * contain zero bytes. Only Md5 keeps state between calls.
 */
#include "kodo/encoding.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <zlib.h>

#include <limits>

namespace kodo {
namespace {

constexpr std::string_view kStdAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Differs from the standard alphabet in the last two characters only. A character's position is
// its 6-bit value, so the order must not change.
constexpr std::string_view kUrlAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string encode(std::string_view data, std::string_view alphabet) {
  std::string out;
  // Four characters per started group of three bytes: 5 bytes give (5 + 2) / 3 * 4 = 8.
  out.reserve((data.size() + 2) / 3 * 4);
  size_t i = 0;
  // Going through unsigned char keeps bytes from 0x80 up from turning into large values by sign
  // extension.
  auto byte = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(data[k])); };
  for (; i + 3 <= data.size(); i += 3) {
    // Three bytes form 24 bits, cut into four 6-bit indexes: "Man" is 0x4D616E, giving 19, 22, 5,
    // 46 and so "TWFu".
    uint32_t v = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    out += alphabet[v >> 18 & 63];
    out += alphabet[v >> 12 & 63];
    out += alphabet[v >> 6 & 63];
    out += alphabet[v & 63];
  }
  // One or two bytes left over are filled with zero bits and padded to four characters: "M"
  // becomes "TQ==". The URL alphabet is padded too.
  size_t rest = data.size() - i;
  if (rest == 1) {
    uint32_t v = byte(i) << 16;
    out += alphabet[v >> 18 & 63];
    out += alphabet[v >> 12 & 63];
    out += "==";
  } else if (rest == 2) {
    uint32_t v = byte(i) << 16 | byte(i + 1) << 8;
    out += alphabet[v >> 18 & 63];
    out += alphabet[v >> 12 & 63];
    out += alphabet[v >> 6 & 63];
    out += '=';
  }
  return out;
}

Result<std::string> decode(std::string_view text, std::string_view alphabet) {
  auto bad = [](size_t at) {
    return std::unexpected(Error::local("illegal base64 data at input byte " + std::to_string(at)));
  };
  // Unpadded text is refused, and the error names the start of the incomplete group: byte 4 for a
  // length of 6.
  if (text.size() % 4 != 0) return bad(text.size() / 4 * 4);
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    uint32_t v = 0;
    int pads = 0;
    for (size_t k = 0; k < 4; ++k) {
      char c = text[i + k];
      if (c == '=') {
        // padding only in the last group, as its last one or two characters
        if (i + 4 != text.size() || k < 2) return bad(i + k);
        ++pads;
        // Padding still shifts, so the real bits end up in the same place as in a full group.
        v <<= 6;
        continue;
      }
      // Nothing may follow a padding character inside its group: "TQ=A" fails at byte 3.
      if (pads > 0) return bad(i + k);
      auto pos = alphabet.find(c);
      if (pos == std::string_view::npos) return bad(i + k);
      v = v << 6 | static_cast<uint32_t>(pos);
    }
    out += static_cast<char>(v >> 16 & 0xff);
    // Each padding character stands for one byte less, so "TQ==" yields just "M".
    if (pads < 2) out += static_cast<char>(v >> 8 & 0xff);
    if (pads < 1) out += static_cast<char>(v & 0xff);
  }
  return out;
}

}  // namespace

std::string base64Encode(std::string_view data) { return encode(data, kStdAlphabet); }
std::string base64UrlEncode(std::string_view data) { return encode(data, kUrlAlphabet); }
Result<std::string> base64Decode(std::string_view text) { return decode(text, kStdAlphabet); }
Result<std::string> base64UrlDecode(std::string_view text) { return decode(text, kUrlAlphabet); }

std::string hexLower(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // The unsigned loop variable keeps both indexes within 0 to 15. Byte 0x0a gives "0a", with its
  // leading zero.
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

std::string hmacSha1(std::string_view key, std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest, &length);
  // Returns the 20 raw bytes of the digest, not text; callers encode them as they need.
  return std::string(reinterpret_cast<const char*>(digest), length);
}

Md5::Md5() : ctx_(EVP_MD_CTX_new(), EVP_MD_CTX_free) { EVP_DigestInit_ex(ctx_.get(), EVP_md5(), nullptr); }

void Md5::update(std::string_view data) { EVP_DigestUpdate(ctx_.get(), data.data(), data.size()); }

std::string Md5::finishHex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx_.get(), digest, &length);
  // A finished context takes no more data until it is set up again, so this makes the object ready
  // for the next message.
  EVP_DigestInit_ex(ctx_.get(), EVP_md5(), nullptr);
  return hexLower(std::string_view(reinterpret_cast<const char*>(digest), length));
}

std::string md5Hex(std::string_view data) {
  Md5 md5;
  md5.update(data);
  return md5.finishHex();
}

std::string sha256Hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
  return hexLower(std::string_view(reinterpret_cast<const char*>(digest), length));
}

uint32_t crc32Ieee(std::string_view data, uint32_t crc) {
  // Passing the result for one piece as crc for the next gives the checksum of both joined. Empty
  // data returns crc unchanged.
  uLong value = crc;
  const auto* p = reinterpret_cast<const Bytef*>(data.data());
  size_t left = data.size();
  while (left > 0) {
    // zlib takes the length as uInt, which can be narrower than size_t, so larger data goes
    // through in chunks.
    auto chunk = static_cast<uInt>(std::min<size_t>(left, std::numeric_limits<uInt>::max()));
    value = ::crc32(value, p, chunk);
    p += chunk;
    left -= chunk;
  }
  return static_cast<uint32_t>(value);
}

Result<std::string> randomBytes(size_t count) {
  std::string out(count, '\0');
  // A count of zero skips the generator and returns empty text.
  if (count > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(count)) != 1)
    return std::unexpected(Error::local("secure random source failed"));
  return out;
}

Result<std::string> randomHex(size_t count) {
  auto raw = randomBytes(count);
  if (!raw) return std::unexpected(raw.error());
  // count is in bytes, so the text is twice as long: 16 gives 32 characters.
  return hexLower(*raw);
}

}  // namespace kodo
