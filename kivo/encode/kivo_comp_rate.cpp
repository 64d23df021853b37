/*
 * Works out how many bytes a second a run may spend and turns that into byte goals and key
 * requests, frame by frame. KivoCompRatePlanStart must come first, because KivoCompFrameRate falls
 * back on the automaticRate it stores. KivoCompFrameTargets then advances nextFrame and goes
 * through the options twice: through KivoCompFrameRate for the rate, then itself for the peak and
 * the key request.
 */
#include "kivo/encode/kivo_comp_rate.h"

#include <algorithm>

namespace {

using Wide = unsigned __int128;

// Equals 1280 x 1024; the comparison is strict, so a picture of exactly this size counts as small.
constexpr int64_t kLargePicture = 1310720;
constexpr int64_t kDefaultPeakPercent = 300;

// Compares in 128 bits before narrowing, so the cast cannot cut off high bits.
int64_t clampRate(Wide rate) { return rate > Wide(KivoCompMaxDataRate) ? KivoCompMaxDataRate : static_cast<int64_t>(rate); }

// Capped at INT32_MAX so that a large frame number does not turn negative in the cast.
int32_t inputFrameOf(const KivoCompRatePlan* p, uint32_t outputFrame) {
  uint32_t f = p->sourceFrame ? p->sourceFrame(p->sourceContext, outputFrame) : outputFrame;
  return static_cast<int32_t>(std::min<uint32_t>(f, INT32_MAX));
}

bool holds(const KivoCompRatePlan* p, const RangeOption& o, int32_t frame, int32_t* first) {
  return RangeListFind(&o.ranges, frame, p->inputFrames, p->inputRateNumerator, p->inputRateDenominator, first) >= 0;
}

// A percentage of the input file's rate. The product of a long input's size, the frame rate and the
// percentage outgrows 64 bits, so it is formed in 128; without a frame count there is no rate to take.
bool percentRate(const KivoCompRatePlan* p, const RangeOption& o, int64_t* rate) {
  // On false, *rate stays untouched and the caller keeps the rate it had so far.
  if (p->inputFrames <= 0 || !o.valueDenominator || !p->rateNumerator) return false;
  // For 50 percent of 1,000,000 bytes in 100 frames at 30 fps this is 1,500,000,000 / 10,000 =
  // 150,000 bytes a second.
  Wide product = Wide(p->inputBytes) * p->rateNumerator * o.valueNumerator;
  Wide divisor = Wide(p->rateDenominator) * uint32_t(p->inputFrames) * 100 * o.valueDenominator;
  *rate = clampRate(product / divisor);
  return true;
}

// Rounds down: 300,000 bytes a second at 30000/1001 fps give 10,010 bytes a frame.
uint32_t bytesPerFrame(const KivoCompRatePlan* p, int64_t rate) {
  if (!p->rateNumerator) return 0;
  Wide bytes = Wide(uint64_t(rate)) * p->rateDenominator / p->rateNumerator;
  return bytes > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(bytes);
}

}  // namespace

int64_t KivoCompAutomaticRate(const KivoCompRatePlan* p) {
  const int64_t area = int64_t{p->width} * p->height;
  // Whole frames per second: 60000/1001 becomes 59, and 31.5 would become 31 and miss the boost
  // for fast video.
  const int64_t fps = p->rateDenominator ? p->rateNumerator / p->rateDenominator : 0;
  const bool large = area > kLargePicture;
  const bool secondGeneration = p->version >= 200;
  int64_t rate = secondGeneration ? (large ? 3 * area / 4 : area) : (large ? 9 * area / 8 : 3 * area / 2);
  if (fps > 31) rate = large ? rate * 3 / 2 : rate * 7 / 4;
  if (int64_t{p->outputFrames} < fps) rate *= 3;
  // The input's own rate, when its size and length are known.
  if (secondGeneration && p->outputFrames && p->inputBytes && p->rateDenominator) {
    // Capping after the boosts keeps them from lifting the rate above the input's: 3,000,000 bytes
    // in 300 frames at 30 fps allow 300,000.
    Wide own = Wide(p->inputBytes) * p->rateNumerator / (Wide(p->outputFrames) * p->rateDenominator);
    rate = std::min(rate, clampRate(own));
  }
  return std::min(rate, KivoCompMaxDataRate);
}

void KivoCompRatePlanStart(KivoCompRatePlan* p) {
  p->automaticRate = KivoCompAutomaticRate(p);
  p->nextFrame = 0;
}

int64_t KivoCompFrameRate(const KivoCompRatePlan* p, uint32_t outputFrame) {
  const int32_t frame = inputFrameOf(p, outputFrame);
  int64_t rate = p->automaticRate;
  // Each matching option replaces the result of the earlier ones; a percentage refers to the
  // input's rate, not to the rate reached so far.
  for (int32_t i = 0; i < p->optionCount; ++i) {
    const RangeOption& o = p->options[i];
    int32_t first;
    if ((o.kind != RANGE_OPTION_DATA_RATE && o.kind != RANGE_OPTION_DATA_RATE_PERCENT) || !holds(p, o, frame, &first))
      continue;
    if (o.kind == RANGE_OPTION_DATA_RATE)
      rate = o.valueNumerator ? std::min<int64_t>(o.valueNumerator, KivoCompMaxDataRate) : p->automaticRate;
    else
      percentRate(p, o, &rate);
  }
  return rate;
}

KivoCompFrameGoal KivoCompFrameTargets(KivoCompRatePlan* p) {
  const uint32_t outputFrame = p->nextFrame++;
  const int64_t rate = KivoCompFrameRate(p, outputFrame);
  const int32_t frame = inputFrameOf(p, outputFrame);

  int64_t peak = rate * kDefaultPeakPercent / 100;
  int64_t percent = kDefaultPeakPercent, absolute = -1;
  bool key = outputFrame == 0;
  for (int32_t i = 0; i < p->optionCount; ++i) {
    const RangeOption& o = p->options[i];
    int32_t first;
    if (!holds(p, o, frame, &first)) continue;
    // A peak multiple or an absolute peak: the last one holding the frame counts.
    if (o.kind == RANGE_OPTION_PEAK_MULTIPLE && o.valueDenominator) {
      // A multiple of 3/2 gives 150. Resetting absolute lets this option override an earlier
      // absolute peak.
      percent = int64_t{o.valueNumerator} * 100 / o.valueDenominator;
      absolute = -1;
    } else if (o.kind == RANGE_OPTION_PEAK_DATA_RATE) {
      absolute = o.valueNumerator;
    } else if (o.kind == RANGE_OPTION_KEY_FRAMES && !key) {
      // Every listed frame, or every n-th counted from the start of the range that holds it.
      const uint32_t every = o.valueNumerator;
      // Testing for 0 first avoids a division by zero. With a step of 10 and a range starting at
      // frame 10, frames 10, 20 and 30 become keys.
      key = every == 0 || uint32_t(frame - first) % every == 0;
    }
  }
  if (p->optionCount) peak = absolute >= 0 ? absolute : percent * rate / 100;

  KivoCompFrameGoal goal;
  goal.target = bytesPerFrame(p, rate);
  // Taking the larger rate before the conversion lifts a peak of 9,000 to a rate of 300,000, so
  // both goals are 10,000 bytes at 30 fps.
  goal.peak = bytesPerFrame(p, std::max(peak, rate));
  goal.keyRequest = key ? 1 : 0;
  return goal;
}

bool KivoCompUseTwoPasses(const KivoCompRatePlan* p, float quality, uint32_t keyRate) {
  if (quality > 0 || keyRate) return false;
  // Needs a started plan, and stops at the first frame without a rate.
  for (uint32_t f = 0; f < p->outputFrames; ++f)
    if (KivoCompFrameRate(p, f) <= 0) return false;
  return true;
}
