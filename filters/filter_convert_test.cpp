/*
 * Runs the pixel conversion passes on generated frames and compares the results with source bytes,
 * shared tables or a double-precision reference. Convert and RunHdr allocate a destination of the
 * right row size, call the pass and hand the frame back, so each test only fills a source and
 * checks pixels. Frames and planes are also stored bottom row first, which makes the passes walk
 * negative pitches. The last test records the results of the passes once, then repeats the same
 * work with eight threads and expects identical bytes.
 */
#include "filters/filter_convert.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "filters/testing/filter_test_frames.h"
#include "filters/filter_tone.h"
#include "filters/frame_job.h"
#include "filters/hdr_transfer.h"
#include "filters/resize_pixel_kernels.h"
#include "filters/testing/transfer_reference.h"

namespace {

using filter_test::Frame;

// A destination frame with the bytes its pixels fill in each row; rowBytes leaves out padding, so
// it can be smaller than the pitch.
struct Converted {
  Frame frame;
  uint32_t rowBytes;
};

// `upwards` sets the row order of the destination only; the source brings its own through its base
// and pitch. Rows are sized from the destination code, 16 bytes a pixel for float and 4 otherwise,
// so a 3-byte source of 41 pixels (123 bytes) still gives rows of 164 bytes.
Converted Convert(Frame& source, int32_t from, int32_t to, uint32_t width, uint32_t height, bool upwards = false) {
  uint32_t rowBytes = width * (FramePixelIsFloat(to) ? 16 : 4);
  Converted out{Frame(rowBytes, height, upwards), rowBytes};
  FilterConvertFrame(out.frame.base, out.frame.pitch, to, source.base, source.pitch, from, width, height);
  return out;
}

TEST(FilterConvertFrame, EightBitCodes) {
  const uint32_t width = 41, height = 3;
  // All nine pairs of the three 8-bit codes, including each code to itself, where the fourth byte
  // can still change: 1 to 1 must write 0 over the random byte of the source.
  const struct {
    int32_t from, to;
  } cases[] = {{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}, {1, 2}, {2, 0}, {2, 1}, {2, 2}};
  for (const auto& c : cases)
    for (bool upwards : {false, true}) {
      uint32_t bytes = FramePixelBytes(c.from);
      Frame source(bytes * width, height, upwards);
      filter_test::FillRandom(source, bytes * width, 3);
      // Source and destination always run in opposite directions here, so a pass that used one
      // pitch for both would put rows in the wrong place.
      Converted out = Convert(source, c.from, c.to, width, height, !upwards);
      for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
          const uint8_t* in = source.Row(y) + bytes * x;
          const uint8_t* px = out.frame.Row(y) + 4 * x;
          ASSERT_EQ(0, std::memcmp(px, in, 3)) << c.from << "->" << c.to << " at " << x;
          // Only destination code 2 carries alpha. 2 to 2 keeps the source byte, 0 to 2 and 1 to 2
          // give 0xFF, and 2 to 1 gives 0 whatever the source held.
          uint8_t fourth = c.to != 2 ? 0 : c.from == 2 ? in[3] : 0xFF;
          ASSERT_EQ(px[3], fourth) << c.from << "->" << c.to << " at " << x;
        }
        // The row padding is untouched.
        EXPECT_EQ(out.frame.Row(y)[4 * width], 0xA5);
      }
    }
}

TEST(FilterConvertFrame, EightBitToFloatAndBack) {
  // 2 -> 4 -> 2 keeps every byte of a random frame; widths over the 1024-pixel chunk and odd ones.
  for (uint32_t width : {1u, 2u, 5u, 40u, 1023u, 1025u, 2100u}) {
    const uint32_t height = 3;
    Frame source(4 * width, height);
    filter_test::FillRandom(source, 4 * width, width);
    // The float frame is stored upwards and the other two downwards, so the round trip changes
    // direction twice.
    Converted floats = Convert(source, 2, 4, width, height, true);
    Converted back = Convert(floats.frame, 4, 2, width, height);
    // Rows gives the pixel bytes packed together, so frames with different padding or row order
    // can be compared directly. The match has to be exact: decoding and encoding may not move any
    // byte value, alpha included, even by one step.
    ASSERT_EQ(filter_test::Rows(source, 4 * width), filter_test::Rows(back.frame, 4 * width)) << width;
    // The floats themselves: the sRGB table and alpha x 1/255.
    const float* table = ResizeGetSrgbToLinearTable();
    for (uint32_t x = 0; x < width; ++x) {
      const uint8_t* in = source.Row(1) + 4 * x;
      const float* f = floats.frame.FloatRow(1) + 4 * x;
      // Equality without a tolerance: the pass must deliver the very table entry, not a value
      // computed by another route.
      ASSERT_EQ(f[0], table[in[0]]);
      ASSERT_EQ(f[2], table[in[2]]);
      ASSERT_EQ(f[3], float(in[3]) * 0.003921569f);
    }
  }
  // Code 3 carries 0.0 in the fourth float; read back as code 4 it has alpha 1.0; to code 1 the fourth
  // byte is 0, to code 2 it is 255.
  const uint32_t width = 9;
  // Two rows are used and the second is checked, so the result also depends on stepping by the
  // pitch.
  Frame source(4 * width, 2);
  filter_test::FillRandom(source, 4 * width, 11);
  Converted x3 = Convert(source, 2, 3, width, 2);
  for (uint32_t x = 0; x < width; ++x) EXPECT_EQ(x3.frame.FloatRow(1)[4 * x + 3], 0.0f);
  Converted x4 = Convert(x3.frame, 3, 4, width, 2);
  for (uint32_t x = 0; x < width; ++x) EXPECT_EQ(x4.frame.FloatRow(1)[4 * x + 3], 1.0f);
  Converted to1 = Convert(x4.frame, 4, 1, width, 2);
  Converted to2 = Convert(x3.frame, 3, 2, width, 2);
  Converted to0 = Convert(x4.frame, 4, 0, width, 2);
  for (uint32_t x = 0; x < width; ++x) {
    // Colour has been through 2 to 3, 3 to 4 and 4 to 1 by now and must still equal the source
    // bytes, because float to float leaves the colour values alone.
    EXPECT_EQ(0, std::memcmp(to1.frame.Row(1) + 4 * x, source.Row(1) + 4 * x, 3));
    EXPECT_EQ(to1.frame.Row(1)[4 * x + 3], 0);
    EXPECT_EQ(to0.frame.Row(1)[4 * x + 3], 0);
    EXPECT_EQ(to2.frame.Row(1)[4 * x + 3], 255);
  }
  // Code 0 to float: colour through the table, alpha 1.0.
  Frame bgr(3 * width, 1);
  filter_test::FillRandom(bgr, 3 * width, 5);
  Converted f = Convert(bgr, 0, 4, width, 1);
  for (uint32_t x = 0; x < width; ++x) {
    // The source index steps by 3 and the float index by 4, so a slip in the pixel stride shows
    // from the second pixel on.
    EXPECT_EQ(f.frame.FloatRow(0)[4 * x + 1], ResizeGetSrgbToLinearTable()[bgr.Row(0)[3 * x + 1]]);
    EXPECT_EQ(f.frame.FloatRow(0)[4 * x + 3], 1.0f);
  }
}

TEST(FilterConvertFrame, AnyFloatToEightBit) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  const std::vector<float> values = {nan, inf, -inf, std::numeric_limits<float>::denorm_min(), -0.0f, 0x1p-13f,
                                     0.99999994f, 1e30f, -1e30f, 0.5f, 1.0f, 0.0f, -nan};
  // Short widths from 1 to 40 make rows end at many different offsets, so the special values also
  // pass through whatever code handles the end of a row.
  for (uint32_t width = 1; width <= 40; ++width) {
    Frame source(16 * width, 3);
    filter_test::FillFloats(source, width, values);
    Converted out = Convert(source, 4, 2, width, 3);
    // NaN gives 0 and +infinity 255, colour and alpha alike.
    const uint8_t* px = out.frame.Row(0);
    // The list fills the row in order: px[0] comes from NaN, px[1] from +infinity and px[3] from
    // the subnormal.
    EXPECT_EQ(px[0], 0);
    EXPECT_EQ(px[1], 255);
    EXPECT_EQ(px[3], 0);  // a subnormal alpha
    // -0.0 is the fifth value, the first channel of the second pixel, so it does not exist in a
    // row of width 1.
    if (width > 1) {
      EXPECT_EQ(px[4], 0);  // -0.0
    }
  }
}

// ---- HDR planes to float --------------------------------------------------------------------------

using reference::ReferenceIctcp;

struct HdrPlanes {
  uint32_t width, height;
  std::vector<uint8_t> i1, i2, ct, cp, alpha;
  int32_t iPitch, chromaPitch;
  HdrPlanes(uint32_t w, uint32_t h, uint32_t seed) : width(w), height(h) {
    iPitch = int32_t(w + 3);
    chromaPitch = int32_t((w + 1) / 2 + 5);
    std::mt19937 random(seed);
    auto fill = [&](std::vector<uint8_t>& plane, size_t size, int top) {
      plane.resize(size);
      for (auto& b : plane) b = uint8_t(random() % (top + 1));
    };
    fill(i1, size_t(iPitch) * h, 255);
    fill(i2, size_t(iPitch) * h, 255);
    fill(ct, size_t(chromaPitch) * ((h + 1) / 2), 255);
    fill(cp, size_t(chromaPitch) * ((h + 1) / 2), 255);
    fill(alpha, size_t(iPitch) * h, 255);
  }
};

// I from 0 to 0.6, Ct and Cp from -0.25 to 0.25.
const float kScales[5] = {0.3f, 0.5f, 0.5f, -0.25f, -0.25f};

// Without alpha the pass gets a null plane and must write 1.0 in the fourth float.
Frame RunHdr(const HdrPlanes& p, bool withAlpha, const float scales[5] = kScales) {
  Frame out(16 * p.width, p.height);
  FilterHdrKivoToFloat(out.base, out.pitch, p.width, p.height, p.i1.data(), p.i2.data(), p.iPitch, p.ct.data(),
                       p.cp.data(), p.chromaPitch, withAlpha ? p.alpha.data() : nullptr, p.iPitch, scales);
  return out;
}

TEST(FilterHdrKivoToFloat, MatchesTheBt2100Reference) {
  double worst = 0;
  int compared = 0;
  // The small sizes cover odd widths and heights, where the last chroma sample serves fewer than
  // four pixels. The odd widths 7 and 1 also run with the alpha plane, the even widths 64 and 2
  // without it.
  for (auto [width, height] : {std::pair{64u, 48u}, {7u, 5u}, {1u, 1u}, {1u, 4u}, {2u, 3u}}) {
    HdrPlanes p(width, height, width * 31 + height);
    Frame out = RunHdr(p, (width & 1) == 1);
    for (uint32_t y = 0; y < height; ++y)
      for (uint32_t x = 0; x < width; ++x) {
        // Halving both coordinates finds the shared sample: pixel x = 5, y = 3 reads chroma column
        // 2 of chroma row 1, the same one as pixel x = 4, y = 2.
        size_t at = size_t(y) * p.iPitch + x, chroma = size_t(y / 2) * p.chromaPitch + x / 2;
        double i = (p.i1[at] / 255.0 + p.i2[at] / 255.0) * kScales[0];
        double ct = p.ct[chroma] / 255.0 * kScales[1] + kScales[3];
        double cp = p.cp[chroma] / 255.0 * kScales[2] + kScales[4];
        const float* px = out.FloatRow(y) + 4 * x;
        EXPECT_EQ(px[3], (width & 1) ? float(p.alpha[at]) * 0.003921569f : 1.0f);
        double rgb[3], largest;
        // Inputs for which the reference reports no result are left out of the comparison; their
        // alpha has been checked already.
        if (!ReferenceIctcp(rgb, &largest, i, ct, cp)) continue;
        ++compared;
        // The error is measured against the pixel's largest LMS value, since a small channel can
        // be the difference of much larger terms. The floor of 1e-3 stops nearly black pixels from
        // turning tiny absolute errors into large relative ones.
        double scale = std::max(largest, 1e-3);
        for (int k = 0; k < 3; ++k) {
          // The reference is in R, G, B order and the frame in B, G, R, hence index 2 - k.
          double error = std::fabs(px[2 - k] - rgb[k]) / scale;
          worst = std::max(worst, error);
          ASSERT_LT(error, 2e-5) << width << "x" << height << " at " << x << "," << y << " channel " << k;
        }
      }
  }
  // The five sizes hold 3072 + 35 + 1 + 4 + 6 = 3118 pixels, so the test fails if the reference
  // turns down more than 117 of them and the tolerance check loses its meaning.
  EXPECT_GT(compared, 3000);
  RecordProperty("largest error relative to the pixel's largest LMS value", testing::PrintToString(worst));
}

TEST(FilterHdrKivoToFloat, PlanesAndFrameStoredUpwards) {
  // Every plane stored bottom row first and read through its last row with a negative pitch, into a
  // frame stored upwards too: the same pixels as the planes stored top first.
  const uint32_t width = 9, height = 6;
  HdrPlanes p(width, height, 4);
  Frame want = RunHdr(p, true);
  // Copies whole rows, padding included, to the mirrored position: with 6 rows, row 0 goes to row
  // 5. The pitch itself stays positive here; the call negates it.
  auto reversed = [](const std::vector<uint8_t>& plane, int32_t pitch, uint32_t rows) {
    std::vector<uint8_t> out(plane.size());
    for (uint32_t y = 0; y < rows; ++y)
      std::memcpy(&out[size_t(rows - 1 - y) * pitch], &plane[size_t(y) * pitch], size_t(pitch));
    return out;
  };
  // Plain halving is enough because the height is even; an odd height would need the rounding up
  // that HdrPlanes uses.
  const uint32_t chromaRows = height / 2;
  std::vector<uint8_t> i1 = reversed(p.i1, p.iPitch, height), i2 = reversed(p.i2, p.iPitch, height);
  std::vector<uint8_t> ct = reversed(p.ct, p.chromaPitch, chromaRows), cp = reversed(p.cp, p.chromaPitch, chromaRows);
  std::vector<uint8_t> alpha = reversed(p.alpha, p.iPitch, height);
  // Address of the last row in memory, which holds the top row of the picture; with a negative
  // pitch each further row lies before it.
  auto last = [](std::vector<uint8_t>& plane, int32_t pitch, uint32_t rows) { return &plane[size_t(rows - 1) * pitch]; };
  Frame got(16 * width, height, true);
  FilterHdrKivoToFloat(got.base, got.pitch, width, height, last(i1, p.iPitch, height), last(i2, p.iPitch, height),
                       -p.iPitch, last(ct, p.chromaPitch, chromaRows), last(cp, p.chromaPitch, chromaRows),
                       -p.chromaPitch, last(alpha, p.iPitch, height), -p.iPitch, kScales);
  EXPECT_EQ(filter_test::Rows(got, 16 * width), filter_test::Rows(want, 16 * width));
}

TEST(FilterHdrKivoToFloat, BlackAndGrey) {
  HdrPlanes p(5, 3, 1);
  std::fill(p.i1.begin(), p.i1.end(), 0);
  std::fill(p.i2.begin(), p.i2.end(), 0);
  std::fill(p.ct.begin(), p.ct.end(), 0);
  std::fill(p.cp.begin(), p.cp.end(), 0);
  // With zero offsets and zero chroma bytes, Ct and Cp are exactly 0, which the usual scales
  // cannot produce.
  const float zeroOffsets[5] = {0.3f, 0.5f, 0.5f, 0.0f, 0.0f};
  Frame black = RunHdr(p, false, zeroOffsets);
  for (uint32_t y = 0; y < 3; ++y)
    for (uint32_t x = 0; x < 5; ++x)
      for (int c = 0; c < 3; ++c) EXPECT_EQ(black.FloatRow(y)[4 * x + c], 0.0f);
  // Ct = Cp = 0: L' = M' = S' = I, a grey pixel.
  for (size_t k = 0; k < p.i1.size(); ++k) p.i1[k] = uint8_t(k * 37), p.i2[k] = uint8_t(k * 11);
  Frame grey = RunHdr(p, false, zeroOffsets);
  for (uint32_t y = 0; y < 3; ++y)
    for (uint32_t x = 0; x < 5; ++x) {
      const float* px = grey.FloatRow(y) + 4 * x;
      // The tolerance is relative for bright pixels; the added 1e-9 keeps it from shrinking to
      // nothing where red is 0.
      EXPECT_NEAR(px[0], px[2], 2e-6 * px[2] + 1e-9);
      EXPECT_NEAR(px[1], px[2], 2e-6 * px[2] + 1e-9);
    }
}

TEST(FilterHdrKivoToFloat, TableIndexClamps) {
  // Scales from a damaged file: NaN, infinities and huge values pick the table's ends, never beyond.
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  const float cases[][5] = {{nan, nan, nan, nan, nan}, {inf, 0, 0, 0, 0},   {-inf, 0, 0, 0, 0},
                            {1e30f, 1e30f, -1e30f, 0, 0}, {0, 0, 0, inf, -inf}, {1, 1, 1, 1e20f, 1e20f}};
  HdrPlanes p(6, 4, 9);
  for (const auto& scales : cases) {
    Frame out = RunHdr(p, true, scales);
    float top[3], zero[3];
    FilterIctcpToBgr(top, inf, 0, 0);
    FilterIctcpToBgr(zero, nan, nan, nan);
    EXPECT_NEAR(top[0], PqEotfTable[4095] * 125, 1e-3);
    EXPECT_EQ(zero[0], 0.0f);
    // Alpha does not depend on the scales, so the last pixel of the frame must carry its plain
    // value for every set, which also shows that the pass got to the end.
    EXPECT_EQ(out.FloatRow(3)[4 * 5 + 3], float(p.alpha[3 * p.iPitch + 5]) * 0.003921569f);
  }
}

// ---- Primaries ----------------------------------------------------------------------------------

TEST(FilterConvertPrimaries, MatrixIdentityAndAlpha) {
  const uint32_t width = 13, height = 3;
  Frame frame(16 * width, height, true);
  std::vector<float> values;
  // 52 values are one for each float of a 13-pixel row. They run from -3 to 15.87, so negative and
  // over-range colours and alphas are covered and must not be clamped.
  for (int i = 0; i < 52; ++i) values.push_back(float(i) * 0.37f - 3);
  filter_test::FillFloats(frame, width, values);
  std::vector<uint8_t> before = filter_test::Rows(frame, 16 * width);
  const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  // The identity must return the same bytes, so `before` still describes the frame when the second
  // matrix is applied to it.
  FilterConvertPrimaries(frame.base, frame.pitch, width, height, identity);
  EXPECT_EQ(filter_test::Rows(frame, 16 * width), before);

  // Each row sums to nearly 1, so equal R, G and B stay nearly equal.
  const float m[9] = {0.627404f, 0.329283f, 0.043313f, 0.069097f, 0.919540f, 0.011362f, 0.016391f, 0.088013f, 0.895595f};
  FilterConvertPrimaries(frame.base, frame.pitch, width, height, m);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      const float* was = reinterpret_cast<const float*>(before.data() + 16 * (size_t(y) * width + x));
      const float* px = frame.FloatRow(y) + 4 * x;
      float b = was[0], g = was[1], r = was[2];
      // Exact equality fixes the order of the sum: the green and red products first, then blue.
      // Another grouping, or a fused multiply-add, can round the last bit differently and fail
      // here.
      EXPECT_EQ(px[2], (m[1] * g + m[0] * r) + m[2] * b);
      EXPECT_EQ(px[1], (m[4] * g + m[3] * r) + m[5] * b);
      EXPECT_EQ(px[0], (m[7] * g + m[6] * r) + m[8] * b);
      // Compared as bytes, so alpha must keep its exact bit pattern, not merely an equal value.
      EXPECT_EQ(std::memcmp(&px[3], &was[3], 4), 0);
    }
}

// ---- Threads ------------------------------------------------------------------------------------

TEST(FilterConvertPasses, SamePixelsOnEightThreads) {
  // Both sizes are odd, so the HDR pass ends on a row pair with only one row and on a chroma
  // sample that covers one column.
  const uint32_t width = 257, height = 41;
  Frame bytes(4 * width, height), floats(16 * width, height);
  filter_test::FillRandom(bytes, 4 * width, 17);
  FilterConvertFrame(floats.base, floats.pitch, 4, bytes.base, bytes.pitch, 2, width, height);
  HdrPlanes planes(width, height, 3);
  const float matrix[9] = {0.9f, 0.1f, 0.0f, 0.05f, 0.9f, 0.05f, 0.0f, 0.2f, 0.8f};

  auto runAll = [&] {
    std::vector<std::vector<uint8_t>> results;
    Converted toFloat = Convert(bytes, 2, 4, width, height);
    Converted toBytes = Convert(floats, 4, 1, width, height);
    Frame hdr = RunHdr(planes, true);
    // This works in place on a frame that runAll has just made. Using the shared `floats` instead
    // would multiply it again on every round, and later results could not match the first.
    FilterConvertPrimaries(toFloat.frame.base, toFloat.frame.pitch, width, height, matrix);
    results.push_back(filter_test::Rows(toFloat.frame, 16 * width));
    results.push_back(filter_test::Rows(toBytes.frame, 4 * width));
    results.push_back(filter_test::Rows(hdr, 16 * width));
    return results;
  };
  auto alone = runAll();
  // Created after the first run, so `alone` is computed outside its scope and serves as the
  // expected result for the ten rounds.
  filter_test::OnEightThreads threads;
  for (int round = 0; round < 10; ++round) ASSERT_EQ(runAll(), alone) << round;
}

}  // namespace
