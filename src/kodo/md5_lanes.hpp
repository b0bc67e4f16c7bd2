#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kodo {

// The instruction sets the lane hasher can run on. Portable is plain vector code for the
// baseline of the build target (SSE2 on x86-64).
enum class Md5Isa { Portable, Avx2, Avx512 };

bool md5IsaSupported(Md5Isa isa);
// The best set this CPU runs.
Md5Isa bestMd5Isa();

// MD5 of several streams fed side by side: each 32-bit SIMD lane carries one stream, so a pass
// over N streams costs about what one stream costs alone, up to the width of the lanes.
class Md5Streams {
 public:
  Md5Streams(Md5Isa isa, size_t count);  // `isa` must be supported

  // pieces[i] continues stream i (an empty piece leaves it as it is). Every piece but the
  // last of its stream holds whole 64-byte blocks.
  void update(std::span<const std::span<const char>> pieces);
  // The digests of all streams as 32 lowercase hex characters each; ends the streams.
  std::vector<std::string> finishHex();

 private:
  struct Stream {
    std::array<uint32_t, 4> state;
    uint64_t length = 0;
    std::array<unsigned char, 64> rest{};  // the bytes after the last whole block
  };
  // Runs every stream i over blocks[i] 64-byte blocks from data[i].
  void hashBlocks(std::span<const unsigned char* const> data, std::span<const size_t> blocks);

  const Md5Isa isa_;
  std::vector<Stream> streams_;
};

}  // namespace kodo
