// Alpha compositing of the 2D presenter's picture over an 8 x 8 checkerboard, in place. Each of B, G
// and R becomes c * a / 255 + s * (255 - a) / 255, with a the pixel's fourth byte and s shade A where
// bit 3 of (row XOR column) is 0, else shade B. Groups of four pixels, while more pixels follow the
// group, take (c * a + s * (255 - a)) * 32897 >> 23 in 16-bit lanes (the fourth byte blended the same
// way); the last one to four pixels of a row take ((s * (8388735 - a * 32897)) >> 23) +
// ((c * a * 32897) >> 23) and a fourth byte of 0. (32897 / 2^23 is 1/255 to within the rounding.)
#pragma once

#include <cstdint>

// One row: `pixels` holds `width` B, G, R, A pixels; `row` is its number from the top.
using PlayerCompositeRowKernel = void (*)(uint8_t* pixels, int32_t width, int32_t row, uint8_t shadeA,
                                          uint8_t shadeB);

struct PlayerCompositeKernelTable {
  const char* name;  // "c" or "sse2"
  PlayerCompositeRowKernel row;
};

// Fills the table with the scalar kernel, then with those of the CPU_* bits of feature_word.
void PlayerCompositeKernelTableFill(PlayerCompositeKernelTable* table, uint32_t featureWord);
// The process's table, filled on first use from CpuFeatureWord.
const PlayerCompositeKernelTable* PlayerCompositeKernels();

// The scalar kernel (the reference) and the SSE2 one.
void PlayerCompositeRow(uint8_t* pixels, int32_t width, int32_t row, uint8_t shadeA, uint8_t shadeB);
void PlayerCompositeRowSse2(uint8_t* pixels, int32_t width, int32_t row, uint8_t shadeA, uint8_t shadeB);

// The columns the four-pixel groups of a row of `width` pixels cover (the rest is the tail), and the
// tail's formula for columns first..width-1.
int32_t PlayerCompositeGroupEnd(int32_t width);
void PlayerCompositeTail(uint8_t* pixels, int32_t first, int32_t width, int32_t row, uint8_t shadeA, uint8_t shadeB);

// The whole picture (pitch in bytes) with the process's kernel.
void PlayerCompositeAlpha2D(uint8_t* pixels, int32_t pitch, int32_t width, int32_t height, uint8_t shadeA,
                            uint8_t shadeB);
