/*
 * Checks that one table of known hashes is met by bytes in memory, by the same bytes fed in pieces
 * and by a file read through a descriptor. The input comes from pattern(), and each row of kKnown
 * takes a prefix of it, with sizes chosen around the 4 MiB block. The last test needs no data: it
 * looks only at the text of a hash and whether it has the block form.
 */
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kodo/etag.hpp"

namespace kodo {
namespace {

// Byte i is i % 251, so that no two blocks are alike.
std::string pattern(size_t size) {
  std::string bytes(size, '\0');
  // 4 MiB leaves 94 when divided by 251, so the second block starts at value 94 and the third at
  // 188.
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i % 251);
  return bytes;
}

constexpr size_t MiB = 1024 * 1024;

// Expected values computed once with Python's hashlib and base64 from the
// documented rule, and cross-checked with the emulator's own hash code.
struct Known {
  size_t size;
  const char* etag;
};
// The first letter turns from F to l as soon as there is more than one block. The last row must
// stay the full 9 MiB, because the file test compares the whole file with it.
const std::vector<Known> kKnown = {
    {0, "Fto5o-5ea0sNMlW_75VgGJCv2AcJ"},
    {1, "FlupPJ2wz_k_UrUh10IOQ_btonhP"},
    {4 * MiB, "Fgd8eREZ4FXnoK5eUHCJo_kRSDb1"},
    {4 * MiB + 1, "lgV4TNEnA2AXSRVyDqVW4bohMKad"},
    {8 * MiB, "lhZWuy7H6BDwRPEg8SCwWrzJuMmX"},
    {9 * MiB, "lv4Ew6JqZ47UmtoHTb4ntxxH-h5H"},
};

TEST(Etag, KnownValuesWholeAndFedInPiecesThatCrossBlocks) {
  const auto bytes = pattern(9 * MiB);
  for (auto [size, want] : kKnown) {
    SCOPED_TRACE(size);
    std::string_view data(bytes.data(), size);
    EXPECT_EQ(etagOf(data), want);
    // 16 KiB divides a block evenly, 3 MiB + 7 straddles the boundaries, and 4 MiB falls exactly
    // on them.
    for (size_t piece : {size_t{1} << 14, size_t{3 * MiB + 7}, size_t{4 * MiB}}) {
      Etag etag;
      // For size 0 the loop never runs, so finish() must give the empty hash without any update.
      for (size_t at = 0; at < size; at += piece) {
        etag.update(data.substr(at, piece));
        EXPECT_EQ(etag.peek(), etagOf(data.substr(0, std::min(size, at + piece)))) << "peek leaves it going";
      }
      EXPECT_EQ(etag.size(), static_cast<int64_t>(size));
      EXPECT_EQ(etag.finish(), want) << "pieces of " << piece;
    }
  }
}

TEST(Etag, FilesAndPartsOfFiles) {
  const auto path = std::filesystem::temp_directory_path() / ("etag-" + std::to_string(::getpid()));
  const auto bytes = pattern(9 * MiB);
  // The stream is a temporary, closed and flushed at the end of this statement, before the file is
  // read.
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  auto whole = fileEtag(path.string());
  ASSERT_TRUE(whole);
  EXPECT_EQ(*whole, kKnown.back().etag);
  int fd = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  for (auto [size, want] : kKnown) {
    Etag etag;
    ASSERT_TRUE(etagFeedFile(etag, fd, 0, static_cast<int64_t>(size)));
    EXPECT_EQ(etag.finish(), want) << size;
  }
  ::close(fd);
  std::filesystem::remove(path);
  EXPECT_FALSE(fileEtag(path.string()));
}

TEST(Etag, OnlyTheBlockFormIsRecognised) {
  struct Case {
    std::string hash;
    bool block;
  };
  // 28 characters of 6 bits are 21 bytes: one leading byte and a 20-byte digest.
  for (const auto& [hash, block] : std::vector<Case>{
           {"Fto5o-5ea0sNMlW_75VgGJCv2AcJ", true},
           {"lv4Ew6JqZ47UmtoHTb4ntxxH-h5H", true},
           {"d41d8cd98f00b204e9800998ecf8427e", false},  // an MD5 in hex
           {"", false},
           {"Fto5o-5ea0sNMlW_75VgGJCv2Ac", false},    // one character short
           {"AAAAAAAAAAAAAAAAAAAAAAAAAAAA", false},   // 21 bytes led by 0x00
           {"F9o5o-5ea0sNMlW_75VgGJCv2AcJ", false},   // led by 0x17: blocks of another size
           {"Fto5o+5ea0sNMlW/75VgGJCv2AcJ", false},   // standard alphabet
       }) {
    EXPECT_EQ(isBlockEtag(hash), block) << hash;
  }
}

}  // namespace
}  // namespace kodo
