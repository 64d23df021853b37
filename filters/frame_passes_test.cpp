/*
 * Checks the whole-frame passes against independent expectations. The denoise tests build a noisy
 * frame, run the pass, decode and premultiply the same frame, put it through a plain per-pixel
 * loop that sums in double, and compare the two within a small tolerance. Deinterlace results are
 * checked against integer or exactly representable float formulas, and flips against the pamflip
 * program where it is installed. The other tests pin down thread independence, parameter clamping,
 * failed allocations and non-finite pixels. The allocation hook is shared state that outlives a
 * test, so the test that sets it must also clear it.
 */
#include "filters/frame_passes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "filters/testing/filter_test_frames.h"
#include "filters/filter_tone.h"
#include "filters/frame_job.h"
#include "filters/resize_pixel_kernels.h"
#include "platform/testing/test_temp_folder.h"

namespace {

using filter_test::Frame;

// ---- A re-implementation of the denoise passes that sums in double --------------------------------

struct Pixel {
  // Linear premultiplied values in the order of the frame's channels, with alpha at index 3; the
  // loops over three channels rely on that.
  double c[4];
};

// A source frame decoded and premultiplied as the passes load it (the loads are exact: the sRGB table,
// alpha x 1/255, a float product with the 0.00001 floor).
std::vector<Pixel> Loaded(Frame& f, uint32_t width, int32_t code, int32_t alphaState) {
  // The result is packed, width pixels a row, so pixel (x, y) is element y * width + x and the
  // frame's pitch no longer matters.
  std::vector<Pixel> out;
  std::vector<float> row(4 * size_t(width));
  for (uint32_t y = 0; y < f.height; ++y) {
    FilterDecodeRowFloat(row.data(), code, f.Row(y), 0, width);
    for (uint32_t x = 0; x < width; ++x) {
      // Points into the decoded row, so premultiplying in place is seen by the push_back below.
      // Only state 1 is multiplied here; premultiplied and alpha-less pixels pass as decoded.
      float* p = &row[4 * x];
      if (alphaState == FILTER_ALPHA_STRAIGHT)
        for (int c = 0; c < 3; ++c) p[c] = p[c] * p[3] < 0.00001f ? 0.0f : p[c] * p[3];
      out.push_back({{p[0], p[1], p[2], p[3]}});
    }
  }
  return out;
}

// The lookup data one strength and one scale need, shared by the spatial and the temporal
// reference.
struct Tables {
  // Linear to encoded values, read through FilterTransferLookup.
  float transfer[FILTER_TRANSFER_TABLE_SIZE];
  // Weight by encoded difference, in steps of 1/64 of the strength.
  float range[257];
  // Turns an encoded difference into an index of range.
  float g;
};

Tables MakeTables(int32_t hdr, float strength) {
  Tables t;
  FilterBuildTransferLut(t.transfer, hdr ? 125.0f : 1.0f, hdr ? FilterLinearToPq : FilterLinearToSrgb);
  // A Gaussian of i / 64 standard deviations: entry 0 is 1, entry 64 is exp(-0.5), about 0.607,
  // and entry 256 is exp(-8), about 0.0003, which is why dropping everything from 256 on costs
  // little.
  for (int i = 0; i < 257; ++i) t.range[i] = std::exp((float(i) * 0.015625f) * -0.5f * (float(i) * 0.015625f));
  // The clamped strength is the standard deviation: a difference equal to it gives index 64, and
  // one of four times the strength gives 256, the cut. At strength 0.5 the factor is 128.
  t.g = 64 / std::min(std::max(strength, 0.001f), 1.0f);
  return t;
}

// Narrows to float before the lookup, so the reference picks its weights from float-sized inputs
// even though its sums are double.
float Encoded(const Tables& t, double v) { return FilterTransferLookup(t.transfer, float(v)); }

// k of two pixels: the largest encoded channel difference times g, truncated.
int32_t RangeIndex(const Tables& t, const Pixel& a, const Pixel& b) {
  float d = 0;
  // Alpha takes no part: two pixels that differ only in alpha get index 0 and the full weight.
  for (int c = 0; c < 3; ++c) d = std::max(d, std::fabs(Encoded(t, a.c[c]) - Encoded(t, b.c[c])));
  // With strength 0.5 and a largest difference of 0.1 this is 12.8, so index 12. The result can
  // exceed the table, so callers must test it against 256 before they use it.
  return int32_t(t.g * d);
}

Pixel Unpremultiplied(Pixel p, int32_t alphaState) {
  if (alphaState == FILTER_ALPHA_NONE) return p;
  // Zero alpha divides by nothing: the factor 1 leaves the colour as it is instead of making it
  // infinite.
  const double f = p.c[3] == 0 ? 1.0 : 1.0 / p.c[3];
  // Results under 0.00001, negative ones included, become exactly 0; alpha itself is not touched.
  for (int c = 0; c < 3; ++c) p.c[c] = p.c[c] * f < 0.00001 ? 0.0 : p.c[c] * f;
  return p;
}

std::vector<Pixel> ReferenceDenoise(const std::vector<Pixel>& in, int w, int h, int32_t hdr, float strength,
                                    int r, int32_t alphaState) {
  const Tables t = MakeTables(hdr, strength);
  // Room for offsets -8 to 8, so r must not exceed 8; unlike the pass, this function does not
  // clamp it.
  float s[17];
  // The spatial standard deviation is half the radius, which makes the exponent -2 j² / r²: weight
  // 1 at the centre and exp(-2), about 0.135, at the window's edge whatever the radius.
  for (int j = -r; j <= r; ++j) s[j + r] = std::exp(float(j * j) * -0.5f / ((0.5f * float(r)) * (0.5f * float(r))));
  std::vector<Pixel> out(in.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const Pixel& centre = in[size_t(y) * w + x];
      double sum[3] = {}, total = 0;
      // The window is cut at the frame's borders, with no repeated or mirrored pixels; dividing by
      // the total weight makes up for the missing ones.
      for (int yy = std::max(y - r, 0); yy <= std::min(y + r, h - 1); ++yy)
        for (int xx = std::max(x - r, 0); xx <= std::min(x + r, w - 1); ++xx) {
          const Pixel& p = in[size_t(yy) * w + xx];
          const int32_t k = RangeIndex(t, p, centre);
          // Skipped pixels add to neither the sums nor the total, so an edge stronger than the cut
          // does not bleed across.
          if (k >= 256) continue;
          // One spatial factor for each axis times the range factor. The product is formed in
          // float and only the accumulation is double.
          const double weight = s[yy - y + r] * s[xx - x + r] * t.range[k];
          for (int c = 0; c < 3; ++c) sum[c] += weight * p.c[c];
          total += weight;
        }
      // For finite pixels the total is at least 1, since the centre compares with itself at index
      // 0 and has weight 1 on both axes. Alpha is the centre's own, not an average.
      Pixel o{{sum[0] / total, sum[1] / total, sum[2] / total, centre.c[3]}};
      out[size_t(y) * w + x] = Unpremultiplied(o, alphaState);
    }
  return out;
}

// Mixes the current frame with the history; the history becomes the current frame (premultiplied).
std::vector<Pixel> ReferenceTemporal(const std::vector<Pixel>& in, std::vector<Pixel>& history, bool valid,
                                     int32_t hdr, float strength, int32_t alphaState) {
  const Tables t = MakeTables(hdr, strength);
  std::vector<Pixel> out(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    Pixel c = in[i];
    if (valid) {
      // Compares premultiplied with premultiplied, one pixel against the same place in the last
      // frame; no neighbours are involved.
      const int32_t k = RangeIndex(t, c, history[i]);
      // History contributes at most one half, at index 0. At index 64 the share is 0.607 * 0.5,
      // about 0.30, and from 256 on, as with motion, the current pixel is kept alone.
      if (k < 256)
        for (int ch = 0; ch < 3; ++ch) c.c[ch] += t.range[k] * 0.5f * (history[i].c[ch] - c.c[ch]);
    }
    // Stored after the mix and before unpremultiplying, so smoothing builds up over frames and the
    // next comparison is again between premultiplied values.
    history[i] = c;
    out[i] = Unpremultiplied(c, alphaState);
  }
  return out;
}

// Compares a pass's destination with the reference: within one level for 8-bit frames (alpha within
// one too), within 1e-5 relative (1e-5 absolute near 0) for float frames.
void ExpectNear(Frame& out, uint32_t width, bool isFloat, const std::vector<Pixel>& ref, const std::string& what) {
  // Limits the output of a broken pass. The count is tested between pixels, so all four channels
  // of a failing pixel are still reported.
  int failures = 0;
  for (uint32_t y = 0; y < out.height && failures < 5; ++y)
    for (uint32_t x = 0; x < width && failures < 5; ++x) {
      const Pixel& r = ref[size_t(y) * width + x];
      for (int c = 0; c < 4; ++c) {
        if (isFloat) {
          const double v = out.FloatRow(y)[4 * x + c];
          const double tolerance = 1e-5 * std::max(std::fabs(r.c[c]), 1.0);
          // Written as a negated "within tolerance" so that a NaN, for which every such comparison
          // is false, counts as a failure.
          if (!(std::fabs(v - r.c[c]) <= tolerance)) {
            ADD_FAILURE() << what << " at " << x << "," << y << " channel " << c << ": " << v << " vs " << r.c[c];
            ++failures;
          }
        } else {
          // Colour and alpha of the test frames are drawn independently, so a premultiplied source
          // can have colour above its alpha and unpremultiply to more than 1; a byte can only hold
          // the clamped value.
          const double clamped = std::clamp(r.c[c], 0.0, 1.0);
          // Alpha is stored linearly, colour on the sRGB scale, so only colour is encoded before
          // it is scaled to levels.
          const double level = c == 3 ? clamped * 255 : FilterLinearToSrgb(float(clamped)) * 255;
          const int v = out.Row(y)[4 * x + c];
          if (std::fabs(v - level) > 1.0) {
            ADD_FAILURE() << what << " at " << x << "," << y << " channel " << c << ": " << v << " vs " << level;
            ++failures;
          }
        }
      }
    }
}

// A frame of smooth gradients with small noise, so that neighbours fall on both sides of the range
// cut; alpha varies from 1 up.
Frame NoisyFrame(uint32_t width, uint32_t height, int32_t code, int32_t hdr, uint32_t seed) {
  // Also decides the number of channels filled: 3 for three-byte pixels, otherwise 4, since a
  // float pixel's 16 bytes are capped.
  const int32_t bytes = FramePixelBytes(code);
  Frame f(width * uint32_t(bytes), height);
  // A fixed seed gives the same frame in every run, and lets a caller repeat a frame by repeating
  // the seed.
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> noise(-0.04f, 0.04f);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x)
      for (int c = 0; c < std::min(bytes, 4); ++c) {
        // Each channel climbs at its own slope and wraps every 64 steps, which puts sharp edges
        // among the gradients. For x 10, y 2 and channel 1 it is 26 / 64 of the way, about 0.44.
        const float base = 0.2f + 0.6f * float((x * (c + 1) + 3 * y) % 64) / 64;
        const float v = std::clamp(base + noise(random), 0.0f, 1.0f);
        if (FramePixelIsFloat(code)) {
          // HDR colour becomes 125 v³, so 0.5 gives about 15.6, well above the SDR range; alpha is
          // never scaled.
          const float scale = c == 3 ? 1.0f : hdr ? 125.0f * v * v : 1.0f;
          for (int k = 0; k < 4; ++k)
            if (k == c) f.FloatRow(y)[4 * x + k] = c == 3 ? std::max(v, 0.004f) : v * scale;
        } else {
          f.Row(y)[size_t(bytes) * x + c] = uint8_t(c == 3 ? std::max(1, int(v * 255)) : int(v * 255));
        }
      }
  return f;
}

// One parameter set, used by both reference tests; the temporal one ignores the radius and
// multiplies the strength by 4.
struct DenoiseCase {
  int32_t code, alphaState, hdr;
  uint32_t width, height;
  int32_t radius;
  float strength;
};

// The list mixes pixel codes, alpha states and both scales with narrow and wide rows. A radius of
// 8 on 9 rows reaches past the top or bottom from every row, and the 1 x 1 frame leaves a window
// of just the centre.
constexpr DenoiseCase kDenoiseCases[] = {
    {FRAME_PIXEL_BGRA8, FILTER_ALPHA_STRAIGHT, 0, 1100, 4, 2, 0.3f},
    {FRAME_PIXEL_BGRA8, FILTER_ALPHA_PREMULTIPLIED, 0, 37, 9, 1, 0.5f},
    {FRAME_PIXEL_BGRX8, FILTER_ALPHA_NONE, 0, 37, 9, 8, 1.0f},
    {FRAME_PIXEL_BGR8, FILTER_ALPHA_NONE, 0, 29, 7, 3, 0.2f},
    {FRAME_PIXEL_BGRA_F32, FILTER_ALPHA_STRAIGHT, 0, 37, 9, 2, 0.3f},
    {FRAME_PIXEL_BGRA_F32, FILTER_ALPHA_PREMULTIPLIED, 1, 37, 9, 2, 0.3f},
    {FRAME_PIXEL_BGRX_F32, FILTER_ALPHA_NONE, 1, 1030, 3, 2, 0.5f},
    {FRAME_PIXEL_BGRA_F32, FILTER_ALPHA_STRAIGHT, 0, 1, 1, 8, 0.05f},
};

std::string Describe(const DenoiseCase& c) {
  char text[128];
  std::snprintf(text, sizeof text, "code %d alpha %d hdr %d %ux%u radius %d strength %g", c.code, c.alphaState, c.hdr,
                c.width, c.height, c.radius, double(c.strength));
  return text;
}

TEST(FilterDenoise, AgreesWithADoublePrecisionReference) {
  for (const DenoiseCase& c : kDenoiseCases) {
    // The seed comes from the case's size, so a failure can be repeated.
    Frame source = NoisyFrame(c.width, c.height, c.code, c.hdr, c.width + c.height);
    const bool isFloat = FramePixelIsFloat(c.code);
    Frame out(c.width * (isFloat ? 16 : 4), c.height, true);
    ASSERT_TRUE(FilterDenoise(out.base, out.pitch, source.base, c.width, c.height, source.pitch, c.code, c.hdr,
                              c.strength, c.radius, c.alphaState));
    const auto ref = ReferenceDenoise(Loaded(source, c.width, c.code, c.alphaState), int(c.width), int(c.height),
                                      c.hdr, c.strength, c.radius, c.alphaState);
    ExpectNear(out, c.width, isFloat, ref, Describe(c));
  }
}

TEST(FilterDenoise, SameBytesOnEightThreads) {
  const DenoiseCase& c = kDenoiseCases[0];
  // Uses 40 rows instead of the case's 4, giving the threads many row items to share.
  Frame source = NoisyFrame(c.width, 40, c.code, c.hdr, 7);
  Frame one(c.width * 4, 40), eight(c.width * 4, 40);
  FilterDenoise(one.base, one.pitch, source.base, c.width, 40, source.pitch, c.code, 0, 0.3f, 2, c.alphaState);
  {
    // In force only within this scope: the frame "one" is finished before it, and the comparison
    // comes after it.
    filter_test::OnEightThreads threads;
    for (int run = 0; run < 4; ++run)
      FilterDenoise(eight.base, eight.pitch, source.base, c.width, 40, source.pitch, c.code, 0, 0.3f, 2,
                    c.alphaState);
  }
  EXPECT_EQ(filter_test::Rows(one, c.width * 4), filter_test::Rows(eight, c.width * 4));
}

TEST(FilterDenoise, UniformFramesStrengthClampsAndThreeByteSources) {
  // A uniform frame comes back unchanged, and a 3-byte source gains alpha 255.
  Frame flat(3 * 20, 6);
  // The bytes run 40, 90, 140 in each pixel, so a channel swapped on the way to four bytes would
  // show.
  for (uint32_t y = 0; y < 6; ++y)
    for (uint32_t x = 0; x < 60; ++x) flat.Row(y)[x] = uint8_t(40 + x % 3 * 50);
  Frame out(4 * 20, 6);
  ASSERT_TRUE(FilterDenoise(out.base, out.pitch, flat.base, 20, 6, flat.pitch, FRAME_PIXEL_BGR8, 0, 0.5f, 3, 0));
  for (uint32_t y = 0; y < 6; ++y)
    for (uint32_t x = 0; x < 20; ++x) {
      EXPECT_EQ(out.Row(y)[4 * x], 40);
      EXPECT_EQ(out.Row(y)[4 * x + 1], 90);
      EXPECT_EQ(out.Row(y)[4 * x + 2], 140);
      EXPECT_EQ(out.Row(y)[4 * x + 3], 255);
    }
  // Strengths below 0.001 act as 0.001, above 1 as 1.
  Frame source = NoisyFrame(33, 5, FRAME_PIXEL_BGRA8, 0, 3);
  // Returns the output rows for one strength, with everything else fixed, so two results differ
  // only through the strength.
  auto run = [&](float strength) {
    Frame o(4 * 33, 5);
    FilterDenoise(o.base, o.pitch, source.base, 33, 5, source.pitch, FRAME_PIXEL_BGRA8, 0, strength, 2, 1);
    return filter_test::Rows(o, 4 * 33);
  };
  EXPECT_EQ(run(0.0f), run(0.001f));
  // A NaN must land on the lower bound and not slip through the clamp.
  EXPECT_EQ(run(std::nanf("")), run(0.001f));
  EXPECT_EQ(run(7.0f), run(1.0f));
  // Shows that strength changes this frame at all; without it the equalities above would hold for
  // a pass that ignored the parameter.
  EXPECT_NE(run(1.0f), run(0.001f));
}

TEST(FilterTemporalDenoise, AgreesWithADoublePrecisionReference) {
  for (const DenoiseCase& c : kDenoiseCases) {
    const bool isFloat = FramePixelIsFloat(c.code);
    // Starts at -1, a value the source frames never hold, so the check after the first frame
    // proves that every element was overwritten.
    std::vector<float> history(4 * size_t(c.width) * c.height, -1.0f);
    // Kept apart from the pass's history and carried through all three frames, so the two evolve
    // independently.
    std::vector<Pixel> refHistory(size_t(c.width) * c.height);
    for (int frame = 0; frame < 3; ++frame) {
      // The second frame repeats the first: it must come out identical to it.
      Frame source = NoisyFrame(c.width, c.height, c.code, c.hdr, frame == 2 ? 99 : 5);
      Frame out(c.width * (isFloat ? 16 : 4), c.height);
      // Times 4, most strengths pass 1 and act as 1; 0.2 and 0.05 become 0.8 and 0.2 and stay
      // within the clamp.
      ASSERT_TRUE(FilterTemporalDenoise(out.base, out.pitch, source.base, c.width, c.height, source.pitch, c.code,
                                        c.hdr, c.strength * 4, history.data(), frame > 0, c.alphaState));
      const auto ref = ReferenceTemporal(Loaded(source, c.width, c.code, c.alphaState), refHistory, frame > 0, c.hdr,
                                         c.strength * 4, c.alphaState);
      ExpectNear(out, c.width, isFloat, ref, Describe(c) + " frame " + std::to_string(frame));
      // In the first two frames the history equals the source, because mixing equal values changes
      // nothing, so the tight float comparison holds. The third frame really mixes, and its output
      // is checked with the wider tolerance instead.
      for (size_t i = 0; i < refHistory.size() && frame < 2; ++i)
        for (int ch = 0; ch < 4; ++ch) ASSERT_FLOAT_EQ(history[4 * i + ch], float(refHistory[i].c[ch]));
    }
  }
}

TEST(FilterPasses, FailedAllocationsWriteNothing) {
  Frame source = NoisyFrame(9, 4, FRAME_PIXEL_BGRA8, 0, 1);
  Frame out(4 * 9, 4);
  // Snapshot of the untouched destination, 9 pixels of 4 bytes a row, for the "nothing written"
  // check at the end.
  const auto before = filter_test::Rows(out, 36);
  std::vector<float> history(4 * 36);
  // Refuses every request, so both passes fail at their first allocation. The lambda captures
  // nothing, as it must to convert to a plain function pointer.
  FilterPassesSetAllocationFailure([](uint64_t) { return true; });
  EXPECT_FALSE(FilterDenoise(out.base, out.pitch, source.base, 9, 4, source.pitch, FRAME_PIXEL_BGRA8, 0, 0.1f, 2, 1));
  EXPECT_FALSE(FilterTemporalDenoise(out.base, out.pitch, source.base, 9, 4, source.pitch, FRAME_PIXEL_BGRA8, 0, 0.1f,
                                     history.data(), 0, 1));
  // Only the scratch rows (larger than the parameter block) fail.
  FilterPassesSetAllocationFailure([](uint64_t bytes) { return bytes > 100000; });
  EXPECT_FALSE(FilterDenoise(out.base, out.pitch, source.base, 9, 4, source.pitch, FRAME_PIXEL_BGRA8, 0, 0.1f, 8, 1));
  // The hook is global and would make later tests fail. The checks above are EXPECT and not
  // ASSERT, so this line is reached even when one of them fails.
  FilterPassesSetAllocationFailure(nullptr);
  EXPECT_EQ(filter_test::Rows(out, 36), before);
}

TEST(FilterPasses, NonFinitePixelsStayInsideTheTables) {
  // Truncating a NaN or infinite difference to an integer gives no usable table index, so these
  // values test the bounds. Only the return values are checked, not the pixels.
  const float specials[] = {std::nanf(""), INFINITY, -INFINITY, 3e38f, -3e38f, 0.5f, 0.0f, -0.0f, 1e-30f};
  Frame source(16 * 13, 5);
  std::vector<float> values(std::begin(specials), std::end(specials));
  filter_test::FillFloats(source, 13, values);
  Frame out(16 * 13, 5);
  std::vector<float> history(4 * 13 * 5);
  for (int32_t hdr = 0; hdr < 2; ++hdr)
    for (int32_t alpha = 0; alpha < 3; ++alpha) {
      EXPECT_TRUE(FilterDenoise(out.base, out.pitch, source.base, 13, 5, source.pitch, FRAME_PIXEL_BGRA_F32, hdr, 0.5f,
                                8, alpha));
      // The call with valid 0 fills the history from this frame; the call with valid 1 then reads
      // those non-finite values back as well.
      for (int valid = 0; valid < 2; ++valid)
        EXPECT_TRUE(FilterTemporalDenoise(out.base, out.pitch, source.base, 13, 5, source.pitch, FRAME_PIXEL_BGRA_F32,
                                          hdr, 0.5f, history.data(), valid, alpha));
      FilterDeinterlace(out.base, out.pitch, source.base, 13, 5, source.pitch, FRAME_PIXEL_BGRA_F32, hdr, 9, alpha);
    }
}

// ---- Deinterlace ----------------------------------------------------------------------------------

TEST(FilterDeinterlace, RowsOfEachMode) {
  // Rows of 5 pixels whose bytes hold the row number times 40 plus the column.
  constexpr uint32_t kWidth = 5;
  // Byte i of row y is 40 y + 3 i, so byte 5 of row 2 is 95. Four rows reach 177 at most, so
  // nothing wraps.
  auto source = [&](uint32_t rows) {
    Frame f(4 * kWidth, rows);
    for (uint32_t y = 0; y < rows; ++y)
      for (uint32_t i = 0; i < 4 * kWidth; ++i) f.Row(y)[i] = uint8_t(40 * y + i * 3);
    return f;
  };
  auto byte = [](uint32_t row, uint32_t i) { return int(40 * row + i * 3); };
  // The shift rounds down, as in the expected 8-bit result.
  auto mean = [](int a, int b) { return (a + b) >> 1; };
  // Three parts of the kept row to one of the other field, rounded down: 0 and 40 give 10.
  auto mix = [](int kept, int other) { return (3 * kept + other) >> 2; };
  struct Case {
    int32_t mode;
    uint32_t rows;
    // Expected byte i of destination row y.
    int (*expected)(uint32_t y, uint32_t i);
  };
  // The expectations below are plain function pointers and so cannot capture; static pointers to
  // the helper lambdas can be named inside them without a capture.
  static decltype(byte)* b = &byte;
  static decltype(mean)* m = &mean;
  static decltype(mix)* x = &mix;
  // A missing row with kept rows on both sides is their mean; one at the end, such as row 3 in
  // mode 1, repeats the nearest kept row. With 3 rows, mode 2 keeps only row 1, which fills the
  // whole frame.
  const Case cases[] = {
      {1, 4, [](uint32_t y, uint32_t i) { return y == 1 ? (*m)((*b)(0, i), (*b)(2, i)) : (*b)(y == 3 ? 2 : y, i); }},
      {2, 4, [](uint32_t y, uint32_t i) { return y == 1 ? (*m)((*b)(1, i), (*b)(3, i)) : (*b)(y == 0 ? 1 : 3, i); }},
      {9, 3, [](uint32_t y, uint32_t i) {
         // Mode 9 is mode 1 plus the blend bit. For byte 0 the rows hold 0, 40 and 80, so top is
         // 10, bottom is 70 and the row between them 40: the mean is taken of the blended rows.
         const int top = (*x)((*b)(0, i), (*b)(1, i)), bottom = (*x)((*b)(2, i), (*b)(1, i));
         return y == 0 ? top : y == 2 ? bottom : (*m)(top, bottom);
       }},
      {2, 3, [](uint32_t, uint32_t i) { return (*b)(1, i); }},
      {10, 4, [](uint32_t y, uint32_t i) {
         // Mode 10 keeps rows 1 and 3, each blended with the row above it. For byte 0 that is 30
         // and 110; they land in rows 0 and 2, with 70 between them and 110 again in row 3.
         const int top = (*x)((*b)(1, i), (*b)(0, i)), bottom = (*x)((*b)(3, i), (*b)(2, i));
         return y == 0 ? top : y == 1 ? (*m)(top, bottom) : bottom;
       }},
  };
  for (const Case& c : cases) {
    Frame in = source(c.rows);
    Frame out(4 * kWidth, c.rows, true);
    FilterDeinterlace(out.base, out.pitch, in.base, kWidth, c.rows, in.pitch, FRAME_PIXEL_BGRA8, 0, c.mode, 0);
    for (uint32_t y = 0; y < c.rows; ++y)
      for (uint32_t i = 0; i < 4 * kWidth; ++i)
        ASSERT_EQ(out.Row(y)[i], c.expected(y, i)) << "mode " << c.mode << " rows " << c.rows << " row " << y;
  }
}

TEST(FilterDeinterlace, FloatRowsWideRowsAndAlpha) {
  // Float: mode 9 of 3 rows of 1100 pixels (two chunks).
  constexpr uint32_t kWidth = 1100;
  Frame in(16 * kWidth, 3);
  // Small multiples of 0.125 keep the sums, quarters and halves exact in float, which allows
  // equality checks below whatever the order of the operations.
  for (uint32_t y = 0; y < 3; ++y)
    for (uint32_t i = 0; i < 4 * kWidth; ++i) in.FloatRow(y)[i] = float(y * 7 + i % 13) * 0.125f;
  Frame out(16 * kWidth, 3);
  FilterDeinterlace(out.base, out.pitch, in.base, kWidth, 3, in.pitch, FRAME_PIXEL_BGRA_F32, 0, 9, 0);
  for (uint32_t i = 0; i < 4 * kWidth; ++i) {
    const float top = (3.0f * in.FloatRow(0)[i] + in.FloatRow(1)[i]) * 0.25f;
    const float bottom = (3.0f * in.FloatRow(2)[i] + in.FloatRow(1)[i]) * 0.25f;
    ASSERT_EQ(out.FloatRow(0)[i], top);
    ASSERT_EQ(out.FloatRow(2)[i], bottom);
    ASSERT_EQ(out.FloatRow(1)[i], (top + bottom) * 0.5f);
  }
  // Opaque pixels with straight alpha give what they give without alpha; a 3-byte source comes out
  // with the fourth byte 0.
  Frame opaque(4 * kWidth, 6), bgr(3 * kWidth, 6);
  filter_test::FillRandom(opaque, 4 * kWidth, 5);
  for (uint32_t y = 0; y < 6; ++y)
    for (uint32_t x = 0; x < kWidth; ++x) {
      opaque.Row(y)[4 * x + 3] = 255;
      // The same colour without the fourth byte, so the 3-byte result can be compared with the
      // 4-byte one.
      std::memcpy(bgr.Row(y) + 3 * x, opaque.Row(y) + 4 * x, 3);
    }
  Frame plain(4 * kWidth, 6), straight(4 * kWidth, 6), three(4 * kWidth, 6);
  FilterDeinterlace(plain.base, plain.pitch, opaque.base, kWidth, 6, opaque.pitch, FRAME_PIXEL_BGRA8, 0, 9, 0);
  FilterDeinterlace(straight.base, straight.pitch, opaque.base, kWidth, 6, opaque.pitch, FRAME_PIXEL_BGRA8, 0, 9, 1);
  FilterDeinterlace(three.base, three.pitch, bgr.base, kWidth, 6, bgr.pitch, FRAME_PIXEL_BGR8, 0, 9, 0);
  EXPECT_EQ(filter_test::Rows(plain, 4 * kWidth), filter_test::Rows(straight, 4 * kWidth));
  for (uint32_t y = 0; y < 6; ++y)
    for (uint32_t x = 0; x < kWidth; ++x) {
      // Unlike the denoise pass, which gives 3-byte sources alpha 255, this one leaves 0.
      ASSERT_EQ(three.Row(y)[4 * x + 3], 0);
      ASSERT_EQ(std::memcmp(three.Row(y) + 4 * x, plain.Row(y) + 4 * x, 3), 0);
    }
}

// ---- Flip and rotate ------------------------------------------------------------------------------

// The frame as a PAM file of four channels, and back.
std::string ToPam(Frame& f, uint32_t width) {
  // The tuple type names another channel order than the frame's, which does no harm: flips move
  // whole pixels and never look at the channels.
  std::string pam = "P7\nWIDTH " + std::to_string(width) + "\nHEIGHT " + std::to_string(f.height) +
                    "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
  // Rows are appended without the frame's padding, as PAM has no pitch.
  for (uint32_t y = 0; y < f.height; ++y) pam.append(reinterpret_cast<char*>(f.Row(y)), 4 * size_t(width));
  return pam;
}

std::vector<uint8_t> PamPixels(const std::string& pam) {
  const size_t end = pam.find("ENDHDR\n");
  if (end == std::string::npos) return {};
  // The pixels start 7 characters on, the length of the marker with its newline. A file without
  // the marker gives an empty list, which cannot match a frame.
  return std::vector<uint8_t>(pam.begin() + std::ptrdiff_t(end + 7), pam.end());
}

TEST(FilterFlipRotate, MatchesPamflip) {
  if (std::system("command -v pamflip >/dev/null 2>&1") != 0) GTEST_SKIP() << "pamflip (netpbm) is not installed";
  TestTempFolder folder;
  struct Op {
    const char* pamflip;
    int32_t flip, rotation;
  };
  // pamflip's -r90 turns counterclockwise, hence rotation 1 (left), and -r270 is the turn to the
  // right. The half turn has no rotation code and is both flips together.
  const Op ops[] = {{"-lr", 1, 0}, {"-tb", 2, 0}, {"-r90", 0, 1}, {"-r270", 0, 2}, {"-r180", 3, 0}};
  // An even size, an odd one larger than it, and a single column, which a quarter turn makes a
  // single row.
  const uint32_t sizes[][2] = {{4, 2}, {37, 11}, {1, 9}};
  for (const auto& size : sizes) {
    const uint32_t w = size[0], h = size[1];
    Frame in(4 * w, h, true);
    filter_test::FillRandom(in, 4 * w, w * h);
    folder.Write("in.pam", ToPam(in, w));
    for (const Op& op : ops) {
      const std::string command =
          std::string("pamflip ") + op.pamflip + " " + folder.Name("in.pam") + " > " + folder.Name("out.pam");
      ASSERT_EQ(std::system(command.c_str()), 0) << command;
      const std::vector<uint8_t> expected = PamPixels(folder.Read("out.pam"));
      const uint32_t ow = op.rotation ? h : w, oh = op.rotation ? w : h;
      Frame out(4 * ow, oh);
      FilterFlipRotate(out.base, out.pitch, in.base, w, h, in.pitch, FRAME_PIXEL_BGRA8, op.flip, op.rotation);
      EXPECT_EQ(filter_test::Rows(out, 4 * ow), expected) << op.pamflip << " " << w << "x" << h;
      // FlipH then FlipV, as two records, is the half turn too.
      if (op.flip == 3) {
        // Needs an intermediate frame, as the second flip reads what the first one wrote.
        Frame mirrored(4 * w, h), turned(4 * w, h);
        FilterFlipRotate(mirrored.base, mirrored.pitch, in.base, w, h, in.pitch, FRAME_PIXEL_BGRA8, 1, 0);
        FilterFlipRotate(turned.base, turned.pitch, mirrored.base, w, h, mirrored.pitch, FRAME_PIXEL_BGRA8, 2, 0);
        EXPECT_EQ(filter_test::Rows(turned, 4 * w), expected);
      }
    }
  }
}

TEST(FilterFlipRotate, EveryPixelCodeMovesThePixelsOfTheFourByteFrame) {
  // Pixel (x, y) carries x + 64 y in each channel (and index bytes for 8-bit frames).
  constexpr uint32_t w = 19, h = 7;
  Frame four(4 * w, h), three(3 * w, h), floats(16 * w, h);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      for (int c = 0; c < 4; ++c) {
        four.Row(y)[4 * x + c] = uint8_t(x + 32 * c);
        if (c < 3) three.Row(y)[3 * x + c] = uint8_t(x + 32 * c);
        // Must follow the first assignment, which for channel 3 writes a column value; the row
        // number replaces it. Pixel (5, 2) ends up as bytes 5, 37, 69, 2.
        four.Row(y)[4 * x + 3] = uint8_t(y);
        // Encodes column, row and channel in one number: pixel (5, 2) holds 133, 133.25, 133.5 and
        // 133.75.
        floats.FloatRow(y)[4 * x + c] = float(x + 64 * y) + 0.25f * c;
      }
  for (int32_t rotation = 0; rotation < 3; ++rotation)
    for (int32_t flip = 0; flip < 4; ++flip) {
      const uint32_t ow = rotation ? h : w, oh = rotation ? w : h;
      Frame a(4 * ow, oh), b(4 * ow, oh), c(16 * ow, oh);
      FilterFlipRotate(a.base, a.pitch, four.base, w, h, four.pitch, FRAME_PIXEL_BGRA8, flip, rotation);
      FilterFlipRotate(b.base, b.pitch, three.base, w, h, three.pitch, FRAME_PIXEL_BGR8, flip, rotation);
      FilterFlipRotate(c.base, c.pitch, floats.base, w, h, floats.pitch, FRAME_PIXEL_BGRA_F32, flip, rotation);
      for (uint32_t y = 0; y < oh; ++y)
        for (uint32_t x = 0; x < ow; ++x) {
          const uint8_t* p = a.Row(y) + 4 * x;
          ASSERT_EQ(std::memcmp(b.Row(y) + 4 * x, p, 3), 0);
          ASSERT_EQ(b.Row(y)[4 * x + 3], 0);
          // The float pixel names the same source pixel: column p[0], row p[3].
          ASSERT_EQ(c.FloatRow(y)[4 * x], float(p[0] + 64 * p[3])) << rotation << " " << flip;
          // Channel 3 adds 3 * 0.25, so this also shows that the channels kept their order within
          // the moved pixel.
          ASSERT_EQ(c.FloatRow(y)[4 * x + 3], float(p[0] + 64 * p[3]) + 0.75f);
        }
    }
}

TEST(FilterPremultiplyRow8, RoundTripsOpaqueAndZeroesTransparentColour) {
  uint8_t pixels[4 * 300];
  for (int i = 0; i < 300; ++i) {
    pixels[4 * i] = uint8_t(i), pixels[4 * i + 1] = uint8_t(i * 7), pixels[4 * i + 2] = uint8_t(255 - i % 256);
    // Every third pixel is fully transparent, the others opaque: the two alphas whose results can
    // be stated exactly.
    pixels[4 * i + 3] = i % 3 == 0 ? 0 : 255;
  }
  uint8_t copy[sizeof pixels];
  std::memcpy(copy, pixels, sizeof pixels);
  FilterPremultiplyRow8(pixels, 300);
  // Opaque pixels must survive decoding and encoding byte for byte; transparent ones lose their
  // colour but keep alpha 0.
  for (int i = 0; i < 300; ++i)
    for (int c = 0; c < 4; ++c)
      ASSERT_EQ(pixels[4 * i + c], i % 3 == 0 && c < 3 ? 0 : copy[4 * i + c]) << i << " " << c;
  FilterUnpremultiplyRow8(pixels, 300);
  for (int i = 0; i < 300; ++i) {
    // The colour of transparent pixels was zeroed by the first call and cannot come back, so only
    // opaque ones are compared.
    if (i % 3 == 0) continue;
    ASSERT_EQ(std::memcmp(pixels + 4 * i, copy + 4 * i, 4), 0);
  }
}

}  // namespace
