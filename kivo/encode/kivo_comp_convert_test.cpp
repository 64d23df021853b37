#include "kivo/encode/kivo_comp_convert.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "filters/resize_pixel_kernels.h"
#include "kivo/encode/kivo1_entropy.h"
#include "kivo/encode/kivo_comp_convert_kernels.h"
#include "kivo/encode/kivo_file_layout.h"
#include "platform/job_pool.h"

namespace {

// The planes of one second-generation input frame (aligned to 32, chroma half of that).
struct Frame {
  KivoCompConvertArgs args{};
  std::vector<uint8_t> store[KIVO_COMP_PLANES];
  Frame(uint32_t width, uint32_t height, bool alpha, bool high, uint32_t maxNits = 1000) {
    args.width = width, args.height = height;
    args.lumaWidth = (width + 31) & ~31u, args.lumaHeight = (height + 31) & ~31u;
    args.chromaWidth = args.lumaWidth / 2, args.chromaHeight = args.lumaHeight / 2;
    const size_t luma = size_t{args.lumaWidth} * args.lumaHeight, chroma = luma / 4;
    const size_t sizes[KIVO_COMP_PLANES] = {luma, chroma, chroma, alpha ? luma : 0, high ? luma : 0};
    for (uint32_t p = 0; p < KIVO_COMP_PLANES; ++p) {
      store[p].assign(sizes[p], 0xCD);
      args.planes[p] = sizes[p] ? store[p].data() : nullptr;
    }
    args.invPeak = float(1 / KivoCompPqCode(maxNits / 10000.0));
    const KivoHdrToneRow tone = KivoHdrToneRowFor(maxNits);
    args.scaleT = tone.scaleT, args.offsetT = tone.offsetT, args.scaleP = tone.scaleP, args.offsetP = tone.offsetP;
  }
  uint8_t luma(uint32_t p, uint32_t x, uint32_t y) const { return store[p][size_t{y} * args.lumaWidth + x]; }
  uint8_t chroma(uint32_t p, uint32_t x, uint32_t y) const { return store[p][size_t{y} * args.chromaWidth + x]; }
};

template <class T>
void Convert(void (*convert)(const KivoCompConvertArgs&), Frame& f, const std::vector<T>& pixels) {
  f.args.pixels = pixels.data();
  f.args.pitchBytes = int64_t{f.args.width} * 4 * sizeof(T);
  convert(f.args);
}

// ---- Tables -------------------------------------------------------------------------------------

// The encoder's float-to-sRGB8 conversion inverts the resizer's decode table code for code.
TEST(KivoCompConvert, SrgbTablesRoundTripEveryCode) {
  const float* linear = ResizeGetSrgbToLinearTable();
  for (int b = 0; b < 256; ++b) EXPECT_EQ(KivoSrgb8(linear[b]), b);
}

TEST(KivoCompConvert, FloatToByteEnds) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  struct Case {
    float v;
    uint8_t colour, alpha;
  } cases[] = {
      {1.0f, 255, 255},   {7.5f, 255, 255}, {inf, 255, 255},        {0x1p-13f, 0, 0},   {0x1p-14f, 0, 0}, {0, 0, 0},
      {-1.0f, 0, 0},      {-inf, 0, 0},     {nan, 0, 0},            {-nan, 0, 0},       {0.5f, 188, 128},
      {0.99999994f, 255, 255},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(KivoSrgb8(c.v), c.colour) << c.v;
    EXPECT_EQ(KivoCompFloatAlpha(c.v), c.alpha) << c.v;
  }
  // Against the sRGB encode formula over the whole range.
  for (float v = 0.0002f; v < 1; v *= 1.01f) {
    const double s = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
    EXPECT_NEAR(KivoSrgb8(v), s * 255, 1.0) << v;
  }
}

TEST(KivoCompConvert, PqTableFollowsTheCurve) {
  // The lowest entry is 0 rather than the code of 2^-34 (6e-7 nits), so the curve starts one step up.
  for (float x = 0x1p-33f; x <= 1; x *= 1.37f) EXPECT_NEAR(KivoPqLookup(x), KivoCompPqCode(x), 2e-5) << x;
  EXPECT_EQ(KivoPqLookup(1), 1.0f);
  EXPECT_EQ(KivoPqLookup(5), 1.0f);
  EXPECT_EQ(KivoPqLookup(std::numeric_limits<float>::quiet_NaN()), KivoPqLookup(0));
}

// ---- 8-bit and float SDR ------------------------------------------------------------------------

TEST(KivoCompConvert, WhiteAndBlackAndTheAlignedPlanes) {
  struct Case {
    const char* name;
    void (*convert)(const KivoCompConvertArgs&);
    float value;
    uint8_t y, chroma;
  } cases[] = {
      {"limited white", KivoCompConvertLimited, 1, 235, 128},  {"limited black", KivoCompConvertLimited, 0, 16, 128},
      {"full white", KivoCompConvertFull, 1, 255, 128},         {"full black", KivoCompConvertFull, 0, 0, 128},
      {"float white", KivoCompConvertFloat, 1, 255, 128},       {"float black", KivoCompConvertFloat, 0, 0, 128},
      {"float above white", KivoCompConvertFloat, 3, 255, 128}, {"float limited white", KivoCompConvertFloatLimited, 1, 235, 128},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Frame f(1, 1, true, false);  // a 1 x 1 picture fills the whole 32 x 32 and 16 x 16 planes
    if (c.convert == KivoCompConvertLimited || c.convert == KivoCompConvertFull)
      Convert(c.convert, f, std::vector<uint8_t>{uint8_t(255 * c.value), uint8_t(255 * c.value), uint8_t(255 * c.value), 77});
    else
      Convert(c.convert, f, std::vector<float>{c.value, c.value, c.value, 0.3f});
    for (uint8_t v : f.store[KIVO_COMP_Y]) ASSERT_EQ(v, c.y);
    for (uint8_t v : f.store[KIVO_COMP_ALPHA]) ASSERT_EQ(v, 77);  // 0.3 x 255 + 0.5 truncated
    for (uint32_t p : {KIVO_COMP_CHROMA1, KIVO_COMP_CHROMA2})
      for (uint8_t v : f.store[p]) ASSERT_EQ(v, c.chroma);
  }
}

// BT.601 in double: Y, Cb, Cr of 8-bit R, G, B (chroma from the block's mean), limited or full range.
struct Ycc {
  double y, cb, cr;
};
Ycc Bt601(double r, double g, double b, bool full) {
  const double e = 0.299 * r + 0.587 * g + 0.114 * b;
  const double k = full ? 1 : 224.0 / 255;
  return {full ? e : 16 + e * 219 / 255, 128 + k * (b - e) / 1.772, 128 + k * (r - e) / 1.402};
}

// Random pictures of odd and even sizes against the double reference, to within 1, for both ranges,
// both channel orders, bottom-up rows and negative pitches.
TEST(KivoCompConvert, EightBitPixelsAgainstBt601) {
  std::mt19937 rng(21);
  for (auto [w, h] : {std::pair{33u, 17u}, {64u, 2u}, {7u, 9u}})
    for (bool full : {false, true})
      for (bool redFirst : {false, true})
        for (int layout = 0; layout < 3; ++layout) {  // top-down, bottom-up, negative pitch
          SCOPED_TRACE(testing::Message() << w << "x" << h << " full " << full << " red first " << redFirst << " layout " << layout);
          std::vector<uint8_t> px(size_t{w} * h * 4);
          for (uint8_t& b : px) b = uint8_t(rng());
          Frame f(w, h, true, false);
          f.args.redFirst = redFirst;
          f.args.pixels = px.data();
          f.args.pitchBytes = int64_t{w} * 4;
          f.args.bottomUp = layout == 1;
          if (layout == 2) f.args.pixels = px.data() + size_t{h - 1} * w * 4, f.args.pitchBytes = -f.args.pitchBytes;
          (full ? KivoCompConvertFull : KivoCompConvertLimited)(f.args);
          auto pixel = [&](uint32_t x, uint32_t y) {  // picture row y
            const uint32_t memoryRow = layout == 0 ? y : h - 1 - y;
            const uint8_t* p = &px[(size_t{memoryRow} * w + x) * 4];
            return redFirst ? std::array<double, 4>{double(p[2]), double(p[1]), double(p[0]), double(p[3])}
                            : std::array<double, 4>{double(p[0]), double(p[1]), double(p[2]), double(p[3])};
          };
          for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) {
              const auto p = pixel(x, y);
              ASSERT_NEAR(f.luma(KIVO_COMP_Y, x, y), Bt601(p[2], p[1], p[0], full).y, 1.0) << x << "," << y;
              ASSERT_EQ(f.luma(KIVO_COMP_ALPHA, x, y), p[3]);
            }
          for (uint32_t y = 0; y < h; y += 2)
            for (uint32_t x = 0; x < w; x += 2) {
              double sum[3] = {};
              for (uint32_t dy : {0u, 1u})
                for (uint32_t dx : {0u, 1u}) {
                  const auto p = pixel(std::min(x + dx, w - 1), std::min(y + dy, h - 1));
                  for (int k = 0; k < 3; ++k) sum[k] += p[k] / 4;
                }
              const Ycc want = Bt601(sum[2], sum[1], sum[0], full);
              ASSERT_NEAR(f.chroma(KIVO_COMP_CHROMA1, x / 2, y / 2), want.cr, 1.0) << x << "," << y;
              ASSERT_NEAR(f.chroma(KIVO_COMP_CHROMA2, x / 2, y / 2), want.cb, 1.0) << x << "," << y;
            }
          // The aligned area repeats the last column and row.
          EXPECT_EQ(f.luma(KIVO_COMP_Y, f.args.lumaWidth - 1, 0), f.luma(KIVO_COMP_Y, w - 1, 0));
          EXPECT_EQ(f.luma(KIVO_COMP_ALPHA, 0, f.args.lumaHeight - 1), f.luma(KIVO_COMP_ALPHA, 0, h - 1));
          EXPECT_EQ(f.chroma(KIVO_COMP_CHROMA2, f.args.chromaWidth - 1, f.args.chromaHeight - 1),
                    f.chroma(KIVO_COMP_CHROMA2, (w - 1) / 2, (h - 1) / 2));
        }
}

// Float pixels are their sRGB bytes converted as 8-bit pixels; alpha is linear.
TEST(KivoCompConvert, FloatPixelsAreTheirSrgbBytes) {
  std::mt19937 rng(4);
  std::uniform_real_distribution<float> value(-0.2f, 1.3f);
  const uint32_t w = 301, h = 5;  // more than one chunk of columns, odd width
  std::vector<float> floats(size_t{w} * h * 4);
  for (float& v : floats) v = value(rng);
  floats[9] = std::numeric_limits<float>::quiet_NaN();
  floats[10] = std::numeric_limits<float>::infinity();
  floats[11] = -std::numeric_limits<float>::infinity();
  std::vector<uint8_t> bytes(floats.size());
  for (size_t i = 0; i < floats.size(); ++i) bytes[i] = i % 4 == 3 ? KivoCompFloatAlpha(floats[i]) : KivoSrgb8(floats[i]);
  for (bool full : {false, true})
    for (bool redFirst : {false, true}) {
      Frame a(w, h, true, false), b(w, h, true, false);
      a.args.redFirst = b.args.redFirst = redFirst;
      Convert(full ? KivoCompConvertFloat : KivoCompConvertFloatLimited, a, floats);
      Convert(full ? KivoCompConvertFull : KivoCompConvertLimited, b, bytes);
      for (uint32_t p = 0; p < 4; ++p) EXPECT_EQ(a.store[p], b.store[p]) << "plane " << p;
    }
}

// ---- HDR ----------------------------------------------------------------------------------------

double Pq(double y) {  // SMPTE ST 2084 inverse EOTF, y = 1 at 10000 nits
  const double m1 = 2610.0 / 16384, m2 = 2523.0 / 4096 * 128, c1 = 3424.0 / 4096, c2 = 2413.0 / 4096 * 32,
               c3 = 2392.0 / 4096 * 32;
  const double p = std::pow(std::max(y, 0.0), m1);
  return std::pow((c1 + c2 * p) / (1 + c3 * p), m2);
}

// A grey at the maximum brightness fills both halves; a grey at a quarter of its PQ code is Y 128.
TEST(KivoCompConvert, HdrGreyAtAndBelowTheMaximum) {
  for (uint32_t maxNits : {80u, 1000u, 4000u, 10000u}) {
    SCOPED_TRACE(maxNits);
    const float atMax = float(maxNits / 80.0);  // 1.0 = SDR white = 80 nits
    // A touch above a quarter, as the table's interpolation lies a little under the curve.
    double quarter = 0.2505 * Pq(maxNits / 10000.0), lo = 0, hi = 1;
    for (int i = 0; i < 100; ++i) (Pq((lo + hi) / 2) < quarter ? lo : hi) = (lo + hi) / 2;
    const float atQuarter = float(lo * 125);
    Frame f(2, 1, true, true, maxNits);
    Convert(KivoCompConvertFloatHdr, f, std::vector<float>{atMax, atMax, atMax, 1, atQuarter, atQuarter, atQuarter, 0.5f});
    EXPECT_EQ(f.luma(KIVO_COMP_Y, 0, 0), 255);
    EXPECT_EQ(f.luma(KIVO_COMP_HIGH, 0, 0), 255);
    EXPECT_EQ(f.luma(KIVO_COMP_Y, 1, 0), 128);
    EXPECT_EQ(f.luma(KIVO_COMP_HIGH, 1, 0), 0);
    EXPECT_EQ(f.luma(KIVO_COMP_ALPHA, 0, 0), 255);
    EXPECT_EQ(f.luma(KIVO_COMP_ALPHA, 1, 0), 128);
  }
  // 8-bit white is SDR white: the maximum at 80 nits.
  Frame f(1, 1, false, true, 80);
  Convert(KivoCompConvertHdr, f, std::vector<uint8_t>{255, 255, 255, 255});
  EXPECT_EQ(f.luma(KIVO_COMP_Y, 31, 31), 255);
  EXPECT_EQ(f.luma(KIVO_COMP_HIGH, 31, 31), 255);
}

// ICtCp of BT.2100 from the LMS of linear BT.2020 light with white at 80 of 10000 nits.
struct Ictcp {
  double l, m, s;  // PQ-coded
};
Ictcp IctcpOf(double r, double g, double b) {
  r = std::max(r, 0.0), g = std::max(g, 0.0), b = std::max(b, 0.0);
  auto code = [](double v) { return Pq(std::clamp(v, 0x1p-34, 1.0)); };
  return {code(0.008 * (1688 * r + 2146 * g + 262 * b) / 4096), code(0.008 * (683 * r + 2951 * g + 462 * b) / 4096),
          code(0.008 * (99 * r + 309 * g + 3688 * b) / 4096)};
}

TEST(KivoCompConvert, HdrPlanesAgainstSt2084AndBt2100) {
  std::mt19937 rng(8);
  std::uniform_real_distribution<float> value(-0.5f, 40.0f);
  for (bool eightBit : {false, true})
    for (uint32_t maxNits : {600u, 2000u}) {
      SCOPED_TRACE(testing::Message() << "8-bit " << eightBit << " max nits " << maxNits);
      const uint32_t w = 19, h = 7;
      Frame f(w, h, false, true, maxNits);
      std::vector<float> floats(size_t{w} * h * 4);
      std::vector<uint8_t> bytes(floats.size());
      for (float& v : floats) v = value(rng);
      for (uint8_t& v : bytes) v = uint8_t(rng());
      eightBit ? Convert(KivoCompConvertHdr, f, bytes) : Convert(KivoCompConvertFloatHdr, f, floats);
      auto lms = [&](uint32_t x, uint32_t y) {
        const size_t i = (size_t{y} * w + x) * 4;
        if (!eightBit) return IctcpOf(floats[i + 2], floats[i + 1], floats[i]);
        const float* linear = ResizeGetSrgbToLinearTable();
        const double r = linear[bytes[i + 2]], g = linear[bytes[i + 1]], b = linear[bytes[i]];
        return IctcpOf(0.627404 * r + 0.329283 * g + 0.043313 * b, 0.069097 * r + 0.91954 * g + 0.011362 * b,
                       0.016391 * r + 0.088013 * g + 0.895595 * b);
      };
      const double peak = Pq(maxNits / 10000.0);
      for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
          const Ictcp v = lms(x, y);
          const double intensity = (v.l + v.m) / peak;  // twice I over the maximum's code
          ASSERT_NEAR(f.luma(KIVO_COMP_Y, x, y), std::clamp(intensity * 255, 0.0, 255.0), 1.0) << x << "," << y;
          ASSERT_NEAR(f.luma(KIVO_COMP_HIGH, x, y), std::clamp((intensity - 1) * 255, 0.0, 255.0), 1.0);
        }
      for (uint32_t y = 0; y < h; y += 2)
        for (uint32_t x = 0; x < w; x += 2) {
          double ct = 0, cp = 0;
          for (uint32_t dy : {0u, 1u})
            for (uint32_t dx : {0u, 1u}) {
              const Ictcp v = lms(std::min(x + dx, w - 1), std::min(y + dy, h - 1));
              ct += (6610 * v.l - 13613 * v.m + 7003 * v.s) / 4096 / 4;
              cp += (17933 * v.l - 17390 * v.m - 543 * v.s) / 4096 / 4;
            }
          ASSERT_NEAR(f.chroma(KIVO_COMP_CHROMA1, x / 2, y / 2), std::clamp((ct * f.args.scaleT + f.args.offsetT) * 255, 0.0, 255.0), 1.0);
          ASSERT_NEAR(f.chroma(KIVO_COMP_CHROMA2, x / 2, y / 2), std::clamp((cp * f.args.scaleP + f.args.offsetP) * 255, 0.0, 255.0), 1.0);
        }
    }
}

// NaN and infinite float pixels clamp; nothing is read or written outside the planes (ASan builds).
TEST(KivoCompConvert, NonFiniteHdrPixelsClamp) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  Frame f(3, 1, true, true);
  Convert(KivoCompConvertFloatHdr, f, std::vector<float>{nan, nan, nan, nan, inf, inf, inf, inf, -inf, inf, nan, -inf});
  EXPECT_EQ(f.luma(KIVO_COMP_Y, 0, 0), 0);
  EXPECT_EQ(f.luma(KIVO_COMP_ALPHA, 0, 0), 0);
  EXPECT_EQ(f.luma(KIVO_COMP_Y, 1, 0), 255);
  EXPECT_EQ(f.luma(KIVO_COMP_HIGH, 1, 0), 255);
  EXPECT_EQ(f.luma(KIVO_COMP_ALPHA, 1, 0), 255);
  EXPECT_EQ(f.luma(KIVO_COMP_ALPHA, 2, 0), 0);
}

// Every conversion gives the same planes on one thread and on all, on the widest picture.
TEST(KivoCompConvert, ThreadsNeverChangeTheResult) {
  const uint32_t w = 16384, h = 6;
  std::vector<uint8_t> bytes(size_t{w} * h * 4);
  std::vector<float> floats(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 2654435761u >> 24), floats[i] = bytes[i] / 200.0f;
  struct Kind {
    void (*convert)(const KivoCompConvertArgs&);
    bool isFloat;
  } kinds[] = {{KivoCompConvertLimited, false}, {KivoCompConvertFull, false}, {KivoCompConvertFloat, true},
               {KivoCompConvertHdr, false}, {KivoCompConvertFloatHdr, true}};
  for (const Kind& k : kinds) {
    Frame one(w, h, true, true), all(w, h, true, true);
    const uint32_t before = JobsSetWorkerLimit(1);
    k.isFloat ? Convert(k.convert, one, floats) : Convert(k.convert, one, bytes);
    JobsSetWorkerLimit(before);
    for (int run = 0; run < 3; ++run) {
      k.isFloat ? Convert(k.convert, all, floats) : Convert(k.convert, all, bytes);
      for (uint32_t p = 0; p < KIVO_COMP_PLANES; ++p) ASSERT_EQ(one.store[p], all.store[p]) << "plane " << p;
    }
  }
}

// ---- Complexity ---------------------------------------------------------------------------------

TEST(KivoCompComplexity, EntropyEstimate) {
  uint32_t h[257] = {};
  EXPECT_EQ(Kivo1EncEntropyBytes(h), 0u) << "an empty histogram costs nothing";
  EXPECT_EQ(h[0], 1u);
  EXPECT_EQ(h[255], 1u);
  EXPECT_EQ(h[256], 2u);
  for (int i = 0; i < 256; ++i) h[i] = 10;
  h[256] = 2560;
  // 8 bits a value when all are equally likely, a hair under: the divisor is ln 2 rounded up to single
  // precision.
  EXPECT_EQ(Kivo1EncEntropyBytes(h), 2559u);
  // Three bins and the next that hold half the values become one bin at the first of them: 100 and 101
  // at 98, then 102 and 103 at 100.
  uint32_t dense[257] = {};
  dense[100] = dense[101] = dense[102] = dense[103] = 25;
  dense[256] = 100;
  Kivo1EncEntropyBytes(dense);
  EXPECT_EQ(dense[98], 50u);
  EXPECT_EQ(dense[100], 50u);
  EXPECT_EQ(dense[99] + dense[101] + dense[102] + dense[103], 0u);
}

TEST(KivoCompComplexity, KeyAndDifferenceHistograms) {
  const uint32_t w = 96, h = 64, area = w * h;
  std::vector<uint8_t> planes[KIVO_COMP_PLANES], previous[KIVO_COMP_PLANES];
  uint8_t* now[KIVO_COMP_PLANES];
  uint8_t* before[KIVO_COMP_PLANES];
  for (uint32_t p = 0; p < KIVO_COMP_PLANES; ++p) {
    const uint32_t size = p == 1 || p == 2 ? area / 4 : area;
    planes[p].resize(size);
    for (uint32_t i = 0; i < size; ++i) planes[p][i] = uint8_t(i * 2654435761u >> 24);
    previous[p] = planes[p];
    now[p] = planes[p].data(), before[p] = previous[p].data();
  }
  // An identical frame has empty difference histograms, each costing nothing.
  EXPECT_EQ(KivoCompFrameComplexity(now, before, false, true, true, true, area, area / 4), 0u);
  const uint32_t key = KivoCompFrameComplexity(now, before, true, true, true, true, area, area / 4);
  EXPECT_GT(key, 0u);
  EXPECT_EQ(KivoCompFrameComplexity(now, nullptr, false, true, true, true, area, area / 4), key);
  // Planes without their flags are not measured.
  EXPECT_LT(KivoCompFrameComplexity(now, nullptr, true, false, false, false, area, area / 4), key);
  // A change of 2 is no change; one of 3 is.
  auto shift = [&](int by) {
    for (uint32_t i = 0; i < area; i += 2) {
      const int v = planes[KIVO_COMP_Y][i];
      previous[KIVO_COMP_Y][i] = uint8_t(v + by <= 255 ? v + by : v - by);
    }
  };
  shift(2);
  EXPECT_EQ(KivoCompFrameComplexity(now, before, false, false, false, false, area, area / 4), 0u);
  shift(3);
  const uint32_t changed = KivoCompFrameComplexity(now, before, false, false, false, false, area, area / 4);
  EXPECT_GT(changed, 0u);
  // Threads never change it.
  const uint32_t limit = JobsSetWorkerLimit(1);
  EXPECT_EQ(KivoCompFrameComplexity(now, before, false, false, false, false, area, area / 4), changed);
  EXPECT_EQ(KivoCompFrameComplexity(now, before, true, true, true, true, area, area / 4), key);
  JobsSetWorkerLimit(limit);
}

// Whatever the number of participants, the measure equals one histogram of each whole plane: for a
// plane of a single chunk (counted on the caller alone), planes that end inside a chunk, and planes of
// more chunks than the pool has participants.
TEST(KivoCompComplexity, EqualsOneHistogramOfEachWholePlane) {
  auto cost = [](const std::vector<uint8_t>& plane, const std::vector<uint8_t>* before) {
    uint32_t bins[257] = {};
    for (size_t i = 0; i < plane.size(); ++i)
      if (!before || std::abs(plane[i] - (*before)[i]) > 2) bins[plane[i]]++, bins[256]++;
    return uint32_t(uint64_t{Kivo1EncEntropyBytes(bins)} * 9 / 2);
  };
  const uint32_t poolSize = JobsSetWorkerLimit(1);
  for (uint32_t area : {1u, 4096u, 4097u, 3 * 4096u + 5, 1u << 20}) {
    SCOPED_TRACE(area);
    std::vector<uint8_t> planes[KIVO_COMP_PLANES], previous[KIVO_COMP_PLANES];
    uint8_t* now[KIVO_COMP_PLANES];
    uint8_t* before[KIVO_COMP_PLANES];
    std::mt19937 random(area);
    for (uint32_t p = 0; p < KIVO_COMP_PLANES; ++p) {
      planes[p].resize(p == KIVO_COMP_CHROMA1 || p == KIVO_COMP_CHROMA2 ? area / 4 : area);
      previous[p].resize(planes[p].size());
      for (size_t i = 0; i < planes[p].size(); ++i) {
        planes[p][i] = uint8_t(random() % (40 + 50 * p));  // a different spread per plane
        previous[p][i] = uint8_t(planes[p][i] + random() % 7);
      }
      now[p] = planes[p].data(), before[p] = previous[p].data();
    }
    const uint32_t key = cost(planes[KIVO_COMP_Y], nullptr) + cost(planes[KIVO_COMP_CHROMA1], nullptr) +
                         cost(planes[KIVO_COMP_CHROMA2], nullptr) + cost(planes[KIVO_COMP_ALPHA], nullptr);
    uint32_t changed = 0;
    for (uint32_t p : {KIVO_COMP_Y, KIVO_COMP_CHROMA1, KIVO_COMP_CHROMA2, KIVO_COMP_HIGH}) changed += cost(planes[p], &previous[p]);
    for (uint32_t limit : {1u, poolSize}) {
      JobsSetWorkerLimit(limit);
      EXPECT_EQ(KivoCompFrameComplexity(now, nullptr, true, true, false, true, area, area / 4), key) << limit;
      EXPECT_EQ(KivoCompFrameComplexity(now, before, false, false, true, true, area, area / 4), changed) << limit;
    }
  }
  JobsSetWorkerLimit(poolSize);
}

}  // namespace
