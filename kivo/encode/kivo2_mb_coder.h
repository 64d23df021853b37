// Macroblock choice and coding of the second-generation encoder. For one 32x32 macroblock at the
// current try's quality it forms the candidate codings (copy of the reference, motion prediction
// without residual, motion prediction with residual, intra), prices each as distortion x lambda + bits,
// keeps the cheapest, and leaves in the macroblock record its bits, its reconstruction in the encoder's
// current reconstruction planes, its distortion, size and per-plane storage sizes, and the predictors
// its right and lower neighbours use. The entry point, Kivo2EncCodeMacroblock, is declared with the
// context; this header holds the pieces of the choice that stand on their own.
#pragma once

#include <cstdint>

#include "kivo/encode/kivo2_block_bits.h"
#include "kivo/encode/kivo2_enc_context.h"

// Bounds of the macroblock activity by VAQ mode (0 default, 1 "NoVAQ", 2 "LightVAQ", 3 "HeavyVAQ"); an
// unknown mode counts as 0.
struct Kivo2EncVaqBounds {
  double lower, upper;
};
Kivo2EncVaqBounds Kivo2EncVaqBoundsOf(uint32_t vaqMode);

// Lambda of a macroblock: quality / a, a = sqrt(AC energy of its transformed source) / 1024 held within
// the VAQ bounds.
double Kivo2EncMacroblockLambda(double quality, double acEnergy, uint32_t vaqMode);

// Search over the quantiser indexes 0..36 of one candidate class: starts at a predicted index with
// step 8, then tries the index a step below or above the cheapest so far, halving the step when both
// are tried, and index 0 once at the end when lambda is above 16384.
struct Kivo2EncQuantSearch {
  double cost[37];
  bool tried[37];
  int step;
  int best;  // cheapest index tried, -1 before the first
};
void Kivo2EncQuantSearchStart(Kivo2EncQuantSearch* s);
// Records the cost of index q (1e300 or more: the index cannot be coded) and returns the next index
// to try, or -1 when the search is over.
int Kivo2EncQuantSearchStep(Kivo2EncQuantSearch* s, int q, double cost, double lambda);
// Whether the search ends after index q, the next to try, whether q comes out cheapest or not.
bool Kivo2EncQuantSearchEndsAfter(const Kivo2EncQuantSearch* s, int q, double lambda);
// The cheapest index tried, -1 when none could be coded.
int Kivo2EncQuantBest(const Kivo2EncQuantSearch* s);

// Storage size of a coded plane: 4, plus 8 + 2 x kept coefficients for every coded 8x8 block, rounded
// up to a multiple of 4.
uint32_t Kivo2EncPlaneStorage(const Kivo2EncCoefChoice* choices, int areas);
