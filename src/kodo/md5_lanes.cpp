/*
 * Computes MD5 for several streams at once by giving each its own 32-bit lane of a vector.
 * update() hashes the whole blocks of each piece and keeps the leftover bytes; finishHex() pads
 * those leftovers, hashes them the same way and formats the digests. Both go through hashBlocks(),
 * which assigns streams to lanes, picks a kernel width for the number in use and runs it until the
 * shortest of them is done. Between passes the state lives in the streams; it is interleaved by
 * word only for a kernel.
 */
#include "kodo/md5_lanes.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <utility>

#include "kodo/encoding.hpp"

namespace kodo {
namespace {

// One MD5 stream per 32-bit lane, written with GCC's vector extensions so that one body serves
// every width and instruction set: the compiler turns the rotates into vprold and the round
// functions into vpternlogd where AVX-512 is on.
template <size_t W>
struct Lanes {
  typedef uint32_t Vec __attribute__((vector_size(W * 4)));
};
typedef uint32_t V4 __attribute__((vector_size(16)));

constexpr std::array<uint32_t, 64> kSines = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
constexpr std::array<int, 16> kShifts = {7, 12, 17, 22, 5, 9, 14, 20, 4, 11, 16, 23, 6, 10, 15, 21};
constexpr std::array<uint32_t, 4> kInit = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};

// The message word that step i reads: the first round goes in order, the later ones in strides of
// 5, 3 and 7. Step 17 reads word (5 * 17 + 1) % 16 = 6.
constexpr size_t wordOf(size_t i) {
  switch (i / 16) {
    case 0: return i;
    case 1: return (5 * i + 1) % 16;
    case 2: return (3 * i + 5) % 16;
    default: return (7 * i) % 16;
  }
}

template <size_t I, class V>
[[gnu::always_inline]] inline void step(V (&v)[4], const V (&m)[16]) {
  // The four state words change roles at each step instead of being moved: step 0 updates v[0],
  // step 1 updates v[3] with v[0], v[1] and v[2] as b, c and d.
  V& a = v[(4 - I % 4) % 4];
  const V b = v[(5 - I % 4) % 4], c = v[(6 - I % 4) % 4], d = v[(7 - I % 4) % 4];
  V f;
  // A bitwise choice: c where b has a one bit, d where it has a zero. The next round lets d choose
  // between b and c.
  if constexpr (I < 16) f = d ^ (b & (c ^ d));
  else if constexpr (I < 32) f = c ^ (d & (b ^ c));
  else if constexpr (I < 48) f = b ^ c ^ d;
  else f = c ^ (b | ~d);
  constexpr int r = kShifts[I / 16 * 4 + I % 4];
  const V t = a + m[wordOf(I)] + kSines[I] + f;
  // r stays between 4 and 23, so neither shift count reaches the lane width of 32, where a shift
  // is undefined.
  a = b + ((t << r) | (t >> (32 - r)));
}

template <class V, size_t... I>
[[gnu::always_inline]] inline void compress(V (&s)[4], const V (&m)[16], std::index_sequence<I...>) {
  // The steps work on a copy because the old state is added back below. As 64 is a multiple of
  // four, the roles end in their starting slots, so v[k] matches s[k].
  V v[4] = {s[0], s[1], s[2], s[3]};
  (step<I>(v, m), ...);
  for (int k = 0; k < 4; ++k) s[k] += v[k];
}

[[gnu::always_inline]] inline V4 load4(const unsigned char* p) {
  V4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// `state` holds word k of lane l at [k * W + l]; lane l reads `blocks` blocks from ptrs[l].
template <size_t W>
[[gnu::always_inline]] inline void runBlocks(uint32_t* state, const unsigned char* const* ptrs,
                                             size_t blocks) {
  using V = typename Lanes<W>::Vec;
  V s[4];
  std::memcpy(s, state, sizeof s);
  alignas(64) uint32_t words[16][W];
  for (size_t b = 0; b < blocks; ++b) {
    // four lanes at a time: a 4x4 transpose of words turns bytes per lane into words per step
    for (size_t g = 0; g < W; g += 4) {
      for (size_t q = 0; q < 4; ++q) {
        const size_t at = b * 64 + q * 16;
        V4 r0 = load4(ptrs[g] + at), r1 = load4(ptrs[g + 1] + at);
        V4 r2 = load4(ptrs[g + 2] + at), r3 = load4(ptrs[g + 3] + at);
        // t0 holds word 0 of lanes 0 and 1, then word 1 of both; t2 holds the same for lanes 2 and
        // 3. Joining their first halves gives c0, word 0 of all four lanes.
        V4 t0 = __builtin_shufflevector(r0, r1, 0, 4, 1, 5);
        V4 t1 = __builtin_shufflevector(r0, r1, 2, 6, 3, 7);
        V4 t2 = __builtin_shufflevector(r2, r3, 0, 4, 1, 5);
        V4 t3 = __builtin_shufflevector(r2, r3, 2, 6, 3, 7);
        V4 c0 = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
        V4 c1 = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
        V4 c2 = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
        V4 c3 = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
        std::memcpy(&words[q * 4][g], &c0, 16);
        std::memcpy(&words[q * 4 + 1][g], &c1, 16);
        std::memcpy(&words[q * 4 + 2][g], &c2, 16);
        std::memcpy(&words[q * 4 + 3][g], &c3, 16);
      }
    }
    V m[16];
    std::memcpy(m, words, sizeof m);
    compress(s, m, std::make_index_sequence<64>{});
  }
  std::memcpy(state, s, sizeof s);
}

// the lanes load MD5's little-endian words in host order
static_assert(std::endian::native == std::endian::little);

using Kernel = void (*)(uint32_t*, const unsigned char* const*, size_t);

// The kernels read only their callers' buffers; a race detector's check of every word would
// make them a hundred times slower.
#if defined(__clang__)
#define TARNWICK_MD5_KERNEL [[clang::no_sanitize("thread")]]
#else
#define TARNWICK_MD5_KERNEL [[gnu::no_sanitize("thread")]]
#endif

TARNWICK_MD5_KERNEL void portable4(uint32_t* s, const unsigned char* const* p, size_t n) { runBlocks<4>(s, p, n); }

#if defined(__x86_64__) || defined(__i386__)
#define TARNWICK_MD5_X86 1
// The target attribute confines these instructions to the wrapper and the code inlined into it,
// which may run only where md5IsaSupported() answers true.
TARNWICK_MD5_KERNEL [[gnu::target("avx2")]] void avx2x4(uint32_t* s, const unsigned char* const* p, size_t n) {
  runBlocks<4>(s, p, n);
}
TARNWICK_MD5_KERNEL [[gnu::target("avx2")]] void avx2x8(uint32_t* s, const unsigned char* const* p, size_t n) {
  runBlocks<8>(s, p, n);
}
TARNWICK_MD5_KERNEL [[gnu::target("avx512f,avx512vl")]] void avx512x4(uint32_t* s, const unsigned char* const* p,
                                                  size_t n) {
  runBlocks<4>(s, p, n);
}
TARNWICK_MD5_KERNEL [[gnu::target("avx512f,avx512vl")]] void avx512x8(uint32_t* s, const unsigned char* const* p,
                                                  size_t n) {
  runBlocks<8>(s, p, n);
}
TARNWICK_MD5_KERNEL [[gnu::target("avx512f,avx512vl")]] void avx512x16(uint32_t* s, const unsigned char* const* p,
                                                   size_t n) {
  runBlocks<16>(s, p, n);
}
#endif

// Sizes the lane arrays in hashBlocks(), so no entry of widthsOf() may be wider.
constexpr size_t kMaxLanes = 16;

struct Width {
  size_t lanes = 0;
  Kernel run = nullptr;
};

// Narrowest first: a pass costs the same however many of its lanes carry a stream.
std::array<Width, 3> widthsOf(Md5Isa isa) {
  switch (isa) {
#ifdef TARNWICK_MD5_X86
    case Md5Isa::Avx512: return {{{4, avx512x4}, {8, avx512x8}, {16, avx512x16}}};
    case Md5Isa::Avx2: return {{{4, avx2x4}, {8, avx2x8}, {}}};
#endif
    default: return {{{4, portable4}, {}, {}}};
  }
}

// Picks the narrowest kernel that holds all jobs, or the widest if none does. With AVX2, 3 jobs
// take 4 lanes, 5 take 8, and 20 also get 8.
Width widthFor(const std::array<Width, 3>& widths, size_t jobs) {
  Width best;
  for (const auto& w : widths) {
    if (!w.run) break;
    best = w;
    if (w.lanes >= jobs) break;
  }
  return best;
}

size_t maxLanes(Md5Isa isa) { return widthFor(widthsOf(isa), kMaxLanes).lanes; }

}  // namespace

bool md5IsaSupported(Md5Isa isa) {
#ifdef TARNWICK_MD5_X86
  switch (isa) {
    case Md5Isa::Portable: return true;
    case Md5Isa::Avx2: return __builtin_cpu_supports("avx2");
    case Md5Isa::Avx512:
      return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl");
  }
  return false;
#else
  return isa == Md5Isa::Portable;
#endif
}

Md5Isa bestMd5Isa() {
  for (Md5Isa isa : {Md5Isa::Avx512, Md5Isa::Avx2})
    if (md5IsaSupported(isa)) return isa;
  return Md5Isa::Portable;
}

Md5Streams::Md5Streams(Md5Isa isa, size_t count) : isa_(isa), streams_(count, Stream{kInit}) {}

void Md5Streams::update(std::span<const std::span<const char>> pieces) {
  std::vector<const unsigned char*> data(streams_.size());
  std::vector<size_t> blocks(streams_.size());
  for (size_t i = 0; i < streams_.size() && i < pieces.size(); ++i) {
    data[i] = reinterpret_cast<const unsigned char*>(pieces[i].data());
    // A piece of 150 bytes gives 2 blocks to hash now and 22 bytes for `rest`. The copy overwrites
    // `rest` from its front, which is why only a stream's last piece may end in a partial block.
    blocks[i] = pieces[i].size() / 64;
    const size_t rest = pieces[i].size() % 64;
    if (rest > 0) std::memcpy(streams_[i].rest.data(), data[i] + blocks[i] * 64, rest);
    streams_[i].length += pieces[i].size();
  }
  hashBlocks(data, blocks);
}

std::vector<std::string> Md5Streams::finishHex() {
  // the padding: 0x80, zeros, then the length in bits, in one block or two
  std::vector<std::array<unsigned char, 128>> tails(streams_.size());
  std::vector<const unsigned char*> data(streams_.size());
  std::vector<size_t> blocks(streams_.size());
  for (size_t i = 0; i < streams_.size(); ++i) {
    auto& tail = tails[i];
    const size_t rest = streams_[i].length % 64;
    tail.fill(0);
    std::memcpy(tail.data(), streams_[i].rest.data(), rest);
    tail[rest] = 0x80;
    // The 0x80 byte and the length need 9 bytes after the data: 55 leftover bytes just fill one
    // block, 56 spill into a second.
    blocks[i] = rest < 56 ? 1 : 2;
    const uint64_t bits = streams_[i].length * 8;
    for (size_t k = 0; k < 8; ++k)
      tail[blocks[i] * 64 - 8 + k] = static_cast<unsigned char>(bits >> (8 * k));
    data[i] = tail.data();
  }
  hashBlocks(data, blocks);
  std::vector<std::string> out;
  for (const auto& s : streams_) {
    char digest[16];
    // MD5 writes each state word low byte first, so digest byte 5 is bits 8 to 15 of state[1].
    for (size_t k = 0; k < 16; ++k) digest[k] = static_cast<char>(s.state[k / 4] >> (8 * (k % 4)));
    out.push_back(hexLower(std::string_view(digest, sizeof digest)));
  }
  return out;
}

void Md5Streams::hashBlocks(std::span<const unsigned char* const> data, std::span<const size_t> blocks) {
  const auto widths = widthsOf(isa_);
  const size_t maxWidth = maxLanes(isa_);
  alignas(64) uint32_t state[4 * kMaxLanes];
  const unsigned char* ptrs[kMaxLanes];
  size_t lane[kMaxLanes];  // the stream in each lane
  std::vector<size_t> done(streams_.size(), 0);
  std::vector<size_t> waiting;
  // Filled from the highest index down so that pop_back() hands out the lowest first. Streams
  // without blocks stay out, which keeps n at 1 or more in every pass.
  for (size_t i = streams_.size(); i-- > 0;)
    if (blocks[i] > 0) waiting.push_back(i);
  size_t used = 0;
  for (;;) {
    // a lane freed by a short stream takes the next one
    while (used < maxWidth && !waiting.empty()) {
      lane[used++] = waiting.back();
      waiting.pop_back();
    }
    if (used == 0) return;
    // Chosen anew for each pass, as fewer lanes are in use once `waiting` is empty and streams
    // end.
    const Width width = widthFor(widths, used);
    size_t n = SIZE_MAX;
    // All lanes advance together, so a pass lasts as long as its shortest stream. Streams of 10, 3
    // and 7 blocks run in passes of 3, 4 and 3.
    for (size_t l = 0; l < used; ++l) n = std::min(n, blocks[lane[l]] - done[lane[l]]);
    for (size_t l = 0; l < width.lanes; ++l) {
      // a spare lane repeats the first stream; its result is dropped
      const size_t i = lane[l < used ? l : 0];
      ptrs[l] = data[i] + done[i] * 64;
      for (size_t k = 0; k < 4; ++k) state[k * width.lanes + l] = streams_[i].state[k];
    }
    width.run(state, ptrs, n);
    size_t kept = 0;
    for (size_t l = 0; l < used; ++l) {
      const size_t i = lane[l];
      for (size_t k = 0; k < 4; ++k) streams_[i].state[k] = state[k * width.lanes + l];
      done[i] += n;
      // Closes the gaps in place: `kept` never passes l, so no unread entry is overwritten.
      if (done[i] < blocks[i]) lane[kept++] = i;
    }
    used = kept;
  }
}

}  // namespace kodo
