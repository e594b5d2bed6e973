// SPDX-License-Identifier: BSD-2-Clause-Patent
// The image's own copy, fill and compare routines, built here under other
// names so that they run next to the C library's. Their string instructions
// are the same on the host.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#define memcpy KitMemcpy
#define memmove KitMemmove
#define memset KitMemset
#define memcmp KitMemcmp
// NOLINTNEXTLINE(bugprone-suspicious-include): the image's own routines, compiled here under other names
#include "Kit/X64/CompilerSupport.cpp"
#undef memcpy
#undef memmove
#undef memset
#undef memcmp

namespace {

std::string Text(const uint8_t *Bytes, size_t Length) {
  return std::string(reinterpret_cast<const char *>(Bytes), Length);
}

TEST(CompilerSupport, MemmoveCopiesOverlappingRangesInEitherDirection) {
  struct Case {
    const char *What;
    size_t To;
    size_t From;
    size_t Length;
    const char *Expected;
  };
  // The buffer starts as "0123456789".
  const Case Cases[] = {
      {"down by two, overlapping", 0, 2, 6, "2345676789"},
      {"up by two, overlapping", 2, 0, 6, "0101234589"},
      {"up by one, whole tail", 1, 0, 9, "0012345678"},
      {"onto itself", 3, 3, 4, "0123456789"},
      {"apart", 0, 6, 3, "6783456789"},
      {"nothing", 1, 0, 0, "0123456789"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    uint8_t Buffer[10];
    for (int I = 0; I < 10; ++I) {
      Buffer[I] = static_cast<uint8_t>('0' + I);
    }
    void *Result = KitMemmove(Buffer + C.To, Buffer + C.From, C.Length);
    // A backward copy must leave the direction flag clear, or every later
    // string instruction runs the wrong way. Cleared here before anything
    // else runs, so a fault shows as a failure and not as a wrecked process.
    uint64_t Flags;
    __asm__ __volatile__("pushfq\n\tpopq %0\n\tcld" : "=r"(Flags) : : "cc");
    EXPECT_EQ(Flags & 0x400, 0u) << "direction flag left set";
    EXPECT_EQ(Result, Buffer + C.To);
    EXPECT_EQ(Text(Buffer, 10), C.Expected);

    uint8_t After[4] = {};
    const uint8_t Source[4] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(KitMemcpy(After, Source, 4), After);
    EXPECT_EQ(Text(After, 4), "abcd");
  }
}

TEST(CompilerSupport, MemsetStoresTheLowByteOfTheValue) {
  std::array<uint8_t, 6> Buffer{1, 2, 3, 4, 5, 6};
  EXPECT_EQ(KitMemset(Buffer.data() + 1, 0x1A5, 4), Buffer.data() + 1);
  EXPECT_EQ(Buffer, (std::array<uint8_t, 6>{1, 0xA5, 0xA5, 0xA5, 0xA5, 6}));
  KitMemset(Buffer.data(), 0, 0);
  EXPECT_EQ(Buffer[0], 1);
}

TEST(CompilerSupport, MemcmpOrdersByTheFirstDifferingByteAsUnsigned) {
  struct Case {
    std::vector<uint8_t> Left;
    std::vector<uint8_t> Right;
    size_t Length;
    int Sign;
  };
  const Case Cases[] = {
      {{1, 2, 3}, {1, 2, 3}, 3, 0},
      {{1, 2, 3}, {1, 2, 4}, 3, -1},
      {{1, 2, 4}, {1, 2, 3}, 3, 1},
      {{0x80}, {0x01}, 1, 1},  // bytes compare as unsigned
      {{5, 0, 0}, {4, 9, 9}, 3, 1},
      {{1, 2, 3}, {1, 2, 9}, 2, 0},  // the difference lies past Length
      {{7}, {8}, 0, 0},
  };
  for (const Case &C : Cases) {
    const int Result = KitMemcmp(C.Left.data(), C.Right.data(), C.Length);
    EXPECT_EQ((Result > 0) - (Result < 0), C.Sign) << "result " << Result;
  }
}

}  // namespace
