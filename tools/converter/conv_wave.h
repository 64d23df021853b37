// The converter's sound file: an 80-byte header, then 16-bit little-endian PCM interleaved by channel.
// While it is written the header says RF64 with unknown sizes; at the end a file of at most
// 0xFFFFFFFF bytes becomes a plain RIFF/WAVE file whose 64-bit size chunk reads "JUNK", and a larger
// one stays RF64 with the 64-bit sizes filled in.
#pragma once

#include <cstdint>

constexpr uint32_t CONV_WAVE_HEADER_SIZE = 80;

// The header for a file of fileSize bytes (header included); final false gives the header written
// before the first sample, whose sizes are placeholders.
void ConvWaveHeader(uint8_t header[CONV_WAVE_HEADER_SIZE], uint32_t channels, uint32_t rate, uint32_t bits,
                    uint64_t fileSize, bool final);
