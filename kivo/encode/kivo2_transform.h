// Transform, quantisation and reconstruction of the second-generation encoder. A 16x16 area of pixels
// (intra) or of prediction residual (inter) becomes four 8x8 blocks of float coefficients through an
// orthonormal forward transform, is quantised at an index 0..36, and chosen coefficients are rebuilt
// into pixels with the decoder's own inverse routines, so that references match what players show.
#pragma once

#include <emmintrin.h>

#include <array>
#include <cstdint>

#include "kivo/decode/kivo2_residual.h"
#include "kivo/encode/kivo2_block_bits.h"

// Four 8x8 blocks of a 16x16 area side by side: position k = row x 8 + column inside a block, the
// lanes the blocks at (0, 0), (8, 0), (0, 8), (8, 8).
struct Kivo2EncFloatArea {
  alignas(16) float v[64][4];
};

// Weights by natural position of each kind (Kivo2MatrixSet); entry 0 (the DC) is 1.
extern const std::array<float, 64> kKivo2EncWeights[3];
// s[row] x s[column]: makes the forward transform orthonormal.
extern const std::array<float, 64> kKivo2EncScale;
// The same factors, each repeated across the four lanes, as the transform kernels multiply by them.
extern const Kivo2EncFloatArea kKivo2EncScaleLanes;

// Dequantisation multiplier of natural position k (0..63) for kind and quantiser sub-table j (q & 3),
// the decoder's own (its DC entries: 1024 x 2^(j/4) rounded).
uint16_t Kivo2EncDequantMultiplier(Kivo2MatrixSet kind, int j, int k);

void Kivo2EncGatherFloat4(Kivo2EncFloatArea* area, const uint8_t* src, int32_t pitch);
// src - pred of a 16x16 area.
void Kivo2EncResidualToFloat(Kivo2EncFloatArea* area, const uint8_t* pred, const uint8_t* src, int32_t predPitch,
                             int32_t srcPitch);
// The orthonormal transform: after it position 0 of each lane is the block's pixel sum / 8.
void Kivo2EncForwardDct4(Kivo2EncFloatArea* area);

// Quantises scan indexes 1..63 of every block at quantiser q (0..36) with the weights of kind.
void Kivo2EncQuantise(Kivo2EncQuantArea* out, const Kivo2EncFloatArea& area, int q, Kivo2MatrixSet kind);

// The coefficients of an area in scan order, each multiplied by the weight of kind at its position
// (index 0 holds the DC unweighted): what every quantiser of the area multiplies by its step. tail[g]
// is the largest magnitude among scan indexes 8g..63 (g >= 1; infinity when one is NaN), which tells
// a quantiser where the area's nonzero values end.
struct Kivo2EncScanArea {
  Kivo2EncFloatArea weighted;
  float tail[8];
};
void Kivo2EncWeighArea(Kivo2EncScanArea* scan, const Kivo2EncFloatArea& area, Kivo2MatrixSet kind);
// Kivo2EncQuantise of the area that Kivo2EncWeighArea(scan, area, kind) made scan from; the same result.
// gain receives what keeping each nonzero value saves in squared weighted error (as
// Kivo2EncQuantiseScanKernel writes it), which Kivo2EncCoefCosts takes.
void Kivo2EncQuantiseScan(Kivo2EncQuantArea* out, float (*gain)[4], const Kivo2EncScanArea& scan, int q,
                          Kivo2MatrixSet kind);

// The index of the lowest set bit of a nonzero mask as a 64-bit number, ready to address with: the
// compiler's bit scan gives an int, and its widening (with the clearing of the target it adds) costs
// two instructions for every coefficient a loop over a mask takes. On a processor without the
// instruction it runs as the older scan, the same for a mask that is not 0.
inline uint64_t Kivo2EncLowestBit(uint64_t mask) {
  uint64_t i;
  asm("tzcnt %1, %0" : "=r"(i) : "r"(mask) : "cc");
  return i;
}

// Sets the 64 coefficients of a block to 0 with vector stores, written out so that the compiler keeps
// them: a string store of this size costs more to start than the stores themselves.
inline void Kivo2EncClearBlock(int16_t* block) {
  __m128i* v = reinterpret_cast<__m128i*>(block);
  const __m128i zero = _mm_setzero_si128();
  _mm_storeu_si128(v + 0, zero), _mm_storeu_si128(v + 1, zero), _mm_storeu_si128(v + 2, zero);
  _mm_storeu_si128(v + 3, zero), _mm_storeu_si128(v + 4, zero), _mm_storeu_si128(v + 5, zero);
  _mm_storeu_si128(v + 6, zero), _mm_storeu_si128(v + 7, zero);
}

// Fills the AC positions of block b's 16-bit coefficients (decoder order) from the kept scan indexes
// of the quantised area, dequantised as the decoder does; other AC positions become 0.
void Kivo2EncDequantise(int16_t* coefs, const Kivo2EncQuantArea& area, int b, uint64_t kept);

// Where the four blocks of an area end, as the rebuilds below take it: byte k of lastPos is block k's
// last kept scan index (0: the block has only its DC; up to 2 the coefficients lie in the first two
// rows and columns, up to 9 in the first four), its AC coefficients past it are zero.
// The blocks that a lastPos gives AC coefficients, bit k for block k: its nonzero bytes.
inline uint32_t Kivo2EncBlocksWithAc(uint32_t lastPos) {
  const __m128i zeroBytes = _mm_cmpeq_epi8(_mm_cvtsi32_si128(int(lastPos)), _mm_setzero_si128());
  return ~uint32_t(_mm_movemask_epi8(zeroBytes)) & 15;
}

// Rebuilds an intra area from its coefficients and reconstructed DCs (eighths of a level): blocks
// with AC coefficients by the inverse transform, the others by the decoder's DC-fill kernels blending
// towards close DCs of the area. With fewer than three blocks with AC coefficients it also builds the
// plain flat fill in alt and returns 1, else 0; but when the blocks without AC coefficients share one
// DC their fill is that flat fill already, and it returns 0. The DC slots of coefs are overwritten.
int Kivo2EncReconIntra(uint8_t* dst, int16_t (*coefs)[64], const int32_t* dc, int32_t dstPitch, uint32_t lastPos,
                       uint8_t* alt, int32_t altPitch);

// Rebuilds an inter area: prediction + inverse-transformed residual, saturated.
void Kivo2EncReconInter(uint8_t* dst, int16_t (*coefs)[64], const uint8_t* pred, const int32_t* dc, int32_t dstPitch,
                        int32_t predPitch, uint32_t lastPos);
