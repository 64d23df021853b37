// AC coefficients of intra and inter blocks and the pixel differences of residue blocks of
// first-generation video, read straight from the plane's bit stream. Both use one list-driven scheme:
// values are visited in groups from the largest magnitude level down to 1, a group costing one bit per
// level until it holds something significant. Values are indexed in the order of Kivo1CoefScan.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kivo/decode/kivo1_bit_reader.h"

// Raster position (row x 8 + column) of scan index k.
extern const uint8_t Kivo1CoefScan[64];

// Sets entries 1 to 63 of a raster coefficient block (0 where nothing is coded); entry 0 is the DC
// value, which the caller fills. The quantiser index that follows is read by the caller.
void Kivo1ReadDctCoefficients(int16_t coefs[64], Kivo1BitReader* r);

// Reads a residue into 64 signed bytes in scan order, which the caller has zeroed, stopping at once
// when an update makes the count of updates reach updateLimit + 1.
void Kivo1ReadResidue(int8_t values[64], Kivo1BitReader* r, uint32_t updateLimit);
// The residue in raster order.
void Kivo1ReadResidueBlock(int8_t raster[64], Kivo1BitReader* r, uint32_t updateLimit);
// Destination pixel = reference pixel + residue, modulo 256, for the 8x8 block. The reference is read
// before the destination is written, so both may be the same block.
void Kivo1ReadResidueAdd(uint8_t* dst, ptrdiff_t dstPitch, Kivo1BitReader* r, uint32_t updateLimit,
                         const uint8_t* ref, ptrdiff_t refPitch);
