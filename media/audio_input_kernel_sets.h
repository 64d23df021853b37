// The audio input kernels of one processor variant as the filler takes them; a null entry keeps the
// entry of the level below. Only the filler and the variant files include this header.
#pragma once

#include "media/audio_input_kernels.h"

extern const AudioInKernelTable kAudioInKernelsC;
extern const AudioInKernelTable kAudioInKernelsSse2;
