/*
 * Builds the fixed 80-byte header of a RIFF/WAVE or RF64 file byte by byte in little-endian order,
 * whatever the host's order. The 28-byte chunk after "WAVE" is there in both forms, so the header
 * can be rewritten in place once the length is known.
 */
#include "tools/converter/conv_wave.h"

#include <cstring>

namespace {

void Put16(uint8_t* at, uint32_t value) {
  at[0] = uint8_t(value);
  at[1] = uint8_t(value >> 8);
}

void Put32(uint8_t* at, uint32_t value) {
  Put16(at, value);
  Put16(at + 2, value >> 16);
}

void Put64(uint8_t* at, uint64_t value) {
  Put32(at, uint32_t(value));
  Put32(at + 4, uint32_t(value >> 32));
}

}  // namespace

void ConvWaveHeader(uint8_t header[CONV_WAVE_HEADER_SIZE], uint32_t channels, uint32_t rate, uint32_t bits,
                    uint64_t fileSize, bool final) {
  std::memset(header, 0, CONV_WAVE_HEADER_SIZE);
  const bool small = final && fileSize <= 0xFFFFFFFFu;
  const bool large = final && !small;
  // 16-bit stereo gives 16 * 2 / 8 = 4 bytes per sample frame.
  const uint32_t blockAlign = bits * channels / 8;
  const uint64_t data = fileSize >= CONV_WAVE_HEADER_SIZE ? fileSize - CONV_WAVE_HEADER_SIZE : 0;
  std::memcpy(header, small ? "RIFF" : "RF64", 4);
  // The RIFF size leaves out the tag and itself, 8 bytes; 0xFFFFFFFF refers readers to the ds64
  // chunk.
  Put32(header + 4, small ? uint32_t(fileSize - 8) : 0xFFFFFFFFu);
  std::memcpy(header + 8, "WAVE", 4);
  std::memcpy(header + 12, small ? "JUNK" : "ds64", 4);
  Put32(header + 16, 28);
  if (large) {
    Put64(header + 20, fileSize - 8);
    Put64(header + 28, data);
    Put64(header + 36, blockAlign ? data / blockAlign : 0);
  }
  std::memcpy(header + 48, "fmt ", 4);
  Put32(header + 52, 16);
  Put16(header + 56, 1);
  Put16(header + 58, channels);
  Put32(header + 60, rate);
  Put32(header + 64, rate * blockAlign);
  Put16(header + 68, blockAlign);
  Put16(header + 70, bits);
  std::memcpy(header + 72, "data", 4);
  Put32(header + 76, small ? uint32_t(data) : 0xFFFFFFFFu);
}
