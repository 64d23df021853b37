// 4:2:2 output: the converters from 4:2:2 macroblocks on hand-made blocks, the second pass's row
// converters, v210 packing and the macroblock-edge chroma on hand-made bands, and whole writer frames
// through the public call into every format that 4:2:2 frames reach.
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "prores/prores.h"
#include "prores/prores_422.h"
#include "prores/prores_444_packed.h"
#include "prores/prores_band.h"
#include "prores/prores_internal.h"
#include "prores/prores_packed.h"
#include "prores/testing/prores_model.h"
#include "prores/testing/prores_test_images.h"
#include "prores/testing/prores_test_writer.h"

namespace {

// Fills the output buffers before a call, so that bytes a converter must leave alone can be
// recognised afterwards.
constexpr uint8_t kCanary = 0xA5;

// memcpy allows a read at an unaligned offset and from a byte buffer of another type. The value
// comes in the machine's byte order, so the big-endian formats are put together from bytes
// instead.
template <class T>
T At(const uint8_t* p, size_t offset) {
  T v;
  std::memcpy(&v, p + offset, sizeof(T));
  return v;
}

// ---- Converters from 4:2:2 macroblocks ---------------------------------------------------------------

struct Blocks {
  // Eight blocks of 64: luma top left, top right, bottom left, bottom right, then Cb and Cr of the
  // top half and Cb and Cr of the bottom half. A chroma block spans all 16 pixels of its eight
  // rows.
  alignas(16) int16_t samples[8 * 64];
  alignas(16) uint8_t alpha[16 * 64];  // 16 rows of 16 samples of up to 4 bytes
  // Leaves alpha as it was, so a test of a member that reads alpha sets it first and can then call
  // Fill repeatedly.
  void Fill(int16_t y, int16_t cb, int16_t cr) {
    for (int i = 0; i < 4 * 64; ++i) samples[i] = y;
    for (int i = 0; i < 64; ++i) samples[256 + i] = samples[384 + i] = cb, samples[320 + i] = samples[448 + i] = cr;
  }
};

// Bytes in a 16-pixel row, indexed by member: 64 for 4-byte pixels, 128 for y416 with 8 and 256
// for r4fl with 16.
constexpr int32_t kRowLength[kProRes422MemberCount] = {64, 64, 64, 64, 64, 128, 128, 256, 256};

// Row r of the member's output from both tables and both entries, which must agree; 18 rows with a
// canary row above and below, checked to be untouched past `rows`.
std::vector<uint8_t> Convert(int32_t member, const Blocks& b, int32_t rows = 16) {
  // A feature word of 0 yields the scalar table; the other is the table this process would use.
  // Running both makes each test a comparison of the twins as well as a check of values.
  ProRes422Kernels scalar;
  ProRes422KernelsFill(&scalar, 0);
  const ProRes422Kernels* tables[2] = {&scalar, &ProRes422KernelsOfProcess()};
  // The 16 extra bytes in each row catch a store that runs past the row's end. They also keep the
  // stride a multiple of 16, so that every row is aligned once the first one is.
  const int32_t length = kRowLength[member], rowBytes = length + 16;
  std::vector<uint8_t> first;
  for (const ProRes422Kernels* table : tables)
    for (bool aligned : {true, false}) {
      std::vector<uint8_t> storage(size_t(rowBytes) * 18 + 16, kCanary);
      // The shift to a 16-byte boundary uses at most 15 of the 16 extra bytes. One more stride
      // leaves a whole guard row in front of row 0, and the 18 rows then run from -1 to 16.
      uint8_t* base = storage.data() + (16 - reinterpret_cast<uintptr_t>(storage.data()) % 16) % 16 + rowBytes;
      (aligned ? table->aligned : table->general)[member](base, b.samples, rowBytes, rows, b.alpha, 64, 1, nullptr);
      _mm_sfence();
      std::vector<uint8_t> out;
      for (int32_t r = -1; r < 17; ++r) {
        for (int32_t i = 0; i < rowBytes; ++i)
          if (r < 0 || r >= rows || i >= length) {
            EXPECT_EQ(base[r * rowBytes + i], kCanary) << member << " row " << r;
          }
        // The gap after each row is dropped, so row r starts at r x length in the result. All 17
        // rows from 0 on are kept; those from `rows` on hold the canary.
        if (r >= 0) out.insert(out.end(), base + r * rowBytes, base + r * rowBytes + length);
      }
      // The scalar table's aligned entry runs first and becomes the reference for the other three
      // runs.
      if (first.empty()) first = out;
      EXPECT_EQ(out, first) << "member " << member << (aligned ? " aligned" : " general");
    }
  return first;
}

// v216 is (s + 4096) x 8 on 13-bit samples, limited to 0 .. 8191 before the scaling, hence 65528
// at the top. w216 is (s + 512) x 64 on 10-bit samples, limited to 4 .. 1019: -600 gives 4 x 64 =
// 256 and 600 gives 1019 x 64 = 65216.
TEST(ProRes422, MappingsOfV216AndW216) {
  struct Case {
    int32_t member;
    int16_t s;
    uint16_t expected;
  } const cases[] = {
      {kProRes422V216, -4096, 0},     {kProRes422V216, 0, 32768},        {kProRes422V216, 4095, 65528},
      {kProRes422V216, 4096, 65528},  {kProRes422V216, 32767, 65528},    {kProRes422V216Temp, -5000, 0},
      {kProRes422V216Temp, 4095, 65528}, {kProRes422W216, -600, 256},   {kProRes422W216, 600, 65216},
      {kProRes422W216, 0, 32768},
  };
  for (const Case& c : cases) {
    Blocks b;
    b.Fill(c.s, c.s, c.s);
    const std::vector<uint8_t> out = Convert(c.member, b);
    // Cb, Y, Cr and Y of the first pair all hold the same sample, so one expected value serves the
    // four words.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(At<uint16_t>(out.data(), 2 * i), c.expected) << c.member << " " << c.s;
  }
  // Unit i is Cb[i], Y[2i], Cr[i], Y[2i + 1]; pixels 8-15 from the right block.
  Blocks b;
  // Each sample encodes its place as 100 x block + index. An index stays below 64, so two places
  // never share a value, and a wrong block, row or column shows up as a wrong number.
  for (int i = 0; i < 8 * 64; ++i) b.samples[i] = int16_t(i % 64 + 100 * (i / 64));
  const std::vector<uint8_t> out = Convert(kProRes422V216, b);
  EXPECT_EQ(At<uint16_t>(out.data(), 8 * 5), ProResPackedV216(400 + 5));       // Cb[5]
  EXPECT_EQ(At<uint16_t>(out.data(), 8 * 5 + 2), ProResPackedV216(100 + 2));   // Y[10]: right block, column 2
  EXPECT_EQ(At<uint16_t>(out.data(), 8 * 5 + 4), ProResPackedV216(500 + 5));   // Cr[5]
  EXPECT_EQ(At<uint16_t>(out.data(), 8 * 5 + 6), ProResPackedV216(100 + 3));   // Y[11]
}

// Goes through the formats that carry alpha, in versions with and without it. The chroma differs
// by format: v408 repeats a pair's chroma on both pixels, while y416 and r4fl interpolate it on
// odd pixels.
TEST(ProRes422, PixelFormatsWithAlpha) {
  Blocks b;
  b.Fill(-200, 200, -3);
  for (int i = 0; i < 64; ++i) b.samples[256 + i] = int16_t(i % 2 ? 2 : 0);  // Cb: 0, 2, 0, 2, ...
  std::memset(b.alpha, 0x42, sizeof(b.alpha));
  // v408: Cb, Y, Cr, A; never 0 or 255; 235 without alpha.
  std::vector<uint8_t> v408 = Convert(kProRes422V408Opaque, b);
  // An 8-bit sample is offset by 128 and limited to 1 .. 254: Y -200 ends at 1 and Cr -3 becomes
  // 125. Cb alternates between 128 and 130 from pair to pair, and both pixels of a pair show the
  // same value.
  for (int x = 0; x < 16; ++x) EXPECT_EQ(At<uint32_t>(v408.data(), 4 * x), uint32_t(128 + x / 2 % 2 * 2) | 1u << 8 | 125u << 16 | 235u << 24) << x;
  // The extremes check both limits: luma 32767 stops at 254, Cb -32768 at 1, and Cr 300 would be
  // 428 and also stops at 254.
  b.Fill(32767, -32768, 300);
  v408 = Convert(kProRes422V408, b);
  EXPECT_EQ(At<uint32_t>(v408.data(), 0), 1u | 254u << 8 | 254u << 16 | 0x42u << 24);
  // y416: A, Y, Cb, Cr; odd pixels the rounded mean of mapped neighbours, pixel 15 that of pixel 14.
  b.Fill(0, 0, 0);
  for (int i = 0; i < 8; ++i) b.samples[256 + i] = int16_t(2 * i);  // row 0: 32768, 32784, ...
  // Pixel 14 then has the chroma (100 + 4096) x 8 = 33568. The converter sees a single macroblock,
  // so pixel 15 repeats this value until the second pass can reach the next macroblock.
  b.samples[256 + 7] = 100;
  for (int32_t member : {kProRes422Y416, kProRes422Y416Opaque}) {
    const std::vector<uint8_t> y416 = Convert(member, b);
    // Pixel 1 lies between 32768 and 32784, whose mean is 32776.
    EXPECT_EQ(At<uint16_t>(y416.data(), 8 * 1 + 4), 32776);
    EXPECT_EQ(At<uint16_t>(y416.data(), 8 * 15 + 4), At<uint16_t>(y416.data(), 8 * 14 + 4));
    EXPECT_EQ(At<uint16_t>(y416.data(), 8 * 15 + 4), ProResPackedV216(100));
    // The 16-bit alpha is read from two bytes of 0x42.
    EXPECT_EQ(At<uint16_t>(y416.data(), 0), member == kProRes422Y416 ? 0x4242 : 65535);
    EXPECT_EQ(At<uint16_t>(y416.data(), 2), 32768);
  }
  // r4fl: A, Y, Cb, Cr floats.
  EXPECT_EQ(kProResR4flScale, float(1.0 / 8160));
  struct Case {
    int16_t s;
    float luma, chroma;
  } const cases[] = {
      {4064, float(7648) * kProResR4flScale, 1.0f}, {5000, float(7648) * kProResR4flScale, 1.0f},
      {-4096, -0.0627451f, 0.0f},                   {-3584, 0.0f, float(512) * kProResR4flScale},
      {3424, 0.8588236f, float(7520) * kProResR4flScale}, {0, float(3584) * kProResR4flScale, 0.50196081f},
  };
  for (const Case& c : cases) {
    b.Fill(c.s, c.s, c.s);
    const std::vector<uint8_t> r4fl = Convert(kProRes422R4flOpaque, b);
    EXPECT_EQ(At<float>(r4fl.data(), 0), 1.0f);
    EXPECT_FLOAT_EQ(At<float>(r4fl.data(), 4), c.luma) << c.s;
    // Pixel 3 is odd, so its chroma is a mean; with equal neighbours it has to come out as exactly
    // the same float.
    EXPECT_EQ(At<float>(r4fl.data(), 16 * 3 + 8), c.chroma) << c.s;
  }
}

// Top and bottom blocks hold different constants, so the switch at row 8 is visible. Five rows end
// inside the top blocks; twelve rows end in row 4 of the bottom ones. Convert also checks that the
// rows beyond stay untouched.
TEST(ProRes422, RowsComeFromTheirBlocks) {
  Blocks b;
  b.Fill(1000, 10, 20);
  for (int i = 128; i < 256; ++i) b.samples[i] = -1000;   // bottom luma
  for (int i = 384; i < 512; ++i) b.samples[i] = 4095;    // bottom chroma
  for (int32_t rows : {5, 12}) {
    const std::vector<uint8_t> out = Convert(kProRes422V216, b, rows);
    for (int32_t r = 0; r < rows; ++r) {
      const bool bottom = r >= 8;
      EXPECT_EQ(At<uint16_t>(out.data(), size_t(r) * 64 + 2), ProResPackedV216(bottom ? -1000 : 1000)) << rows << " " << r;
      EXPECT_EQ(At<uint16_t>(out.data(), size_t(r) * 64), ProResPackedV216(bottom ? 4095 : 10)) << rows << " " << r;
    }
  }
}

// ---- Converters from 4:4:4 macroblocks to the packed formats -----------------------------------------

constexpr int32_t k444RowLength[kProRes444PackedMemberCount] = {64, 64, 64, 64, 128, 128, 256, 256};

// Both tables and entries of a member on twelve blocks, rows 0 .. rows - 1 (the rest checked unwritten).
std::vector<uint8_t> Convert444(int32_t member, const int16_t* samples, const uint8_t* alpha, int32_t rows = 16) {
  // Works like Convert, but has no guard row in front and returns `rows` rows instead of 17, so
  // the size of the result follows the argument.
  ProRes444PackedKernels scalar;
  ProRes444PackedKernelsFill(&scalar, 0);
  const ProRes444PackedKernels* tables[2] = {&scalar, &ProRes444PackedKernelsOfProcess()};
  const int32_t length = k444RowLength[member], rowBytes = length + 16;
  std::vector<uint8_t> first;
  for (const ProRes444PackedKernels* table : tables)
    for (bool aligned : {true, false}) {
      // 17 rows, so that even a full macroblock leaves one canary row behind it.
      std::vector<uint8_t> storage(size_t(rowBytes) * 17 + 16, kCanary);
      uint8_t* base = storage.data() + (16 - reinterpret_cast<uintptr_t>(storage.data()) % 16) % 16;
      (aligned ? table->aligned : table->general)[member](base, samples, rowBytes, rows, alpha, 64, 1, nullptr);
      _mm_sfence();
      for (int32_t i = rows * rowBytes; i < 17 * rowBytes; ++i) EXPECT_EQ(base[i], kCanary) << member << " rows " << rows;
      std::vector<uint8_t> out;
      for (int32_t r = 0; r < rows; ++r) out.insert(out.end(), base + r * rowBytes, base + r * rowBytes + length);
      if (first.empty()) first = out;
      EXPECT_EQ(out, first) << "member " << member << (aligned ? " aligned" : " general");
    }
  return first;
}

TEST(ProRes444Packed, SamplesComeFromTheirQuarters) {
  // Every sample tells its block, row and column; the bottom blocks are poison for rows 5.
  alignas(16) int16_t samples[12 * 64];
  alignas(16) uint8_t alpha[16 * 64];
  // The twelve blocks are four of luma, then Cb and Cr pairs for top left, bottom left, top right
  // and bottom right. Samples run from -600 to 563, far from the limits of the mappings, so no two
  // neighbouring values merge by clamping.
  for (int b = 0; b < 12; ++b)
    for (int i = 0; i < 64; ++i) samples[b * 64 + i] = int16_t(b * 100 + i - 600);
  for (int i = 0; i < 16 * 64; ++i) alpha[i] = uint8_t(i * 7);
  const std::vector<uint8_t> y416 = Convert444(kProRes444Y416, samples, alpha);
  // Pixel 9 is column 1 of the right-hand blocks. In row 3 its Cb is sample 3 x 8 + 1 = 25 of
  // block 8, which is 800 + 25 - 600 = 225.
  const size_t pixel9row3 = 3 * 128 + 9 * 8;
  EXPECT_EQ(At<uint16_t>(y416.data(), pixel9row3 + 4), ProResPackedV216(8 * 100 + 3 * 8 + 1 - 600));  // Cb of block 8
  EXPECT_EQ(At<uint16_t>(y416.data(), pixel9row3 + 6), ProResPackedV216(9 * 100 + 3 * 8 + 1 - 600));  // Cr of block 9
  // Alpha rows are 64 bytes apart with two bytes per pixel, so pixel 9 of row 3 starts at byte 3 x
  // 64 + 18.
  EXPECT_EQ(At<uint16_t>(y416.data(), pixel9row3), At<uint16_t>(alpha, 3 * 64 + 9 * 2));
  // v216: pixel 8 takes column 0 of blocks 8 and 9 at the top, 10 and 11 at the bottom; rows 12 reach
  // the bottom blocks, rows 5 do not.
  const std::vector<uint8_t> v216 = Convert444(kProRes444V216, samples, nullptr, 12);
  // One row from each half. Pixel 8 opens unit 4, which starts at byte 32 with Cb, then Y, then
  // Cr.
  for (int32_t r : {2, 10}) {
    const int32_t cbBlock = r < 8 ? 8 : 10, lumaBlock = r < 8 ? 1 : 3;
    EXPECT_EQ(At<uint16_t>(v216.data(), size_t(r) * 64 + 32), ProResPackedV216(cbBlock * 100 + (r % 8) * 8 - 600));
    EXPECT_EQ(At<uint16_t>(v216.data(), size_t(r) * 64 + 36), ProResPackedV216((cbBlock + 1) * 100 + (r % 8) * 8 - 600));
    EXPECT_EQ(At<uint16_t>(v216.data(), size_t(r) * 64 + 34), ProResPackedV216(lumaBlock * 100 + (r % 8) * 8 - 600));
  }
  // Fills the six bottom blocks with a value far above the sample range. If a five-row call read
  // them, its rows would differ from the first five of the earlier twelve-row run.
  for (int b : {2, 3, 6, 7, 10, 11})
    for (int i = 0; i < 64; ++i) samples[b * 64 + i] = int16_t(0x7A7A);
  const std::vector<uint8_t> five = Convert444(kProRes444V216, samples, nullptr, 5);
  EXPECT_EQ(std::vector<uint8_t>(five.begin(), five.end()), std::vector<uint8_t>(v216.begin(), v216.begin() + 5 * 64));
}

TEST(ProRes444Packed, MappingsAndAlphaConstants) {
  alignas(16) int16_t samples[12 * 64];
  // Cb of pixel 0 at -4096 and of pixel 1 at 4095: unit 0 carries pixel 0's.
  for (int i = 0; i < 12 * 64; ++i) samples[i] = int16_t(i >= 256 && i % 2 ? 4095 : -4096);
  EXPECT_EQ(At<uint16_t>(Convert444(kProRes444V216, samples, nullptr).data(), 0), 0);
  // The same sample is far below the 10-bit range, so w216 gives its lower limit, 4 x 64.
  EXPECT_EQ(At<uint16_t>(Convert444(kProRes444W216, samples, nullptr).data(), 0), 256);
  // v408 without alpha: 235, and never 0 or 255.
  for (int16_t s : {int16_t(-32768), int16_t(32767)}) {
    for (int16_t& v : samples) v = s;
    const std::vector<uint8_t> v408 = Convert444(kProRes444V408Opaque, samples, nullptr);
    for (size_t i = 0; i < v408.size(); ++i) EXPECT_EQ(v408[i], i % 4 == 3 ? 235 : s < 0 ? 1 : 254) << i;
  }
  struct Case {
    int16_t s;
    float luma, chroma;
  } const cases[] = {{4064, float(7648) * kProResR4flScale, 1.0f}, {-4096, float(-512) * kProResR4flScale, 0.0f},
                     {-3584, 0.0f, float(512) * kProResR4flScale}};
  // The values follow the same mapping as the 4:2:2 converters; here each pixel has its own
  // chroma, so odd pixel 5 needs no mean.
  for (const Case& c : cases) {
    for (int16_t& v : samples) v = c.s;
    const std::vector<uint8_t> r4fl = Convert444(kProRes444R4flOpaque, samples, nullptr);
    EXPECT_EQ(At<float>(r4fl.data(), 16 * 5), 1.0f);
    EXPECT_EQ(At<float>(r4fl.data(), 16 * 5 + 4), c.luma);
    EXPECT_EQ(At<float>(r4fl.data(), 16 * 5 + 8), c.chroma);
    EXPECT_EQ(At<uint16_t>(Convert444(kProRes444Y416Opaque, samples, nullptr).data(), 0), 65535);
  }
}

// ---- The second pass ------------------------------------------------------------------------------------

TEST(ProResBand, FactorsAreTheNearestFloats) {
  // The three codes are listed in the order of the rows of kFactors, and kr and kb follow the same
  // order.
  const int32_t codes[3] = {1, 9, 6};
  const double kr[3] = {0.2126, 0.2627, 0.299}, kb[3] = {0.0722, 0.0593, 0.114};
  for (int32_t n : {255, 1023, 65535})
    for (int m = 0; m < 3; ++m) {
      const ProResBandFactors& f = ProResBandFactorsFor(n, codes[m]);
      const double kg = 1 - kr[m] - kb[m];
      // The products are formed in double, so that the conversion to float in the comparison is
      // the rounding that matters. The order is that of the struct: kY, kRCr, kGCr, kGCb, kBCb.
      const double exact[5] = {n / 56064.0, 2 * (1 - kr[m]) * n / 57344, -2 * kr[m] * (1 - kr[m]) / kg * n / 57344,
                               -2 * kb[m] * (1 - kb[m]) / kg * n / 57344, 2 * (1 - kb[m]) * n / 57344};
      const float got[5] = {f.kY, f.kRCr, f.kGCr, f.kGCb, f.kBCb};
      const float halves[4] = {f.halfRCr, f.halfGCr, f.halfGCb, f.halfBCb};
      for (int i = 0; i < 5; ++i) EXPECT_EQ(got[i], float(exact[i])) << n << " " << codes[m] << " " << i;
      // Index i + 1 skips luma, which has no half factor. Halving a float of this size is exact,
      // so each half is also exactly half of the full factor next to it.
      for (int i = 0; i < 4; ++i) EXPECT_EQ(halves[i], float(exact[i + 1] / 2)) << n << " " << codes[m] << " " << i;
    }
  // Literal values for one scale and matrix, independent of the formula above.
  const ProResBandFactors& b64a = ProResBandFactorsFor(65535, 1);
  EXPECT_EQ(b64a.kY, 1.16893196f);
  EXPECT_EQ(b64a.kRCr, 1.79974401f);
  EXPECT_EQ(b64a.kGCr, -0.534991026f);
  EXPECT_EQ(b64a.kGCb, -0.214081615f);
  EXPECT_EQ(b64a.kBCb, 2.12065339f);
}

// A band row of pairs (Cb, Y, Y, Cr... as given) through both tables' b64a converter.
std::vector<uint8_t> BandToB64a(const std::vector<uint16_t>& band, int32_t width) {
  // The scalar result is the reference for the process's table, and they must match in every bit.
  // This is what ties down the order of the float operations in BandRowC.
  ProResBandKernels scalar;
  ProResBandKernelsFill(&scalar, 0);
  std::vector<uint8_t> first;
  const ProResBandKernels* tables[2] = {&scalar, &ProResBandKernelsOfProcess()};
  for (const ProResBandKernels* table : tables) {
    // One spare pixel after the row catches a converter that writes whole pairs or vectors where
    // the width is odd or short.
    std::vector<uint8_t> out(size_t(width) * 8 + 8, kCanary);
    table->rows[kProResBandToB64aOpaque](reinterpret_cast<const uint8_t*>(band.data()), int32_t(band.size() * 2), nullptr, 0,
                                         out.data(), width * 8, width, 1, 1, nullptr);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(out[size_t(width) * 8 + size_t(i)], kCanary) << "past the width";
    out.resize(size_t(width) * 8);
    if (first.empty()) first = out;
    EXPECT_EQ(out, first);
  }
  return first;
}

// b64a stores big-endian 16-bit components in the order A, R, G, B, so red is bytes 2 and 3 of the
// pixel.
int32_t Red(const std::vector<uint8_t>& b64a, int32_t x) { return b64a[size_t(x) * 8 + 2] << 8 | b64a[size_t(x) * 8 + 3]; }

TEST(ProResBand, PairsAndTheirChroma) {
  const std::vector<uint8_t> black = BandToB64a({32768, 4096, 32768, 4096}, 2);
  EXPECT_EQ(black, (std::vector<uint8_t>{0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0}));
  // 60160 is the white level: 56064 steps above black scale to 65535 in all three components, and
  // opaque alpha makes every byte 0xFF.
  const std::vector<uint8_t> white = BandToB64a({32768, 60160, 32768, 60160}, 2);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(white[size_t(i)], 0xFF);
  // Cr of group 0 low, of group 1 high: a right pixel takes the mean with the next group, the last
  // pair its own.
  const std::vector<uint16_t> band = {32768, 30000, 20000, 30000, 32768, 30000, 45000, 30000};
  // cr2sum is the sum of two offsets from 32768, so halving gives the mean. The model takes 13-bit
  // samples, and one of their steps is 8 of the band's, hence / 16. In the same way luma 30000
  // becomes (30000 - 4096) / 8 above the model's black at -3584.
  auto red = [](int32_t cr2sum) {  // red of luma 30000 with Cr above neutral summing to cr2sum / 2
    double rgb[3];
    ProResModelRgb((30000 - 4096) / 8.0 - 3584, 0, cr2sum / 16.0, 65535, 1, rgb);
    return std::clamp(rgb[0], 0.0, 65535.0);
  };
  // Expected reds: luma alone gives about 30280. Cr 20000 lowers it to about 7301, Cr 45000 raises
  // it to about 52294, and their mean, 268 below neutral, gives about 29798. The three cases are
  // far enough apart to tell which chroma a pixel used.
  const std::vector<uint8_t> one = BandToB64a(band, 1);
  EXPECT_NEAR(Red(one, 0), red(2 * (20000 - 32768)), 1);
  // Width 2 has one pair, so the second group in the buffer must not influence pixel 1.
  const std::vector<uint8_t> two = BandToB64a(band, 2);
  EXPECT_EQ(Red(two, 1), Red(two, 0));
  const std::vector<uint8_t> four = BandToB64a(band, 4);
  EXPECT_NEAR(Red(four, 1), red(20000 - 32768 + 45000 - 32768), 1);
  EXPECT_NEAR(Red(four, 3), red(2 * (45000 - 32768)), 1);
  EXPECT_EQ(Red(four, 2), Red(four, 3));
  // The caller's rounding mode comes back.
  const uint32_t saved = _mm_getcsr();
  // 0x6000 selects rounding toward zero and 0x8000 flushes denormal results to zero. The saved
  // state is put back before the assertions, so that a failure does not leave the thread in this
  // mode.
  _mm_setcsr((saved & ~0x6000u) | 0x6000u | 0x8000u);
  const std::vector<uint8_t> underCaller = BandToB64a(band, 4);
  const uint32_t after = _mm_getcsr();
  _mm_setcsr(saved);
  EXPECT_EQ(after & 0xE000u, 0xE000u);
  EXPECT_EQ(underCaller, four);
}

TEST(ProResBand, V210PackingAndItsLastGroup) {
  std::vector<uint16_t> band;
  for (int pair = 0; pair < 3; ++pair) band.insert(band.end(), {512 << 6, 64 << 6, 512 << 6, 64 << 6});
  uint32_t words[4];
  ProResPackV210(reinterpret_cast<const uint8_t*>(band.data()), 24, reinterpret_cast<uint8_t*>(words), 16, 6, 1);
  // Words 0 and 2 hold Cb, Y, Cr or Cr, Y, Cb, that is 512 | 64 << 10 | 512 << 20. Words 1 and 3
  // hold two lumas around a chroma: 64 | 512 << 10 | 64 << 20 = 0x04080040.
  EXPECT_EQ(words[0], 0x20010200u);
  EXPECT_EQ(words[1], 0x04080040u);
  EXPECT_EQ(words[2], 0x20010200u);
  EXPECT_EQ(words[3], 0x04080040u);
  // Widths 7 to 11: the second group's pixels past the width are black, its last pixel keeps its own
  // Cb and Cr; rows too short for whole groups are left alone.
  std::vector<uint16_t> wide;
  // Every component of every pair gets its own 10-bit value, so a swapped or shifted field is
  // visible after unpacking.
  for (int pair = 0; pair < 6; ++pair) wide.insert(wide.end(), {uint16_t((100 + pair) << 6), uint16_t((300 + pair) << 6), uint16_t((700 + pair) << 6), uint16_t((900 + pair) << 6)});
  for (int32_t width = 7; width <= 12; ++width) {
    std::vector<uint8_t> packed(32, kCanary);
    // Two groups need 32 bytes; with 31 the packer has to leave the buffer alone.
    ProResPackV210(reinterpret_cast<const uint8_t*>(wide.data()), 48, packed.data(), 31, width, 1);
    EXPECT_EQ(std::count(packed.begin(), packed.end(), kCanary), 32) << width;
    ProResPackV210(reinterpret_cast<const uint8_t*>(wide.data()), 48, packed.data(), 32, width, 1);
    std::vector<uint16_t> unpacked(24);
    // Unpacks at width 12 whatever width was packed, so that the padding of the second group can
    // be inspected too.
    ASSERT_TRUE(ProResUnpackV210(packed.data(), 32, reinterpret_cast<uint8_t*>(unpacked.data()), 48, 12, 1));
    for (int32_t x = 0; x < 12; ++x) {
      const int32_t pair = x / 2;
      // A pair that starts inside the width keeps both chroma values even if its right pixel is
      // outside. At width 7, pair 3 keeps its Cb and Cr, while pixel 7 has black luma.
      const bool inside = x < width, ownChroma = 2 * pair < width;
      EXPECT_EQ(unpacked[size_t(4 * pair + 1 + 2 * (x % 2))], inside ? wide[size_t(4 * pair + 1 + 2 * (x % 2))] : 64 << 6) << width << " " << x;
      EXPECT_EQ(unpacked[size_t(4 * pair)], ownChroma ? wide[size_t(4 * pair)] : 512 << 6) << width << " " << x;
      EXPECT_EQ(unpacked[size_t(4 * pair + 2)], ownChroma ? wide[size_t(4 * pair + 2)] : 512 << 6) << width << " " << x;
    }
  }
  std::vector<uint8_t> out(64);
  EXPECT_FALSE(ProResUnpackV210(out.data(), 15, out.data() + 32, 16, 6, 1));
}

TEST(ProResBand, MacroblockEdgeChromaOfY416AndR4fl) {
  const ProResDestination y416Dest{nullptr, 0, ProResFourCc("y416"), 32, 1, nullptr};
  ProResOutputConverter y416;
  ASSERT_EQ(ProResSelectConverter(&y416, &y416Dest, 2, 0, 0, 0), 0);
  std::vector<uint16_t> row(32 * 4);
  for (int x = 0; x < 32; ++x) row[size_t(4 * x + 2)] = row[size_t(4 * x + 3)] = uint16_t(1000 * x + 1);
  // The converter is a direct one, so the band and alpha arguments can be null; the pass reads and
  // writes the destination in place. The stride is 32 pixels of 8 bytes.
  ProResBandPass(&y416, nullptr, 0, nullptr, 0, reinterpret_cast<uint8_t*>(row.data()), 256, 32, 1, 1, nullptr);
  EXPECT_EQ(row[4 * 15 + 2], (14001 + 16001 + 1) / 2);
  EXPECT_EQ(row[4 * 31 + 3], 31001);  // the last macroblock's pixel 15 is the converter's
  EXPECT_EQ(row[4 * 14 + 2], 14001);

  const ProResDestination r4flDest{nullptr, 0, ProResFourCc("r4fl"), 32, 1, nullptr};
  ProResOutputConverter r4fl;
  ASSERT_EQ(ProResSelectConverter(&r4fl, &r4flDest, 2, 0, 0, 0), 0);
  std::vector<float> floats(32 * 4);
  for (int x = 0; x < 32; ++x) floats[size_t(4 * x + 2)] = floats[size_t(4 * x + 3)] = 0.01f * float(x);
  ProResBandPass(&r4fl, nullptr, 0, nullptr, 0, reinterpret_cast<uint8_t*>(floats.data()), 512, 32, 1, 1, nullptr);
  // The expected value repeats the float operations of FixEdgeChroma in the same order, so that
  // equality can be exact.
  EXPECT_EQ(floats[4 * 15 + 2], (0.01f * 14 + 0.01f * 16) * 0.5f);
  EXPECT_EQ(floats[4 * 31 + 2], 0.01f * 31);
}

// ---- Whole frames ---------------------------------------------------------------------------------------

struct Decoder {
  // The destructor frees the decoder even when an ASSERT ends a test early, since ASSERT returns
  // from the function.
  ProResDecoderHandle handle = ProResDecoderCreate(3, nullptr);
  ~Decoder() { ProResDecoderDestroy(handle); }
};

struct Code {
  const char* name;
  uint32_t code;
};
// The frame tests walk this table. A new entry also needs its layout in Components and its scale,
// error bound and alpha rule in ExpectFrame.
const Code kCodes[] = {{"b64a", ProResFourCc("b64a")}, {"32", 0x20},          {"BGRA", ProResFourCc("BGRA")},
                       {"R10k", ProResFourCc("R10k")}, {"r210", ProResFourCc("r210")}, {"n302", ProResFourCc("n302")},
                       {"v210", ProResFourCc("v210")}, {"v216", ProResFourCc("v216")}, {"w216", ProResFourCc("w216")},
                       {"y416", ProResFourCc("y416")}, {"r4fl", ProResFourCc("r4fl")}, {"v408", ProResFourCc("v408")}};

// v210 rows are whole groups of 16 bytes. The other formats get room for whole macroblocks: width
// 17 is rounded up to 32 pixels, which makes 256 bytes for b64a.
int32_t RowBytes(uint32_t code, int32_t width) {
  if (code == ProResFourCc("v210")) return (width + 5) / 6 * 16;
  return ((width + 15) & ~15) * ProResBytesPerPixel(code).numerator;
}

// Components of pixel x of a decoded row: R, G, B, A for the RGB codes; Y, Cb, Cr, A (A -1 when absent)
// for the others, v210 unpacked to 16-bit words first.
std::vector<double> Components(uint32_t code, const uint8_t* row, int32_t x) {
  const uint8_t* p;
  switch (code) {
    case ProResFourCc("v216"):
    case ProResFourCc("w216"):
      // Two pixels share 8 bytes: Y is at byte 2 for the even pixel and byte 6 for the odd one,
      // with Cb and Cr common to both.
      p = row + 8 * (x / 2);
      return {double(At<uint16_t>(p, x % 2 ? 6 : 2)), double(At<uint16_t>(p, 0)), double(At<uint16_t>(p, 4)), -1};
    case ProResFourCc("y416"):
      p = row + 8 * x;
      return {double(At<uint16_t>(p, 2)), double(At<uint16_t>(p, 4)), double(At<uint16_t>(p, 6)), double(At<uint16_t>(p, 0))};
    case ProResFourCc("r4fl"):
      p = row + 16 * x;
      return {At<float>(p, 4), At<float>(p, 8), At<float>(p, 12), At<float>(p, 0)};
    case ProResFourCc("v408"):
      p = row + 4 * x;
      return {double(p[1]), double(p[0]), double(p[2]), double(p[3])};
    case 0x20: p = row + 4 * x; return {double(p[1]), double(p[2]), double(p[3]), double(p[0])};
    case ProResFourCc("BGRA"): p = row + 4 * x; return {double(p[2]), double(p[1]), double(p[0]), double(p[3])};
    case ProResFourCc("b64a"):
      p = row + 8 * x;
      return {double(p[2] << 8 | p[3]), double(p[4] << 8 | p[5]), double(p[6] << 8 | p[7]), double(p[0] << 8 | p[1])};
    default: {
      // The three 10-bit RGB formats share this branch. r210 is big-endian with its components at
      // bits 20, 10 and 0. R10k and n302 place them at bits 22, 12 and 2, the first big-endian and
      // the second little-endian.
      const uint32_t be = uint32_t(row[4 * x]) << 24 | uint32_t(row[4 * x + 1]) << 16 | uint32_t(row[4 * x + 2]) << 8 | row[4 * x + 3];
      const uint32_t le = __builtin_bswap32(be);
      if (code == ProResFourCc("r210")) return {double(be >> 20 & 1023), double(be >> 10 & 1023), double(be & 1023), -1};
      const uint32_t w = code == ProResFourCc("R10k") ? be : le;
      return {double(w >> 22), double(w >> 12 & 1023), double(w >> 2 & 1023), -1};
    }
  }
}

// The cases fill these fields by position. chroma 2 makes the writer produce 4:2:2 and 3 makes it
// produce 4:4:4; scale 1 asks for a single field.
struct FrameCase {
  int32_t width, height, quant, matrix, alphaType, interlace, scale;
  bool discard;
  int32_t chroma = 2;
};

// Writes one test frame, decodes it into each format and compares every pixel with the model's
// decode inside a bound. v210 is checked apart, by unpacking it and comparing with the w216 pixels
// of the same frame. A missed ASSERT leaves the function at once, so later formats are then not
// examined.
void ExpectFrame(Decoder& decoder, const FrameCase& fc) {
  ProResTestOptions o;
  o.chromaFormat = fc.chroma;
  o.quantIndexes = {fc.quant};
  o.matrixCode = fc.matrix;
  o.alphaType = fc.alphaType;
  o.interlaceMode = fc.interlace;
  const ProResTestFrame frame = ProResTestPhotoFrame(fc.width, fc.height, o);
  const bool oneField = fc.scale == 1;
  // w216 is compared at 10 bits and v408 at 8, the others at 13: the rounding to a depth is part
  // of the result, so each format needs the model decoded at its own depth.
  const ProResModelImage model13 = ProResModelDecode(frame, oneField ? 2 : 1, 13);
  const ProResModelImage model10 = ProResModelDecode(frame, oneField ? 2 : 1, 10);
  const ProResModelImage model8 = ProResModelDecode(frame, oneField ? 2 : 1, 8);
  const int32_t rows = model13.height, width = fc.width;
  std::vector<uint8_t> w216;  // for v210
  for (const Code& c : kCodes) {
    const int32_t rowBytes = RowBytes(c.code, width);
    std::vector<uint8_t> pixels(size_t(rowBytes) * size_t(rows), kCanary);
    const ProResPixelBuffer buffer{pixels.data(), rowBytes, c.code, width, rows};
    const std::string what = std::string(c.name) + " " + std::to_string(width) + "x" + std::to_string(fc.height) +
                             " q " + std::to_string(fc.quant) + " matrix " + std::to_string(fc.matrix) + " alpha " +
                             std::to_string(fc.alphaType) + (fc.discard ? " discarded" : "") + " interlace " +
                             std::to_string(fc.interlace) + " scale " + std::to_string(fc.scale);
    // The band gives RGB from 4:2:2 frames, so a 4:4:4 case compares just the formats that are not
    // RGB.
    const bool skipped = fc.chroma == 3 && (c.code == ProResFourCc("b64a") || c.code == 0x20 || c.code == ProResFourCc("BGRA") ||
                                            c.code == ProResFourCc("R10k") || c.code == ProResFourCc("r210") || c.code == ProResFourCc("n302"));
    if (skipped) continue;
    // Success is the number of bytes consumed, here the whole frame.
    ASSERT_EQ(ProResDecodeFrame(decoder.handle, frame.bytes.data(), int32_t(frame.bytes.size()), &buffer, fc.scale, fc.discard),
              int32_t(frame.bytes.size()))
        << what;
    if (c.code == ProResFourCc("w216")) w216 = pixels;
    if (c.code == ProResFourCc("v210")) continue;  // checked against w216 below
    const bool rgb = c.code == ProResFourCc("b64a") || c.code == 0x20 || c.code == ProResFourCc("BGRA") ||
                     c.code == ProResFourCc("R10k") || c.code == ProResFourCc("r210") || c.code == ProResFourCc("n302");
    const int32_t n = c.code == ProResFourCc("b64a") ? 65535 : c.code == 0x20 || c.code == ProResFourCc("BGRA") ? 255 : 1023;
    const ProResModelImage& model = c.code == ProResFourCc("w216") ? model10 : c.code == ProResFourCc("v408") ? model8 : model13;
    // The transforms' bound on a sample (3 at 13 bits, 1 at 10 and 8) times each mapping's slope.
    const double e = c.code == ProResFourCc("w216") || c.code == ProResFourCc("v408") ? 1 : 3;
    double bounds[3];
    if (rgb) {
      // One 13-bit step is 1/32 of an 8-bit step, so a luma error scales by N / 219 / 32. The
      // chroma weights 1.6, 1.1 and 1.9 lie just above the largest of the three matrices: 2 (1 -
      // Kr) is at most 1.5748, both green terms together about 1.06, and 2 (1 - Kb) about 1.88.
      // The final 1 covers rounding.
      const double kY = n / 219.0 / 32, kR = 1.6 * n / 224 / 32, kG = 1.1 * n / 224 / 32, kB = 1.9 * n / 224 / 32;
      bounds[0] = (kY + kR) * e + 1, bounds[1] = (kY + kG) * e + 1, bounds[2] = (kY + kB) * e + 1;
    } else {
      // Output units per sample step: 64 for w216, 8 for v216 and y416, 1 for v408. y416 may thus
      // differ by 3 x 8 = 24 and w216 by 64.
      const double slope = c.code == ProResFourCc("w216") ? 64 : c.code == ProResFourCc("v408") ? 1
                           : c.code == ProResFourCc("r4fl") ? 1 / 8160.0 : 8;
      bounds[0] = bounds[1] = bounds[2] = slope * e + (c.code == ProResFourCc("r4fl") ? 1e-6 : 0);
    }
    const bool hasAlpha = c.code == ProResFourCc("b64a") || c.code == 0x20 || c.code == ProResFourCc("BGRA") ||
                          c.code == ProResFourCc("y416") || c.code == ProResFourCc("r4fl") || c.code == ProResFourCc("v408");
    const bool alphaKept = fc.alphaType != 0 && !fc.discard;
    for (int32_t y = 0; y < rows; ++y)
      for (int32_t x = 0; x < width; ++x) {
        const std::vector<double> got = Components(c.code, pixels.data() + size_t(y) * size_t(rowBytes), x);
        double want[3];
        if (rgb) {
          // Matrix code 0 is expected to decode with the factors of code 1.
          ProResModelBandRgb(model, x, y, width, n, fc.matrix == 0 ? 1 : fc.matrix, want);
          for (double& v : want) v = std::clamp(std::nearbyint(v), 0.0, double(n));
        } else {
          // y416 and r4fl: an odd pixel's chroma is the mean of its neighbours' within its macroblock, and
          // across the edge to the next one where that lies inside the picture.
          const bool mean = fc.chroma == 2 && (c.code == ProResFourCc("y416") || c.code == ProResFourCc("r4fl")) &&
                            x % 2 && (x % 16 != 15 || x + 1 < width);
          // v216 and w216 carry the chroma of each pair's even pixel.
          const bool pairs = c.code == ProResFourCc("v216") || c.code == ProResFourCc("w216");
          for (int k = 0; k < 3; ++k) {
            const std::vector<double>& plane = k == 0 ? model.y : k == 1 ? model.cb : model.cr;
            double v = ProResModelPacked(c.name, k == 0, model.At(plane, k > 0 && pairs ? x & ~1 : x, y));
            // The mean is taken after the mapping, as the converters do, so limited neighbours are
            // averaged with their limited values.
            if (k > 0 && mean) v = (v + ProResModelPacked(c.name, false, model.At(plane, x + 1, y))) / 2;
            want[k] = v;
          }
        }
        for (int k = 0; k < 3; ++k)
          ASSERT_LE(std::fabs(got[size_t(k)] - want[k]), bounds[k] + (rgb ? 0 : 0.5)) << what << " at " << x << "," << y << " component " << k;
        if (!hasAlpha) continue;
        double alpha;
        if (!alphaKept) {
          // The opaque value of each format: 235 for v408 is video-range white, the others are
          // full scale.
          alpha = c.code == ProResFourCc("v408") ? 235 : c.code == ProResFourCc("r4fl") ? 1.0 : c.code == ProResFourCc("b64a") || c.code == ProResFourCc("y416") ? 65535 : 255;
        } else {
          const uint32_t coded = ProResModelWriterAlpha(frame, x, y, oneField);
          // Alpha type 1 codes 8 bits and the other type 16, so full scale for the r4fl fraction
          // is 255 or 65535.
          const double max = fc.alphaType == 1 ? 255 : 65535;
          if (c.code == ProResFourCc("r4fl")) alpha = float(coded * (1.0 / max));
          else if (c.code == ProResFourCc("v408")) alpha = got[3];  // the video-range conversion has its own tests
          else alpha = ProResModelAlpha(coded, fc.alphaType, c.code == 0x20 || c.code == ProResFourCc("BGRA") ? 8 : 16);
        }
        // Alpha is compared exactly, with no bound, unlike the colour components.
        ASSERT_EQ(got[3], alpha) << what << " alpha at " << x << "," << y;
      }
  }
  // v210 unpacks to the w216 output of the same frame.
  const int32_t v210RowBytes = RowBytes(ProResFourCc("v210"), width);
  std::vector<uint8_t> v210(size_t(v210RowBytes) * size_t(rows));
  const ProResPixelBuffer buffer{v210.data(), v210RowBytes, ProResFourCc("v210"), width, rows};
  ASSERT_GE(ProResDecodeFrame(decoder.handle, frame.bytes.data(), int32_t(frame.bytes.size()), &buffer, fc.scale, fc.discard), 0);
  const int32_t w216RowBytes = RowBytes(ProResFourCc("w216"), width);
  std::vector<uint8_t> unpacked(size_t(w216RowBytes) * size_t(rows));
  // w216 words are multiples of 64, so 10 bits hold them completely and the round trip through
  // v210 must be exact.
  ASSERT_TRUE(ProResUnpackV210(v210.data(), v210RowBytes, unpacked.data(), w216RowBytes, width, rows));
  for (int32_t y = 0; y < rows; ++y)
    for (int32_t x = 0; x < width; ++x) {
      const size_t at = size_t(y) * size_t(w216RowBytes) + size_t(x / 2) * 8;
      EXPECT_EQ(At<uint16_t>(unpacked.data(), at + (x % 2 ? 6 : 2)), At<uint16_t>(w216.data(), at + (x % 2 ? 6 : 2))) << x << "," << y;
      EXPECT_EQ(At<uint32_t>(unpacked.data(), at) & 0xFFFF, At<uint32_t>(w216.data(), at) & 0xFFFF) << x << "," << y;
    }
}

TEST(ProResBandFrames, WriterFramesIntoEveryFormat) {
  Decoder decoder;
  // The sizes aim at the ends of a row. 1921 = 120 x 16 + 1 = 320 x 6 + 1 leaves one pixel in both
  // the last macroblock and the last v210 group; 17, 2 and 1 are narrower still. The 97- and
  // 96-wide cases cover both interlace modes, as full frames and as single fields.
  const FrameCase cases[] = {
      {480, 270, 4, 1, 2, 0, 0, false},   {1921, 67, 1, 9, 1, 0, 0, false},  {17, 33, 224, 6, 2, 0, 0, true},
      {2, 19, 40, 1, 0, 0, 0, false},     {1, 16, 4, 1, 1, 0, 0, false},     {97, 63, 8, 1, 2, 1, 0, false},
      {97, 63, 8, 9, 1, 2, 0, false},     {97, 63, 8, 1, 2, 1, 1, false},    {96, 62, 8, 6, 0, 2, 1, false},
  };
  for (const FrameCase& fc : cases) ExpectFrame(decoder, fc);
}

TEST(ProResBandFrames, WriterFramesFrom444IntoThePackedFormats) {
  Decoder decoder;
  // The trailing 3 selects 4:4:4 frames. Odd widths matter here because v216 and w216 must reduce
  // full chroma to one value per pair, including a last pair with a single pixel.
  const FrameCase cases[] = {
      {480, 270, 4, 1, 2, 0, 0, false, 3},   {75, 41, 1, 9, 1, 0, 0, false, 3}, {17, 33, 224, 6, 2, 0, 0, true, 3},
      {1, 16, 4, 1, 1, 0, 0, false, 3},      {97, 63, 8, 1, 2, 1, 0, false, 3}, {97, 63, 8, 9, 1, 2, 1, false, 3},
  };
  for (const FrameCase& fc : cases) ExpectFrame(decoder, fc);
}

TEST(ProResBandFrames, B64aQualityAndBandSizes) {
  Decoder decoder;
  ProResTestOptions o;
  o.chromaFormat = 2;
  o.alphaType = 2;
  std::vector<uint16_t> rgb = ProResTestPhoto16(1920, 1080);
  if (rgb.empty()) GTEST_SKIP() << "the photo is missing: " << kProResTestPhotoPath;
  ProResTestImage image = ProResTestImageFromRgb16(rgb.data(), 1920, 1080, 1, 2);
  // A constant alpha plane; the comparison below looks at the three colour components alone.
  image.alpha.assign(1920 * 1080, 30000);
  const ProResTestFrame frame = ProResWriteTestFrame(image, o);
  std::vector<uint8_t> pixels(size_t(1920) * 1080 * 8);
  const ProResPixelBuffer buffer{pixels.data(), 1920 * 8, ProResFourCc("b64a"), 1920, 1080};
  ASSERT_EQ(ProResDecodeFrame(decoder.handle, frame.bytes.data(), int32_t(frame.bytes.size()), &buffer, 0, 0),
            int32_t(frame.bytes.size()));
  // The band of a 1920-wide row: 120 columns of 64 bytes, 16 rows; the alpha band 32 bytes a column.
  const ProResThreadPool* pool = decoder.handle->decoder->pool;
  // Each worker has a scratch of its own, and all of them must have the same size, whichever
  // macroblock rows they decoded.
  for (int32_t i = 0; i < pool->threadCount; ++i) {
    EXPECT_EQ(pool->workers[i].scratch->bandCapacity, 7680);
    EXPECT_EQ(pool->workers[i].scratch->alphaCapacity, 120 * 32);
  }
  // PSNR against the model's RGB of the writer's own planes, and of the model's decode.
  ProResModelImage planes;
  planes.width = 1920;
  planes.height = 1080;
  for (int32_t y = 0; y < 1080; ++y)
    for (int32_t x = 0; x < 1920; ++x) {
      // The writer's samples are unsigned around 4096 while the model uses signed ones. Chroma is
      // stored 960 wide, so each value is pushed twice to give the full-width planes the model
      // holds.
      planes.y.push_back(image.y[size_t(y) * 1920 + size_t(x)] - 4096);
      planes.cb.push_back(image.cb[size_t(y) * 960 + size_t(x / 2)] - 4096);
      planes.cr.push_back(image.cr[size_t(y) * 960 + size_t(x / 2)] - 4096);
    }
  const ProResModelImage model = ProResModelDecode(frame, 1, 13);
  // Two error sums against one reference: the decoder's own output, and the model's decode of the
  // same frame.
  double ours = 0, modelled = 0;
  for (int32_t y = 0; y < 1080; ++y)
    for (int32_t x = 0; x < 1920; ++x) {
      double reference[3], decoded[3];
      ProResModelBandRgb(planes, x, y, 1920, 65535, 1, reference);
      ProResModelBandRgb(model, x, y, 1920, 65535, 1, decoded);
      const std::vector<double> got = Components(ProResFourCc("b64a"), pixels.data() + size_t(y) * 1920 * 8, x);
      for (int k = 0; k < 3; ++k) {
        const double r = std::clamp(reference[k], 0.0, 65535.0);
        ours += (got[size_t(k)] - r) * (got[size_t(k)] - r);
        // The model's value is rounded and limited as the decoder's output is, so both sums
        // include the same loss from 16-bit output.
        const double d = std::clamp(std::nearbyint(decoded[k]), 0.0, 65535.0);
        modelled += (d - r) * (d - r);
      }
    }
  const double count = 1920.0 * 1080 * 3;
  // PSNR is 10 log10 of the squared peak over the mean squared error, with the count moved into
  // the numerator.
  const double psnr = 10 * std::log10(65535.0 * 65535.0 * count / ours);
  const double modelPsnr = 10 * std::log10(65535.0 * 65535.0 * count / modelled);
  std::printf("b64a 1920x1080 from 4:2:2 at index 4: %.3f dB, model %.3f dB\n", psnr, modelPsnr);
  EXPECT_GE(psnr, 48.0);
  // The first check limits the total loss. This one compares with the model, which has the same
  // coding loss, so a gap here points to the decoder's arithmetic.
  EXPECT_NEAR(psnr, modelPsnr, 0.05);
}

TEST(ProResBandFrames, V210RowBytesAndDamagedSlices) {
  Decoder decoder;
  ProResTestOptions o;
  o.chromaFormat = 2;
  // Slices of 2 macroblocks, so each covers 32 pixels.
  o.log2SliceWidth = 1;
  const ProResTestFrame good = ProResTestPhotoFrame(1921, 16, o);
  // 1921 pixels make 321 groups, 5136 bytes. One byte less must be refused with -4 before anything
  // is written.
  for (int32_t rowBytes : {5135, 5136}) {
    std::vector<uint8_t> pixels(size_t(rowBytes) * 16, kCanary);
    const ProResPixelBuffer buffer{pixels.data(), rowBytes, ProResFourCc("v210"), 1921, 16};
    EXPECT_EQ(ProResDecodeFrame(decoder.handle, good.bytes.data(), int32_t(good.bytes.size()), &buffer, 0, 0),
              rowBytes == 5135 ? -4 : int32_t(good.bytes.size()));
    if (rowBytes == 5135) {
      EXPECT_EQ(std::count(pixels.begin(), pixels.end(), kCanary), ptrdiff_t(pixels.size()));
    }
  }
  // A slice whose header is damaged: its columns keep the caller's bytes on every route; reduced
  // decodes into these formats are refused.
  ProResTestFrame damaged = ProResTestPhotoFrame(96, 32, o);
  const ProResTestSlice& slice = damaged.pictures[0].slices[1];  // columns 32-63 of the first row
  damaged.bytes[slice.offset + 2] = 0xFF;                          // a luma size past the slice
  for (const Code& c : kCodes) {
    const int32_t rowBytes = RowBytes(c.code, 96);
    std::vector<uint8_t> pixels(size_t(rowBytes) * 32, kCanary);
    const ProResPixelBuffer buffer{pixels.data(), rowBytes, c.code, 96, 32};
    // Damage in one slice does not fail the frame: the decode still reports all bytes consumed.
    ASSERT_EQ(ProResDecodeFrame(decoder.handle, damaged.bytes.data(), int32_t(damaged.bytes.size()), &buffer, 0, 0),
              int32_t(damaged.bytes.size()))
        << c.name;
    const int32_t bytesPerPixel = c.code == ProResFourCc("v210") ? 0 : ProResBytesPerPixel(c.code).numerator;
    for (int32_t y = 0; y < 16; ++y) {
      // v210: the groups of pixels 36-59 lie wholly inside the damaged columns.
      const int32_t from = bytesPerPixel ? 32 * bytesPerPixel : 6 * 16, to = bytesPerPixel ? 64 * bytesPerPixel : 10 * 16;
      for (int32_t i = from; i < to; ++i) ASSERT_EQ(pixels[size_t(y) * size_t(rowBytes) + size_t(i)], kCanary) << c.name << " row " << y;
      // The first byte belongs to the intact slice 0 and has to be written in every row, which
      // shows that the decode went on around the damage.
      EXPECT_NE(pixels[size_t(y) * size_t(rowBytes)], kCanary) << c.name;
    }
    std::vector<uint8_t> reduced(pixels.size(), kCanary);
    const ProResPixelBuffer half{reduced.data(), rowBytes, c.code, 96, 32};
    // Scale 2 is refused with -3 for each of these formats, and the buffer has to stay as it was.
    EXPECT_EQ(ProResDecodeFrame(decoder.handle, damaged.bytes.data(), int32_t(damaged.bytes.size()), &half, 2, 0), -3) << c.name;
    EXPECT_EQ(std::count(reduced.begin(), reduced.end(), kCanary), ptrdiff_t(reduced.size())) << c.name;
  }
}

}  // namespace
