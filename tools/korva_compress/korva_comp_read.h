// The Korvane compressor's frame reading: the next input frame through the input reader, its palette
// chosen and its pixels mapped by korvane/encode, and the palette source as a second reader on the
// palette file or on the input itself.
#pragma once

#include <cstdint>

#include "korvane/encode/korva_comp_palette.h"
#include "media/input.h"
#include "shell/frame_ranges.h"

// How the palette source opens: the palette file, or (none given) the input again as it was opened.
struct KorvaCompPaletteReader {
  const char* paletteFile;  // null or empty: the input
  const char* inputPath;
  uint32_t flags;
  uint32_t forcedNumerator, forcedDenominator, adjustNumerator, adjustDenominator;
  const FilterRecord* filters;
  uint32_t filterCount;
  const FrameRangeList* include;
  const RangeOption* keyFrameOptions;
  int32_t keyFrameOptionCount;
  InputMessageCallback message;
  InputRecord* record;  // while open
};

// The hooks of a palette source over the reader (which must outlive the palette state).
KorvaPaletteSource KorvaCompPaletteSourceOf(KorvaCompPaletteReader* reader);

// The frame that InputReadFrame delivered, as the palette choice takes it.
KorvaSourceFrame KorvaCompSourceFrame(const InputRecord* record);

// Reads the next input frame and chooses its palette; *changed tells whether the coded palette
// changed. False when the reader or the choice failed (reported).
bool KorvaCompReadFrame(InputRecord* input, KorvaCompPaletteState* state, bool* changed);
