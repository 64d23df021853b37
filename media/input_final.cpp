/*
 * Works out what an opened input will deliver: which source frames are read, at what rate, how
 * many frames come out and at what size. InputFinishOpen does this once and stores the results in
 * the InputRecord; InputSourceFrame later uses the stored rates and includedFrames to map an
 * output frame back to a source frame. Both go through InputScaleCount, so counting and mapping
 * round down alike. InputFilterOutputSize carries the size from one filter to the next.
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "media/input.h"
#include "media/input_internal.h"
#include "platform/mem_alloc.h"
#include "shell/number_text.h"

namespace {

constexpr uint32_t kMaxOutputSide = 0x7FFFFFFF;

// One axis of a Scale record; false when not given (0).
bool ScaleAxis(float p, uint32_t before, uint32_t source, uint32_t* out) {
  // NaN has to stop here, since it would pass through std::clamp and its conversion to uint32_t is
  // undefined.
  if (p == 0.0f || std::isnan(p)) return false;
  double size;
  // A positive value is a size, rounded to nearest; -1 is the source size; other negative values
  // are factors on the size before. The 0.001 makes up for floats just under their decimal: 1000 *
  // 0.7f is 699.99999, which would truncate to 699.
  if (p > 0.0f)
    size = double(p) + 0.5;
  else if (p == -1.0f)
    size = source;
  else
    size = 0.001 - double(before) * double(p);
  *out = uint32_t(std::clamp(size, 0.0, double(kMaxOutputSide)));
  return true;
}

}  // namespace

void InputFilterOutputSize(const FilterRecord& filter, uint32_t sourceWidth, uint32_t sourceHeight, uint32_t* w,
                           uint32_t* h) {
  switch (filter.type) {
    case FILTER_CROP:
      if (filter.p[2].i > 0) *w = uint32_t(filter.p[2].i);
      if (filter.p[3].i > 0) *h = uint32_t(filter.p[3].i);
      break;
    case FILTER_SCALE:
    case FILTER_POINT_SCALE: {
      uint32_t width = 0, height = 0;
      const bool widthGiven = ScaleAxis(filter.p[0].f, *w, sourceWidth, &width);
      const bool heightGiven = ScaleAxis(filter.p[1].f, *h, sourceHeight, &height);
      // With one axis given, the other follows in proportion to the old size, so it is computed
      // before the given axis is overwritten: 1920x1080 with height 540 gives width 1920 * 540 /
      // 1080 = 960.
      if (widthGiven && heightGiven) {
        *w = width, *h = height;
      } else if (heightGiven) {
        *w = uint32_t(std::min<uint64_t>(uint64_t(*w) * height / *h, kMaxOutputSide));
        *h = height;
      } else if (widthGiven) {
        *h = uint32_t(std::min<uint64_t>(uint64_t(*h) * width / *w, kMaxOutputSide));
        *w = width;
      }
      break;
    }
    case FILTER_PAD:
      if (filter.p[0].i > 0) *w = uint32_t(filter.p[0].i);
      if (filter.p[1].i > 0) *h = uint32_t(filter.p[1].i);
      break;
    case FILTER_ROTATE:
      std::swap(*w, *h);
      break;
    default:
      break;
  }
  *w = std::max(*w, 1u);
  *h = std::max(*h, 1u);
}

namespace {

void Fail(const InputRecord* record, const std::string& text) {
  if (record->message) record->message(text.c_str(), INPUT_MESSAGE_ERROR);
}

}  // namespace

uint64_t InputScaleCount(uint64_t value, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  if (!c || !d) return 0;
  // A 64-bit value times two 32-bit terms fits 128 bits, so only the quotient can be too large,
  // and it saturates.
  const unsigned __int128 quotient = (unsigned __int128)value * a * b / ((unsigned __int128)c * d);
  return quotient > UINT64_MAX ? UINT64_MAX : uint64_t(quotient);
}

bool InputDoesFloat(const InputRecord* r) {
  return !(r->flags & INPUT_DELIVER_8BIT) && ((r->flags & (INPUT_DELIVER_FLOAT | INPUT_TAKES_FLOAT)) || r->hdr);
}

bool InputFinishOpen(InputRecord* r, const FrameRangeList* include, const char* verb) {
  const bool forced = r->forcedRateNumerator && r->forcedRateDenominator;
  // A source without a rate (a zero term) cannot be timed unless a forced rate replaces it.
  if (!forced && (!r->sourceRateNumerator || !r->sourceRateDenominator)) {
    Fail(r, std::string("Error opening: ") + r->name);
    return false;
  }
  // Taken before the reduction below, so frame lists are resolved with the rate's terms as given.
  r->frameListRateNumerator = forced ? r->forcedRateNumerator : r->sourceRateNumerator;
  r->frameListRateDenominator = forced ? r->forcedRateDenominator : r->sourceRateDenominator;

  const uint32_t n = r->sourceFrameCount;
  r->sourceFrameCountBeforeIncludes = n;
  const FrameRangeList all{};
  int32_t count = 0;
  const int32_t frames = int32_t(std::min<uint32_t>(n, INT32_MAX));
  r->includedFrames = RangeListToFrames(include ? include : &all, 0, frames, frames, r->frameListRateNumerator,
                                        r->frameListRateDenominator, &count);
  if (count <= 0) {
    Fail(r, "The include frames leave no frames to read.");
    return false;
  }
  r->includedCount = uint32_t(count);
  r->sourceFrameCount = uint32_t(count);
  r->firstIncludedFrame = r->includedFrames[0];
  r->decoderPosition = 0;
  r->currentSourceFrame = r->firstIncludedFrame;

  NumRatioReduce32(&r->sourceRateNumerator, &r->sourceRateDenominator);
  r->readRateNumerator = forced ? r->forcedRateNumerator : r->sourceRateNumerator;
  r->readRateDenominator = forced ? r->forcedRateDenominator : r->sourceRateDenominator;
  NumRatioReduce32(&r->readRateNumerator, &r->readRateDenominator);

  auto outputCount = [&](uint32_t numerator, uint32_t denominator) {
    return InputScaleCount(r->includedCount, r->readRateDenominator, numerator, r->readRateNumerator, denominator);
  };
  r->outputRateNumerator = r->readRateNumerator;
  r->outputRateDenominator = r->readRateDenominator;
  if (r->adjustedRateNumerator && r->adjustedRateDenominator) {
    uint32_t numerator = r->adjustedRateNumerator, denominator = r->adjustedRateDenominator;
    NumRatioReduce32(&numerator, &denominator);
    // An adjusted rate that would give no output is dropped: 1 frame at 30 adjusted to 1/1000
    // gives 1 * 1 * 1 / (30 * 1000) = 0, so the read rate stays.
    if (outputCount(numerator, denominator) != 0) {
      r->outputRateNumerator = numerator;
      r->outputRateDenominator = denominator;
    }
  }
  const uint64_t korvaRate = uint64_t(r->outputRateDenominator) * 100000 / r->outputRateNumerator;
  r->korvaRate = -int32_t(std::min<uint64_t>(korvaRate, INT32_MAX));
  const uint64_t outputs = outputCount(r->outputRateNumerator, r->outputRateDenominator);
  r->outputFrameCount = uint32_t(std::clamp<uint64_t>(outputs, 1, UINT32_MAX));

  uint32_t w = r->sourceWidth, h = r->sourceHeight;
  // Only filters whose frames hold the first included frame change the size, yet each state
  // records the size reached so far.
  for (uint32_t i = 0; i < r->filterCount; ++i) {
    const FilterRecord& filter = r->filters[i];
    if (RangeListContains(&filter.frames, int32_t(r->firstIncludedFrame), frames, r->frameListRateNumerator,
                          r->frameListRateDenominator))
      InputFilterOutputSize(filter, r->sourceWidth, r->sourceHeight, &w, &h);
    r->filterStates[i].width = w;
    r->filterStates[i].height = h;
  }
  r->outputWidth = r->firstOutputWidth = w;
  r->outputHeight = r->firstOutputHeight = h;
  r->outputPixelCode = FramePixelCodeFromBits(r->isFloat ? 128 : 32, r->alphaWanted && r->hasAlpha);
  // A width of 0x7FFFFFFF would round up to 0x80000000, past int32_t, so the cap is the largest
  // multiple of 4 that fits.
  r->outputPitch = int32_t(std::min<uint64_t>((uint64_t(w) + 3) & ~uint64_t{3}, INT32_MAX & ~3));
  r->sourceBitsAsOpened = r->sourceBits;
  if ((w != r->sourceWidth || h != r->sourceHeight) && r->sourceBits < 32) r->sourceBits = 32;
  const char* text = verb ? verb : "Processing";
  // strncpy is kept off the last byte, so a long verb is terminated only if the record was zeroed
  // beforehand.
  std::strncpy(r->progressVerb, text, sizeof r->progressVerb - 1);
  return true;
}

uint32_t InputSourceFrame(const InputRecord* r, uint32_t k) {
  if (!r->includedCount) return 0;
  // Output frame 2 at rate 15 from a read rate of 25 gives index 2 * 25 / 15 = 3. Indexes past the
  // end repeat the last included frame.
  const uint64_t i =
      InputScaleCount(k, r->readRateNumerator, r->outputRateDenominator, r->readRateDenominator, r->outputRateNumerator);
  return r->includedFrames[std::min<uint64_t>(i, r->includedCount - 1)];
}
