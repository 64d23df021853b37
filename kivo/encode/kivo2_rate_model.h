// Quality search of the second-generation encoder. A frame is coded repeatedly at different qualities
// until its size meets the byte target; this model proposes those qualities. A quality is an exponent
// E in -12..15 (the coder gets the scale 2^E). Working on base-2 logarithms of byte counts, the search
// steps from the previous frame's exponent with a slope estimate, then brackets the target and closes
// in with false position, inverse quadratic interpolation, secant steps and bisection. It stops at
// either end of the range when the size is still on the wrong side there.
#pragma once

#include <cstdint>

inline constexpr double kKivo2QualityMin = -12.0;
inline constexpr double kKivo2QualityMax = 15.0;
inline constexpr int kKivo2RateTrials = 64;

struct Kivo2EncRateModel {
  double floor[2];  // log2 of the smallest possible frame in bytes, per frame kind
  int kind;         // the floor in use for the current search
  double target;    // log2 of the current byte target
  double trials[kKivo2RateTrials][2];  // (exponent, log2 bytes) in the order tried
  int count;
  int state;        // 0..10, 10 = finished
  double proposal;  // E, the exponent to try next
  double a, fa, b, fb;  // bracket and the errors at its ends
  double c, fc;         // current point and its error
  double d;             // interpolation point
  double last;          // exponent of the last trial; carried from frame to frame
  double slope;         // change of log2 bytes per unit of E; carried from frame to frame
};

// sizes: the smallest possible frame of each kind, in bytes.
Kivo2EncRateModel* Kivo2EncRateModelCreate(double size0, double size1);
void Kivo2EncRateModelFree(Kivo2EncRateModel* model);

// Starts the search of one frame with the floor of kind (0 or 1). Returns 1 when a proposal was made,
// 0 when the search is over.
int Kivo2EncQualitySearchStart(Kivo2EncRateModel* model, int kind, double targetBytes);
// 2^E of the current proposal.
double Kivo2EncQualityScale(const Kivo2EncRateModel* model);
// Records a try coded at scale that gave bytes, then proposes the next; same result as Start.
int Kivo2EncQualitySearchAdd(Kivo2EncRateModel* model, double scale, double bytes);
// The state machine behind Start and Add.
int Kivo2EncQualitySearchStep(Kivo2EncRateModel* model);
