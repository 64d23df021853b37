// The system media audio reader: the first sound track of an MP4, MOV, M4V or AVI file as
// interleaved PCM, AAC decoded to 16 bits and PCM as stored (little-endian; 8-bit unsigned).
#pragma once

#include <cstdint>

struct MfAudioReaderState;

struct MfAudioReader {
  uint32_t sampleRate;
  uint32_t bitsPerSample;  // 8, 16, 24, 32 or 64
  uint32_t channels;
  uint64_t totalBytes;  // a whole number of frames
  uint32_t videoRateNumerator, videoRateDenominator;  // 15/1 without video
  int32_t isFloat;
  int32_t hasVideo;  // the file also holds a video track
  MfAudioReaderState* state;
};

MfAudioReader* MfAudioReaderOpen(const char* path);
// Bytes delivered into destination (null: dropped), at most n. At the end the first read answers
// min(n, 128) zero bytes.
uint32_t MfAudioReaderRead(MfAudioReader* reader, void* destination, uint32_t n);
// Skips that many milliseconds of sound from the current position.
void MfAudioReaderSeek(MfAudioReader* reader, uint32_t milliseconds);
void MfAudioReaderRewind(MfAudioReader* reader);
void MfAudioReaderClose(MfAudioReader* reader);
