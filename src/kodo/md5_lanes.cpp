#include "kodo/md5_lanes.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>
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
  V& a = v[(4 - I % 4) % 4];
  const V b = v[(5 - I % 4) % 4], c = v[(6 - I % 4) % 4], d = v[(7 - I % 4) % 4];
  V f;
  if constexpr (I < 16) f = d ^ (b & (c ^ d));
  else if constexpr (I < 32) f = c ^ (d & (b ^ c));
  else if constexpr (I < 48) f = b ^ c ^ d;
  else f = c ^ (b | ~d);
  constexpr int r = kShifts[I / 16 * 4 + I % 4];
  const V t = a + m[wordOf(I)] + kSines[I] + f;
  a = b + ((t << r) | (t >> (32 - r)));
}

template <class V, size_t... I>
[[gnu::always_inline]] inline void compress(V (&s)[4], const V (&m)[16], std::index_sequence<I...>) {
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
        V4 t0 = __builtin_shuffle(r0, r1, V4{0, 4, 1, 5});
        V4 t1 = __builtin_shuffle(r0, r1, V4{2, 6, 3, 7});
        V4 t2 = __builtin_shuffle(r2, r3, V4{0, 4, 1, 5});
        V4 t3 = __builtin_shuffle(r2, r3, V4{2, 6, 3, 7});
        V4 c0 = __builtin_shuffle(t0, t2, V4{0, 1, 4, 5});
        V4 c1 = __builtin_shuffle(t0, t2, V4{2, 3, 6, 7});
        V4 c2 = __builtin_shuffle(t1, t3, V4{0, 1, 4, 5});
        V4 c3 = __builtin_shuffle(t1, t3, V4{2, 3, 6, 7});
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

using Kernel = void (*)(uint32_t*, const unsigned char* const*, size_t);

void portable4(uint32_t* s, const unsigned char* const* p, size_t n) { runBlocks<4>(s, p, n); }

#if defined(__x86_64__) || defined(__i386__)
#define TARNWICK_MD5_X86 1
[[gnu::target("avx2")]] void avx2x4(uint32_t* s, const unsigned char* const* p, size_t n) {
  runBlocks<4>(s, p, n);
}
[[gnu::target("avx2")]] void avx2x8(uint32_t* s, const unsigned char* const* p, size_t n) {
  runBlocks<8>(s, p, n);
}
[[gnu::target("avx512f,avx512vl")]] void avx512x4(uint32_t* s, const unsigned char* const* p,
                                                  size_t n) {
  runBlocks<4>(s, p, n);
}
[[gnu::target("avx512f,avx512vl")]] void avx512x8(uint32_t* s, const unsigned char* const* p,
                                                  size_t n) {
  runBlocks<8>(s, p, n);
}
[[gnu::target("avx512f,avx512vl")]] void avx512x16(uint32_t* s, const unsigned char* const* p,
                                                   size_t n) {
  runBlocks<16>(s, p, n);
}
#endif

constexpr size_t kMaxLanes = 16;

struct Width {
  size_t lanes = 0;
  Kernel run = nullptr;
};

// Narrowest first: a pass costs the same however many of its lanes carry a buffer.
std::array<Width, 3> widthsOf(Md5Isa isa) {
  switch (isa) {
#ifdef TARNWICK_MD5_X86
    case Md5Isa::Avx512: return {{{4, avx512x4}, {8, avx512x8}, {16, avx512x16}}};
    case Md5Isa::Avx2: return {{{4, avx2x4}, {8, avx2x8}, {}}};
#endif
    default: return {{{4, portable4}, {}, {}}};
  }
}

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

// Blocks per pass: small enough that a buffer arriving late soon gets a lane.
constexpr size_t kPassBlocks = 64;

}  // namespace

struct Md5LaneHasher::Job {
  explicit Job(std::span<const char> data) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    const size_t full = data.size() / 64, rest = data.size() % 64;
    std::memcpy(tail, bytes + full * 64, rest);
    tail[rest] = 0x80;
    tailBlocks = rest < 56 ? 1 : 2;
    const size_t end = tailBlocks * 64;
    std::memset(tail + rest + 1, 0, end - rest - 1);
    uint64_t bits = static_cast<uint64_t>(data.size()) * 8;
    for (int k = 0; k < 8; ++k) tail[end - 8 + k] = static_cast<unsigned char>(bits >> (8 * k));
    if (full > 0) {
      next = bytes;
      blocks = full;
    } else {
      enterTail();
    }
  }
  void enterTail() {
    next = tail;
    blocks = tailBlocks;
    inTail = true;
  }
  // The next `n` blocks were hashed; answers true when the digest is complete.
  bool advance(size_t n) {
    next += n * 64;
    blocks -= n;
    if (blocks > 0) return false;
    if (inTail) return true;
    enterTail();
    return false;
  }

  std::string hex() const {
    unsigned char digest[16];
    for (int k = 0; k < 4; ++k)
      for (int i = 0; i < 4; ++i) digest[k * 4 + i] = static_cast<unsigned char>(state[k] >> (8 * i));
    return hexLower(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
  }

  const unsigned char* next = nullptr;
  size_t blocks = 0;
  bool inTail = false;
  bool done = false;  // under the hasher's lock
  std::array<uint32_t, 4> state = kInit;
  size_t tailBlocks = 0;
  unsigned char tail[128];
};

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

Md5LaneHasher::Md5LaneHasher(Md5Isa isa) : isa_(isa) {}

Md5LaneHasher& Md5LaneHasher::shared() {
  static Md5LaneHasher hasher(bestMd5Isa());
  return hasher;
}

Md5LaneHasher::Fill Md5LaneHasher::fill() const {
  std::lock_guard lock(mu_);
  return fill_;
}

std::string Md5LaneHasher::hex(std::span<const char> data) {
  // the lanes read words as little-endian, as MD5 defines them
  if constexpr (std::endian::native != std::endian::little)
    return md5Hex(std::string_view(data.data(), data.size()));
  Job job(data);
  Job* own[] = {&job};
  run(own);
  return job.hex();
}

std::vector<std::string> Md5LaneHasher::hexAll(std::span<const std::span<const char>> buffers) {
  std::vector<std::string> out;
  if constexpr (std::endian::native != std::endian::little) {
    for (auto b : buffers) out.push_back(md5Hex(std::string_view(b.data(), b.size())));
    return out;
  }
  std::vector<std::unique_ptr<Job>> jobs;
  std::vector<Job*> own;
  for (auto b : buffers) own.push_back(jobs.emplace_back(std::make_unique<Job>(b)).get());
  run(own);
  for (Job* job : own) out.push_back(job->hex());
  return out;
}

void Md5LaneHasher::run(std::span<Job* const> own) {
  std::unique_lock lock(mu_);
  waiting_.insert(waiting_.end(), own.begin(), own.end());
  auto ready = [&] { return std::all_of(own.begin(), own.end(), [](Job* j) { return j->done; }); };
  while (!ready()) {
    if (!leading_) {
      leading_ = true;
      lead(lock, ready);
    } else {
      changed_.wait(lock);
    }
  }
}

template <class Ready>
void Md5LaneHasher::lead(std::unique_lock<std::mutex>& lock, const Ready& ready) {
  const auto widths = widthsOf(isa_);
  const size_t lanes = maxLanes(isa_);
  alignas(64) uint32_t state[4 * kMaxLanes];
  const unsigned char* ptrs[kMaxLanes];
  for (;;) {
    while (active_.size() < lanes && !waiting_.empty()) {
      active_.push_back(waiting_.front());
      waiting_.pop_front();
    }
    if (ready()) {
      leading_ = false;
      if (!active_.empty()) changed_.notify_all();
      return;
    }
    const Width width = widthFor(widths, active_.size());
    size_t n = kPassBlocks;
    for (Job* job : active_) n = std::min(n, job->blocks);
    fill_.bufferBlocks += n * active_.size();
    fill_.passes += n;
    fill_.laneBlocks += n * width.lanes;
    lock.unlock();

    for (size_t l = 0; l < width.lanes; ++l) {
      // a spare lane repeats the first buffer; its result is dropped
      const Job& job = *active_[l < active_.size() ? l : 0];
      ptrs[l] = job.next;
      for (int k = 0; k < 4; ++k) state[k * width.lanes + l] = job.state[k];
    }
    width.run(state, ptrs, n);
    Job* finished[kMaxLanes];
    size_t finishedCount = 0;
    for (size_t l = 0; l < active_.size(); ++l) {
      Job& job = *active_[l];
      for (int k = 0; k < 4; ++k) job.state[k] = state[k * width.lanes + l];
      if (job.advance(n)) finished[finishedCount++] = &job;
    }

    lock.lock();
    if (finishedCount == 0) continue;
    for (size_t i = 0; i < finishedCount; ++i) {
      finished[i]->done = true;
      active_.erase(std::find(active_.begin(), active_.end(), finished[i]));
    }
    changed_.notify_all();
  }
}

}  // namespace kodo
