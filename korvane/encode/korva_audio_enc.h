// The sound chunks of one Korvane sound track: the samples of an audio source (with lead-in silence,
// end padding, looping and ring restart) coded per chunk with the format's own lossy delta coder and
// per-chunk trees, kept raw, or coded with the main format's audio codec in the same chunk frame.
// The source is a pair of hooks, so that the command reads it through the audio input.
#pragma once

#include <cstdint>

#include "kivo/encode/kivo_audio_encoder.h"
#include "korvane/encode/korva_huff.h"
#include "platform/buf_file.h"

// The level of "SoundCompress;L" n (0..99): n + 100 without "KorvaneAudio", n with it; -1 for
// "NoSound"; -2 when n is out of range.
int32_t KorvaAudioLevel(int32_t soundCompress, bool korvaneAudio, bool noSound);

// The own coder's delta mask and threshold of a level's last two digits (tens L, units u):
// threshold = T[L] + (T[L + 1] - T[L]) x u / 10.
void KorvaAudioDeltaLimits(int32_t level, bool is16, uint32_t* mask, uint32_t* threshold);

struct KorvaAudioSource {
  void* context;
  // Up to `bytes` bytes of samples (8-bit unsigned or 16-bit signed little-endian, left and right
  // interleaved); 0 at the end.
  uint32_t (*read)(void* context, uint8_t* out, uint32_t bytes);
  void (*rewind)(void* context);
  uint32_t rate, bits, channels;
  uint64_t length;  // bytes of the whole sound
};

struct KorvaAudioEncSettings {
  int32_t level = 104;
  bool loop = false, ring = false, raw = false;
  uint32_t leadInMs = 0;
  uint32_t durationMs = 0;  // 0: the source's own length
};

struct KorvaAudioEnc {
  KorvaAudioSource source;
  uint32_t frameBytes;       // bytes of one sample frame
  bool raw, loop, ring, ended;
  int32_t quality;           // the level's last two digits
  uint8_t silence;
  uint32_t mask, threshold;
  uint64_t leadInLeft, leadInFull, totalLeft, totalFull;
  KivoAudioEncoder* kivo;    // the main codec, or null for the own coder
  uint64_t kivoPending;      // bytes handed to the main codec that no block has accounted for yet
  KorvaHuffTree* trees[4];   // left (or mono) low, left high, right low, right high
  BufFile* file;
  uint64_t lastPcmBytes, lastChunkBytes, totalPcmBytes, totalChunkBytes;
};

// Null when memory runs out. The main codec serves levels from 100 on with 16-bit samples at 16000 Hz
// or more; when it cannot be had, the own coder does.
KorvaAudioEnc* KorvaAudioEncCreate(const KorvaAudioSource& source, const KorvaAudioEncSettings& settings);
void KorvaAudioEncFree(KorvaAudioEnc* encoder);
void KorvaAudioEncSetStream(KorvaAudioEnc* encoder, BufFile* file);
// The track's rate word (KORVA_RATE_...).
uint32_t KorvaAudioEncRateWord(const KorvaAudioEnc* encoder);
// Codes one chunk of at most `bytes` PCM bytes at the file's current position (lastPcmBytes 0: none
// was written). False when a tree of the chunk would need codes longer than 30 bits: the file
// position is back at the chunk's start and the run must fail.
bool KorvaAudioEncCompress(KorvaAudioEnc* encoder, uint32_t bytes);
