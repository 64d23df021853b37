// The coefficient choice written plainly: one run code set at a time, every block through its whole
// dynamic programme, the area decided with both rebuilds where the rules ask for them. The encoder's
// own choice must give the same kept coefficients, bits, distortion, cost and final rebuild.
#pragma once

#include "kivo/encode/kivo2_coef_choice.h"
#include "kivo/encode/kivo2_transform.h"

// The candidate list of block b as the rules build it from the area's float coefficients in natural
// order (after scaling): savings, bits and sums; the margin is left at infinity.
Kivo2EncCoefCandidates Kivo2EncCoefCandidatesReference(const Kivo2EncQuantArea& quant, const Kivo2EncFloatArea& coefs,
                                                       int b, double lambda, bool visible);

// Same arguments and results as Kivo2EncChooseCoefs, for the candidate lists already in settings;
// the settings are only read.
int Kivo2EncChooseCoefsReference(const Kivo2EncCoefSettings& settings, Kivo2EncCoefChoice* result, float* distOut,
                                 double* costAcc, int codeSet, bool skip);
