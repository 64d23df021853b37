// The sound of QuickTime files: the sound track of a file that also has a video track, delivered as
// little-endian PCM (integer or float) or, for IMA4, as 16-bit PCM decoded here. The sound is as long
// as the video. Reading walks the track's chunks in file order, merging chunks that follow each other
// in the file into one run, through a 64 KB buffer of whole input blocks; seeking is by milliseconds.
#pragma once

#include <cstdint>
#include <vector>

#include "media/mov_parse.h"

constexpr uint32_t MOV_SOUND_BUFFER_BYTES = 65536;
constexpr uint32_t MOV_IMA4_MAX_CHANNELS = 8;

struct MovSound;
// Turns whole input blocks into output bytes.
using MovSoundConverter = void (*)(MovSound* sound, uint8_t* destination, const uint8_t* source, uint32_t blocks);

struct MovSound {
  uint32_t sampleRate, channels, bits;
  int32_t isFloat;
  uint32_t videoFrameCount;
  uint64_t videoRateNumerator, videoRateDenominator;
  uint64_t totalBytes;  // the output length: the video's duration at the sound's rate
  int32_t bigEndian;
  uint32_t format;  // of the track's first sample description
  uint64_t remaining;
  uint64_t runBytes;
  uint32_t chunkIndex;
  uint8_t* input;  // next unconverted block in the buffer
  uint64_t fileOffset;
  uint32_t blocksBuffered, blocksPerBuffer;
  uint64_t pendingSkip;
  uint32_t partialOffset;
  uint32_t outputBytesPerFrame, inputBlockBytes, outputBlockBytes;
  MovSoundConverter converter;
  MovFile* file;
  int32_t predictor[MOV_IMA4_MAX_CHANNELS], stepIndex[MOV_IMA4_MAX_CHANNELS];
  std::vector<uint8_t> buffer;   // MOV_SOUND_BUFFER_BYTES
  std::vector<uint8_t> scratch;  // one output block
};

// The IMA ADPCM step and index tables.
extern const int16_t MovIma4StepTable[89];
extern const int8_t MovIma4IndexTable[16];

// Null for files without video or sound, sound that is neither plain PCM nor IMA4 (at most 8
// channels), and sound without channels. The caller then seeks to 0.
MovSound* MovOpenSound(const char* path);
// The same over a parsed file, which the sound then owns (freed with it, also on failure).
MovSound* MovOpenSoundFile(MovFile* file);
// Bytes written: whole output blocks, except the first read after a seek into a block; 0 for a
// request below one output block.
uint32_t MovReadSound(MovSound* sound, void* destination, uint32_t n);
void MovSeekSound(MovSound* sound, uint32_t milliseconds);
void MovCloseSound(MovSound* sound);
// Decodes IMA4 blocks (34 bytes per channel) into 16-bit little-endian PCM, 64 frames a block,
// carrying each channel's predictor and step index from block to block.
void MovIma4Decode(MovSound* sound, uint8_t* destination, const uint8_t* source, uint32_t blocks);
