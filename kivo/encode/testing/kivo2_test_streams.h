// Test-stream generator: random but legal second-generation frame records, for tests that write them
// with Kivo2EncAssembleFrame and parse them back. Content covers every macroblock kind, quantisers
// 0..36 with every size of quantiser step, vector differences of every code length, DC residuals up
// to 511, empty, sparse and full coefficient blocks, zero runs that need the escape and coefficients
// at scan index 63, both run code sets, raw and run-length edge bitmaps and constant alpha. Every
// macroblock stays within the encoder's buffer limits (header 256 bits, plane 16384 bits, macroblock
// 57344 bits).
#pragma once

#include <cstdint>
#include <vector>

#include "kivo/encode/kivo2_frame_fields.h"

struct Kivo2TestFrameShape {
  int width = 32, height = 32;     // visible size
  bool alphaPresent = false;
  bool hdrPresent = false;
  bool key = false;
  std::vector<int> sliceStartRows;  // as in Kivo2EncFrameFields
  bool dense = false;  // every macroblock intra with every block and DC coded: a heavy frame for speed tests
};

// Start rows of slices 1.. when rows macroblock rows are split into the given number of slices as
// evenly as possible (at most one slice per row, at most 13).
std::vector<int> Kivo2TestSliceStarts(int rows, int slices);

// Fills frame with random legal content of the given shape; the same seed gives the same frame.
void Kivo2TestRandomFrame(const Kivo2TestFrameShape& shape, uint64_t seed, Kivo2EncFrameFields* frame);
