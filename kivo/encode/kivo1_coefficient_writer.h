// Writers of the AC coefficients of intra and inter blocks and of residue blocks of first-generation
// video, the twins of Kivo1ReadDctCoefficients and Kivo1ReadResidue: values are visited in groups
// from the largest magnitude level down to 1, a group costing one bit per level until it holds
// something significant.
#pragma once

#include <cstdint>

#include "kivo/encode/kivo1_code_tables.h"

// Writes entries 1 to 63 of a quantised raster coefficient block (magnitudes up to 32767).
void Kivo1WriteDctCoefficients(Kivo1EncBitWriter* w, const int16_t coefs[64]);

// The bits Kivo1WriteDctCoefficients writes for the block, its 4-bit level count included.
uint32_t Kivo1DctCost(const int16_t coefs[64]);

// Writes a raster residue block at full precision (every update; the reader's update limit, written
// in front by the caller, may cut it short). Returns 0 and writes nothing for an all-zero block,
// otherwise 1.
int Kivo1WriteResidue(Kivo1EncBitWriter* w, const int8_t residue[64]);
