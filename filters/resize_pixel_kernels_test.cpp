/*
 * Checks the pixel kernels in two ways: short hand-computed cases, and sweeps over whole ranges of
 * bit patterns against independent references. The hand-written codec and alpha cases run on the
 * scalar table and on the process's own, so vector kernels must meet the same expected values. The
 * references are the tables and encoder of stb_image_resize, the sRGB curve in double precision,
 * and the processor's F16C half conversions. The two half sweeps skip themselves when the
 * processor cannot supply that reference. Layout mapping, kernel selection and the block copy are
 * tested on their own.
 */
#include "filters/resize_pixel_kernels.h"

#include <gtest/gtest.h>
#include <immintrin.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "platform/cpu_features.h"
#include "platform/testing/test_sanitizer.h"

#define STB_IMAGE_RESIZE_IMPLEMENTATION
#define STB_IMAGE_RESIZE_STATIC
#include <stb/stb_image_resize.h>

namespace {

// The sweeps over every float pattern take seconds in an optimised build and minutes under the
// sanitizers; there they take every 64th block of 65,536 patterns (every exponent still met).
constexpr uint32_t kSweepStep = kAddressSanitizer ? 64 : 1;

// The scalar table and the process's own (the vector kernels where the processor has them).
std::vector<ResizePixelKernelTable> Tables() {
  // Feature word 0 leaves the scalar kernels in entry 0. The process's table must stay last,
  // because the half encode sweep finds it through back().
  std::vector<ResizePixelKernelTable> tables(1);
  ResizePixelKernelTableFill(&tables[0], 0);
  tables.push_back(*ResizePixelKernels());
  return tables;
}

// Comparing bit patterns tells -0.0 from 0.0 and lets a NaN equal itself, neither of which float
// comparison does.
float Bits(uint32_t u) { return std::bit_cast<float>(u); }
uint32_t BitsOf(float f) { return std::bit_cast<uint32_t>(f); }
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Lays 16-bit values out in native byte order, so one byte vector type can hold the stored side of
// a case for every data type.
std::vector<uint8_t> Halves(std::initializer_list<uint16_t> values) {
  std::vector<uint8_t> bytes(values.size() * 2);
  std::memcpy(bytes.data(), values.begin(), bytes.size());
  return bytes;
}
std::vector<uint8_t> Words(std::initializer_list<uint16_t> values) { return Halves(values); }

// Encodes: floats in, stored bytes out. Decodes: stored bytes in, float bit patterns out.
struct CodecCase {
  const char* what;
  int member;
  bool encode;
  // Its size is the count passed to the kernel, in both directions.
  std::vector<float> floats;
  // For an encode case this also sizes the output buffer, so it must hold exactly count times the
  // bytes per channel.
  std::vector<uint8_t> stored;
};

// In the plain group the index equals the column (0 * 8 + column), so kU8 is 0 and kHalf is 7.
constexpr int kU8 = ResizeCodecIndex(RESIZE_GROUP_PLAIN, RESIZE_COLUMN_U8);
constexpr int kU8Raw = ResizeCodecIndex(RESIZE_GROUP_PLAIN, RESIZE_COLUMN_U8_RAW);
constexpr int kU16 = ResizeCodecIndex(RESIZE_GROUP_PLAIN, RESIZE_COLUMN_U16);
constexpr int kSrgb8 = ResizeCodecIndex(RESIZE_GROUP_PLAIN, RESIZE_COLUMN_SRGB8);
constexpr int kSrgb8LinA4 = ResizeCodecIndex(RESIZE_GROUP_PLAIN, RESIZE_COLUMN_SRGB8_LINA);
constexpr int kHalf = ResizeCodecIndex(RESIZE_GROUP_PLAIN, RESIZE_COLUMN_HALF);

TEST(ResizePixelKernels, ChannelConversionCases) {
  // Decoded values are compared bit for bit, so expectations are formed as integer times this
  // float. Dividing by 255 could differ in the last bit.
  const float k = 0.003921569f;
  // The half cases sit on rounding ties: 65520 lies midway between 65504 and 65536 and goes to
  // infinity, while 65519.996 stays at 0x7BFF; 0x33000000 is 2^-25, midway between 0 and the
  // smallest half, and goes to the even 0. The half NaN 0x7C01 decodes with its quiet bit set. For
  // sRGB, 0.5 becomes 188 as colour but 128 as linear alpha, since 127.5 rounds up.
  const std::vector<CodecCase> cases = {
      {"u8 rounds half up, clamps; NaN 0, +inf 255", kU8, true,
       {0.5f / 255, -0.1f, 1.5f, 1.0f, 0.0f, -0.0f, kNaN, -kNaN, kInf, -kInf, 0.99f},
       {1, 0, 255, 255, 0, 0, 0, 0, 255, 0, 252}},
      {"u8 unscaled", kU8Raw, true, {254.6f, 254.4f, 300.0f, -1.0f, kNaN, kInf}, {255, 254, 255, 0, 0, 255}},
      {"u16 full range", kU16, true,
       {1.0f, 0.5f, 0.0f, 2.0f, -1.0f, kNaN, kInf},
       Words({65535, 32768, 0, 65535, 0, 0, 65535})},
      {"u16 unscaled", ResizeCodecIndex(RESIZE_GROUP_PLAIN, RESIZE_COLUMN_U16_RAW), true,
       {65534.6f, 40000.4f, 1e9f, kNaN},
       Words({65535, 40000, 65535, 0})},
      {"u16 decode", kU16, false, {1.0f, 0.0f, 32768 * 1.5259022e-5f}, Words({65535, 0, 32768})},
      {"half encode", kHalf, true,
       {65504.0f, 65520.0f, 65519.996f, kNaN, -kNaN, Bits(0x33800000), -0.0f, kInf, 1.0f, Bits(0x33000000)},
       Halves({0x7BFF, 0x7C00, 0x7BFF, 0x7E00, 0xFE00, 0x0001, 0x8000, 0x7C00, 0x3C00, 0x0000})},
      {"half decode", kHalf, false,
       {Bits(0x33800000), 65504.0f, -kInf, Bits(0x7FC02000), Bits(0x387FC000), -0.0f},
       Halves({0x0001, 0x7BFF, 0xFC00, 0x7C01, 0x03FF, 0x8000})},
      {"BGRA u8 decode", ResizeCodecIndex(RESIZE_GROUP_BGRA, RESIZE_COLUMN_U8), false,
       {30 * k, 20 * k, 10 * k, 40 * k}, {10, 20, 30, 40}},
      {"ARGB u8 decode", ResizeCodecIndex(RESIZE_GROUP_ARGB, RESIZE_COLUMN_U8), false,
       {20 * k, 30 * k, 40 * k, 10 * k}, {10, 20, 30, 40}},
      {"ABGR u8 decode", ResizeCodecIndex(RESIZE_GROUP_ABGR, RESIZE_COLUMN_U8), false,
       {40 * k, 30 * k, 20 * k, 10 * k}, {10, 20, 30, 40}},
      {"AR u8 decode", ResizeCodecIndex(RESIZE_GROUP_AR, RESIZE_COLUMN_U8), false, {20 * k, 10 * k}, {10, 20}},
      {"ARGB u8 encode", ResizeCodecIndex(RESIZE_GROUP_ARGB, RESIZE_COLUMN_U8), true,
       {20 * k, 30 * k, 40 * k, 10 * k}, {10, 20, 30, 40}},
      {"sRGB8 encode", kSrgb8, true,
       {0.0f, -1.0f, 1.0f, 0.5f, Bits(0x39000000), kNaN, kInf, 0.99999994f, Bits(0x39000001)},
       {0, 0, 255, 188, 0, 0, 255, 255, 0}},
      {"sRGB with linear alpha, BGRA order kept", kSrgb8LinA4, true, {0.0f, 1.0f, 0.5f, 0.5f}, {0, 255, 188, 128}},
      {"ARGB sRGB with linear alpha decode", ResizeCodecIndex(RESIZE_GROUP_ARGB, RESIZE_COLUMN_SRGB8_LINA), false,
       {SRGB_TO_LINEAR_TABLE[20], SRGB_TO_LINEAR_TABLE[30], SRGB_TO_LINEAR_TABLE[40], 10 * k}, {10, 20, 30, 40}},
      {"AR sRGB on alpha too", ResizeCodecIndex(RESIZE_GROUP_AR, RESIZE_COLUMN_SRGB8), true,
       {0.5f, 0.5f}, {188, 188}},
      {"RA sRGB with linear alpha", RESIZE_CODEC_SRGB8_LINA2, true, {0.5f, 0.5f}, {188, 128}},
  };
  for (const ResizePixelKernelTable& table : Tables()) {
    for (const CodecCase& c : cases) {
      SCOPED_TRACE(std::string(table.name) + " " + c.what);
      const int64_t count = int64_t(c.floats.size());
      if (c.encode) {
        // No expected byte is 0xCC, so a byte the kernel leaves unwritten fails the comparison.
        std::vector<uint8_t> out(c.stored.size(), 0xCC);
        table.encode[c.member](out.data(), count, c.floats.data());
        EXPECT_EQ(out, c.stored);
      } else {
        // No decode case expects -7, so a skipped value shows up.
        std::vector<float> out(c.floats.size(), -7.0f);
        EXPECT_EQ(table.decode[c.member](out.data(), count, c.stored.data()), out.data() + count);
        for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(BitsOf(out[i]), BitsOf(c.floats[i])) << "value " << i;
      }
    }
  }
}

TEST(ResizePixelKernels, FloatToSrgb8Row) {
  // The second pixel covers the bad inputs: NaN gives 0, 2.0 clamps to 255 and -1.0 to 0. The row
  // function takes a count of pixels, 2 here, where the codec kernels take 8 values.
  const float pixels[8] = {0.0f, 1.0f, 0.5f, 0.5f, kNaN, 2.0f, -1.0f, 1.0f};
  uint8_t out[8];
  ResizeFloatToSrgb8Row(out, 2, pixels);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 8), (std::vector<uint8_t>{0, 255, 188, 128, 0, 255, 0, 255}));
}

TEST(ResizePixelKernels, AlphaKernels) {
  for (const ResizePixelKernelTable& table : Tables()) {
    SCOPED_TRACE(table.name);
    // Three pixels decoded at the end of a working span of 7 floats a pixel.
    const float straight[12] = {0.5f, 0.25f, 1.0f, 0.5f, 0.3f, 0.6f, 0.9f, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f};
    // The 12 input floats start at 21 - 12 = 9. Pixel 1 expands into 7..13 and its own input
    // begins at 13, so a pixel has to be read whole before its seven floats are written; input of
    // later pixels is not reached.
    float span[21];
    std::memcpy(span + 9, straight, sizeof(straight));
    table.alpha[RESIZE_ALPHA_WEIGHT4](span, 12);
    // Each pixel keeps its straight colour ahead of the products: 0.5, 0.25, 1.0 at alpha 0.5 add
    // 0.25, 0.125, 0.5. The pixel with alpha 0 gets zero products but still carries 0.3, 0.6, 0.9.
    const float weighted[21] = {0.5f, 0.25f, 1.0f, 0.5f, 0.25f, 0.125f, 0.5f, 0.3f, 0.6f, 0.9f, 0.0f,
                                0.0f, 0.0f,  0.0f, 1.0f, 1.0f,  1.0f,   1.0f, 1.0f, 1.0f, 1.0f};
    EXPECT_EQ(0, std::memcmp(span, weighted, sizeof(span)));
    // Filtered alpha 0: the straight filtered colour comes back instead of a division.
    table.alpha[RESIZE_ALPHA_UNWEIGHT4](span, 12);
    // The result is packed at the front of the span, four floats a pixel, not at offset 9 where
    // the input lay.
    EXPECT_EQ(0, std::memcmp(span, straight, sizeof(straight)));

    // Two pixels need 2 * 3 floats, so their four input floats start at index 2.
    float two[6] = {0, 0, 0.5f, 0.5f, 0.7f, 0.0f};
    table.alpha[RESIZE_ALPHA_WEIGHT2](two, 4);
    EXPECT_EQ(std::vector<float>(two, two + 6), (std::vector<float>{0.5f, 0.5f, 0.25f, 0.7f, 0.0f, 0.0f}));
    table.alpha[RESIZE_ALPHA_UNWEIGHT2](two, 4);
    EXPECT_EQ(std::vector<float>(two, two + 4), (std::vector<float>{0.5f, 0.5f, 0.7f, 0.0f}));

    float four[8] = {0.5f, 0.25f, 1.0f, 0.5f, 0.3f, 0.6f, 0.9f, 0.0f};
    // Premultiplying keeps no straight copy, so the colour of the second pixel, whose alpha is 0,
    // is lost here. The division below leaves it at 0, unlike the weighting kernels, which bring
    // it back.
    table.alpha[RESIZE_PREMULTIPLY4](four, 8);
    EXPECT_EQ(std::vector<float>(four, four + 8), (std::vector<float>{0.25f, 0.125f, 0.5f, 0.5f, 0, 0, 0, 0}));
    table.alpha[RESIZE_UNPREMULTIPLY4](four, 8);
    EXPECT_EQ(std::vector<float>(four, four + 8), (std::vector<float>{0.5f, 0.25f, 1.0f, 0.5f, 0, 0, 0, 0}));
    float ra[4] = {0.5f, 0.5f, 0.3f, 0.0f};
    table.alpha[RESIZE_PREMULTIPLY2](ra, 4);
    EXPECT_EQ(std::vector<float>(ra, ra + 4), (std::vector<float>{0.25f, 0.5f, 0.0f, 0.0f}));
    table.alpha[RESIZE_UNPREMULTIPLY2](ra, 4);
    EXPECT_EQ(std::vector<float>(ra, ra + 4), (std::vector<float>{0.5f, 0.5f, 0.0f, 0.0f}));
  }
}

// Lengths 0 to 260 cross the byte, 16-byte and 64-byte paths of the copy, and the destination
// offsets vary how far the first block is from an aligned address.
TEST(ResizePixelKernels, CopyFloatsEveryLengthAndAlignment) {
  // The furthest write ends at 60 + 260 = 320, which leaves untouched bytes behind it to check.
  std::vector<uint8_t> source(400), destination(400);
  // 7 is odd, so the pattern takes 256 different values before it repeats, and a copy shifted by
  // fewer than 256 bytes cannot match.
  for (size_t i = 0; i < source.size(); ++i) source[i] = uint8_t(i * 7 + 1);
  for (size_t bytes = 0; bytes <= 260; ++bytes)
    for (size_t at = 0; at < 64; at += 5) {
      std::fill(destination.begin(), destination.end(), 0);
      ResizeCopyFloats(destination.data() + at, source.data() + 3, bytes);
      // The whole buffer is compared, so a write before or after the requested range fails as
      // well.
      for (size_t i = 0; i < destination.size(); ++i) {
        const uint8_t want = i >= at && i < at + bytes ? source[3 + i - at] : 0;
        ASSERT_EQ(destination[i], want) << bytes << " bytes at " << at << ", byte " << i;
      }
    }
}

TEST(ResizePixelKernels, LayoutsAndSelection) {
  EXPECT_EQ(ResizeInternalLayout(RESIZE_LAYOUT_BGR), 3);
  EXPECT_EQ(ResizeInternalLayout(RESIZE_LAYOUT_RGBA), 5);
  EXPECT_EQ(ResizeInternalLayout(RESIZE_LAYOUT_FOUR_CHANNELS), 4);
  EXPECT_EQ(ResizeInternalLayout(17), -1);
  EXPECT_EQ(ResizeInternalLayout(-1), -1);
  struct Pick {
    int layout, type;
    bool keep;
    const char* decoder;
  };
  // Plain layouts have no alpha, so BGR takes the all-sRGB member for the linear alpha type. With
  // alpha, memory order and channel count decide: RA gets the separate two-channel member, and
  // premultiplied layouts share the order of their straight twins.
  const Pick picks[] = {
      {RESIZE_LAYOUT_BGR, RESIZE_TYPE_UINT8, false, "ResizeDecodeU8"},
      {RESIZE_LAYOUT_BGR, RESIZE_TYPE_UINT8, true, "ResizeDecodeU8Raw"},
      {RESIZE_LAYOUT_BGR, RESIZE_TYPE_UINT8_SRGB, false, "ResizeDecodeSrgb8"},
      {RESIZE_LAYOUT_RGBA, RESIZE_TYPE_UINT8_SRGB, false, "ResizeDecodeSrgb8LinA4"},
      {RESIZE_LAYOUT_RGBA_PM, RESIZE_TYPE_UINT8_SRGB_ALPHA, false, "ResizeDecodeSrgb8"},
      {RESIZE_LAYOUT_RA, RESIZE_TYPE_UINT8_SRGB, false, "ResizeDecodeSrgb8LinA2"},
      {RESIZE_LAYOUT_BGRA, RESIZE_TYPE_UINT8_SRGB, false, "ResizeDecodeSrgb8LinABgra"},
      {RESIZE_LAYOUT_BGRA_PM, RESIZE_TYPE_FLOAT, false, "ResizeDecodeFloatBgra"},
      {RESIZE_LAYOUT_ARGB, RESIZE_TYPE_UINT16, true, "ResizeDecodeU16RawArgb"},
      {RESIZE_LAYOUT_ABGR_PM, RESIZE_TYPE_HALF, false, "ResizeDecodeHalfAbgr"},
      {RESIZE_LAYOUT_AR, RESIZE_TYPE_UINT8_SRGB_ALPHA, false, "ResizeDecodeSrgb8Ar"},
      {RESIZE_LAYOUT_AR_PM, RESIZE_TYPE_UINT8_SRGB, false, "ResizeDecodeSrgb8LinAAr"},
      {RESIZE_LAYOUT_FOUR_CHANNELS, RESIZE_TYPE_FLOAT, false, "ResizeDecodeFloat"},
  };
  for (const Pick& p : picks) {
    // The selector takes internal numbers, so the public layout is translated first.
    const int member = ResizeCodecMemberFor(ResizeInternalLayout(p.layout), p.type, p.keep);
    EXPECT_EQ(ResizeCodecMemberName(member, false), p.decoder) << p.layout << " " << p.type;
  }
  // 17 and 6 are the first values past the valid layouts and types.
  EXPECT_EQ(ResizeCodecMemberFor(17, 0, false), -1);
  EXPECT_EQ(ResizeCodecMemberFor(0, 6, false), -1);
  EXPECT_EQ(ResizeCodecMemberName(ResizeCodecIndex(RESIZE_GROUP_AR, RESIZE_COLUMN_HALF), true), "ResizeEncodeHalfAr");

  int in = RESIZE_TYPE_UINT8_SRGB, out = RESIZE_TYPE_UINT8_SRGB_ALPHA;
  ResizePointSampleTypes(true, &in, &out);
  EXPECT_EQ(in, RESIZE_TYPE_UINT8);
  EXPECT_EQ(out, RESIZE_TYPE_UINT8);
  in = RESIZE_TYPE_UINT8_SRGB, out = RESIZE_TYPE_FLOAT;
  // With a float output the sRGB input must still be converted to linear, so neither type may
  // change.
  ResizePointSampleTypes(true, &in, &out);
  EXPECT_EQ(in, RESIZE_TYPE_UINT8_SRGB);
  EXPECT_TRUE(ResizeKeepIntegers(false, RESIZE_TYPE_UINT16, RESIZE_TYPE_UINT16));
  // Alpha kernels multiply and divide by alpha as a 0 to 1 fraction, which unscaled integers would
  // break.
  EXPECT_FALSE(ResizeKeepIntegers(true, RESIZE_TYPE_UINT8, RESIZE_TYPE_UINT8));
  // 255 and 65535 both stand for full value, so a change of width needs the scaled form.
  EXPECT_FALSE(ResizeKeepIntegers(false, RESIZE_TYPE_UINT8, RESIZE_TYPE_UINT16));
}

// ---- The sRGB tables against stb_image_resize and the IEC 61966-2-1 curve ------------------------

double SrgbDecode(double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); }
double SrgbEncode(double l) { return l <= 0.0031308 ? l * 12.92 : 1.055 * std::pow(l, 1 / 2.4) - 0.055; }

TEST(ResizePixelKernels, SrgbTablesMatchStbAndTheCurve) {
  // stb's tables and encoder are internal names, reachable because its implementation is compiled
  // into this file.
  EXPECT_EQ(0, std::memcmp(SRGB_TO_LINEAR_TABLE, stbir__srgb_uchar_to_linear_float, sizeof(SRGB_TO_LINEAR_TABLE)));
  EXPECT_EQ(0, std::memcmp(FLOAT_TO_SRGB8_TABLE, fp32_to_srgb8_tab4, sizeof(FLOAT_TO_SRGB8_TABLE)));
  EXPECT_EQ(ResizeGetSrgbToLinearTable(), SRGB_TO_LINEAR_TABLE);
  EXPECT_EQ(SRGB_TO_LINEAR_TABLE[0], 0.0f);
  EXPECT_EQ(SRGB_TO_LINEAR_TABLE[255], 1.0f);
  // For these codes the table holds one millionth more than the curve rounded to six decimals. The
  // loop adds that back, so any other deviation fails.
  const int raised[] = {167, 168, 175, 183, 188, 194, 195, 200, 215, 223, 250};
  for (int i = 0; i < 256; ++i) {
    // Code 1 gives 1 / 255 / 12.92 = 0.000303527, or 303.527 millionths, which rounds to 304 and
    // so to 0.000304.
    const double rounded = std::round(SrgbDecode(i / 255.0) * 1e6) + (std::count(raised, raised + 11, i) ? 1 : 0);
    EXPECT_EQ(SRGB_TO_LINEAR_TABLE[i], float(rounded / 1e6)) << i;
  }
  for (const ResizePixelKernelTable& table : Tables()) {
    uint8_t codes[256];
    // Encoding the decoded value of each code must return that code, so an sRGB row that is not
    // filtered survives the trip through floats.
    table.encode[kSrgb8](codes, 256, SRGB_TO_LINEAR_TABLE);
    for (int i = 0; i < 256; ++i) EXPECT_EQ(codes[i], i) << table.name;
  }
}

// Every float from 0 to 1.0 encodes as stb's encoder does and within 0.545 of 255 x the curve.
TEST(ResizePixelKernels, Srgb8EncodeOfEveryFloatUpToOne) {
  // Only the process's table is swept here.
  const ResizeEncodeKernel encode = ResizePixelKernels()->encode[kSrgb8];
  constexpr uint32_t kChunk = 1 << 16;
  std::vector<float> in(kChunk);
  std::vector<uint8_t> out(kChunk);
  double worst = 0;
  // 0x3F800000 is 1.0 and the first pattern of its block. It is also a multiple of 64 blocks, so
  // the reduced sweep still reaches it.
  for (uint32_t base = 0; base <= 0x3F800000; base += kChunk * kSweepStep) {
    for (uint32_t i = 0; i < kChunk; ++i) in[i] = Bits(base + i);
    encode(out.data(), kChunk, in.data());
    // The last block runs on past 1.0; those values are encoded but not compared.
    for (uint32_t i = 0; i < kChunk && base + i <= 0x3F800000; ++i) {
      if (out[i] != stbir__linear_to_srgb_uchar(in[i])) FAIL() << "bits " << std::hex << base + i;
      const double err = std::fabs(out[i] - 255 * SrgbEncode(in[i]));
      if (err > worst) worst = err;
    }
  }
  // Perfect rounding would stay within 0.5, so the table-driven encode may switch codes at most
  // 0.045 of a step away from the ideal point.
  EXPECT_LE(worst, 0.545);
  std::printf("largest distance of the sRGB8 encode from 255 x the curve: %.4f\n", worst);
}

// ---- Half floats against the processor's F16C conversions -----------------------------------------

// F16C with the AVX register state saved by the operating system (its conversions use VEX encoding).
bool HasF16c() {
  // Bits 29, 28 and 27 are F16C, AVX and OSXSAVE; mask 6 of XCR0 covers the SSE and AVX register
  // state.
  const CpuIdRegisters r = CpuReadIdRegisters();
  return (r.leaf1_ecx >> 29 & 1) && (r.leaf1_ecx >> 28 & 1) && (r.leaf1_ecx >> 27 & 1) && (r.xcr0 & 6) == 6;
}

// The target attribute enables F16C for this function alone, so the rest of the file needs no
// special flag. Call it only after HasF16c returned true.
__attribute__((target("f16c"))) float HardwareHalfToFloat(uint16_t h) { return _cvtsh_ss(h); }
// Reads eight floats and writes eight halves at a time.
__attribute__((target("f16c"))) void HardwareFloatToHalf(const float* in, uint16_t* out) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                   _mm256_cvtps_ph(_mm256_loadu_ps(in), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC));
}

TEST(ResizePixelKernels, HalfDecodeOfEveryHalf) {
  if (!HasF16c()) GTEST_SKIP() << "this processor has no F16C to compare with";
  std::vector<uint16_t> halves(65536);
  for (int i = 0; i < 65536; ++i) halves[i] = uint16_t(i);
  std::vector<float> out(65536);
  for (const ResizePixelKernelTable& table : Tables()) {
    table.decode[kHalf](out.data(), 65536, halves.data());
    for (int i = 0; i < 65536; ++i)
      ASSERT_EQ(BitsOf(out[i]), BitsOf(HardwareHalfToFloat(uint16_t(i)))) << table.name << " half " << std::hex << i;
  }
}

TEST(ResizePixelKernels, HalfEncodeOfEveryFloat) {
  if (!HasF16c()) GTEST_SKIP() << "this processor has no F16C to compare with";
  constexpr uint32_t kChunk = 1 << 16;
  std::vector<float> in(kChunk);
  std::vector<uint16_t> out(kChunk), want(kChunk);
  // The process's table over every pattern; the scalar one (when the process's differs) over both
  // signs of the exponents that round to a finite non-zero half or overflow, and every 61st block of
  // patterns elsewhere.
  const std::vector<ResizePixelKernelTable> tables = Tables();
  for (const ResizePixelKernelTable& table : tables) {
    // Compares addresses, so the loop variable has to remain a reference into the vector.
    const bool every = &table == &tables.back();
    if (!every && table.encode[kHalf] == tables.back().encode[kHalf]) continue;
    // The counter is 64 bits wide because a 32-bit one would wrap to 0 at the end and never stop.
    for (uint64_t base = 0; base < (uint64_t(1) << 32); base += kChunk * kSweepStep) {
      // A block of 65,536 patterns changes only the low 16 of the 23 mantissa bits, so the whole
      // block shares one exponent and sign.
      const uint32_t exponent = uint32_t(base >> 23) & 0xFF;
      // Exponent 102 starts at 2^-25, the tie with zero, and 143 at 65536, which overflows; 101 is
      // one step of margin.
      if (!every && (exponent < 101 || exponent > 143) && (base / kChunk) % 61 != 0) continue;
      for (uint32_t i = 0; i < kChunk; ++i) in[i] = Bits(uint32_t(base + i));
      table.encode[kHalf](out.data(), kChunk, in.data());
      for (uint32_t i = 0; i < kChunk; i += 8) HardwareFloatToHalf(&in[i], &want[i]);
      // Whole blocks are compared first for speed. The value loop is needed only for a mismatch,
      // which NaN payloads also cause.
      if (std::memcmp(out.data(), want.data(), kChunk * 2) == 0) continue;
      for (uint32_t i = 0; i < kChunk; ++i) {
        const uint32_t bits = BitsOf(in[i]);
        // The kernels give one quiet NaN with the input's sign, 0x7E00 or 0xFE00, whereas F16C
        // keeps the top payload bits. The expectation for a NaN is therefore built here.
        const uint16_t expected = std::isnan(in[i]) ? uint16_t(0x7E00 | ((bits >> 16) & 0x8000)) : want[i];
        if (out[i] != expected)
          FAIL() << table.name << " float " << std::hex << bits << ": " << out[i] << ", not " << expected;
      }
    }
  }
}

}  // namespace
