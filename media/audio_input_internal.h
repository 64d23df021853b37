// What the audio input's files share: messages, 128-bit scaling, the list reader and the meters.
#pragma once

#include <cstdint>

#include "media/audio_input.h"

// Sends an error (kind 2) through the record's callback.
void AudioInMessage(const AudioInRecord* record, const char* text);
// floor(a x b / c) through 128 bits, at most UINT64_MAX; 0 when c is 0.
uint64_t AudioInMulDiv(uint64_t a, uint64_t b, uint64_t c);
// Output frames for `frames` source frames when the rates differ: ceil(frames x 2^23 / step) with
// step = round(source x 2^23 / output); frames unchanged when they are equal or a rate is 0.
uint64_t AudioInConvertFrames(uint64_t frames, uint32_t sourceRate, uint32_t outputRate);

// Lists (audio_input_list.cpp). A name that is a numbered series or a ".lst" file: 1, with the list
// file open; 0 any other name; -1 failed (the list file does not open).
int32_t AudioInListProbe(AudioInRecord* record, const char* name);
// Walks the whole list once to learn its length; false after the message.
bool AudioInOpenList(AudioInRecord* record, uint32_t outputRate, uint32_t outputChannels);
// The list's read: up to `frames` output frames into out.
uint64_t AudioInListRead(AudioInRecord* record, int16_t* out, uint64_t frames);
void AudioInListRewind(AudioInRecord* record);
void AudioInCloseList(AudioInRecord* record);

// The read below the start-offset shift (what the meters measure): up to `frames` output frames.
uint64_t AudioInReadMeasured(AudioInRecord* record, int16_t* out, uint64_t frames);

// Normalisation (audio_loudness.cpp): the peak and the meter of a delivered block, and the gain.
void AudioInMeasureBlock(AudioInRecord* record, const int16_t* samples, uint64_t frames);
void AudioInApplyGain(const AudioInRecord* record, int16_t* samples, uint64_t count);
void AudioInFreeMeter(AudioInRecord* record);
