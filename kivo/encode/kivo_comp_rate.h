// The data rate of a compression run: the automatic rate from the picture size, the frame rate and the
// length; the per-frame rate, peak and key requests from the range options ("DataRate",
// "DataRateByPercent", "PeakDataRateMult", "PeakDataRate", "KeyFrames"); the byte targets the
// compressor is given per frame; and whether the run takes an analysis pass first.
#pragma once

#include <cstdint>

#include "shell/frame_ranges.h"

// Rates are bytes per second, 0 .. KivoCompMaxDataRate.
constexpr int64_t KivoCompMaxDataRate = 0x7FFFFFFF;

// What the rates of one run follow. The caller fills everything above `automaticRate` and calls
// KivoCompRatePlanStart once; KivoCompFrameTargets then counts the output frames itself.
struct KivoCompRatePlan {
  int32_t version;  // format version: below 200 the first generation
  uint32_t width, height;                   // output picture
  uint32_t rateNumerator, rateDenominator;  // output frames per second as the compressor receives it
  uint32_t outputFrames;
  uint64_t inputBytes;  // size of the input file, 0 when unknown
  // The input file's own frame count and rate, against which the options' frame lists are evaluated.
  int32_t inputFrames;
  uint32_t inputRateNumerator, inputRateDenominator;
  const RangeOption* options;  // in command-line order; later ones win
  int32_t optionCount;
  // The input frame an output frame comes from; null when they are numbered alike.
  uint32_t (*sourceFrame)(const void* context, uint32_t outputFrame);
  const void* sourceContext;

  int64_t automaticRate;  // set by KivoCompRatePlanStart
  uint32_t nextFrame;     // the output frame KivoCompFrameTargets gives next
};

// The automatic rate of the picture size, the frame rate and the length; the second generation never
// goes above the input file's own rate.
int64_t KivoCompAutomaticRate(const KivoCompRatePlan* plan);
// Sets the automatic rate and starts the frame count at 0 (at the start of every pass).
void KivoCompRatePlanStart(KivoCompRatePlan* plan);
// The data rate of an output frame: the automatic rate, or what the last data-rate option holding the
// frame sets.
int64_t KivoCompFrameRate(const KivoCompRatePlan* plan, uint32_t outputFrame);

struct KivoCompFrameGoal {
  uint32_t target;      // bytes
  uint32_t peak;        // bytes, never below the target
  uint32_t keyRequest;  // 1: the frame should be a key frame
};
// The targets of the next output frame; counts it.
KivoCompFrameGoal KivoCompFrameTargets(KivoCompRatePlan* plan);

// True when the run takes an analysis pass first: no quality, no key rate and a data rate above 0 for
// every output frame.
bool KivoCompUseTwoPasses(const KivoCompRatePlan* plan, float quality, uint32_t keyRate);
