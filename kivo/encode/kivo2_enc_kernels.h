// Pixel metrics of the second-generation encoder: sums of absolute differences (SAD) and of absolute
// Hadamard-transformed differences (SATD) of fixed block sizes, the visibility-weighted forms used when
// the video has an alpha plane, the addressing of half-pel reference planes, and the table that binds
// each motion-search block shape to its three metrics.
//
// Blocks are addressed by their top-left pixel and a signed pitch in bytes. A visibility mask is a byte
// plane with the source's pitch: mask byte m weighs its pixel's difference with w = (m + 1) >> 1
// 128ths by pulling the prediction p toward the source s, p' = p + (((s - p) x w + 64) >> 7), and
// measuring p against p'. Nothing here allocates; scratch blocks live on the caller's stack.
//
// The raw kernels sit in one table with a scalar twin for every entry; every variant gives exactly the
// scalar result.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kivo/decode/kivo2_dsp.h"

// 8x8 SATD: the sum of the absolute values of the unnormalised 8-point Walsh-Hadamard transform, rows
// and columns, of the difference a - b.
using Kivo2EncSatdKernel = uint32_t (*)(const uint8_t* a, const uint8_t* b, int32_t pitchA, int32_t pitchB);
// SAD of two 16x16 blocks, or of two 8x8 blocks.
using Kivo2EncSadKernel = uint32_t (*)(const uint8_t* a, const uint8_t* b, int32_t pitchA, int32_t pitchB);
// SADs of the two 16x16 blocks side by side in a 32x16 area: out[0] the left, out[1] the right.
using Kivo2EncSadPairKernel = void (*)(uint32_t* out, const uint8_t* a, const uint8_t* b, int32_t pitchA,
                                       int32_t pitchB);
// SADs of a set of 16x16 blocks, or 32x16 areas, a[k] (four or eight by table entry), which share
// pitchA, against one such block b: out[k] that of a[k]. The motion search measures the candidates of
// its patterns in sets, reading b's rows once.
using Kivo2EncSadSetKernel = void (*)(uint32_t* out, const uint8_t* const* a, const uint8_t* b, int32_t pitchA,
                                      int32_t pitchB);
// Writes the block `pred` pulled toward the source block `src` under `mask` (which has src's pitch):
// 16x16 or 8x8 bytes at dst.
using Kivo2EncPullKernel = void (*)(uint8_t* dst, int32_t dstPitch, const uint8_t* pred, int32_t predPitch,
                                    const uint8_t* src, const uint8_t* mask, int32_t srcPitch);

// Step SAD of a 16x16 reconstruction against its source. A pixel that differs by exactly one level
// while at least two of its four neighbours (outside the area: unequal) are reconstructed exactly is a
// step of a smooth gradient and counts as equal. Each other pixel's difference counts where the row
// mask byte (topMask for rows 0..7, bottomMask for rows 8..15, one byte per column, 0 or 0xFF) is 0xFF;
// returns their sum and writes their largest difference to maxOut.
using Kivo2EncStepSadKernel = uint32_t (*)(uint32_t* maxOut, const uint8_t* recon, const uint8_t* src,
                                           int32_t reconPitch, int32_t srcPitch, const uint8_t* topMask,
                                           const uint8_t* bottomMask);
// The same with a visibility plane (the source's pitch): each counted difference is multiplied by
// (row mask byte AND visibility byte); the maximum covers pixels with a nonzero product; returns
// (sum + 127) / 255.
using Kivo2EncStepSadMaskedKernel = uint32_t (*)(uint32_t* maxOut, const uint8_t* recon, const uint8_t* src,
                                                 int32_t reconPitch, int32_t srcPitch, const uint8_t* vis,
                                                 const uint8_t* topMask, const uint8_t* bottomMask);

// Quantises the AC coefficients of a float area (64 natural positions of four blocks) by scan index
// 1..63: h = clamp(coefficient x weight x step, -1025, 1025), in that order of multiplication, value =
// h rounded half away from zero, its magnitude class (0 for 0) and per block a mask of the nonzero scan
// indexes. Scan index 0 is written as 0.
using Kivo2EncQuantiseKernel = void (*)(int16_t (*value)[4], uint8_t (*cls)[4], uint64_t* nonzero,
                                        const float (*coefs)[4], const float* weights, float step);

// The same quantiser on coefficients already weighted and in scan order (weighted[i] = coefficient x
// weight at scan index i): h = clamp(weighted x step, -1025, 1025), the rest as above, for scan
// indexes 1..end - 1 (end 8, 16, .. 64); values and classes from end on are written as 0, for a caller
// that knows they quantise to 0. Given the products the quantiser above forms, it gives the same
// values, classes and masks. Beside them it writes what keeping each value saves in squared weighted
// error: with o = weighted[i] and e = value x dequantFactor - o, gain = o x o - e x e, in floats and in
// that order, for scan indexes 1..end - 1; gain[0] is 0 and gain from end on is not written.
using Kivo2EncQuantiseScanKernel = void (*)(int16_t (*value)[4], uint8_t (*cls)[4], uint64_t* nonzero,
                                            float (*gain)[4], const float (*weighted)[4], float step,
                                            float dequantFactor, int end);

// Activity of the four 8x8 blocks of a 16x16 area (top-left, top-right, bottom-left, bottom-right):
// each block's 8x8 SATD against zero minus the sum of its pixels, its activity beyond the DC.
using Kivo2EncActivityKernel = void (*)(int32_t* out, const uint8_t* area, int32_t pitch);

// Float areas hold the four 8x8 blocks of a 16x16 area side by side: area[k][lane] is position
// k = row x 8 + column of the block at (0, 0), (8, 0), (0, 8), (8, 8) for lanes 0..3.
// The pixels of a 16x16 area as floats.
using Kivo2EncGatherKernel = void (*)(float (*area)[4], const uint8_t* src, int32_t pitch);
// src - pred of a 16x16 area as floats.
using Kivo2EncResidualKernel = void (*)(float (*area)[4], const uint8_t* pred, const uint8_t* src, int32_t predPitch,
                                        int32_t srcPitch);
// The forward 8x8 transform of the four blocks in place, orthonormal: columns, then rows, of the
// 8-point butterfly every variant computes with the same float operations in the same order, then each
// output multiplied by its position's factor of kKivo2EncScaleLanes.
using Kivo2EncDctKernel = void (*)(float (*area)[4]);
// The coefficients of a float area in scan order, each multiplied by its scan index's weight (weights
// repeated across the lanes): weighted[i] = area[natural position of i] x weights[i]. tail[g] for
// g = 1..7 is the largest magnitude among scan indexes 8g..63 of the four blocks (infinity when one is
// NaN); tail[0] is infinity.
using Kivo2EncWeighKernel = void (*)(float (*weighted)[4], float* tail, const float (*area)[4],
                                     const float (*weights)[4]);

struct Kivo2EncCoefSettings;
struct Kivo2EncRunCostsD;
// Chooses the kept coefficients of the four blocks of the area whose candidate lists the settings
// hold, under both run code sets, into settings->chosenKept, chosenBits and chosenCount
// (kivo2_coef_choice.h). Its base entry already uses SSE2, which every x86-64 processor has; the plain
// model beside the encoder's tests is its scalar twin (kivo2_coef_choice_check holds each form to it).
using Kivo2EncChooseBlocksKernel = void (*)(Kivo2EncCoefSettings* settings, const Kivo2EncRunCostsD& runs);
// Measure of a deblocking edge: the largest sum, over runs of 8 pixels along four pixel lines, of
// t = |S - D| - |S - E| per pixel (S the source, D the decoder's reconstruction, E the encoder's), each t
// multiplied by (a + (a >> 7)) and divided by 256 (towards zero) where an alpha plane a is given, and 0.
// The lines are the four rows from the given addresses with `runs` runs along each (edgeRows: a
// horizontal edge), or the four columns with `runs` runs down each, summing |t| before the alpha weight
// (edgeColumns: a vertical edge). All planes share pitch; alpha may be null.
using Kivo2EncEdgeKernel = int32_t (*)(const uint8_t* source, const uint8_t* decoded, const uint8_t* encoded,
                                       const uint8_t* alpha, int32_t pitch, uint32_t runs);

// SAD against src of the decoder's quarter-pel bilinear prediction (Kivo2MotionQuarter8) of a
// width x 8 area (8 or 16 by table entry) whose whole-pixel corner is ref, at phase fx, fy (0..3):
// ((4 - fx)(4 - fy) A + fx (4 - fy) B + (4 - fx) fy C + fx fy D + 8) >> 4, formed without storing it.
// Like the decoder, it reads the column right of the area only when fx is not 0, the row below only
// when fy is not 0.
using Kivo2EncPredSadKernel = uint32_t (*)(const uint8_t* ref, const uint8_t* src, int32_t refPitch,
                                           int32_t srcPitch, int32_t fx, int32_t fy);

// Which of n (at most 64) motion candidates cost less than limit: bit j set when bits[j] x lambda +
// sads[j] x weight, each product and the sum in double, lies below it. The motion search prices a
// batch of measured candidates at once and takes those in order.
using Kivo2EncCostsBelowKernel = uint64_t (*)(const int32_t* bits, const uint32_t* sads, int n, double lambda,
                                              double weight, double limit);

struct Kivo2EncKernelTable {
  Kivo2EncSatdKernel satd8x8;
  Kivo2EncSatdKernel satd16x16;  // the four 8x8 SATDs of a 16x16 area, summed
  Kivo2EncSadKernel sad16x16;
  Kivo2EncSadKernel sad8x8;
  Kivo2EncSadPairKernel sadPair16x16;
  Kivo2EncSadSetKernel sad16x16x4;
  Kivo2EncSadSetKernel sad16x16x8;
  Kivo2EncSadSetKernel sad32x16x4;
  Kivo2EncSadSetKernel sad32x16x8;
  Kivo2EncPullKernel pull16x16;
  Kivo2EncPullKernel pull8x8;
  Kivo2EncStepSadKernel stepSad16;
  Kivo2EncStepSadMaskedKernel stepSad16Masked;
  Kivo2EncQuantiseKernel quantise;
  Kivo2EncActivityKernel activity16x16;
  Kivo2EncGatherKernel gatherFloat4;
  Kivo2EncResidualKernel residualFloat4;
  Kivo2EncDctKernel forwardDct4;
  Kivo2EncWeighKernel weighScan;
  Kivo2EncQuantiseScanKernel quantiseScan;
  Kivo2EncChooseBlocksKernel chooseBlocks;
  Kivo2EncEdgeKernel edgeRows;
  Kivo2EncEdgeKernel edgeColumns;
  Kivo2EncPredSadKernel predSad8x8;
  Kivo2EncPredSadKernel predSad16x8;
  Kivo2EncCostsBelowKernel costsBelow;
};

// The scalar kernels, then those of every variant the CPU_* bits of feature_word allow.
void Kivo2EncKernelTableFill(Kivo2EncKernelTable* table, uint32_t feature_word);
// The process's table: the scalar kernels from the start, filled for CpuFeatureWord while the program
// starts and refilled by Kivo2EncSelectKernels only when the word has changed since (a check that
// forces features off, before any encoder runs). It is reached without a first-use check, so that the
// small wrappers the coder calls for every block save no registers around a possible call of a filler.
extern Kivo2EncKernelTable Kivo2EncProcessKernels;
inline const Kivo2EncKernelTable& Kivo2EncKernels() { return Kivo2EncProcessKernels; }

// The SSE2 and SSSE3 forms of the 8x8 SATD (identical results; the second takes the differences with
// a multiply-add and uses the absolute-value instruction).
uint32_t Kivo2EncSatd8x8(const uint8_t* a, const uint8_t* b, int32_t pitchA, int32_t pitchB);
uint32_t Kivo2EncSatd8x8Ssse3(const uint8_t* a, const uint8_t* b, int32_t pitchA, int32_t pitchB);

// The 8x8 SATD that Kivo2EncSatd16x16 calls: Kivo2EncSatd8x8 until Kivo2EncSelectKernels finds SSSE3.
extern Kivo2EncSatdKernel Kivo2EncSatd8x8Pointer;
// Switches the pointer to the SSSE3 form when CpuFeatureWord has CPU_SSSE3, never back, and refills the
// process's table when the word differs from the one it was filled for. Called when an encoder state is
// made, before any worker measures.
void Kivo2EncSelectKernels();

// The four 8x8 SATDs of a 16x16 area, summed and multiplied by 0.125.
float Kivo2EncSatd16x16(const uint8_t* a, const uint8_t* b, int32_t pitchA, int32_t pitchB);
uint32_t Kivo2EncSad16x16(const uint8_t* a, const uint8_t* b, int32_t pitchA, int32_t pitchB);

// Predicts an 8x8 block from refPlane (pitch `pitch`) at quarter-pel position (x, y) and returns its SAD
// against the source block; with a mask, against the prediction pulled toward the source.
float Kivo2EncPredSad8x8(const uint8_t* refPlane, int32_t x, int32_t y, const uint8_t* src, int32_t pitch,
                         const uint8_t* mask);

// Without a mask: src, and *outPitch = pitch. With one: the 16x16 block ref pulled toward src, written
// into scratch (pitch 16), and *outPitch = 16. src, ref and mask share `pitch`.
const uint8_t* Kivo2EncMaskBlend16(uint8_t* scratch, const uint8_t* src, const uint8_t* ref, const uint8_t* mask,
                                   int32_t pitch, int32_t* outPitch);

// The three half-pel planes of a reference plane: between columns, between rows, and both.
struct Kivo2EncHalfPlanes {
  const uint8_t* horizontal;
  const uint8_t* vertical;
  const uint8_t* diagonal;
};

// The block at half-pel position (x, y): the full-pel plane for even x and y, the horizontal plane for
// odd x only, the vertical for odd y only, the diagonal for both; at row y >> 1, column x >> 1.
inline const uint8_t* Kivo2EncHalfPelAddress(const uint8_t* fullPlane, const Kivo2EncHalfPlanes* halfPlanes,
                                             int32_t x, int32_t y, int32_t pitch) {
  const uint8_t* planes[4] = {fullPlane, halfPlanes->vertical, halfPlanes->horizontal, halfPlanes->diagonal};
  return planes[(x & 1) * 2 + (y & 1)] + std::ptrdiff_t{pitch} * (y >> 1) + (x >> 1);
}

// A shape metric: the source block, the reference's half-pel planes and full-pel plane, the block's
// absolute position (half-pel units for luma; chroma metrics take the same numbers as quarter-pel
// chroma positions), the shared pitch and the optional mask. A chroma metric's halfPlanes are null or
// the chroma plane's bilinear half-pel planes (the decoder's quarter-pel predictions at phases 2, 0;
// 0, 2; 2, 2), which it reads at even positions instead of interpolating.
using Kivo2EncMetric = float (*)(const uint8_t* src, const Kivo2EncHalfPlanes* halfPlanes, const uint8_t* refPlane,
                                 int32_t x, int32_t y, int32_t pitch, const uint8_t* mask);

float Kivo2EncLumaSad16x16(const uint8_t*, const Kivo2EncHalfPlanes*, const uint8_t*, int32_t, int32_t, int32_t,
                           const uint8_t*);
float Kivo2EncLumaSad32x16(const uint8_t*, const Kivo2EncHalfPlanes*, const uint8_t*, int32_t, int32_t, int32_t,
                           const uint8_t*);
float Kivo2EncLumaSad32x32(const uint8_t*, const Kivo2EncHalfPlanes*, const uint8_t*, int32_t, int32_t, int32_t,
                           const uint8_t*);
float Kivo2EncSatdLuma16x16(const uint8_t*, const Kivo2EncHalfPlanes*, const uint8_t*, int32_t, int32_t, int32_t,
                            const uint8_t*);
float Kivo2EncSatdLuma32x16(const uint8_t*, const Kivo2EncHalfPlanes*, const uint8_t*, int32_t, int32_t, int32_t,
                            const uint8_t*);
float Kivo2EncSatdLuma32x32(const uint8_t*, const Kivo2EncHalfPlanes*, const uint8_t*, int32_t, int32_t, int32_t,
                            const uint8_t*);
float Kivo2EncChromaSad8x8(const uint8_t*, const Kivo2EncHalfPlanes*, const uint8_t*, int32_t, int32_t, int32_t,
                           const uint8_t*);
float Kivo2EncChromaSad16x8(const uint8_t*, const Kivo2EncHalfPlanes*, const uint8_t*, int32_t, int32_t, int32_t,
                            const uint8_t*);
float Kivo2EncChromaSad16x16(const uint8_t*, const Kivo2EncHalfPlanes*, const uint8_t*, int32_t, int32_t, int32_t,
                             const uint8_t*);
// 0 for any block: the cost of a block outside the picture is its vector bits alone.
float Kivo2EncZeroMetric(const uint8_t*, const Kivo2EncHalfPlanes*, const uint8_t*, int32_t, int32_t, int32_t,
                         const uint8_t*);

// Rows by motion-search block shape: 0 16x16, 1 32x32, 2 32x16, 3 outside the picture. Columns: the luma
// SATD metric, the luma SAD metric, the chroma metric (called once per chroma plane).
enum : int { KIVO2_ENC_METRIC_SATD = 0, KIVO2_ENC_METRIC_SAD = 1, KIVO2_ENC_METRIC_CHROMA = 2 };
extern const Kivo2EncMetric Kivo2EncMetricTable[4][3];
