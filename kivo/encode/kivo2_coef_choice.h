// Coefficient choice of the second-generation encoder: which nonzero AC coefficients of a quantised
// 16x16 area are worth their bits. Per 8x8 block a dynamic programme over the nonzero coefficients
// weighs the exact bits the block coder would spend (zero runs, end of block, escape, seven in a row)
// against the squared error saved by keeping each coefficient, once per run code set, so that the
// plane coder can keep the cheaper set. The kept set is then weighed against dropping every AC
// coefficient by the distortion of the rebuilt pixels.
#pragma once

#include <cstdint>

#include "kivo/encode/kivo2_block_bits.h"
#include "kivo/encode/kivo2_transform.h"

// Bits of a zero run of n (0..63) coded at a run symbol (n above 10: escape and six bits), then of
// the end of block (entry 64) and of seven in a row (entry 65), for each run code set.
inline constexpr int kKivo2RunCostEnd = 64;
inline constexpr int kKivo2RunCostSeven = 65;
using Kivo2EncRunCostTable = uint32_t[2][66];
const Kivo2EncRunCostTable& Kivo2EncRunCosts();
// Builds the tables (once per process; later calls find them built).
void Kivo2EncInitRunCosts();

// The run costs as doubles, as the programme adds them, both sets side by side (element [n][set]), and
// once more twice over for vectors that carry both sets' costs and bits; and the least run of at least
// n zeros.
struct Kivo2EncRunCostsD {
  alignas(16) double cost[66][2];
  alignas(32) double costTwice[66][4];  // set 0, set 1, set 0, set 1
  alignas(16) double leastFrom[64][2];
  // By magnitude class: a kept value's bits (class code, extra bits and sign) in the upper half of a
  // word, as a candidate's bits follow its scan index.
  uint64_t valueBitsHigh[16];
  // The least that a block's topmost kept coefficient of magnitude class c spends under either set,
  // [gap + 1][c] when gap zeros lie between it and the next nonzero coefficient below: its value bits
  // and a run of at least gap zeros. Row 0 is a coefficient heading seven in a row, which spends at
  // most the seven symbol less the six runs of 0 that would replace it beyond row 1 (not more than it).
  // Each less the margin of small savings (2^-6, see Kivo2EncCoefCandidates).
  double keptTopLeast[65][16];
};

// Rebuilds the area from four blocks of dequantised coefficients (decoder order; the callback may fill
// the DC slots and writes nothing else) and returns its distortion. Byte k of lastPos is block k's
// last kept scan index, 0 to rebuild from the DC only. The reconstruction of the last call stays in
// place.
using Kivo2EncDistortionCallback = float (*)(void* user, int16_t (*coefs)[64], uint32_t lastPos);

// One nonzero AC coefficient of a block, or the closing DC entry (scan index 0, no bits, no saving).
struct Kivo2EncCoefCandidate {
  int pos;        // scan index
  int bits;       // class code, extra bits and sign
  int cls;        // magnitude class
  double saving;  // squared weighted error saved by keeping it, times lambda
  double before;  // sum of the savings of the entries before it
};

// Candidates of one block in descending scan index, closed by the DC entry. The list may leave out the
// topmost coefficients that no cheapest coding under either set keeps (the cost pass does); their
// savings still count in the sums.
struct Kivo2EncCoefCandidates {
  Kivo2EncCoefCandidate entry[64];
  int count;
  double total;       // sum of all savings
  double margin;      // bound on the rounding of the programme's sums (infinite: not bounded)
};

struct Kivo2EncCoefSettings {
  Kivo2EncDistortionCallback callback;
  void* user;
  double scale;   // plane scale: distortion x scale is weighed against bits
  double lambda;  // weight of the squared coefficient error
  const Kivo2EncQuantArea* quant;
  int areaX, areaY;   // position of the area in luma pixels (chroma areas: the macroblock's luma position)
  int width, height;  // visible picture
  Kivo2EncCoefCandidates blocks[4];
  // The kept coefficients, their bits and their number per run code set and block (all 0 for a block
  // that keeps nothing), chosen for both sets at once by the call for set 0; bothChosen while the
  // call for set 1 may take them.
  bool bothChosen;
  uint64_t chosenKept[2][4];
  uint32_t chosenBits[2][4];
  uint32_t chosenCount[2][4];
  // The kept coefficients as the last call dequantised them (decoder order); while bothChosen,
  // the call for set 1 takes the blocks whose kept set equals set 0's from here.
  alignas(16) int16_t keptCoefs[4][64];
  // Four blocks without AC coefficients (the thread's own), for every rebuild from the DCs alone.
  int16_t (*noAc)[64];
  // What the last call's rebuilds gave: the distortion of the DC-only rebuild and of the kept
  // coefficients' one, and whether it dropped everything (for the call for set 1 that keeps the same).
  float dcOnlyDistortion;
  float keptDistortion;
  bool droppedAll;
  // Set by a call for set 1 that took set 0's rebuild, as both sets keep the same coefficients (or
  // nothing) and settle alike: it made no rebuild, so the area's reconstruction is the one set 0's call
  // left.
  bool tookSetZero;
};

// Stores the callback, its user pointer and the plane scale, points noAc at blocks without AC
// coefficients, and returns lambda = 0.134 x scale^1.573 x x, which it also stores. The weights and
// dequantisation multipliers follow the quantised area's kind.
double Kivo2EncSetBlockLambda(Kivo2EncCoefSettings* settings, Kivo2EncDistortionCallback callback, void* user,
                              double x, double scale);

// Builds the candidate lists of the four blocks of one area from its quantised values and the gains of
// keeping them that Kivo2EncQuantiseScan wrote beside them. Blocks starting at or beyond the visible
// width or height save nothing.
void Kivo2EncCoefCosts(Kivo2EncCoefSettings* settings, const Kivo2EncQuantArea* quant, const float (*gain)[4],
                       int areaX, int areaY, int width, int height);

// Chooses the kept coefficients for run code set codeSet (0 or 1), leaves the chosen reconstruction in
// place through the callback (not when it sets tookSetZero), writes the choice, stores the distortion
// in distOut, adds the area's cost (distortion x scale + bits) to costAcc and returns its AC bits (0
// when nothing is kept). skip marks an area to be ignored: it is treated as lying outside the picture.
int Kivo2EncChooseCoefs(Kivo2EncCoefSettings* settings, Kivo2EncCoefChoice* result, float* distOut, double* costAcc,
                        int codeSet, bool skip);
