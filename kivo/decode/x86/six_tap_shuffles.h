// Byte shuffles that form the six-tap pairs of one row from two sixteen-byte loads: the low load
// starts at column -2 and serves outputs 0..7, the high load starts at column 3 and serves outputs
// 8..15 (so nothing right of column 18 is read). Each shuffle interleaves, per output c, the two
// samples that share a tap weight: (s0, s1) for 19, (s-2, s3) for 1 and (s-1, s2) for 2.
#pragma once

#include <cstdint>

namespace {

struct SixTapShuffle {
  alignas(16) int8_t bytes[16];
};

// first and second are the columns of the pair relative to the output; start is the load's first column.
constexpr SixTapShuffle SixTapPairs(int first, int second, int outputBase, int start) {
  SixTapShuffle s{};
  for (int k = 0; k < 8; ++k) {
    s.bytes[2 * k] = int8_t(outputBase + k + first - start);
    s.bytes[2 * k + 1] = int8_t(outputBase + k + second - start);
  }
  return s;
}

// By load (0 low, 1 high) and weight (19, 1, 2).
inline constexpr SixTapShuffle kSixTapShuffles[2][3] = {
    {SixTapPairs(0, 1, 0, -2), SixTapPairs(-2, 3, 0, -2), SixTapPairs(-1, 2, 0, -2)},
    {SixTapPairs(0, 1, 8, 3), SixTapPairs(-2, 3, 8, 3), SixTapPairs(-1, 2, 8, 3)},
};

}  // namespace
