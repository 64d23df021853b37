// Palette reduction: the colours of the frames that a new palette will serve are counted in a
// histogram of 6-bit-per-channel colours, reduced to the free entries of the palette window by
// repeatedly splitting the colour box that gains most, and placed into the window so that the entries
// the previous frame used change as little as possible.
#pragma once

#include <cstdint>

#include "filters/frame_job.h"

// The compressor's message callback: fn(text, kind) with kind 0 (progress) or 1 (the first progress
// line of a step); a non-zero answer cancels. Same shape as the input reader's callback.
using KorvaCompMessageCallback = int32_t (*)(const char* text, int32_t kind);
constexpr int32_t KORVA_MESSAGE_PROGRESS = 0;
constexpr int32_t KORVA_MESSAGE_PROGRESS_FIRST = 1;

constexpr uint32_t PaletteHistogramCells = 1u << 18;

// Worker tables count pixels by colour key (one table per participant); the total holds the counts
// of every frame added since the previous total, in 64 bits. Worker tables are folded into the total
// before one of their cells could pass 32 bits.
struct PaletteHistogram {
  uint32_t workers;
  uint32_t** tables;
  uint64_t* total;
  bool totalIsOld;       // the total was handed out: the next fold starts it afresh
  uint64_t pending;      // pixels in the worker tables
};

// Null when memory runs out. workers: participants of the dispatcher (0 counts as 1).
PaletteHistogram* PaletteHistogramCreate(uint32_t workers);
void PaletteHistogramFree(PaletteHistogram* histogram);
// Counts a frame of B, G, R, X pixels.
void PaletteHistogramAdd(PaletteHistogram* histogram, const uint8_t* pixels, uint32_t width, uint32_t height,
                         int32_t pitch, FrameJobDispatcher parallelFor);
// The counts of the frames added since the previous total (PaletteHistogramCells cells).
uint64_t* PaletteHistogramTotal(PaletteHistogram* histogram, FrameJobDispatcher parallelFor);

// Reduces the colours of `total` into entries first + reservedLow .. first + count - reservedHigh - 1
// of the palette, keeping the colours of the reserved entries out. usage: 256 counts of the previous
// picture's indices. Returns the number of colours made (0 when there is no colour or no free entry).
uint32_t PaletteReduce(uint8_t* palette, uint64_t* total, uint32_t first, uint32_t count, uint32_t reservedLow,
                       uint32_t reservedHigh, const uint32_t* usage, KorvaCompMessageCallback message);

// The count-weighted mean of colour keys: each channel sum(count x 6-bit value) x 4 / sum(count), as
// 0xRRGGBB.
uint32_t PaletteMeanColour(const uint32_t* keys, uint32_t size, const uint64_t* total);

// A box's split into a lower part (its first lowerSize keys once split) and an upper part.
struct PaletteSplit {
  uint32_t lowerSize;
  uint32_t mean[2];   // 0xRRGGBB, lower then upper
  uint64_t error[2];
};

// The weighted means and errors of the two parts of keys, where upper[k] tells the part of key k.
// The error of a part: sum of count x (30 D[R6 mean][R6] + 58 D[G6 mean][G6] + 12 D[B6 mean][B6]).
void PaletteSplitError(const uint32_t* keys, uint32_t size, const bool* upper, const uint64_t* total,
                       PaletteSplit* split);
// The best of the 512 threshold splits of a box (one or two colours: the colours themselves, widened
// by bit replication); reorders the keys so that the lower part comes first.
PaletteSplit PaletteBestSplit(uint32_t* keys, uint32_t size, const uint64_t* total);

// Places n new colours (0xRRGGBB) into the slots palette entries first .. first + slots - 1 so that
// the used ones change least (usage: 256 counts by palette index); slots left over keep their colours.
void PaletteMinimiseChanges(uint8_t* palette, uint32_t first, const uint32_t* colours, uint32_t slots, uint32_t n,
                            const uint32_t* usage);
