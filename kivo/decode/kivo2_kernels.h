// Motion-compensation and smooth-fill kernels of the second-generation decoders and encoder, reached
// through one table of signed slots.
//
// Slot map (the signature of each slot is the union member named in brackets):
//   -20..-5  quarter-sample bilinear 8x8, two blocks of phase slot + 20          [pair_predict]
//   -4       nothing                                                              [pair_fill]
//   -3..-1   smooth fill of two 16x8 block pairs, pattern slot + 4               [pair_fill]
//    0       nothing                                                              [fill]
//    1..3    smooth fill of one 16x8 block pair, pattern = slot                   [fill]
//    4..19   quarter-sample bilinear 8x8, phase slot - 4 (4 is a plain copy)     [predict]
//   20..23   half-sample six-tap 16x16, phase slot - 20, SSSE3 or AVX2 set       [predict]
//   24..27   half-sample six-tap 16x16, phase slot - 24, SSE2 set                [predict]
//   28..31   half-sample six-tap 16x16, two blocks of phase slot - 28            [pair_predict]
//   32, 33   no kernel: together the sixteen bytes of value 4 (Kivo2FourVector)  [data]
//   34       nothing                                                              [fill]
//   35..37   revision-f smooth fill of one 16x8 block pair, pattern slot - 34      [fill]
//
// Quarter-sample phase = (x & 3) * 4 + (y & 3); half-sample phase = (x & 1) * 2 + (y & 1); fill
// pattern bit 0 = left block, bit 1 = right block. Every variant of a slot writes identical bytes.
#pragma once

#include <cstdint>

// Prediction of one block: source at the full-sample position of the block's top-left sample.
using Kivo2PredictKernel = void (*)(const uint8_t* src, uint8_t* dst, int32_t src_pitch, int32_t dst_pitch);

// Two blocks of one phase; equal to two single calls.
using Kivo2PairPredictKernel = void (*)(const uint8_t* src0, uint8_t* dst0, int32_t src_pitch, int32_t dst_pitch,
                                        const uint8_t* src1, uint8_t* dst1);

// Smooth fill of a horizontal pair of 8x8 blocks. The three row pointers address the block word left
// of the pair (index 0 left of the pair, 1 left block, 2 right block, 3 right of the pair); each row
// and the threshold vector are read as eight 16-bit values. dst is the left block's top-left pixel.
using Kivo2FillKernel = void (*)(const uint16_t* above, const uint16_t* row, const uint16_t* below,
                                 const int16_t* threshold, uint8_t* dst, int32_t pitch);

// Two pairs of one pattern sharing the pitch; equal to two single calls.
using Kivo2PairFillKernel = void (*)(const uint16_t* above0, const uint16_t* row0, const uint16_t* below0,
                                     const int16_t* threshold0, uint8_t* dst0, int32_t pitch,
                                     const uint16_t* above1, const uint16_t* row1, const uint16_t* below1,
                                     const int16_t* threshold1, uint8_t* dst1);

union Kivo2KernelEntry {
  Kivo2PredictKernel predict;
  Kivo2PairPredictKernel pair_predict;
  Kivo2FillKernel fill;
  Kivo2PairFillKernel pair_fill;
  uint8_t data[8];
};
static_assert(sizeof(Kivo2KernelEntry) == 8);

inline constexpr int kKivo2FirstSlot = -20;
inline constexpr int kKivo2LastSlot = 37;

struct Kivo2KernelTable {
  Kivo2KernelEntry entries[kKivo2LastSlot - kKivo2FirstSlot + 1];
};

// Slot 0 of a table; index it with signed slot numbers.
inline const Kivo2KernelEntry* Kivo2SlotBase(const Kivo2KernelTable& table) {
  return table.entries - kKivo2FirstSlot;
}

// Fills every slot with the scalar kernels, then replaces those that have a variant for the
// processor features of feature_word (CPU_* bits).
void Kivo2KernelTableFill(Kivo2KernelTable* table, uint32_t feature_word);

// The process's table, filled on first use from CpuFeatureWord and never changed; slot 0.
const Kivo2KernelEntry* Kivo2KernelSlots();

// The sixteen bytes of value 4 kept in slots 32 and 33.
inline const uint8_t* Kivo2FourVector(const Kivo2KernelEntry* slots) {
  return reinterpret_cast<const uint8_t*>(slots + 32);
}

// The empty kernels of slots 0 and 34 (fill signature) and -4 (pair fill signature).
void Kivo2KernelNone(const uint16_t*, const uint16_t*, const uint16_t*, const int16_t*, uint8_t*, int32_t);
void Kivo2KernelNone(const uint16_t*, const uint16_t*, const uint16_t*, const int16_t*, uint8_t*, int32_t,
                     const uint16_t*, const uint16_t*, const uint16_t*, const int16_t*, uint8_t*);

// The half-sample single kernels of phases 0..3 (slots 20..23 with SSSE3, else 24..27) and whether
// pair kernels are used (AVX2); both set by Kivo2SelectKernels from CpuFeatureWord.
extern Kivo2PredictKernel Kivo2HalfSampleKernels[4];
extern int Kivo2PairKernelsOn;

void Kivo2SelectKernels();
// Kivo2SelectKernels once per process, by the first caller. Decoders and encoders call this before
// they use the selection: threads that already decode through it never see it written again.
void Kivo2SelectKernelsOnce();

// ---- Frame edge filters -------------------------------------------------------------------------

// One vertical edge, 8 rows: px is the first pixel right of the edge; mask holds the masks of p1, p0,
// q0, q1 (all ones or 0). Reads and writes the 4 bytes px - 2 .. px + 1 of each row.
using Kivo2EdgeVKernel = void (*)(const uint16_t* mask, uint8_t* px, int32_t pitch);
// One horizontal edge, 16 columns: px is the pixel two rows above the edge; the masks belong to the
// left and the right 8 columns. Reads and writes 4 rows of 16 bytes.
using Kivo2EdgeHKernel = void (*)(uint8_t* px, int32_t pitch, const uint16_t* maskLeft, const uint16_t* maskRight);
// Strength codes of eight edges j = 0..7 between blocks P[j] and Q[j]: words of both sides and their
// (x, y) vectors; codes[j] = the code of the edge (0..15).
using Kivo2EdgeCodesKernel = void (*)(uint8_t* codes, const uint16_t* wordsP, const uint16_t* wordsQ,
                                      const int16_t* vectorsP, const int16_t* vectorsQ);

// Two vertical edges of one band (8 rows each) that lie at least 4 pixels apart, with their masks.
using Kivo2EdgeVPairKernel = void (*)(const uint16_t* mask0, uint8_t* px0, const uint16_t* mask1, uint8_t* px1,
                                      int32_t pitch);
// Two horizontal 16-column groups of one edge that do not overlap, each with its left and right masks.
using Kivo2EdgeHPairKernel = void (*)(uint8_t* px0, uint8_t* px1, int32_t pitch, const uint16_t* maskLeft0,
                                      const uint16_t* maskRight0, const uint16_t* maskLeft1,
                                      const uint16_t* maskRight1);

struct Kivo2EdgeKernels {
  Kivo2EdgeVKernel edge_v;
  Kivo2EdgeHKernel edge_h;
  Kivo2EdgeCodesKernel codes8;
  Kivo2EdgeCodesKernel codes16;  // the same for sixteen edges
  Kivo2EdgeVPairKernel edge_v_pair;
  Kivo2EdgeHPairKernel edge_h_pair;
};

// Fills the edge kernels with the scalar ones, then the variants of feature_word's processor.
void Kivo2EdgeKernelsFill(Kivo2EdgeKernels* kernels, uint32_t feature_word);

// The process's edge kernels, filled on first use from CpuFeatureWord and never changed.
const Kivo2EdgeKernels& Kivo2EdgeKernelsSelected();
