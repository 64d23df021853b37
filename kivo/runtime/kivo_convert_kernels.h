// Row converters from the frame planes (luma, two half-size chroma planes, optional alpha) to caller
// pixels, in 16-bit fixed point, 16 pixels per block. One table type holds the three converters
// (4-byte, 4-byte alpha first, 16-bit); the filler starts from the scalar ones and upgrades them by
// the CPU feature word. Every variant writes the bytes of the scalar one.
#pragma once

#include <cstdint>

constexpr int KIVO_CONVERT_FOUR_BYTE = 0;
constexpr int KIVO_CONVERT_ALPHA_FIRST = 1;
constexpr int KIVO_CONVERT_SIXTEEN_BIT = 2;
constexpr int KIVO_CONVERT_KINDS = 3;

// Output channels in the order the converters take them: the first colour channel (red, or blue when
// the surface has red and blue exchanged), green, the third colour channel, alpha.
constexpr int KIVO_CHANNEL_FIRST = 0;
constexpr int KIVO_CHANNEL_GREEN = 1;
constexpr int KIVO_CHANNEL_THIRD = 2;
constexpr int KIVO_CHANNEL_ALPHA = 3;

// The per-call fixed-point set-up of a conversion.
struct KivoConvertSetup {
  // Channel value before clamping, in 1/8 units of an 8-bit channel:
  //   first  = offset + Y*128*kY >> 16 + s1*8*k1 >> 16
  //   green  = offset + Y*128*kY >> 16 + s1*8*k2 >> 16 + s2*8*k3 >> 16
  //   third  = offset + Y*128*kY >> 16                  + s2*8*k4 >> 16
  // with s1, s2 the upsampled first and second chroma (16 x the sample value).
  int16_t kY, k1, k2, k3, k4;
  // Constant x 2048 plus the 2 x 2 dither, per colour channel, dither row parity and lane (lanes
  // alternate even and odd columns).
  int16_t offsets[3][2][8];
  // 16-bit surfaces: right shift of the clamped 0..2047 value and bit position, per channel.
  uint8_t shift[4], position[4];
  uint32_t mode;  // KIVO_CONVERT_MODE_* bits
  uint32_t bytesPerPixel;
  int converter;  // KIVO_CONVERT_*, -1: nothing is converted
};

constexpr uint32_t KIVO_CONVERT_MODE_SWAP_ALPHA = 0x1;   // luma read from the alpha plane and back
constexpr uint32_t KIVO_CONVERT_MODE_SWAP_CHROMA = 0x2;  // first chroma is the Cb plane
constexpr uint32_t KIVO_CONVERT_MODE_GRAYSCALE = 0x8;
constexpr uint32_t KIVO_CONVERT_MODE_ALPHA = 0x10;  // an alpha plane is used

// One row of whole blocks. The chroma pointers address the chroma sample of the row's first column
// (an even column) in the near and far chroma rows; the converter reads chroma samples -1 .. 8 per
// block (sample -1 of the first block only without leftEdge, which takes the first sample itself),
// 16 luma and, when alpha is not null, 16 alpha bytes per block. offsets are the row's dither row.
struct KivoConvertRow {
  const uint8_t* luma;
  const uint8_t* alpha;  // null: alpha 255
  const uint8_t* firstNear;
  const uint8_t* firstFar;
  const uint8_t* secondNear;
  const uint8_t* secondFar;
  uint8_t* out;
  uint32_t blocks;
  int leftEdge;
  int ditherRow;  // 0 or 1
};

using KivoConvertKernel = void (*)(const KivoConvertSetup* setup, const KivoConvertRow* row);

struct KivoConvertKernelTable {
  const char* name;  // "c", "sse2" or "avx2"
  KivoConvertKernel convert[KIVO_CONVERT_KINDS];
};

// Fills the table with the scalar converters, then with those of the processor features of
// feature_word (CPU_* bits).
void KivoConvertKernelTableFill(KivoConvertKernelTable* table, uint32_t feature_word);

// The process's table, filled on first use from CpuFeatureWord.
const KivoConvertKernelTable* KivoConvertKernels();

// The SSE2 converters (x86/).
void KivoConvertFourByteSse2(const KivoConvertSetup* setup, const KivoConvertRow* row);
void KivoConvertAlphaFirstSse2(const KivoConvertSetup* setup, const KivoConvertRow* row);
void KivoConvertSixteenBitSse2(const KivoConvertSetup* setup, const KivoConvertRow* row);

// The AVX2 converters of the 4-byte surfaces (x86/); 16-bit surfaces keep the SSE2 one.
void KivoConvertFourByteAvx2(const KivoConvertSetup* setup, const KivoConvertRow* row);
void KivoConvertAlphaFirstAvx2(const KivoConvertSetup* setup, const KivoConvertRow* row);
