/*
 * Runs the caller's filter records in order over the frame in hand; a pass reads currentFrame and
 * leaves the record describing its result. InputRunFilters drives it: a pass that writes pixels
 * asks InputCanWriteOutput whether they may go straight to the output buffer, and takes its
 * destination from InputFilterTarget. Otherwise two work buffers alternate, so that a pass does
 * not overwrite its own source. InputFilterPass carries the alpha state, destination and buffer
 * index through one frame, while scalers and temporal histories stay in filterStates from frame to
 * frame.
 */
#include "media/input_filters.h"

#include <algorithm>
#include <cstring>

#include "filters/filter_tone.h"
#include "filters/frame_passes.h"
#include "filters/resize_front.h"
#include "media/input_internal.h"
#include "media/input_read.h"
#include "platform/mem_alloc.h"

namespace {

// The frame count and rate against which filter frame lists are resolved.
int32_t ListFrames(const InputRecord* r) {
  // Range lists work in int32, so larger counts are held at INT32_MAX, as frame numbers are below.
  // The count from before the includes is used because the lists name source frames.
  return int32_t(std::min<uint32_t>(r->sourceFrameCountBeforeIncludes, INT32_MAX));
}

bool Applies(const InputRecord* r, const FrameRangeList* frames) {
  return RangeListContains(frames, int32_t(std::min<uint32_t>(r->currentSourceFrame, INT32_MAX)), ListFrames(r),
                           r->frameListRateNumerator, r->frameListRateDenominator);
}

void ClearHistories(InputRecord* r) {
  for (uint32_t i = 0; i < r->filterCount; ++i) r->filterStates[i].historyValid = 0;
}

bool IsFloat(const InputRecord* r) { return FramePixelIsFloat(r->currentPixelCode); }

// 4 or 16 bytes a pixel: what every pass but a crop writes.
uint32_t PassBytes(const InputRecord* r) { return IsFloat(r) ? 16 : 4; }

// At a key frame every temporal filter restarts.
void CheckKeyFrame(InputRecord* r) {
  const int32_t current = int32_t(std::min<uint32_t>(r->currentSourceFrame, INT32_MAX));
  for (uint32_t k = 0; k < r->keyFrameRangeCount; ++k) {
    int32_t first = 0;
    if (RangeListFind(&r->keyFrameRanges[k], current, ListFrames(r), r->frameListRateNumerator,
                      r->frameListRateDenominator, &first) < 0)
      continue;
    const int64_t interval = r->keyFrameIntervals[k];
    // A range starting at 100 with interval 25 restarts at 100, 125, 150 and so on. Interval 0
    // restarts at every frame of the range, and testing it first avoids a division by zero.
    if (interval == 0 || (int64_t(current) - first) % interval == 0) {
      ClearHistories(r);
      return;
    }
  }
}

// Brightness across the range of the record's frame list that holds the frame: the first value at its
// first frame, the second at its last.
float BrightnessFactor(const InputRecord* r, const FilterRecord& f) {
  const int32_t current = int32_t(std::min<uint32_t>(r->currentSourceFrame, INT32_MAX));
  // Without a frame list the ramp spans the whole source.
  int32_t first = 0, last = ListFrames(r) - 1;
  if (f.frames.count > 0) {
    const int32_t range = RangeListFind(&f.frames, current, ListFrames(r), r->frameListRateNumerator,
                                        r->frameListRateDenominator, &first);
    if (range >= 0)
      RangeListResolve(&f.frames, range, ListFrames(r), r->frameListRateNumerator, r->frameListRateDenominator,
                       &first, &last);
    else
      first = 0;
  }
  // Values 1 and 2 over frames 100 to 200 give frame 150 a factor of 0.5 and a brightness of 1.5.
  // A range of one frame has no slope and takes the midpoint of the two values.
  const double factor = last > first ? double(int64_t(current) - first) / double(int64_t(last) - first) : 0.5;
  return float(double(f.p[0].f) + (double(f.p[1].f) - double(f.p[0].f)) * factor);
}

// The temporal history of record `index` for a frame of the current size: reused when its size
// matches, else made anew (and this frame has none). Null when it cannot be had.
float* History(InputRecord* r, uint32_t index, int32_t* valid) {
  InputFilterState& s = r->filterStates[index];
  // A filter before this one may change the frame size, and a history of another size cannot be
  // matched pixel to pixel. It holds four floats, 16 bytes, a pixel.
  if (!s.history || s.historyWidth != r->currentWidth || s.historyHeight != r->currentHeight) {
    MemFree(s.history);
    s.history = static_cast<float*>(InputAllocate(uint64_t(r->currentWidth) * r->currentHeight * 16));
    // Zero sizes after a failed allocation leave nothing stale behind; the next frame tries again.
    s.historyWidth = s.history ? r->currentWidth : 0;
    s.historyHeight = s.history ? r->currentHeight : 0;
    s.historyValid = 0;
  }
  *valid = s.historyValid;
  return s.history;
}

}  // namespace

// Scales or smooths the current frame to the size that InputRunFilters has put in the filter's
// state. On false the record still describes the old frame, so the caller can choose between
// failing and passing it through.
bool InputApplyScale(InputRecord* r, InputFilterPass* pass, uint32_t index) {
  const FilterRecord& f = r->filters[index];
  InputFilterState& state = r->filterStates[index];
  Scaler* scaler = static_cast<Scaler*>(state.scaler);
  // A scaler is built for one pair of sizes and kept between frames; it is rebuilt when either
  // size changes.
  if (scaler && (uint32_t(scaler->input_width) != r->currentWidth || uint32_t(scaler->input_height) != r->currentHeight ||
                 uint32_t(scaler->output_width) != state.width || uint32_t(scaler->output_height) != state.height)) {
    ResizeFreeScaler(scaler);
    scaler = nullptr;
  }
  if (!scaler) {
    const int w = int(r->currentWidth), h = int(r->currentHeight);
    scaler = f.type == FILTER_SMOOTH ? ResizeCreateSmoothScaler(w, h, f.p[0].f)
                                     : ResizeCreateScaler(f.type == FILTER_POINT_SCALE ? 2 : 0, int(state.width),
                                                          int(state.height), w, h);
    // Stored even when null, so the state does not keep a pointer to the scaler freed above.
    state.scaler = scaler;
    if (!scaler) return false;
  }
  // Straight alpha has to weight the colours while scaling, or the colour of transparent pixels
  // would bleed into their neighbours. Premultiplied frames already carry that weight, and frames
  // without an alpha state are scaled channel by channel.
  const bool weighted = pass->alphaState == FILTER_ALPHA_STRAIGHT;
  int code = RESIZE_INPUT_BGR8;
  switch (r->currentPixelCode) {
    case FRAME_PIXEL_BGRX8: code = RESIZE_INPUT_BGRA8_PM; break;
    case FRAME_PIXEL_BGRA8: code = weighted ? RESIZE_INPUT_BGRA8 : RESIZE_INPUT_BGRA8_PM; break;
    case FRAME_PIXEL_BGRX_F32: code = RESIZE_INPUT_BGRA_F32_PM; break;
    case FRAME_PIXEL_BGRA_F32: code = weighted ? RESIZE_INPUT_BGRA_F32_STRAIGHT : RESIZE_INPUT_BGRA_F32_PM; break;
    default: break;
  }
  // An 8-bit frame also becomes float here when the record works in float.
  const bool floatOutput = r->isFloat || IsFloat(r);
  const int32_t before = pass->direct;
  // Asked with the state after the pass: a frame with an alpha state leaves here premultiplied,
  // whatever it was before.
  const bool direct = InputCanWriteOutput(r, pass, index, pass->alphaState ? FILTER_ALPHA_PREMULTIPLIED : FILTER_ALPHA_NONE);
  void* target = InputFilterTarget(r, pass, state.width, state.height, floatOutput ? 16 : 4, direct);
  if (!target) return false;
  const bool written = floatOutput ? ResizeToFloat(scaler, target, pass->targetPitch, r->currentFrame, r->currentPitch,
                                                   code, InputDispatcher())
                                   : ResizeTo8Bit(scaler, target, pass->targetPitch, r->currentFrame, r->currentPitch,
                                                  code, InputDispatcher());
  if (!written) {
    // InputFilterTarget may have set direct for a write that did not happen. Left so,
    // currentInOutput would claim that the frame is in the output buffer.
    pass->direct = before;
    return false;
  }
  InputFilterDone(r, pass, state.width, state.height, floatOutput);
  if (pass->alphaState) pass->alphaState = FILTER_ALPHA_PREMULTIPLIED;
  return true;
}

// Leaves null pointers, so a later scale builds its scaler anew and a second call finds nothing to
// free.
void InputFreeScalers(InputRecord* r) {
  for (uint32_t i = 0; r->filterStates && i < r->filterCount; ++i) {
    ResizeFreeScaler(static_cast<Scaler*>(r->filterStates[i].scaler));
    r->filterStates[i].scaler = nullptr;
  }
}

// Sets the pass's target, pitch and direct flag, and returns the target. A work buffer that cannot
// be had gives null with outOfMemory set.
void* InputFilterTarget(InputRecord* r, InputFilterPass* pass, uint64_t w, uint64_t h, uint32_t bytesPerPixel,
                        bool direct) {
  const bool floatOutput = FramePixelIsFloat(r->outputPixelCode) || r->isFloat;
  // Permission to write directly is not enough: the result must also fit the output and have its
  // pixel size. A 3-byte crop therefore goes to a work buffer.
  if (direct && w <= r->outputWidth && h <= r->outputHeight && bytesPerPixel == (floatOutput ? 16u : 4u)) {
    if (!InputAllocOutput(r)) return nullptr;
    pass->target = r->outputBuffer;
    pass->targetPitch = r->outputPitch;
    pass->direct = 1;
    return pass->target;
  }
  // Sides come from crop and pad values of up to 2^31 - 1: the pitch must fit its int32 and the size
  // 64 bits; a size beyond the allocator is out of memory like any other.
  const uint64_t pitch = w * bytesPerPixel;
  // The first two tests keep both sides below 2^31, so w * h cannot wrap in the third, and that
  // one leaves room for the 16 bytes a pixel below. A float row of 200,000,000 pixels is 3.2 GB
  // and fails the first.
  if (pitch > INT32_MAX || h > INT32_MAX || w * h > UINT64_MAX / 32) {
    r->outOfMemory = 1;
    return nullptr;
  }
  // With float output an 8-bit pass also gets 16 bytes a pixel, so a later float pass of the same
  // size finds the buffer large enough.
  const uint64_t bytes = w * h * (bytesPerPixel == 16 || floatOutput ? 16 : 4);
  void*& buffer = r->workBuffers[pass->index];
  uint64_t& capacity = r->workBufferCapacity[pass->index];
  // Buffers grow but do not shrink. The old contents are dropped without a copy, as the pass
  // writes its result afresh.
  if (!buffer || capacity < bytes) {
    MemFree(buffer);
    buffer = InputAllocate(bytes + 16);
    capacity = buffer ? bytes + 16 : 0;
    if (!buffer) {
      r->outOfMemory = 1;
      return nullptr;
    }
  }
  pass->target = buffer;
  pass->targetPitch = int32_t(pitch);
  pass->direct = 0;
  return buffer;
}

// Looks ahead from filter index: true when no later filter that applies to this frame will change
// the pixels or the size, and the alpha is already in the form the output wants. A pass writing
// directly must be the last to write, since a later one would read and write the same buffer.
bool InputCanWriteOutput(const InputRecord* r, const InputFilterPass* pass, uint32_t index, int32_t alphaStateAfter) {
  uint32_t w = r->filterStates[index].width, h = r->filterStates[index].height;
  for (uint32_t j = index + 1; j < r->filterCount; ++j) {
    const FilterRecord& f = r->filters[j];
    if (!Applies(r, &f.frames)) continue;
    switch (f.type) {
      case FILTER_CROP:
        // An offset moves the picture even when the size stays the same. A crop at 0, 0 is judged
        // by its size below.
        if (f.p[0].i || f.p[1].i) return false;
        break;
      case FILTER_SMOOTH:
        // A strength of 0 does nothing, so the look-ahead goes on past it.
        if (f.p[0].f > 0) return false;
        continue;
      case FILTER_SCALE:
      case FILTER_POINT_SCALE:
      case FILTER_PAD:
        break;
      default:
        // Other kinds count as writing without a look at their values, so a flip by 0 also sends
        // this pass to a work buffer.
        return false;
    }
    uint32_t after = w, afterHeight = h;
    InputFilterOutputSize(f, r->sourceWidth, r->sourceHeight, &after, &afterHeight);
    // A scale, pad or crop to the size the frame already has is skipped by InputRunFilters and
    // does not stand in the way.
    if (after != w || afterHeight != h) return false;
  }
  if (alphaStateAfter == FILTER_ALPHA_NONE) return true;
  // A mismatch means that InputRunFilters still has to convert the alpha at the end, and that pass
  // needs the output buffer as its target.
  return (alphaStateAfter == FILTER_ALPHA_PREMULTIPLIED) == (pass->alphaPremulOut != 0);
}

// Makes the pass's target the current frame. Callers that still need the old frame must read it
// before this.
void InputFilterDone(InputRecord* r, InputFilterPass* pass, uint32_t w, uint32_t h, bool isFloat) {
  // Read before the pixel code is replaced below: a pass changes the depth, but not whether the
  // frame has alpha.
  const bool alpha = FramePixelHasAlpha(r->currentPixelCode);
  r->currentFrame = pass->target;
  r->currentPitch = pass->targetPitch;
  r->currentWidth = w;
  r->currentHeight = h;
  r->currentBits = isFloat ? 128 : 32;
  r->currentPixelCode = FramePixelCodeFromBits(r->currentBits, alpha);
  // The buffer just written is now the source, so the next pass gets the other one. A direct write
  // used neither.
  if (!pass->direct) pass->index ^= 1;
}

// Cuts a window of the new size at x, y out of the frame; what lies outside the frame becomes 0. A
// pad is the same with a negative x or y.
bool InputApplyCrop(InputRecord* r, InputFilterPass* pass, int64_t x, int64_t y, uint32_t index, uint32_t newWidth,
                    uint32_t newHeight) {
  const uint32_t bpp = uint32_t(FramePixelBytes(r->currentPixelCode));
  const int64_t width = r->currentWidth, height = r->currentHeight;
  // A window inside the frame needs no copy: the start moves and the pitch stays. Cropping 140
  // lines off the top moves it by 140 pitches.
  if (x >= 0 && y >= 0 && x + newWidth <= width && y + newHeight <= height) {
    r->currentFrame = static_cast<uint8_t*>(r->currentFrame) + y * r->currentPitch + x * bpp;
    r->currentWidth = newWidth;
    r->currentHeight = newHeight;
    return true;
  }
  const bool direct = InputCanWriteOutput(r, pass, index, pass->alphaState);
  uint8_t* target = static_cast<uint8_t*>(InputFilterTarget(r, pass, newWidth, newHeight, bpp, direct));
  if (!target) return false;
  const uint8_t* source = static_cast<const uint8_t*>(r->currentFrame);
  // The window's columns that exist in the source. Width 640 padded to 704 has x = -32, so from is
  // 0 and to is 640: 32 pixels of zeros, 640 copied, 32 of zeros.
  const int64_t from = std::max<int64_t>(x, 0), to = std::min<int64_t>(x + newWidth, width);
  const size_t rowBytes = size_t(newWidth) * bpp;
  for (uint32_t row = 0; row < newHeight; ++row) {
    uint8_t* out = target + int64_t(pass->targetPitch) * row;
    const int64_t sy = int64_t(row) + y;
    // Rows above or below the frame, or a window wholly beside it, are blank.
    if (sy < 0 || sy >= height || from >= to) {
      std::memset(out, 0, rowBytes);
      continue;
    }
    const size_t left = size_t(from - x) * bpp, copied = size_t(to - from) * bpp;
    std::memset(out, 0, left);
    std::memcpy(out + left, source + sy * r->currentPitch + from * bpp, copied);
    std::memset(out + left + copied, 0, rowBytes - left - copied);
  }
  // InputFilterDone is not used here because it would set the depth to 32 or 128 bits, and a crop
  // keeps the source's pixel format, 24 bits included.
  r->currentFrame = target;
  r->currentPitch = pass->targetPitch;
  r->currentWidth = newWidth;
  r->currentHeight = newHeight;
  if (!pass->direct) pass->index ^= 1;
  return true;
}

// Runs the filters that keep the frame size. False means that there was no target; a filter that
// fails for its own reasons leaves the frame as it was and returns true.
bool InputApplyToneFilter(InputRecord* r, InputFilterPass* pass, const FilterRecord& f, uint32_t index) {
  const uint32_t w = r->currentWidth, h = r->currentHeight;
  // One line has no second field to work with.
  if (f.type == FILTER_DEINTERLACE && h < 2) return true;
  const int32_t before = pass->direct;
  const bool direct = InputCanWriteOutput(r, pass, index, pass->alphaState ? FILTER_ALPHA_STRAIGHT : FILTER_ALPHA_NONE);
  uint8_t* target = static_cast<uint8_t*>(InputFilterTarget(r, pass, w, h, PassBytes(r), direct));
  if (!target) return false;
  const uint8_t* source = static_cast<const uint8_t*>(r->currentFrame);
  const int32_t pitch = pass->targetPitch, code = r->currentPixelCode, alpha = pass->alphaState;
  const bool linear = IsFloat(r) && InputDoesFloat(r);
  bool done = true;
  auto tone = [&](int32_t op, float p) {
    FilterTone(target, pitch, source, w, h, r->currentPitch, code, r->hdr, linear, op, p, alpha);
  };
  switch (f.type) {
    case FILTER_DEINTERLACE:
      FilterDeinterlace(target, pitch, source, w, h, r->currentPitch, code, r->hdr, f.p[0].i, alpha);
      break;
    case FILTER_DENOISE:
      done = FilterDenoise(target, pitch, source, w, h, r->currentPitch, code, r->hdr, f.p[0].f, f.p[1].i, alpha);
      break;
    case FILTER_TEMPORAL_DENOISE: {
      int32_t valid = 0;
      float* history = History(r, index, &valid);
      done = history && FilterTemporalDenoise(target, pitch, source, w, h, r->currentPitch, code, r->hdr, f.p[0].f,
                                              history, valid, alpha);
      // After success the next frame may blend with this history; after a failure its contents are
      // not to be used.
      r->filterStates[index].historyValid = done ? 1 : 0;
      break;
    }
    case FILTER_GAMMA:
      // The gamma is turned into an exponent: 2 is passed as 0.5.
      tone(TONE_OP_GAMMA, 1 / f.p[0].f);
      break;
    case FILTER_BLACK_CLAMP:
      tone(TONE_OP_BLACK_CLAMP, f.p[0].f);
      break;
    case FILTER_CONTRAST:
      tone(TONE_OP_CONTRAST, f.p[0].f);
      break;
    case FILTER_SATURATION:
      tone(TONE_OP_SATURATION, f.p[0].f);
      break;
    case FILTER_BRIGHTNESS:
      tone(TONE_OP_BRIGHTNESS, BrightnessFactor(r, f));
      break;
    default:
      break;
  }
  if (!done) {
    // A pass that could not have its memory is skipped: the frame stays as it was.
    pass->direct = before;
    return true;
  }
  InputFilterDone(r, pass, w, h, IsFloat(r));
  // Tone passes hand back straight alpha even from a premultiplied frame, which is also the state
  // the direct write was checked against.
  if (pass->alphaState) pass->alphaState = FILTER_ALPHA_STRAIGHT;
  return true;
}

// Takes the decoded frame through the filters and leaves its size, format and place in the current
// fields. False means that the read must fail, with outOfMemory set.
bool InputRunFilters(InputRecord* r) {
  InputFilterPass pass{};
  // Without alpha, or with weighting turned off, the state stays 0: passes then ignore alpha and
  // the conversion at the end does not run.
  if (FramePixelHasAlpha(r->currentPixelCode) && !r->noAlphaWeight)
    pass.alphaState = r->alphaPremulIn ? FILTER_ALPHA_PREMULTIPLIED : FILTER_ALPHA_STRAIGHT;
  pass.alphaPremulOut = r->alphaPremulOut;
  // Must come before the loop, so that a temporal filter at a key frame does not see the frame
  // before it.
  CheckKeyFrame(r);
  for (uint32_t i = 0; i < r->filterCount; ++i) {
    const FilterRecord& f = r->filters[i];
    InputFilterState& state = r->filterStates[i];
    state.width = r->currentWidth;
    state.height = r->currentHeight;
    if (!Applies(r, &f.frames)) {
      // A filter that skips frames loses its history; when it applies again it would otherwise
      // blend across the gap.
      state.historyValid = 0;
      continue;
    }
    InputFilterOutputSize(f, r->sourceWidth, r->sourceHeight, &state.width, &state.height);
    const bool sameSize = state.width == r->currentWidth && state.height == r->currentHeight;
    bool ok = true;
    switch (f.type) {
      case FILTER_CROP:
        if (f.p[0].i || f.p[1].i || !sameSize)
          ok = InputApplyCrop(r, &pass, f.p[0].i, f.p[1].i, i, state.width, state.height);
        break;
      case FILTER_PAD:
        // Signed 64-bit values, since the difference is negative when padding. Division drops the
        // fraction toward zero: width 5 to 8 gives -3 / 2 = -1, one column on the left and two on
        // the right.
        if (!sameSize)
          ok = InputApplyCrop(r, &pass, (int64_t(r->currentWidth) - state.width) / 2,
                              (int64_t(r->currentHeight) - state.height) / 2, i, state.width, state.height);
        break;
      case FILTER_SCALE:
      case FILTER_POINT_SCALE:
        // A scale that writes nothing leaves a frame of the wrong size: the read fails.
        if (!sameSize) ok = InputApplyScale(r, &pass, i);
        break;
      case FILTER_SMOOTH:
        // A smoothing that writes nothing passes the frame through.
        if (f.p[0].f > 0) InputApplyScale(r, &pass, i);
        break;
      case FILTER_FLIP:
      case FILTER_ROTATE: {
        // An amount of 0 leaves the frame untouched and needs no buffer.
        if (!f.p[0].i) break;
        const bool direct = InputCanWriteOutput(r, &pass, i, pass.alphaState);
        uint8_t* target =
            static_cast<uint8_t*>(InputFilterTarget(r, &pass, state.width, state.height, PassBytes(r), direct));
        if (!target) {
          ok = false;
          break;
        }
        FilterFlipRotate(target, pass.targetPitch, static_cast<const uint8_t*>(r->currentFrame), r->currentWidth,
                         r->currentHeight, r->currentPitch, r->currentPixelCode, f.type == FILTER_FLIP ? f.p[0].i : 0,
                         f.type == FILTER_ROTATE ? f.p[0].i : 0);
        InputFilterDone(r, &pass, state.width, state.height, IsFloat(r));
        break;
      }
      default:
        ok = InputApplyToneFilter(r, &pass, f, i);
        break;
    }
    if (!ok) {
      r->outOfMemory = 1;
      return false;
    }
  }
  // At most one of the two holds, and neither when the alpha is already in the wanted form.
  // Nothing follows this pass, so it may write directly.
  const bool premultiply = pass.alphaPremulOut && pass.alphaState == FILTER_ALPHA_STRAIGHT;
  const bool unpremultiply = !pass.alphaPremulOut && pass.alphaState == FILTER_ALPHA_PREMULTIPLIED;
  if (premultiply || unpremultiply) {
    uint8_t* target = static_cast<uint8_t*>(
        InputFilterTarget(r, &pass, r->currentWidth, r->currentHeight, PassBytes(r), true));
    if (!target) {
      r->outOfMemory = 1;
      return false;
    }
    FilterTone(target, pass.targetPitch, static_cast<const uint8_t*>(r->currentFrame), r->currentWidth,
               r->currentHeight, r->currentPitch, r->currentPixelCode, r->hdr, 0,
               premultiply ? TONE_OP_PREMULTIPLY : TONE_OP_UNPREMULTIPLY, 0.0f, pass.alphaState);
    InputFilterDone(r, &pass, r->currentWidth, r->currentHeight, IsFloat(r));
  }
  // Tells the reader whether the frame already lies in the output buffer or still has to be
  // brought there.
  r->currentInOutput = pass.direct;
  return true;
}

// Replaces the record's key-frame ranges with the options of that kind. The first loop counts them
// so that both arrays can be allocated at once; with none, the old ranges are still dropped.
bool InputSetKeyFrameRanges(InputRecord* r, const RangeOption* options, int32_t count) {
  InputFreeKeyFrameRanges(r);
  int32_t keys = 0;
  for (int32_t i = 0; i < count; ++i) keys += options[i].kind == RANGE_OPTION_KEY_FRAMES;
  if (keys == 0) return true;
  r->keyFrameRanges = static_cast<FrameRangeList*>(MemAlloc(sizeof(FrameRangeList) * uint64_t(keys)));
  r->keyFrameIntervals = static_cast<int32_t*>(MemAlloc(sizeof(int32_t) * uint64_t(keys)));
  if (!r->keyFrameRanges || !r->keyFrameIntervals) {
    InputFreeKeyFrameRanges(r);
    return false;
  }
  for (int32_t i = 0; i < count; ++i) {
    if (options[i].kind != RANGE_OPTION_KEY_FRAMES) continue;
    // Counted before the copy, so that a failed copy's entry is also released by
    // InputFreeKeyFrameRanges.
    const uint32_t k = r->keyFrameRangeCount++;
    r->keyFrameIntervals[k] = int32_t(options[i].valueNumerator);
    if (!RangeListCopy(&r->keyFrameRanges[k], &options[i].ranges)) {
      InputFreeKeyFrameRanges(r);
      return false;
    }
  }
  return true;
}

// Frees the lists before the array that holds them. Pointers and count go back to zero, so a
// repeated call, or one on a record without ranges, does nothing.
void InputFreeKeyFrameRanges(InputRecord* r) {
  for (uint32_t k = 0; r->keyFrameRanges && k < r->keyFrameRangeCount; ++k) RangeListFree(&r->keyFrameRanges[k]);
  MemFree(r->keyFrameRanges);
  MemFree(r->keyFrameIntervals);
  r->keyFrameRanges = nullptr;
  r->keyFrameIntervals = nullptr;
  r->keyFrameRangeCount = 0;
}
