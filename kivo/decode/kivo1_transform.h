// The 8x8 integer transform of first-generation video, both ways, with its quantisers. The decoder
// dequantises and inverse-transforms intra blocks (8x8, or drawn at double size) and inter blocks
// (added to a reference block); the encoder transforms pixels or residues, quantises, and reconstructs
// through the same inverse routines, so that its references equal the decoder's output.
//
// Blocks are row-major: entry u x 8 + v holds vertical frequency u and horizontal frequency v. Products
// and sums are formed in 32-bit two's-complement arithmetic and wrap; pixels are the low 8 bits of the
// results (no clamping).
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr uint32_t kKivo1Levels = 16;

// Multipliers of levels 0 to 15, intra then inter, 64 per level in raster order.
struct Kivo1QuantTables {
  int32_t intra[kKivo1Levels][64];
  int32_t inter[kKivo1Levels][64];
};
using Kivo1DequantTables = Kivo1QuantTables;

// Both table sets, computed once from their rule (scaled base matrices in double precision, rounded
// through single precision).
const Kivo1QuantTables& Kivo1Quantisers();
const Kivo1DequantTables& Kivo1Dequantisers();

// Forward transforms of 8 rows of 8 pixels (intra) or signed residues (inter).
void Kivo1FdctIntra(int32_t out[64], const uint8_t in[64]);
void Kivo1FdctInter(int32_t out[64], const int8_t in[64]);
// Coefficient = (entry x multiplier + 0x1FFFFFFF) >> 30 in 64 bits, kept to 16 bits.
void Kivo1QuantizeIntra(int16_t out[64], const int32_t in[64], uint32_t level);
void Kivo1QuantizeInter(int16_t out[64], const int32_t in[64], uint32_t level);

// Dequantise with a level's table and inverse-transform (level 0 to 15).
void Kivo1IdctPutIntra(uint8_t* dst, ptrdiff_t pitch, const int16_t coefs[64], uint32_t level);
void Kivo1IdctPutInter(uint8_t* dst, ptrdiff_t pitch, const int16_t coefs[64], uint32_t level);
// Every pixel as a 2x2 square of a 16x16 area.
void Kivo1IdctPutIntraDoubled(uint8_t* dst, ptrdiff_t pitch, const int16_t coefs[64], uint32_t level);
// Destination pixel = reference pixel + result, modulo 256. The reference is read whole before the
// destination is written, so both may be the same block.
void Kivo1IdctAddInter(uint8_t* dst, ptrdiff_t dstPitch, const int16_t coefs[64], uint32_t level, const uint8_t* ref,
                       ptrdiff_t refPitch);

// ---- Kernels ------------------------------------------------------------------------------------
// Dequantise-and-inverse-transform kernels, given the 64 multipliers of a table and level. One table
// of entry points: the scalar twins, replaced by the variants the processor offers; every variant
// writes exactly the scalar entry's bytes.

// 8 rows of 8 pixels.
using Kivo1DequantIdctPutKernel = void (*)(uint8_t* dst, ptrdiff_t pitch, const int16_t* coefs,
                                           const int32_t* multipliers);
// 8 rows of 8 pixels: reference + result; the reference is read before anything is written.
using Kivo1DequantIdctAddKernel = void (*)(uint8_t* dst, ptrdiff_t dstPitch, const int16_t* coefs,
                                           const int32_t* multipliers, const uint8_t* ref, ptrdiff_t refPitch);

struct Kivo1TransformTable {
  Kivo1DequantIdctPutKernel put;         // Kivo1DequantIdctPut
  Kivo1DequantIdctPutKernel putDoubled;  // Kivo1DequantIdctPutDoubled: 16 rows of 16
  Kivo1DequantIdctAddKernel add;
};

// The scalar kernels, then those of every variant the CPU_* bits of feature_word allow.
void Kivo1TransformTableFill(Kivo1TransformTable* table, uint32_t feature_word);
// The process's table, filled on first use from CpuFeatureWord and never changed.
const Kivo1TransformTable& Kivo1TransformKernels();

void Kivo1DequantIdctPut(uint8_t* dst, ptrdiff_t pitch, const int16_t* coefs, const int32_t* multipliers);
void Kivo1DequantIdctPutDoubled(uint8_t* dst, ptrdiff_t pitch, const int16_t* coefs, const int32_t* multipliers);
