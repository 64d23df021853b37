// The byte budget of every Korvane frame: the automatic data rate and the key-frame plan of a run,
// each frame's target and peak from the data-rate switches of its range, and the look-ahead window
// that reads frames ahead of the encoder, estimates how much each carries and shares the window's
// bytes out in proportion.
#pragma once

#include <cstdint>

#include "filters/frame_job.h"
#include "shell/frame_ranges.h"

// A "DataRate" of -1: lossless (4 bytes a pixel).
constexpr uint32_t KorvaCompLosslessRate = 0xFFFFFFFFu;
constexpr int64_t KorvaCompMaxRate = 2147483647;

struct KorvaCompRatePlan {
  uint32_t frames;       // output frames of the run
  uint32_t inputFrames;  // source frames of the input
  uint64_t inputBytes;
  uint32_t inputRateNumerator, inputRateDenominator;  // for time ranges
  uint32_t rateNumerator, rateDenominator;            // output frames per second
  uint32_t width, height, storedHeight;
  uint32_t keyFrameEvery;  // "KeyFrameEvery;K", kept for the first pass
  const RangeOption* options;
  int32_t optionCount;
  // The source frame of an output frame (the input reader's InputSourceFrame); null: the same number.
  uint32_t (*sourceFrame)(const void* context, uint32_t outputFrame);
  const void* sourceContext;

  int64_t automaticRate;  // bytes per second
  uint8_t* keyPlan;       // per output frame, 1 for a key frame
  uint32_t cursor;        // the next frame of KorvaCompFrameTargets
};

// Computes the automatic rate and the key-frame plan. False when memory runs out.
bool KorvaCompRatePlanStart(KorvaCompRatePlan* plan);
void KorvaCompRatePlanFree(KorvaCompRatePlan* plan);

struct KorvaFrameTarget {
  uint64_t target, peak;  // bytes
  bool key;
};
// The frame at the cursor; the cursor advances (the second pass sets it back to 0).
KorvaFrameTarget KorvaCompFrameTargets(KorvaCompRatePlan* plan);

// The bytes a picture carries by the entropy of its indices: all pixels of a key picture (previous
// null), else the pixels that differ from the previous picture.
uint64_t KorvaCompFrameEntropy(const uint8_t* picture, const uint8_t* previous, uint32_t width, uint32_t height,
                               FrameJobDispatcher parallelFor, uint32_t workers);

// Where the window's frames come from: the next palettised picture (width x height indices), its
// palette (256 R, G, B) and window, and whether the palette changed; false on failure (reported).
// rewind goes back to the first frame before a ring frame.
struct KorvaLookAheadSource {
  void* context;
  bool (*read)(void* context, uint8_t* picture, uint8_t* palette, bool* paletteChanged, uint32_t* windowFirst,
               uint32_t* windowCount);
  void (*rewind)(void* context);
};

constexpr uint32_t KorvaLookAheadMaxSlots = 64;

struct KorvaLookAheadSlot {
  uint64_t target, peak;
  bool key, paletteChanged, estimated;
  uint32_t windowFirst, windowCount;
  uint64_t estimate;
  uint8_t* picture;
  uint8_t* palette;
};

struct KorvaLookAhead {
  KorvaCompRatePlan* plan;
  KorvaLookAheadSource source;
  uint32_t width, height, slotCount;
  bool ring;
  FrameJobDispatcher parallelFor;
  uint32_t workers;
  KorvaLookAheadSlot slots[KorvaLookAheadMaxSlots];
  uint8_t* leftPicture;  // the frame that last left the window
  uint8_t* leftPalette;
  uint32_t read, left;   // frames read into the window, frames that left it
  bool started;
  int64_t overspend;     // the budgets given so far less their targets
};

// "PreviewFrames" slots (1 to 64); the plan must have started.
void KorvaCompLookAheadInit(KorvaLookAhead* window, KorvaCompRatePlan* plan, const KorvaLookAheadSource& source,
                            uint32_t width, uint32_t height, uint32_t slots, bool ring,
                            FrameJobDispatcher parallelFor, uint32_t workers);
void KorvaCompLookAheadFree(KorvaLookAhead* window);
// Frames in the window, slot 0 first.
inline uint32_t KorvaCompLookAheadValid(const KorvaLookAhead* w) { return w->read - w->left; }
// Shifts the window by one slot and reads the next frame into the last. False when the read failed.
bool KorvaCompLookAheadAdvance(KorvaLookAhead* window);
// Makes slot 0 the next frame and gives its budget in bytes. False when the buffers could not be had
// ("Out of memory.", through message) or a read failed.
bool KorvaCompNextFrameBudget(KorvaLookAhead* window, int32_t (*message)(const char* text, int32_t kind),
                              uint64_t* budget, bool* paletteChanged);
