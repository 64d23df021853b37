// Sound tracks of the compressor: how a caller describes a track, the compressor's record of it, and
// the audio packet of one track for one video frame. Every frame of a main-format file starts with one
// packet per track; the first packet carries 0.75 s of sound (the lead) and each later one about a
// frame's worth, so the sound runs 0.75 s ahead of the picture. Packets are pulled from the caller's
// read callback and coded by the main-format audio encoder.
#pragma once

#include <cstdint>
#include <string>

#include "kivo/encode/kivo_file_layout.h"

struct KivoAudioEncoder;

// Fills `buffer` with up to `bytes` bytes of interleaved 16-bit PCM of the track's rate and channels and
// returns how many it delivered; fewer than asked means the sound has ended. `context` is the caller
// context of KivoCompWriteAudioPacket (the compressor), `userData` the track's.
using KivoCompReadSound = uint32_t (*)(void* context, void* userData, uint32_t trackId, uint8_t* buffer,
                                       uint32_t bytes);

// A caller's description of one sound track.
struct KivoCompSoundTrack {
  uint32_t id;          // written to the file's track-id table
  uint32_t sampleRate;  // Hz, 1 to 65535
  uint32_t bits;        // 8 or 16, as the source sound was; the PCM delivered is always 16-bit
  uint32_t channels;    // 1 or 2
  int32_t level;        // quality level mod 100 (0 to 99); 100 and more select sound coding 1.0
  void* userData;
  KivoCompReadSound read;
};

// Rate-word bits of the track table.
constexpr uint32_t KivoCompRateStereo = 0x20000000;
constexpr uint32_t KivoCompRate16Bit = 0x40000000;
constexpr uint32_t KivoCompRateCoding11 = 0x10000000;  // sound codings 1.1 and 2
constexpr uint32_t KivoCompRateCoding10 = 0x80000000;  // sound coding 1.0
constexpr uint32_t KivoCompMaxSampleRate = 65535;

// The compressor's record of one track.
struct KivoCompTrack {
  uint32_t id, sampleRate, bits, channels;
  // Input and output bytes of the coding; their ratio is the compression ratio the tools show. They
  // start at 45 and 10, so the ratio reads 4.5 to 1 before any sound is coded. The coding thread
  // stores them atomically, so that a status timer may read them (qxAtomicLoad64) while it codes.
  uint64_t inputCounter, outputCounter;
  uint32_t rateWord;
  uint32_t largestDecoded;  // most decoded bytes any packet of this track carried
  uint32_t lead;            // 0.75 s of 16-bit sound in bytes
  uint32_t bytesPerSecond;
  uint64_t bytesToCode;  // the video's duration in sound bytes, rounded up to 4; counts down
  uint64_t bytesUsed;    // sound bytes consumed so far
  uint32_t quality;      // level mod 100
  KivoAudioEncoder* encoder;
  uint64_t leadingSilence;  // bytes of zeros before the caller's sound (track mixer)
  void* userData;
  KivoCompReadSound read;
  void* callerUserData;  // the caller's own pair when the track mixer reads silence first
  KivoCompReadSound callerRead;
  // The coded blocks of the last packet (MemAlloc block that grows as needed) and its decoded bytes.
  uint8_t* packet;
  uint32_t packetBytes, packetCapacity;
  uint32_t packetDecoded;
};

// Why a track cannot be written ("" when it can): the sample rate (1 to 65535; faster sound must be
// resampled by the caller), channels, bits or level. `number` is the track's 1-based place.
std::string KivoCompCheckSoundTrack(const KivoCompSoundTrack* track, uint32_t number);

// Fills the record for a video of totalFrames frames at numerator / denominator frames per second and
// opens its encoder: variant 4 (sound coding 2) with the compressor flag 0x40000, else 1 (coding 1.1)
// for a level below 100, else 0 (coding 1.0). False when the encoder cannot be opened.
bool KivoCompSetupTrack(KivoCompTrack* track, const KivoCompSoundTrack* sound, uint32_t totalFrames,
                        uint32_t numerator, uint32_t denominator, uint32_t compressorFlags);
// Frees the encoder and the packet buffer; the record stays readable.
void KivoCompFreeTrack(KivoCompTrack* track);

// Codes the packet of frame n (0-based) into the track's packet buffer and returns its size in the file:
// 4 for the empty packet, else 8 + the coded blocks. The counters, the largest decoded size and the
// result are the same whether or not the packet is then written. 0 when the packet buffer cannot grow.
uint32_t KivoCompWriteAudioPacket(KivoCompTrack* track, uint32_t frame, uint32_t numerator, uint32_t denominator,
                                  void* context);
// The last packet as the layout writer takes it.
KivoCompAudioPacket KivoCompTrackPacket(const KivoCompTrack* track);
