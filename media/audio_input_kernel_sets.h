// The audio input kernels of one processor variant as the filler takes them; a null entry keeps the
// entry of the level below. Only the filler and the variant files include this header.
#pragma once

#include "media/audio_input_kernels.h"

// The conversion entries of a variant's function template Convert<format, map>, in table order.
#define AUDIO_CONVERT_ROW(Convert, f) \
  { Convert<f, AUDIO_MAP_ONE>, Convert<f, AUDIO_MAP_PAIR>, Convert<f, AUDIO_MAP_MEAN>, Convert<f, AUDIO_MAP_DUP> }
#define AUDIO_CONVERT_TABLE(Convert)                                                                        \
  {                                                                                                         \
    AUDIO_CONVERT_ROW(Convert, 0), AUDIO_CONVERT_ROW(Convert, 1), AUDIO_CONVERT_ROW(Convert, 2),          \
        AUDIO_CONVERT_ROW(Convert, 3), AUDIO_CONVERT_ROW(Convert, 4), AUDIO_CONVERT_ROW(Convert, 5)       \
  }

extern const AudioInKernelTable kAudioInKernelsC;
extern const AudioInKernelTable kAudioInKernelsSse2;
