// Audio encoder of the main format: turns 16-bit PCM of one sound track into the audio blocks that
// KivoAudioDecodePacket reads.
//
// Each block is a fixed number of samples per channel that starts with the last sixteenth of the
// previous block's samples. The encoder transforms it, decides per frequency band how coarsely it may
// quantise from a psychoacoustic model (absolute threshold of hearing, tonality, spreading between
// bands, a quality level) and writes the coefficients with runs of bit widths.
//
// Variant flags: KIVO_AUDIO_ENC_PER_CHANNEL (1) transforms and codes each channel by itself with the
// DCT; KIVO_AUDIO_ENC_NEW_LAYOUT (4, implies 1) writes 7-bit band indexes and the signs of a run after
// its magnitudes; 0 keeps the channels interleaved and codes them as one signal with the real FFT.
// The decoder flags of the same coding are 1, 4 and 0.
#pragma once

#include <cstdint>

enum : uint32_t {
  KIVO_AUDIO_ENC_PER_CHANNEL = 0x1,
  KIVO_AUDIO_ENC_NEW_LAYOUT = 0x4,
};

struct KivoAudioEncoder;

// A new encoder in one block from MemAllocBlock (the owner frees it with MemFreeBlock); null when the
// allocation fails or the decoder could not read the result (no channels, more than two channels
// coded per channel, or an interleaved transform above 4096 points).
KivoAudioEncoder* KivoAudioEncoderOpen(uint32_t sampleRate, uint32_t channels, uint32_t flags);

// Where the caller writes the next interleaved 16-bit samples and how many bytes fit: the whole input
// buffer before the first block, afterwards the part after the kept overlap. Either may be null.
void KivoAudioEncoderInput(KivoAudioEncoder* encoder, uint8_t** out, uint32_t* bytes);

// Codes one block from the input buffer, bytesWritten being what the caller put in since the last
// call. Gives the block (valid until the next call), its size in bytes (a multiple of 4) and the input
// bytes this block accounts for. Larger quality levels allow more quantisation noise. Any out may be null.
void KivoAudioEncode(KivoAudioEncoder* encoder, int32_t quality, uint32_t bytesWritten, const uint8_t** packet,
                     uint32_t* size, uint32_t* consumed);
