// The audio input: every sound source the tools accept (WAV and RF64 files, raw sample files, the
// sound tracks of main-format and older-format files and of executables with an appended video, list
// files and numbered series) delivered as one stream of signed 16-bit PCM at the rate and channel count
// the caller chooses. AudioInOpen picks the reader; AudioInRead delivers the sound through a stack of
// layers: raw bytes by source kind, the included sample ranges, conversion to floats on the 16-bit
// scale with the channel choice, the resampler (a windowed-sinc decimator for large ratios, then cubic
// interpolation), 16-bit packing, the start-offset shift and the normalisation gain.
//
// Names: a plain file (".wav" added when it has no extension); an executable (".exe", ".scr") with a
// video appended; "file|digits", the video that starts at that byte of the file; a ".lst" list or a
// numbered series.
//
// Sound totals (sizes, remaining bytes, ranges, counters, lengths) are 64-bit, and products of frame
// counts, rates and sample rates are formed in 128 bits.
#pragma once

#include <cstdint>

#include "platform/buf_file.h"
#include "shell/frame_ranges.h"

struct KivoHandle;
struct KivoTrackReader;
struct KorvaHandle;
struct ListNameState;
struct LoudnessMeter;

enum AudioInSourceKind : int32_t {
  AUDIOIN_SOURCE_WAVE = 1,  // WAV, RF64 or raw samples
  AUDIOIN_SOURCE_KORVA = 2,
  AUDIOIN_SOURCE_LIST = 4,
  AUDIOIN_SOURCE_KIVO = 6,
  AUDIOIN_SOURCE_MOV = 8,
  AUDIOIN_SOURCE_MF = 9,
};

// AudioInOpenFlags. Bits 0 to 22 are the raw-sample force word (AudioInParseSwitches): bit 0 stereo,
// bit 1 16-bit (else unsigned 8-bit), bit 2 set by force type 5 (not read), bits 3-22 the rate in Hz
// (non-zero: the file is read as raw samples).
constexpr uint32_t AUDIOIN_RAW_STEREO = 0x1;
constexpr uint32_t AUDIOIN_RAW_16BIT = 0x2;
constexpr uint32_t AUDIOIN_FORCE_WORD_MASK = 0x7FFFFF;
constexpr uint32_t AUDIOIN_NORMALIZE_PEAK = 0x1000000;
constexpr uint32_t AUDIOIN_NORMALIZE_LOUDNESS = 0x2000000;
constexpr uint32_t AUDIOIN_NORMALIZE_MASK = 0x3000000;
constexpr uint32_t AUDIOIN_SINGLE_CHANNEL = 0x8000000;  // 6- or 8-channel source: the track is one channel
constexpr uint32_t AUDIOIN_SELECTOR_MASK = 0xF0000000;
constexpr uint32_t AUDIOIN_ONLY_KORVA = 0x20000000;  // older format and executables only
constexpr uint32_t AUDIOIN_ONLY_MOV = 0x30000000;    // QuickTime, then the system media reader
constexpr uint32_t AUDIOIN_ONLY_MF = 0x40000000;     // the system media reader only

constexpr uint32_t AUDIOIN_NAME_SIZE = 32768;
constexpr uint32_t AUDIOIN_FORMAT_TEXT_SIZE = 1024;

// Message kinds the audio input sends: 0 a status line (a non-zero answer stops the measuring pass),
// 1 a status line while the record has read no data of its own, 2 an error.
using AudioInMessageCallback = int32_t (*)(const char* text, int32_t kind);

// One included stretch of source sample frames: first inclusive, end exclusive.
struct AudioInRange {
  uint64_t first, end;
};

struct MfAudioReader;
struct MovSound;

struct AudioInRecord {
  char name[AUDIOIN_NAME_SIZE];  // the path finally opened; for a list, the list's own name
  char formatText[AUDIOIN_FORMAT_TEXT_SIZE];  // "Wave", "Korvane", "Kivo Audio", "List" ...
  int32_t end;  // no more sound will come
  uint32_t outputRate, outputBits, outputChannels, outputBytesPerFrame;
  uint32_t sourceRate, sourceBits, sourceChannels, sourceBytesPerFrame;
  int32_t sourceIsFloat;

  // Raw read buffer: one chunk of source bytes.
  uint8_t* raw;
  uint8_t* rawEnd;   // end of the valid bytes
  uint8_t* rawRead;  // next unread byte
  uint32_t chunkSize;
  uint32_t korvaTrackMask;  // 0x2000 << track index
  int32_t sourceKind;       // AudioInSourceKind

  // Resampler: float frames of the output channels on the 16-bit scale.
  float* history;
  uint64_t historyCapacity, historyFill;  // frames
  float* output;
  uint64_t outputCapacity, outputFill, outputRead;  // frames
  uint32_t step;          // source rate over output rate, 9.23 fixed point
  uint32_t residualStep;  // the step after decimation
  uint32_t phase;         // 23 fraction bits
  uint32_t decimation;    // m; 1 without decimation
  float* coefficients;    // taps per channel, repeated for each output channel
  uint32_t taps;
  float* decimationInput;
  uint64_t decimationCapacity, decimationFill;  // frames
  uint64_t sourceFramesConsumed, outputFramesProduced;
  int32_t inputEnded;
  int32_t resamplerStarted;
  int32_t convertedEnded;  // the converted read has delivered everything

  AudioInMessageCallback message;
  uint64_t bytesRemaining;  // source bytes not yet read

  // Start offset (milliseconds) and the shifted read's state.
  float startOffsetMs;
  int64_t skipFrames;  // negative: frames of leading silence
  uint64_t shiftLength, shiftDelivered;  // output frames
  int32_t shiftHandled;

  uint64_t dataSize;      // source bytes of the whole sound (an estimate for some sources)
  uint64_t includedSize;  // bytes the included ranges keep; the output length derives from it

  AudioInRange* ranges;  // sorted, disjoint; MemAlloc
  int32_t rangeCount;
  int32_t rangeIndex;
  uint64_t sourcePosition;  // sample frames

  BufFile* wav;
  uint64_t dataStart;         // byte offset of the sample data
  uint32_t channelOffset;     // byte offset of the first used channel inside a source frame

  KorvaHandle* korva;
  MfAudioReader* mf;  // the system media reader
  MovSound* mov;      // the QuickTime reader
  uint32_t korvaFrame;  // frames whose sound has been read
  KivoHandle* kivo;
  KivoTrackReader* kivoTrack;
  uint32_t kivoTrackIndex;
  ListNameState* list;      // the list's entry names (media/list_names.h)
  AudioInRecord* listEntry;  // the entry being read
  uint32_t mediaStartMs;
  uint32_t videoRateNumerator, videoRateDenominator, videoFrameCount;

  // Normalisation.
  int32_t normalizeMode;  // AUDIOIN_NORMALIZE_PEAK, AUDIOIN_NORMALIZE_LOUDNESS or 0
  float normalizeTarget;  // dB, absolute; 0 the default
  float gain;
  int32_t measured;
  char* measureName;  // the caller's name for the measuring copy (MemAlloc)
  uint32_t measureTrack;
  uint32_t measureFlags;  // open flags less the normalisation bits
  uint64_t measureSkip;
  int32_t measureDuringRead;
  int32_t meterCreated;
  int32_t peak;
  LoudnessMeter* meter;
};

// Opens a sound source. outputRate 0 keeps the source rate; the output channels follow the source
// (stereo from two or more channels). skip: bytes before a raw file's samples. Null on failure, after
// the kind-2 message where there is one.
AudioInRecord* AudioInOpen(const char* name, uint32_t outputRate, uint32_t track, uint32_t flags, uint64_t skip,
                           float startOffsetMs, AudioInMessageCallback message);
// The opener behind it; outputChannels 0 follows the source, 1 mono, anything else stereo.
AudioInRecord* AudioInOpenRecord(const char* name, uint32_t outputRate, uint32_t outputChannels, uint32_t track,
                                 uint32_t flags, uint64_t skip, float startOffsetMs, AudioInMessageCallback message);
// Closes the source and frees the record with everything it holds; null does nothing.
void AudioInClose(AudioInRecord* record);

// Up to `bytes` bytes (whole output frames) of 16-bit PCM; 0 at the end.
uint32_t AudioInRead(AudioInRecord* record, void* buffer, uint32_t bytes);
// Back to the start of the sound; a measured gain is kept.
void AudioInRewind(AudioInRecord* record);
// Limits the sound to the video frames of the list (null or empty: the video's length) at the rate
// numerator / denominator (the override pair when both terms are non-zero). 0 when memory runs out.
int32_t AudioInSetRanges(AudioInRecord* record, const FrameRangeList* frames, uint32_t frameCount,
                         uint32_t rateNumerator, uint32_t rateDenominator, uint32_t overrideNumerator,
                         uint32_t overrideDenominator);
// Changes the output rate before the first read: 1 when the record now has that rate, 0 when refused.
int32_t AudioInSetRate(AudioInRecord* record, uint32_t rate);
// How many tracks or channels from `first` form the record's 6- or 8-channel group (1 when none);
// fills tracks[0] = first and tracks[1..count - 1].
int32_t AudioInGroupChannels(AudioInRecord* record, uint32_t first, uint32_t* tracks);
// Bytes of the whole included sound at the output rate and channels.
uint64_t AudioInOutputBytes(const AudioInRecord* record);

// Reads and removes the audio switches from a command text; a null pointer leaves its switches in the
// text. forceWord: bits 0 to 22 of the open flags (0 unless a type of 1 to 5 and a rate of 1 to
// 1,000,000 Hz are given); skip is taken only with a force word.
void AudioInParseSwitches(char* commandText, uint32_t* outputRate, uint32_t* track, uint32_t* forceWord,
                          uint64_t* skip, float* startOffsetMs, uint32_t* normalizeMode, float* normalizeTarget);

// Normalisation (audio_loudness.cpp).
void AudioInSetNormalizeTarget(AudioInRecord* record, float db);
// Measure while the caller's first pass reads; AudioInFinishMeasure reads the rest and sets the gain.
void AudioInMeasureDuringRead(AudioInRecord* record);
void AudioInFinishMeasure(AudioInRecord* record);
// The measuring pass over a second copy of the source; AudioInRead runs it before its first delivery.
void AudioInMeasure(AudioInRecord* record);
