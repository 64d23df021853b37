/*
 * Runs the resizer end to end and checks its pixels against exact bytes, a double-precision
 * reference and stb_image_resize. The Resize helper creates a scaler, runs one frame or two and
 * frees it, while tests about plan reuse, row strides or smoothing hold a scaler themselves. The
 * split count setting, the forced plan allocation failures and g_extra_threads are global and
 * outlive a call. A test that changes one of the first two therefore puts it back, and a test that
 * runs on threads sets its own thread count first.
 */
#include "filters/resize_run.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <thread>
#include <vector>

#include "filters/resize_front.h"

#define STB_IMAGE_RESIZE_IMPLEMENTATION
#define STB_IMAGE_RESIZE_STATIC
#include <stb/stb_image_resize.h>

namespace {

// A dispatcher with a chosen number of extra threads besides the caller.
int g_extra_threads = 0;
// The calling thread takes part as number 0 and the extra threads as 1 upwards. They are joined
// before the return, because they hold the bare job pointer, which the caller may drop afterwards.
// With g_extra_threads at 0 the caller does the whole job alone.
void ThreadDispatcher(FrameJobParticipant participant, void* job) {
  std::vector<std::thread> threads;
  for (int i = 0; i < g_extra_threads; ++i) threads.emplace_back([=] { participant(job, uint32_t(i + 1)); });
  participant(job, 0);
  for (std::thread& t : threads) t.join();
}

// Puts the split count back to 64 when the test body ends, also when a failed ASSERT returns
// early. It leaves g_extra_threads as the test set it.
struct SplitCountGuard {
  ~SplitCountGuard() { ResizeSetSplitCount(64); }
};

// Bytes per pixel of an input code: 0 has three bytes, 1 and 2 have four, and the higher codes
// have four floats.
int BytesOfCode(int code) { return code == 0 ? 3 : code <= 2 ? 4 : 16; }

// The same size, code and seed give the same frame, so runs can be compared byte for byte. For
// code 1 the colour bytes are scaled by alpha with truncation: 200 under alpha 128 becomes 25600 /
// 255 = 100.
std::vector<uint8_t> RandomFrame(int w, int h, int code, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> frame(size_t(w) * size_t(h) * size_t(BytesOfCode(code)));
  if (code <= 2) {
    for (uint8_t& b : frame) b = uint8_t(rng());
    if (code == 1)  // premultiplied: colour never above alpha
      for (size_t i = 0; i < frame.size(); i += 4)
        for (int k = 0; k < 3; ++k) frame[i + k] = uint8_t(frame[i + k] * frame[i + 3] / 255);
  } else {
    // Float frames stay in [0, 1) and are not premultiplied; tests that need NaN or infinity write
    // them in afterwards.
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    float* f = reinterpret_cast<float*>(frame.data());
    for (size_t i = 0; i < frame.size() / 4; ++i) f[i] = u(rng);
  }
  return frame;
}

// Resizes a frame with a fresh scaler; empty when the run reports nothing written.
std::vector<uint8_t> Resize(const std::vector<uint8_t>& in, int iw, int ih, int ow, int oh, int code, bool float_out,
                            FrameJobDispatcher dispatcher = nullptr, int filter_index = 0, int* splits = nullptr,
                            bool second_frame = false) {
  Scaler* s = ResizeCreateScaler(filter_index, ow, oh, iw, ih);
  const int out_bytes = float_out ? 16 : 4;
  // The fill differs from the values the flat-colour tests expect, so a pixel the run skipped
  // shows up there as a mismatch.
  std::vector<uint8_t> out(size_t(ow) * size_t(oh) * size_t(out_bytes), 0xCD);
  const bool ok = ResizeRun(s, float_out, out.data(), ow * out_bytes, in.data(), iw * BytesOfCode(code), code, dispatcher);
  if (ok && second_frame) {  // a second frame through the kept plan gives the same pixels
    std::vector<uint8_t> again(out.size(), 0xCD);
    EXPECT_TRUE(ResizeRun(s, float_out, again.data(), ow * out_bytes, in.data(), iw * BytesOfCode(code), code,
                          dispatcher));
    EXPECT_EQ(again, out);
  }
  // The split count is read here because the scaler is gone after the next call.
  if (splits) *splits = s->split_count;
  ResizeFreeScaler(s);
  // A failed run is reported as an empty vector, which is what the callers test for.
  if (!ok) out.clear();
  return out;
}

// A flat frame must keep its colour at whatever size, since the weights of an output pixel sum to
// 1. That leaves the channel order and the fourth channel to check: 0 in 8-bit output and 1 in
// float output.
TEST(ResizeRun, BgrInputArrivesAsFourBytePixels) {
  std::vector<uint8_t> in(16 * 8 * 3);
  for (size_t i = 0; i < in.size(); i += 3) in[i] = 10, in[i + 1] = 20, in[i + 2] = 30;
  const std::vector<uint8_t> out = Resize(in, 16, 8, 7, 5, 0, false);
  ASSERT_FALSE(out.empty());
  for (size_t i = 0; i < out.size(); i += 4) {
    EXPECT_EQ(out[i], 10);
    EXPECT_EQ(out[i + 1], 20);
    EXPECT_EQ(out[i + 2], 30);
    EXPECT_EQ(out[i + 3], 0);
  }
  const std::vector<uint8_t> f = Resize(in, 16, 8, 7, 5, 0, true);
  const float* px = reinterpret_cast<const float*>(f.data());
  // Float output is linear light, so the byte 10 is expected as its table value and not as 10 /
  // 255.
  EXPECT_NEAR(px[0], SRGB_TO_LINEAR_TABLE[10], 1e-6);
  EXPECT_NEAR(px[2], SRGB_TO_LINEAR_TABLE[30], 1e-6);
  EXPECT_EQ(px[3], 1.0f);
}

// The same bytes go in as code 2, whose colours must come out multiplied by alpha, and as code 1,
// which must come back unchanged even though 200 is above the alpha of 128.
TEST(ResizeRun, FlatFramePremultipliesStraightAlphaAndKeepsPremultiplied) {
  const uint8_t pixel[4] = {200, 100, 50, 128};
  std::vector<uint8_t> in(40 * 30 * 4);
  for (size_t i = 0; i < in.size(); ++i) in[i] = pixel[i % 4];
  const float a = 128 * 0.003921569f;
  const float linear[4] = {SRGB_TO_LINEAR_TABLE[200] * a, SRGB_TO_LINEAR_TABLE[100] * a, SRGB_TO_LINEAR_TABLE[50] * a, a};
  uint8_t expected[4];
  // The expected bytes come from the resizer's own encoder, which allows an exact comparison
  // instead of a tolerance of one level.
  ResizeFloatToSrgb8Row(expected, 1, linear);
  // 40x30 to 17x11 shrinks both axes and 81x67 enlarges both, so the flat colour passes through
  // both kinds of filter.
  for (const auto& [ow, oh] : {std::pair{17, 11}, std::pair{81, 67}}) {
    const std::vector<uint8_t> straight = Resize(in, 40, 30, ow, oh, 2, false);
    const std::vector<uint8_t> kept = Resize(in, 40, 30, ow, oh, 1, false);
    ASSERT_FALSE(straight.empty());
    for (size_t i = 0; i < straight.size(); ++i) {
      ASSERT_EQ(straight[i], expected[i % 4]) << i;
      ASSERT_EQ(kept[i], pixel[i % 4]) << i;
    }
  }
}

TEST(ResizeRun, SplitsAndReuse) {
  SplitCountGuard guard;
  ResizeSetSplitCount(64);
  const std::vector<uint8_t> in = RandomFrame(1280, 720, 1, 7);
  int splits = 0;
  // Without a dispatcher the plan has one split even though the setting allows 64.
  const std::vector<uint8_t> one = Resize(in, 1280, 720, 640, 360, 1, false, nullptr, 0, &splits);
  EXPECT_EQ(splits, 1);
  g_extra_threads = 3;
  const std::vector<uint8_t> many = Resize(in, 1280, 720, 640, 360, 1, false, ThreadDispatcher, 0, &splits);
  EXPECT_GT(splits, 1);
  EXPECT_EQ(one, many);

  // The same code reuses the plan; other layouts rebuild it; float after 8-bit only re-binds.
  Scaler* s = ResizeCreateScaler(0, 64, 36, 128, 72);
  std::vector<uint8_t> out(64 * 36 * 16);
  // A frame of code 4 has 16 bytes per pixel, so this one buffer is large enough for each code
  // used below.
  const std::vector<uint8_t> small = RandomFrame(128, 72, 4, 3);
  ASSERT_TRUE(ResizeTo8Bit(s, out.data(), 64 * 4, small.data(), 128 * 4, 1, nullptr));
  // From here on building a plan fails, so a run that succeeds proves that it used the plan it
  // already had.
  ResizeFailNextPlanAllocations(1);
  EXPECT_TRUE(ResizeTo8Bit(s, out.data(), 64 * 4, small.data(), 128 * 4, 1, nullptr));
  EXPECT_TRUE(ResizeToFloat(s, out.data(), 64 * 16, small.data(), 128 * 16, 4, nullptr));
  // Code 2 needs another plan than codes 1 and 4, and with allocation failing the run must report
  // that nothing was written.
  EXPECT_FALSE(ResizeTo8Bit(s, out.data(), 64 * 4, small.data(), 128 * 4, 2, nullptr));
  ResizeFailNextPlanAllocations(0);
  // The failed rebuild must leave the scaler usable: once allocation works again, the same call
  // succeeds.
  EXPECT_TRUE(ResizeTo8Bit(s, out.data(), 64 * 4, small.data(), 128 * 4, 2, nullptr));
  ResizeFreeScaler(s);
}

// At three times the size, output (x, y) must be input (x / 3, y / 3), for instance column 38 from
// column 12. The bytes must match exactly, so the way from sRGB to linear and back may not move a
// level.
TEST(ResizeRun, PointFiltersCopySrgbBytes) {
  const std::vector<uint8_t> in = RandomFrame(13, 9, 1, 11);
  const std::vector<uint8_t> out = Resize(in, 13, 9, 39, 27, 1, false, nullptr, 2);
  ASSERT_FALSE(out.empty());
  for (int y = 0; y < 27; ++y)
    for (int x = 0; x < 39; ++x)
      ASSERT_EQ(std::memcmp(&out[(size_t(y) * 39 + size_t(x)) * 4], &in[(size_t(y / 3) * 13 + size_t(x / 3)) * 4], 4), 0)
          << x << "," << y;
}

TEST(ResizeFront, SettingsAndSmoothing) {
  SplitCountGuard guard;
  // A split count of 0 is raised to 1, and the call returns the value that was stored.
  EXPECT_EQ(ResizeSetSplitCount(0), 1);
  EXPECT_EQ(ResizeSplitCount(), 1);

  // Negative smoothing is clamped to 0, and with equal sizes the frame must then come back byte
  // for byte.
  Scaler* none = ResizeCreateSmoothScaler(64, 48, -0.3f);
  EXPECT_EQ(none->smoothing, 0.0f);
  const std::vector<uint8_t> in = RandomFrame(64, 48, 1, 5);
  std::vector<uint8_t> out(in.size());
  ASSERT_TRUE(ResizeTo8Bit(none, out.data(), 64 * 4, in.data(), 64 * 4, 1, nullptr));
  EXPECT_EQ(out, in);
  ResizeFreeScaler(none);

  // Smoothing is capped at 0.99. The support becomes 200 pixels there, the cubic's radius of 2
  // stretched a hundredfold.
  Scaler* wide = ResizeCreateSmoothScaler(480, 270, 1.5f);
  EXPECT_EQ(wide->smoothing, 0.99f);
  ResizeRunArgs args{wide, nullptr, 0, 0};
  EXPECT_NEAR(ResizeSmoothSupport(1.0f, &args), 200.0f, 1e-3);
  // Colour stays 0, which is valid premultiplied data under any alpha; only alpha steps from 0 to
  // 255 at column 240.
  std::vector<uint8_t> frame(480 * 270 * 4, 0);
  for (int y = 0; y < 270; ++y)
    for (int x = 0; x < 480; ++x) frame[(size_t(y) * 480 + size_t(x)) * 4 + 3] = uint8_t(x < 240 ? 0 : 255);
  std::vector<uint8_t> smooth(frame.size());
  ASSERT_TRUE(ResizeTo8Bit(wide, smooth.data(), 480 * 4, frame.data(), 480 * 4, 1, nullptr));
  // Catmull-Rom stretched a hundredfold: the hard edge of alpha becomes a ramp about 200 pixels wide.
  int ramp_start = -1, ramp_end = -1;
  // The ramp runs from the first pixel above 2 to the last one below 253, which leaves out the
  // faint ends of the filter. The frame does not vary vertically, so one row from the middle is
  // enough.
  for (int x = 0; x < 480; ++x) {
    const uint8_t a = smooth[(135 * 480 + size_t(x)) * 4 + 3];
    if (a > 2 && ramp_start < 0) ramp_start = x;
    if (a < 253) ramp_end = x;
  }
  EXPECT_GT(ramp_end - ramp_start, 100);
  EXPECT_LT(ramp_end - ramp_start, 260);
  ResizeFreeScaler(wide);
}

// The output does not depend on the split count nor on the threads that take the splits.
TEST(ResizeRun, BitIdenticalAcrossSplitsAndThreads) {
  SplitCountGuard guard;
  struct Size {
    int iw, ih, ow, oh;
  };
  // Gather down, gather up, and scatter (a vertical filter of 800 rows).
  for (const Size& z : {Size{960, 540, 481, 269}, Size{200, 120, 601, 361}, Size{300, 4000, 150, 20}}) {
    for (int code = 0; code <= 5; ++code) {
      const std::vector<uint8_t> in = RandomFrame(z.iw, z.ih, code, uint32_t(code + z.iw));
      for (const bool float_out : {false, true}) {
        // The reference has no dispatcher and therefore one split; each combination below must
        // reproduce its bytes exactly.
        const std::vector<uint8_t> reference = Resize(in, z.iw, z.ih, z.ow, z.oh, code, float_out);
        ASSERT_FALSE(reference.empty());
        for (const int splits : {2, 8, 64}) {
          // With 0 extra threads the frame is still cut into several splits, all run by the
          // caller. This separates the effect of splitting from that of threading.
          for (const int threads : {0, 3}) {
            ResizeSetSplitCount(splits);
            g_extra_threads = threads;
            int used = 0;
            // The runs with a setting of 64 also send a second frame through the kept plan.
            const std::vector<uint8_t> out =
                Resize(in, z.iw, z.ih, z.ow, z.oh, code, float_out, ThreadDispatcher, 0, &used, splits == 64);
            EXPECT_GT(used, 1);
            ASSERT_EQ(out, reference) << z.iw << "x" << z.ih << " code " << code << " float " << float_out
                                      << " splits " << splits << " threads " << threads;
          }
        }
      }
    }
  }
}

// ---- Double-precision reference -----------------------------------------------------------------

double SrgbToLinear(double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); }
// The clamp comes first because the negative lobes of the cubics push results below 0 or above 1,
// which a byte cannot hold.
double LinearToSrgb(double v) {
  v = std::clamp(v, 0.0, 1.0);
  return v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
}

// The B = C = 1/3 cubic down and Catmull-Rom up, stretched by the scale, clamp edges, normalised.
std::vector<std::vector<std::pair<int, double>>> ReferenceWeights(int in, int out) {
  // Shrinking widens the kernel by 1 / scale and enlarging leaves it alone. For 320 to 160 the
  // stretch is 2 and the radius 4, so output 0, centred at 1, visits inputs -4 to 6.
  const double scale = double(out) / in, stretch = std::max(1.0, 1 / scale);
  const int filter = scale < 1 ? RESIZE_FILTER_CUBIC_B3 : RESIZE_FILTER_CATMULL_ROM;
  const ResizeFilterEntry* entry = ResizeFilterTableEntry(filter);
  std::vector<std::vector<std::pair<int, double>>> weights(static_cast<size_t>(out));
  for (int i = 0; i < out; ++i) {
    const double centre = (i + 0.5) / scale;
    const double radius = 2 * stretch;
    std::vector<double> w(size_t(in), 0.0);
    double sum = 0;
    // One extra input is visited on each side so that rounding cannot lose a tap; the kernel
    // returns 0 beyond its radius.
    for (int n = int(std::floor(centre - radius)) - 1; n <= int(std::ceil(centre + radius)) + 1; ++n) {
      const double k = entry->kernel((n + 0.5 - centre) / stretch, scale, nullptr);
      // A tap outside the image adds its weight to the nearest edge pixel, which is what clamping
      // means.
      w[size_t(std::clamp(n, 0, in - 1))] += k;
      sum += k;
    }
    for (int n = 0; n < in; ++n)
      if (w[size_t(n)] != 0) weights[size_t(i)].push_back({n, w[size_t(n)] / sum});
  }
  return weights;
}

// Straight-alpha B, G, R, A 8-bit in; premultiplied out, as 8-bit or float.
std::vector<double> ReferenceResize(const std::vector<uint8_t>& in, int iw, int ih, int ow, int oh) {
  // Colour is converted to linear and multiplied by alpha before filtering, so transparent pixels
  // do not bleed their colour into neighbours.
  std::vector<double> lin(in.size());
  for (size_t i = 0; i < in.size(); i += 4) {
    const double a = in[i + 3] / 255.0;
    for (int k = 0; k < 3; ++k) lin[i + size_t(k)] = SrgbToLinear(in[i + size_t(k)] / 255.0) * a;
    lin[i + 3] = a;
  }
  const auto wh = ReferenceWeights(iw, ow), wv = ReferenceWeights(ih, oh);
  std::vector<double> mid(size_t(ow) * size_t(ih) * 4, 0.0), out(size_t(ow) * size_t(oh) * 4, 0.0);
  for (int y = 0; y < ih; ++y)
    for (int x = 0; x < ow; ++x)
      for (const auto& [n, w] : wh[size_t(x)])
        for (int k = 0; k < 4; ++k) mid[(size_t(y) * ow + x) * 4 + k] += w * lin[(size_t(y) * iw + n) * 4 + k];
  for (int y = 0; y < oh; ++y)
    for (const auto& [n, w] : wv[size_t(y)])
      for (int x = 0; x < ow; ++x)
        for (int k = 0; k < 4; ++k) out[(size_t(y) * ow + x) * 4 + k] += w * mid[(size_t(n) * ow + x) * 4 + k];
  return out;
}

TEST(ResizeRun, AgreesWithADoublePrecisionReference) {
  // The third size shrinks horizontally, 200 to 73, while it enlarges vertically, 150 to 151, so
  // the two axes use different filters.
  for (const auto& [iw, ih, ow, oh] : {std::tuple{320, 180, 160, 90}, std::tuple{97, 61, 300, 200},
                                       std::tuple{200, 150, 73, 151}}) {
    const std::vector<uint8_t> in = RandomFrame(iw, ih, 2, 99);
    const std::vector<double> want = ReferenceResize(in, iw, ih, ow, oh);
    const std::vector<uint8_t> bytes = Resize(in, iw, ih, ow, oh, 2, false);
    const std::vector<uint8_t> floats = Resize(in, iw, ih, ow, oh, 2, true);
    const float* f = reinterpret_cast<const float*>(floats.data());
    int worst_level = 0;
    // Relative to at least 0.1: the negative lobes cancel, so a small output carries the rounding of
    // its larger terms.
    double worst_relative = 0, worst_absolute = 0;
    for (size_t i = 0; i < want.size(); ++i) {
      // Alpha is stored linearly and only colour goes through the sRGB curve, so the two need
      // different conversions to byte levels.
      const double level = i % 4 == 3 ? std::clamp(want[i], 0.0, 1.0) * 255 : LinearToSrgb(want[i]) * 255;
      worst_level = std::max(worst_level, int(std::fabs(bytes[i] - std::floor(level + 0.5))));
      worst_relative = std::max(worst_relative, std::fabs(f[i] - want[i]) / std::max(std::fabs(want[i]), 0.1));
      worst_absolute = std::max(worst_absolute, std::fabs(f[i] - want[i]));
    }
    EXPECT_LE(worst_level, 1) << iw << "x" << ih << " -> " << ow << "x" << oh;
    EXPECT_LE(worst_relative, 1e-5) << worst_absolute << " " << iw << "x" << ih << " -> " << ow << "x" << oh;
  }
}

// stb_image_resize's defaults are the same filters (Mitchell down, Catmull-Rom up), clamp edges, sRGB.
TEST(ResizeRun, AgreesWithStbImageResize) {
  for (const auto& [iw, ih, ow, oh] : {std::tuple{1920, 1080, 960, 540}, std::tuple{960, 540, 1920, 1080},
                                       std::tuple{1920, 1080, 3840, 2160}}) {
    const std::vector<uint8_t> in = RandomFrame(iw, ih, 0, 1);
    std::vector<uint8_t> stb(size_t(ow) * size_t(oh) * 3);
    // Strides of 0 tell stb that the rows are packed, and it returns 1 on success.
    ASSERT_EQ(stbir_resize_uint8_srgb(in.data(), iw, ih, 0, stb.data(), ow, oh, 0, 3, STBIR_ALPHA_CHANNEL_NONE, 0), 1);
    const std::vector<uint8_t> ours = Resize(in, iw, ih, ow, oh, 0, false);
    int worst = 0;
    // stb writes three bytes per pixel and the resizer four, hence the two steps; the fourth byte
    // is not compared.
    for (size_t p = 0; p < size_t(ow) * size_t(oh); ++p)
      for (size_t k = 0; k < 3; ++k) worst = std::max(worst, std::abs(int(ours[p * 4 + k]) - int(stb[p * 3 + k])));
    EXPECT_LE(worst, 1) << iw << "x" << ih << " -> " << ow << "x" << oh;
    std::printf("stb_image_resize %dx%d -> %dx%d: largest difference %d\n", iw, ih, ow, oh, worst);
  }
}

// ---- Bad input ---------------------------------------------------------------------------------

TEST(ResizeRun, NothingWrittenWithoutAPlan) {
  const std::vector<uint8_t> in = RandomFrame(32, 32, 1, 2);
  ResizeFailNextPlanAllocations(1);
  EXPECT_TRUE(Resize(in, 32, 32, 16, 16, 1, false).empty());
  // The forced failure is switched off again, so the refusals below come from the arguments
  // themselves.
  ResizeFailNextPlanAllocations(0);
  EXPECT_TRUE(Resize(in, 32, 32, 0, 16, 1, false).empty());
  EXPECT_TRUE(Resize(in, 32, 32, 16, 0, 1, false).empty());
  EXPECT_TRUE(Resize(in, 32, 32, 16, 16, 6, false).empty());  // no such input code
  EXPECT_TRUE(Resize(in, 32, 32, 16, 16, 1, false, nullptr, 3).empty());  // no such filter index
}

// The extreme sizes only have to finish and report output; their pixel values are not checked.
TEST(ResizeRun, OddSizesStridesAndNonFinitePixels) {
  SplitCountGuard guard;
  g_extra_threads = 1;
  struct Size {
    int iw, ih, ow, oh;
  };
  for (const Size& z : {Size{1, 1, 7, 3}, Size{3, 1, 1, 9}, Size{16384, 1, 1, 16384}, Size{1, 16384, 16384, 1},
                        Size{5000, 3, 2, 2}, Size{2, 2, 3000, 5}}) {
    for (const int code : {0, 2, 4}) {
      std::vector<uint8_t> in = RandomFrame(z.iw, z.ih, code, 4);
      // A NaN in the first sample and an infinity in the last reach the float path, where the run
      // must still complete.
      if (code == 4) {
        float* f = reinterpret_cast<float*>(in.data());
        f[0] = std::numeric_limits<float>::quiet_NaN();
        f[in.size() / 4 - 1] = std::numeric_limits<float>::infinity();
      }
      for (const FrameJobDispatcher dispatcher : {FrameJobDispatcher(nullptr), FrameJobDispatcher(ThreadDispatcher)})
        EXPECT_FALSE(Resize(in, z.iw, z.ih, z.ow, z.oh, code, code == 4, dispatcher).empty())
            << z.iw << "x" << z.ih << " -> " << z.ow << "x" << z.oh << " code " << code;
    }
  }
  // Rows padded past their pixels give the packed result.
  const int bytes = 4, iw = 37, ih = 23, pad = 13;
  const std::vector<uint8_t> packed = RandomFrame(iw, ih, 1, 8);
  // Input rows are 37 * 4 + 13 = 161 bytes apart and the padding is 0xFF, so a wrong stride would
  // pull visible garbage into the result.
  std::vector<uint8_t> padded(size_t(iw * bytes + pad) * ih, 0xFF);
  for (int y = 0; y < ih; ++y)
    std::memcpy(&padded[size_t(y) * (iw * bytes + pad)], &packed[size_t(y) * iw * bytes], size_t(iw * bytes));
  Scaler* s = ResizeCreateScaler(0, 20, 50, iw, ih);
  std::vector<uint8_t> wide(size_t(20 * 4 + 8) * 50, 0), tight(20 * 4 * 50, 0);
  ASSERT_TRUE(ResizeTo8Bit(s, wide.data(), 20 * 4 + 8, padded.data(), iw * bytes + pad, 1, nullptr));
  ASSERT_TRUE(ResizeTo8Bit(s, tight.data(), 20 * 4, packed.data(), iw * bytes, 1, nullptr));
  // Output rows are 88 bytes apart in the padded buffer and 80 in the tight one; only the 80 pixel
  // bytes are compared.
  for (int y = 0; y < 50; ++y) ASSERT_EQ(std::memcmp(&wide[size_t(y) * 88], &tight[size_t(y) * 80], 80), 0);
  ResizeFreeScaler(s);
}

// Twelve frames go through the six codes twice on one scaler. The buffer has 16 bytes per pixel,
// enough for each code, and only the input stride follows the code.
TEST(ResizeRun, CodeChangingEveryFrameRebuildsThePlan) {
  Scaler* s = ResizeCreateScaler(0, 33, 17, 64, 40);
  const std::vector<uint8_t> in = RandomFrame(64, 40, 4, 6);
  std::vector<uint8_t> out(33 * 17 * 16);
  for (int frame = 0; frame < 12; ++frame) {
    const int code = frame % 6;
    const int bytes = BytesOfCode(code);
    EXPECT_TRUE(ResizeToFloat(s, out.data(), 33 * 16, in.data(), 64 * bytes, code, nullptr));
  }
  ResizeFreeScaler(s);
}

}  // namespace
