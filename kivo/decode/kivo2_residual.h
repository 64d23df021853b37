// Residual coding of second-generation macroblocks: per plane a coded-block pattern, the DC values of
// all blocks and the run/level coded AC coefficients of the flagged blocks, dequantised and handed
// on as block words, a coefficient record (which blocks and positions carry values) and the values
// themselves in coefficient blocks as the inverse transform reads them.
#pragma once

#include <array>
#include <cstdint>

#include "kivo/decode/kivo2_bit_reader.h"

// Block word fields.
inline constexpr uint16_t kKivo2WordIntra = 0x8000;
inline constexpr int kKivo2WordClassShift = 13;
inline constexpr uint16_t kKivo2WordDcMask = 0x1FFF;

// Quantisers run from 0 to 36.
inline constexpr int kKivo2MaxQuantiser = 36;

// Bytes of the largest coefficient record of a plane of one macroblock, with spare: 16 blocks of
// 136 bytes plus 4 for luma-sized planes, 4 blocks for chroma.
inline constexpr uint32_t kKivo2LumaRecordRoom = 2180;
inline constexpr uint32_t kKivo2ChromaRecordRoom = 548;

// Set bits among the low 16 of x, counted in a few inline operations: the build targets processors
// without a population-count instruction, where std::popcount becomes a library call.
inline int Kivo2CountBits16(uint32_t x) {
  x &= 0xFFFF;
  x -= x >> 1 & 0x5555;
  x = (x & 0x3333) + (x >> 2 & 0x3333);
  x = (x + (x >> 4)) & 0x0F0F;
  return int((x + (x >> 8)) & 0x1F);
}

// DC scale per quantiser (quantisers below 8 use the entry of 8).
extern const int32_t kKivo2DcScale[kKivo2MaxQuantiser + 1];

// Raster index (row x 8 + column) of each zig-zag scan position; constexpr, so that loops over it
// unrolled take its entries as constants.
inline constexpr uint8_t kKivo2ZigZag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                             12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                             35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                             58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// Where each scan position's value goes in a coefficient block as the inverse transform reads it: the
// transposed raster index, row = column of the raster index, column = its row.
inline constexpr auto kKivo2ScanToCoef = [] {
  std::array<uint8_t, 64> t{};
  for (int p = 0; p < 64; ++p) t[p] = uint8_t((kKivo2ZigZag[p] & 7) * 8 + (kKivo2ZigZag[p] >> 3));
  return t;
}();

// Dequantisation matrices by set (intra luma-sized, intra chroma, inter), row q & 3 and scan position.
enum Kivo2MatrixSet { kKivo2MatrixIntraLuma = 0, kKivo2MatrixIntraChroma = 1, kKivo2MatrixInter = 2 };
extern const uint16_t kKivo2Dequant[3][4][64];

// Where the residual of one plane goes. With words null the plane's bits are read and dropped.
// The record holds the block mask and the position masks and counts the bytes of the values against
// the limit, but the values themselves go straight into the blocks' coefficient arrays (blocks), zeroed
// where nothing is coded, so that the reconstruction transforms them where they are.
struct Kivo2PlaneOut {
  uint16_t* words;    // the macroblock's 16 or 4 block words
  uint32_t* offset;   // the macroblock's entry of the offset table (4-byte units from region)
  uint8_t* region;    // the plane's coefficient region
  uint32_t pos;       // write position in region, bytes
  uint32_t rowStart;  // first byte of the slice's row buffer
  uint32_t limit;     // bytes one macroblock row may use
  uint32_t overflow;  // set when a row of this plane passed its limit
  int16_t* blocks;    // the macroblock's coefficient blocks, 64 values each (kKivo2ScanToCoef order),
                      // written only for the blocks that carry AC coefficients; element 0 left 0
};

// Reads the residual of one plane of a macroblock: blocks 16 (luma-sized) or 4 (chroma), intra or
// inter, extended mode (frame word bit 0x40000), quantiser q (0..36), and the plane's previous
// pattern of this kind, which is read and replaced.
void Kivo2ReadResidual(Kivo2BitReader* r, Kivo2PlaneOut* out, int blocks, bool intra, bool extended, int q,
                       uint32_t* previousPattern);

// A level scaled by a matrix factor: ((level x factor) << shift) + 64 >> 7 in 32-bit two's-complement
// arithmetic, low 16 bits kept.
[[gnu::always_inline]] inline int16_t Kivo2ScaleLevel(int32_t level, uint16_t factor, int shift) {
  const uint32_t scaled = (uint32_t(level) * factor << shift) + 64;
  return int16_t(int32_t(scaled) >> 7);
}

// Dequantised value of an AC level at scan position p (1..63) with matrix row set m and quantiser q
// (inline: the encoder's coefficient choice dequantises coefficient by coefficient).
inline int16_t Kivo2DequantAc(int32_t level, Kivo2MatrixSet m, int q, int p) {
  return Kivo2ScaleLevel(level, kKivo2Dequant[m][q & 3][p], q >> 2);
}

// Coded DC value of a DC magnitude code (signed magnitude) at quantiser q.
int32_t Kivo2DequantDc(int32_t signedMagnitude, int q);
