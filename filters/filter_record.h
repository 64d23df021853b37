// Filter records: the frame filters of a tool's command line in the order given, each with the frames
// it applies to and four parameter slots. The input reader walks them over every frame.
#pragma once

#include <cstdint>

#include "shell/frame_ranges.h"

// FilterType.
enum FilterType : int32_t {
  FILTER_CROP = 0,
  FILTER_SCALE = 1,
  FILTER_POINT_SCALE = 2,
  FILTER_SMOOTH = 3,
  FILTER_DEINTERLACE = 4,
  FILTER_GAMMA = 5,
  FILTER_BLACK_CLAMP = 6,
  FILTER_CONTRAST = 7,
  FILTER_BRIGHTNESS = 8,
  FILTER_DENOISE = 9,
  FILTER_TEMPORAL_DENOISE = 10,
  FILTER_SATURATION = 11,
  FILTER_PAD = 12,
  FILTER_FLIP = 13,
  FILTER_ROTATE = 14,
};

// One parameter slot: an int32 or a float as the type says; unused slots are 0.
union FilterParam {
  int32_t i;
  float f;
};

// Parameters by type (p0, p1, p2, p3):
//   Crop: x, y, width (0 = current), height (0 = current), int32
//   Scale, PointScale: width, height, float (0 = not given; > 0 pixels; -1 the source size; other
//     negative values a factor of the size before)
//   Smooth: amount; Gamma: gamma; BlackClamp: level; Contrast: amount; TemporalDenoise: strength;
//     Saturation: factor (float)
//   Deinterlace: mode, int32 (1 keep even field, 2 keep odd field, +8 blend)
//   Brightness: factor at range start, factor at range end (float)
//   Denoise: strength (float), radius (int32)
//   Pad: width, height (0 = current), int32
//   Flip: 1 horizontal mirror, 2 vertical mirror; Rotate: 1 quarter turn left, 2 right (int32)
struct FilterRecord {
  int32_t type;           // FilterType
  FrameRangeList frames;  // owned by the record; empty: every frame
  FilterParam p[4];
};
