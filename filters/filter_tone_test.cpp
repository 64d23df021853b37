/*
 * Checks the tone filter from the bottom up: the scalar transfer functions against
 * double-precision references, then the lookup table built from them, the row helpers that read
 * the table, and last whole passes through FilterTone. Float passes mostly go through ToneFloat,
 * which wraps one row of B, G, R, A values in frames and returns the output row. Expected values
 * are exact where the pass clamps, copies or does simple arithmetic, and carry a tolerance where
 * table interpolation or single-precision powers come in. The last tests feed extreme values and
 * shapes, then compare a pass run on eight threads with one run before them.
 */
#include "filters/filter_tone.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "filters/testing/filter_test_frames.h"
#include "filters/frame_job.h"
#include "filters/resize_pixel_kernels.h"
#include "filters/testing/transfer_reference.h"

namespace {

using filter_test::Frame;

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// Inputs from 0 to 1: a uniform sweep and a geometric one towards 0.
std::vector<float> UnitSweep() {
  std::vector<float> xs;
  // Dividing by 2^16 is exact in a float, so both 0 and 1 are hit exactly.
  for (int i = 0; i <= 1 << 16; ++i) xs.push_back(float(i) / (1 << 16));
  // The uniform step is about 1.5e-5, too coarse near 0; steps of 3 percent carry the sweep down
  // to 1e-9.
  for (float x = 1.0f; x > 1e-9f; x *= 0.97f) xs.push_back(x);
  return xs;
}

// Keeps the worst error of each function over the sweep and compares it with a bound at the end,
// so a failure reports the largest deviation rather than thousands of single ones.
TEST(FilterTransfer, FunctionsFollowTheStandards) {
  double srgbDecode = 0, srgbEncode = 0, pqDecode = 0, pqDecodeRelative = 0, pqEncode = 0;
  for (float x : UnitSweep()) {
    srgbDecode = std::max(srgbDecode, std::fabs(FilterSrgbToLinear(x) - reference::SrgbToLinear(x)));
    srgbEncode = std::max(srgbEncode, std::fabs(FilterLinearToSrgb(x) - reference::LinearToSrgb(x)));
    double pq = reference::PqEotf(x);
    pqDecode = std::max(pqDecode, std::fabs(FilterPqToLinear(x) - pq));
    // The absolute bound says little for dark values: PQ code 0.1 decodes to about 3.2e-5, already
    // below 1e-4. The relative error covers them, and starting at 0.1 keeps the division away from
    // a reference at or near 0.
    if (x >= 0.1f) pqDecodeRelative = std::max(pqDecodeRelative, std::fabs(FilterPqToLinear(x) - pq) / pq);
    pqEncode = std::max(pqEncode, std::fabs(FilterLinearToPq(x) - reference::PqInverseEotf(x)));
  }
  EXPECT_LT(srgbDecode, 1e-6);
  EXPECT_LT(srgbEncode, 1e-6);
  // Near the top of the PQ curve the single-precision denominator c2 - c3 e cancels to about 0.16.
  EXPECT_LT(pqDecode, 1e-4);
  EXPECT_LT(pqDecodeRelative, 1e-4);
  EXPECT_LT(pqEncode, 3e-5);
  // The measured errors go into the test report, so a loss of precision that stays within the
  // bounds can still be seen.
  RecordProperty("sRGB decode abs", testing::PrintToString(srgbDecode));
  RecordProperty("sRGB encode abs", testing::PrintToString(srgbEncode));
  RecordProperty("PQ decode abs", testing::PrintToString(pqDecode));
  RecordProperty("PQ decode rel above 0.1", testing::PrintToString(pqDecodeRelative));
  RecordProperty("PQ encode abs", testing::PrintToString(pqEncode));
  // The ends.
  EXPECT_EQ(FilterSrgbToLinear(0), 0.0f);
  EXPECT_NEAR(FilterSrgbToLinear(1), 1.0f, 1e-7);
  EXPECT_EQ(FilterPqToLinear(0), 0.0f);
  EXPECT_NEAR(FilterPqToLinear(1), 1.0f, 1e-6);
  EXPECT_NEAR(FilterLinearToPq(1), 1.0f, 1e-6);
}

// Runs the same checks on a table of scale 1 and one of scale 125. The table takes linear values
// up to its scale and hands the function v / scale, which is why the PQ reference divides by 125.
TEST(FilterTransfer, TableLookupInterpolation) {
  const struct {
    const char* what;
    float scale;
    float (*function)(float);
    double (*want)(double);
    double bound;
  } cases[] = {
      {"sRGB encode", 1.0f, FilterLinearToSrgb, [](double x) { return reference::LinearToSrgb(x); }, 2e-4},
      {"PQ encode", 125.0f, FilterLinearToPq, [](double x) { return reference::PqInverseEotf(x / 125); }, 6e-4},
  };
  for (const auto& c : cases) {
    float table[FILTER_TRANSFER_TABLE_SIZE];
    FilterBuildTransferLut(table, c.scale, c.function);
    EXPECT_EQ(table[0], c.scale);
    double worst = 0;
    // Steps of 0.01 percent give about 6900 samples an octave, some 217 for each of its 32
    // segments, so the error between tabulated points is measured and not just the error at them.
    for (float x = 0x1p-20f; x <= c.scale; x *= 1.0001f)
      worst = std::max(worst, std::fabs(FilterTransferLookup(table, x) - c.want(x)));
    EXPECT_LT(worst, c.bound) << c.what;
    RecordProperty(std::string(c.what) + " table abs", testing::PrintToString(worst));
    // Tabulated points come back exactly; the clamps at both ends and for NaN.
    EXPECT_EQ(FilterTransferLookup(table, FilterTransferPoint(300)), table[301]);
    // Entry 0 holds the scale, so point i sits at entry i + 1 and the lowest point at entry 1.
    EXPECT_EQ(FilterTransferLookup(table, 0x1p-20f), table[1]);
    for (float v : {0.0f, -1.0f, 1e-30f, -kInf, kNaN}) EXPECT_EQ(FilterTransferLookup(table, v), table[1]) << v;
    // The upper clamp is compared with a lookup at the scale, not with a table entry, because 125
    // is no tabulated point: between 64 and 128 the points are 2 apart, so it falls between 124
    // and 126.
    for (float v : {c.scale * 2, 1e30f, kInf}) EXPECT_EQ(FilterTransferLookup(table, v), FilterTransferLookup(table, c.scale));
  }
  EXPECT_EQ(FilterTransferPoint(0), 0x1p-20f);
  // 864 points are 27 octaves of 32 segments, and 2^-20 times 2^27 is 128; likewise 32 points make
  // one octave.
  EXPECT_EQ(FilterTransferPoint(864), 128.0f);
  EXPECT_EQ(FilterTransferPoint(32), 0x1p-19f);
}

// Shows where the two row helpers differ: for -1, NaN and 0 the encoder gives the lowest table
// entry, while the in-place version gives exactly 0. Both clamp 2.0 to the scale.
TEST(FilterTransfer, EncodeRow3AndLutRow) {
  float table[FILTER_TRANSFER_TABLE_SIZE];
  FilterBuildTransferLut(table, 1.0f, FilterLinearToSrgb);
  float pixels[8] = {0.5f, -1.0f, kNaN, 0.25f, 0.0f, 1.0f, 2.0f, 0.75f};
  float three[6];
  // Has to run before FilterToneLutRow, which overwrites the pixels.
  FilterEncodeRow3(three, pixels, 2, table);
  const float want3[6] = {FilterTransferLookup(table, 0.5f), table[1], table[1], table[1],
                          FilterTransferLookup(table, 1.0f), FilterTransferLookup(table, 1.0f)};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(three[i], want3[i]) << i;
  FilterToneLutRow(pixels, 2, table);
  const float wantLut[8] = {FilterTransferLookup(table, 0.5f), 0, 0, 0.25f, 0, FilterTransferLookup(table, 1.0f),
                            FilterTransferLookup(table, 1.0f), 0.75f};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(pixels[i], wantLut[i]) << i;
}

// One float pixel row through a tone pass.
std::vector<float> ToneFloat(const std::vector<float>& pixels, int32_t op, float p, int32_t hdr = 0,
                             int32_t bt2020 = 0, int32_t alphaState = FILTER_ALPHA_STRAIGHT, int32_t code = 4) {
  // Four floats make a pixel, so the input length must be a multiple of 4; a remainder would be
  // dropped.
  uint32_t width = uint32_t(pixels.size() / 4);
  Frame source(16 * width, 1), destination(16 * width, 1);
  std::memcpy(source.Row(0), pixels.data(), 16 * width);
  FilterTone(destination.base, destination.pitch, source.base, width, 1, source.pitch, code, hdr, bt2020, op, p,
             alphaState);
  return std::vector<float>(destination.FloatRow(0), destination.FloatRow(0) + 4 * width);
}

TEST(FilterTone, TabulatedOperations) {
  for (int32_t hdr : {0, 1}) {
    float s = hdr ? 125.0f : 1.0f;
    // Gamma 1 and brightness 1 reproduce x up to interpolation; contrast of a tiny amount too.
    std::vector<float> in;
    // Gives 22 pixels from a thousandth of the scale upwards, with three different levels in each;
    // the alpha of 0.5 must come through as well.
    for (float x = 0.001f * s; x <= s; x *= 1.37f) in.insert(in.end(), {x, x * 0.5f, x * 0.25f, 0.5f});
    for (auto [op, p] : {std::pair{TONE_OP_GAMMA, 1.0f}, {TONE_OP_BRIGHTNESS, 1.0f}}) {
      std::vector<float> out = ToneFloat(in, op, p, hdr);
      for (size_t i = 0; i < in.size(); ++i)
        EXPECT_NEAR(out[i], in[i], 2e-3 * in[i] + 1e-6 * s) << "hdr " << hdr << " op " << op << " at " << i;
    }
    // Highlights clip at the scale; values at or below 0 give 0; between 0 and 2^-20, the value at 2^-20.
    std::vector<float> out = ToneFloat({s, s * 1.5f, s * 40, 0.3f, 0.0f, -0.0f, -5.0f, 0.7f, 1e-7f, 0x1p-20f,
                                        std::numeric_limits<float>::denorm_min(), 1.0f},
                                       TONE_OP_GAMMA, 0.6f, hdr);
    EXPECT_EQ(out[1], out[0]);
    EXPECT_EQ(out[2], out[0]);
    EXPECT_EQ(out[3], 0.3f);  // alpha kept
    EXPECT_EQ(out[4], 0.0f);
    EXPECT_EQ(out[5], 0.0f);
    EXPECT_EQ(out[6], 0.0f);
    // 1e-7 and the smallest subnormal both lie below 2^-20, about 9.5e-7, so they share its
    // result. That result is above 0, unlike the one for an input of exactly 0.
    EXPECT_EQ(out[8], out[9]);
    EXPECT_EQ(out[10], out[9]);
    EXPECT_GT(out[9], 0.0f);
    // Gamma 0.6 on the encoded signal against the formula.
    for (float x : {0.01f, 0.2f, 0.9f}) {
      // Here x is relative to the scale: the pass receives x * s, encodes x, and its result is
      // scaled back by 125 for HDR.
      float e = hdr ? FilterLinearToPq(x) : FilterLinearToSrgb(x);
      float want = hdr ? FilterPqToLinear(std::pow(e, 0.6f)) * 125 : FilterSrgbToLinear(std::pow(e, 0.6f));
      float got = ToneFloat({x * s, 0, 0, 1}, TONE_OP_GAMMA, 0.6f, hdr)[0];
      EXPECT_NEAR(got, want, 2e-3 * want) << "hdr " << hdr << " x " << x;
    }
  }
  // Contrast 0.499 splits at 0.499 / 0.501 on the encoded scale: every tabulated value below gives 0,
  // every one above gives 1.0 (between two table points the pass interpolates).
  int below = 0, above = 0;
  for (int i = 0; i < FILTER_TRANSFER_POINTS; ++i) {
    float x = FilterTransferPoint(i);
    // Point 640 is 1.0, the scale of this table; later points would only repeat its clamped value.
    if (x > 1.0f) break;
    float e = FilterLinearToSrgb(x);
    // Codes this close to the split may land between 0 and 1, so they are left out.
    if (e > 0.499f && e < 0.501f) continue;
    float got = ToneFloat({x, 0, 0, 1}, TONE_OP_CONTRAST, 0.499f)[0];
    if (e < 0.499f) {
      EXPECT_EQ(got, 0.0f) << x;
      ++below;
    } else {
      EXPECT_NEAR(got, 1.0f, 1e-6) << x;
      ++above;
    }
  }
  // The counts keep the loop from passing without testing anything: about 567 points lie below the
  // split and 73 above.
  EXPECT_GT(below, 500);
  EXPECT_GT(above, 10);
}

TEST(FilterTone, BlackClampSaturationAndAlpha) {
  // Black clamp 0.1: threshold FilterSrgbToLinear(0.1), about 0.0100.
  float t = FilterSrgbToLinear(0.1f);
  EXPECT_NEAR(t, 0.0100, 1e-4);
  // The first pixel lies exactly at the threshold and is cleared, so the limit is inclusive. The
  // second keeps all its channels because green is above it, though blue and red are not: the
  // clamp decides for the whole pixel.
  std::vector<float> out = ToneFloat({t, t, t, 0.5f, t, 0.02f, t, 1, 0.005f, 0, -1, 1}, TONE_OP_BLACK_CLAMP, 0.1f);
  const std::vector<float> want = {0, 0, 0, 0.5f, t, 0.02f, t, 1, 0, 0, 0, 1};
  EXPECT_EQ(out, want);
  // HDR: the level is on the PQ scale.
  float th = FilterPqToLinear(0.1f) * 125;
  out = ToneFloat({th, th, th, 1, th * 1.01f, 0, 0, 1}, TONE_OP_BLACK_CLAMP, 0.1f, 1);
  EXPECT_EQ(out, (std::vector<float>{0, 0, 0, 1, th * 1.01f, 0, 0, 1}));

  // Saturation 0: luminance in all three; 2: clamped at 0. BT.2020 weights only for float sources.
  const float b = 0.1f, g = 0.4f, r = 0.8f;
  for (int32_t bt2020 : {0, 1}) {
    // The sum uses the same weights in float because the grey result is compared exactly. For sRGB
    // weights y is about 0.463.
    float y = bt2020 ? 0.0593f * b + 0.678f * g + 0.2627f * r : 0.0722f * b + 0.7152f * g + 0.2126f * r;
    out = ToneFloat({b, g, r, 1}, TONE_OP_SATURATION, 0.0f, 0, bt2020);
    EXPECT_EQ(out, (std::vector<float>{y, y, y, 1})) << bt2020;
    out = ToneFloat({b, g, r, 1}, TONE_OP_SATURATION, 2.0f, 0, bt2020);
    // Blue would be (0.1 - 0.463) * 2 + 0.463, about -0.26, and is raised to 0. Red reaches about
    // 1.14 and is not cut at 1.0.
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_FLOAT_EQ(out[2], (r - y) * 2 + y);
  }

  // Premultiply and its floor; unpremultiply, also at alpha 0.
  out = ToneFloat({0.5f, 0.00001f, -0.2f, 0.5f, 0.3f, 0.6f, 0.9f, 0.0f}, TONE_OP_PREMULTIPLY, 0);
  // 0.00001 * 0.5 falls under the floor and becomes 0, as does the negative product.
  EXPECT_EQ(out, (std::vector<float>{0.25f, 0, 0, 0.5f, 0, 0, 0, 0}));
  out = ToneFloat({0.25f, 0.1f, 0.0f, 0.5f, 0.3f, 0.6f, 0.9f, 0.0f}, TONE_OP_UNPREMULTIPLY, 0);
  // With alpha 0 there is nothing to divide by, so the colour stays as it was.
  EXPECT_EQ(out, (std::vector<float>{0.5f, 0.2f, 0, 0.5f, 0.3f, 0.6f, 0.9f, 0}));
  // Premultiplied input to an operation is unpremultiplied first and comes out straight.
  out = ToneFloat({0.2f, 0.2f, 0.2f, 0.5f}, TONE_OP_SATURATION, 1.0f, 0, 0, FILTER_ALPHA_PREMULTIPLIED);
  // Saturation 1 leaves a grey pixel alone, so the change from 0.2 to 0.2 / 0.5 = 0.4 comes from
  // unpremultiplying alone.
  EXPECT_EQ(out, (std::vector<float>{0.4f, 0.4f, 0.4f, 0.5f}));
  out = ToneFloat({0.2f, 0.2f, 0.2f, 0.5f}, TONE_OP_SATURATION, 1.0f, 0, 0, FILTER_ALPHA_STRAIGHT);
  EXPECT_EQ(out, (std::vector<float>{0.2f, 0.2f, 0.2f, 0.5f}));
  // A code 3 source reads alpha as 1.0.
  out = ToneFloat({0.5f, 0.5f, 0.5f, 0.25f}, TONE_OP_PREMULTIPLY, 0, 0, 0, FILTER_ALPHA_STRAIGHT, 3);
  // The stored 0.25 is ignored; multiplying by 1.0 keeps the colour.
  EXPECT_EQ(out, (std::vector<float>{0.5f, 0.5f, 0.5f, 1.0f}));
}

TEST(FilterTone, EightBitSources) {
  // Code 0 (3 bytes a pixel) gives 4-byte pixels with alpha 255; brightness 1 keeps every byte.
  const uint32_t width = 1100;  // two chunks
  for (int32_t code : {0, 1, 2}) {
    uint32_t bytes = code == 0 ? 3 : 4;
    Frame source(bytes * width, 3), destination(4 * width, 3);
    filter_test::FillRandom(source, bytes * width, 7);
    FilterTone(destination.base, destination.pitch, source.base, width, 3, source.pitch, code, 0, 0,
               TONE_OP_BRIGHTNESS, 1.0f, FILTER_ALPHA_STRAIGHT);
    for (uint32_t y = 0; y < 3; ++y)
      for (uint32_t x = 0; x < width; ++x) {
        // The trip through linear light and the interpolated table must round back to the very
        // same byte.
        for (uint32_t c = 0; c < 3; ++c)
          ASSERT_EQ(destination.Row(y)[4 * x + c], source.Row(y)[bytes * x + c]) << code << " " << x;
        // Only code 2 carries alpha; the fourth byte of code 1 is random here and must not reach
        // the output.
        ASSERT_EQ(destination.Row(y)[4 * x + 3], code == 2 ? source.Row(y)[4 * x + 3] : 255) << code << " " << x;
      }
  }
  // Saturation 0 on an 8-bit pixel gives grey bytes.
  Frame source(4, 1), destination(4, 1);
  const uint8_t pixel[4] = {10, 200, 90, 77};
  std::memcpy(source.base, pixel, 4);
  FilterTone(destination.base, destination.pitch, source.base, 1, 1, source.pitch, 2, 0, 1, TONE_OP_SATURATION, 0,
             FILTER_ALPHA_STRAIGHT);
  EXPECT_EQ(destination.base[0], destination.base[1]);
  EXPECT_EQ(destination.base[1], destination.base[2]);
  EXPECT_EQ(destination.base[3], 77);
}

TEST(FilterTone, BadValuesAndShapes) {
  // Every operation on NaN, infinities, subnormals and -0.0, widths 1 to 40, odd heights and both pitch
  // signs: no fault, and the tabulated operations give finite results.
  const std::vector<float> values = {kNaN, kInf, -kInf, std::numeric_limits<float>::denorm_min(), -0.0f, 0x1p-13f,
                                     0.99999994f, 1e30f, -1e30f, 0.5f, 0.0f, 1.0f, 2.0f};
  // Stepping through the operations relies on their values being consecutive.
  for (int32_t op = TONE_OP_PREMULTIPLY; op <= TONE_OP_SATURATION; ++op)
    for (int32_t hdr : {0, 1})
      for (uint32_t width : {1u, 2u, 3u, 7u, 16u, 17u, 40u})
        for (bool upwards : {false, true}) {
          uint32_t height = 3;
          // The destination runs in the opposite direction to the source, so mixing up the two
          // pitches would show.
          Frame source(16 * width, height, upwards), destination(16 * width, height, !upwards);
          filter_test::FillFloats(source, width, values);
          // Contrast gets its own parameter because 0.7 is beyond its limit of 0.499.
          FilterTone(destination.base, destination.pitch, source.base, width, height, source.pitch, 4, hdr, 1, op,
                     op == TONE_OP_CONTRAST ? 0.2f : 0.7f, FILTER_ALPHA_PREMULTIPLIED);
          // The table clamp turns NaN and infinities into finite values; the other operations have
          // no such step, so they only have to run through. Alpha is kept as it is and not
          // checked.
          if (op == TONE_OP_CONTRAST || op == TONE_OP_BRIGHTNESS || op == TONE_OP_GAMMA) {
            for (uint32_t y = 0; y < height; ++y)
              for (uint32_t x = 0; x < width; ++x)
                for (int c = 0; c < 3; ++c) ASSERT_TRUE(std::isfinite(destination.FloatRow(y)[4 * x + c]));
          }
        }
  // A frame of height 0 runs no row.
  FilterTone(nullptr, 0, nullptr, 5, 0, 0, 4, 0, 0, TONE_OP_GAMMA, 0.5f, 0);
}

TEST(FilterTone, SamePixelsOnEightThreads) {
  const uint32_t width = 301, height = 37;
  Frame source(16 * width, height);
  std::vector<float> values;
  // Values run from 0 to 130 / 97, about 1.34, so some exceed the scale of 1.0.
  for (int i = 0; i < 997; ++i) values.push_back(float(i % 131) / 97.0f);
  filter_test::FillFloats(source, width, values);
  for (int32_t op : {TONE_OP_GAMMA, TONE_OP_SATURATION, TONE_OP_UNPREMULTIPLY}) {
    Frame alone(16 * width, height), together(16 * width, height);
    // The comparison frame has to be made before the eight threads are set up.
    FilterTone(alone.base, alone.pitch, source.base, width, height, source.pitch, 4, 0, 0, op, 0.45f, 2);
    filter_test::OnEightThreads threads;
    // Repeated rounds give different thread interleavings a chance to show; the rows must match
    // exactly each time.
    for (int round = 0; round < 10; ++round) {
      FilterTone(together.base, together.pitch, source.base, width, height, source.pitch, 4, 0, 0, op, 0.45f, 2);
      ASSERT_EQ(filter_test::Rows(alone, 16 * width), filter_test::Rows(together, 16 * width)) << op;
    }
  }
}

}  // namespace
