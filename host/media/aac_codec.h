// AAC through Debian's libraries: decoding (libfaad2: LC, HE and HE v2, to interleaved 16-bit samples)
// and AAC-LC encoding (libvo-aacenc: 1024 frames of 16-bit samples in, one raw access unit out).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct HostAacDecoder;

// From the track's AudioSpecificConfig; rate and channels as the decoder will give them.
HostAacDecoder* HostAacDecoderOpen(const uint8_t* config, size_t size, uint32_t* rate, uint32_t* channels);
void HostAacDecoderClose(HostAacDecoder* decoder);
// Decodes one access unit: the samples (16-bit, interleaved) and their byte count, or false when it
// does not decode. The samples stay valid until the next call.
bool HostAacDecode(HostAacDecoder* decoder, const uint8_t* unit, size_t size, const uint8_t** samples,
                   uint32_t* bytes);

struct HostAacEncoder;

// Null for a rate or channel count the encoder refuses (it takes 1 or 2 channels).
HostAacEncoder* HostAacEncoderOpen(uint32_t rate, uint32_t channels, uint32_t bitsPerSecond);
void HostAacEncoderClose(HostAacEncoder* encoder);
// The AudioSpecificConfig of the stream (AAC-LC, the rate and the channels).
std::vector<uint8_t> HostAacEncoderConfig(const HostAacEncoder* encoder);
// Encodes 1024 frames of interleaved 16-bit samples into one access unit; false on failure.
bool HostAacEncode(HostAacEncoder* encoder, const int16_t* frames, std::vector<uint8_t>* unit);
// An AAC frame's sound: 1024 frames.
constexpr uint32_t HOST_AAC_FRAME = 1024;
