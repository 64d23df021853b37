// Pieces of the OpenEXR reader and writer that their tests and fuzz targets reach: opening the file,
// little-endian field access, PIZ chunk decoding and the float-to-half conversion the writer stores.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "filters/half_float.h"
#include "platform/file_paths.h"

// A regular file opened to be read whole; null for anything else, a named pipe among them, which is
// refused without waiting for a writer.
inline std::FILE* ExrOpenForReading(const char* name) {
  const int fd = PathOpenForReading(name);
  struct stat info;
  std::FILE* file = fd >= 0 && fstat(fd, &info) == 0 && S_ISREG(info.st_mode) ? fdopen(fd, "rb") : nullptr;
  if (!file && fd >= 0) close(fd);
  return file;
}

inline int32_t ExrLoadI32(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline uint64_t ExrLoadU64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
inline float ExrLoadF32(const uint8_t* p) {
  float v;
  std::memcpy(&v, p, 4);
  return v;
}

// The decoder tables and value buffer of PIZ decoding, kept across the chunks of one read.
struct ExrPizScratch {
  std::vector<uint16_t> values;      // the chunk's decoded 16-bit values
  std::vector<uint8_t> codeLengths;  // per symbol im..iM
  std::vector<uint32_t> longSymbols;  // symbols of codes longer than the fast table, by length then symbol
  std::vector<uint16_t> reverse;     // reverse lookup table, 65536 entries
  uint8_t fastLength[4096];          // code length (<= 12), shortest longer length, or 127
  uint32_t fastSymbol[4096];
};

// Decodes one PIZ chunk (`data`, `size` bytes) into `out`, the chunk's raw pixel data of
// `expected` bytes: for each of `lines` lines, for each channel in list order, `width` samples
// (2 bytes for HALF, 4 for FLOAT and UINT). `pixelTypes` holds the channels' types. False when
// the data break a limit; `out` is then left as it was.
bool ExrDecodePiz(const uint8_t* data, size_t size, size_t expected, const int32_t* pixelTypes, int32_t channelCount,
                  int32_t width, int32_t lines, uint8_t* out, ExrPizScratch* scratch);

// The HALF the writer stores for a float: round to nearest, ties away from zero in magnitude;
// NaN gives the quiet NaN 0x7E00 with the sign, magnitudes from 65520 on infinity.
inline uint16_t ExrFloatToHalf(float value) {
  uint32_t x;
  std::memcpy(&x, &value, 4);
  const uint16_t sign = uint16_t((x >> 16) & 0x8000);
  const uint32_t a = x & 0x7FFFFFFF;
  const uint32_t e = a >> 23;
  if (e == 255) return sign | ((a & 0x7FFFFF) ? 0x7E00 : 0x7C00);
  if (e >= 143) return sign | 0x7C00;
  if (e >= 113) return sign | uint16_t((a - 0x37FFF000u) >> 13);  // rounding may carry into the exponent
  if (e >= 102) {
    const uint32_t m = (a & 0x7FFFFF) | 0x800000;
    const uint32_t shift = 126 - e;
    return sign | uint16_t((m >> shift) + ((m >> (shift - 1)) & 1));
  }
  return sign;
}

