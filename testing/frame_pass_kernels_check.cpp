// The frame-pass kernels: every variant against the scalar one. Denoise on random windows (radius 1
// to 8, 1 to 17 rows, chunks that start and end anywhere, frame edges inside the chunk, range weights
// and encoded values that put neighbours on both sides of the cut, non-finite pixels); the split of
// loaded pixels into planes with their table lookups (any colour, premultiplied or not, with or
// without alpha); field mixes on byte and float counts from 0 to 200, in place too; the pixel reversal
// on every tail.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "filters/filter_tone.h"
#include "filters/frame_pass_kernels.h"
#include "testing/kernel_check.h"

namespace {

FilterPassKernelTable TableFor(uint32_t featureWord) {
  FilterPassKernelTable table;
  FilterPassKernelTableFill(&table, featureWord);
  return table;
}

// Float rows sit against the front or the back guard page, 4-byte aligned as floats must be.
KernelPlace FloatPlace(KernelCheck* kc) { return KernelCheckRandom(kc) & 1 ? KernelPlace::kFront : KernelPlace::kBack; }

float RandomFloat(KernelCheck* kc, float lo, float hi) {
  return lo + (hi - lo) * float(KernelCheckRandom(kc) % 1000001) / 1000000.0f;
}

// One random window with its rows, in vectors the trial owns.
struct Window {
  FilterDenoiseWindow w{};
  std::vector<std::vector<float>> colour, encoded;  // three colour planes a row, then the alpha plane
  std::vector<float> spatial, range;
  int32_t x0 = 0, x1 = 0;
};

// With `bench` the window of a radius-2 denoise inside a 1920-pixel row, its first 1024 columns.
void MakeWindow(KernelCheck* kc, Window* win, bool bench = false) {
  FilterDenoiseWindow& w = win->w;
  w.radius = bench ? 2 : KernelCheckRandomIn(kc, 1, FILTER_DENOISE_MAX_RADIUS);
  w.rows = bench ? 5 : KernelCheckRandomIn(kc, 1, 2 * w.radius + 1);
  w.centreRow = bench ? 2 : KernelCheckRandomIn(kc, 0, w.rows - 1);
  w.width = bench ? 1920 : KernelCheckRandomIn(kc, 1, 1200);
  // A chunk of up to 1024 columns; its loaded columns reach radius past it, cut at the frame.
  win->x0 = bench ? 0 : KernelCheckRandomIn(kc, 0, w.width - 1);
  win->x1 = std::min(w.width, win->x0 + (bench ? 1024 : KernelCheckRandomIn(kc, 1, int(FILTER_DENOISE_CHUNK))));
  const int32_t loadStart = std::max(win->x0 - w.radius, 0);
  w.columnBase = loadStart - int32_t(FILTER_DENOISE_ROW_PAD);
  // Strengths 1 to 0.001; the bench takes 0.05 with encoded values that put some neighbours past the cut.
  w.rangeScale = bench ? 1280.0f : RandomFloat(kc, 64.0f, 64000.0f);
  win->spatial.resize(2 * FILTER_DENOISE_MAX_RADIUS + 1);
  // Weights stay above 0, so no infinite pixel is multiplied by 0 (whose NaN's sign is the compiler's choice).
  for (float& s : win->spatial) s = RandomFloat(kc, 0.001f, 1.0f);
  win->range.resize(FILTER_DENOISE_RANGE_WEIGHTS);
  for (float& r : win->range) r = RandomFloat(kc, 0.001f, 1.0f);
  w.spatial = win->spatial.data();
  w.range = win->range.data();
  // Encoded values close together (small steps) or anywhere in 0..1.
  const float spread = bench ? 0.15f : KernelCheckRandom(kc) % 2 ? 0.01f : 1.0f;
  const float centre = RandomFloat(kc, 0.0f, 1.0f);
  win->colour.assign(size_t(3 * w.rows + 1), std::vector<float>(FILTER_DENOISE_ROW_PIXELS));
  win->encoded.assign(size_t(3 * w.rows), std::vector<float>(FILTER_DENOISE_ROW_PIXELS));
  for (std::vector<float>& plane : win->colour)
    for (float& v : plane) {
      const uint32_t pick = KernelCheckRandom(kc) % 64;
      v = pick == 0 ? NAN : pick == 1 ? INFINITY : pick == 2 ? -0.0f : RandomFloat(kc, -0.1f, 125.0f);
    }
  for (int32_t t = 0; t < w.rows; ++t) {
    w.rowWeight[t] = RandomFloat(kc, 0.001f, 1.0f);
    for (int c = 0; c < 3; ++c)
      for (float& e : win->encoded[size_t(3 * t + c)]) e = centre + RandomFloat(kc, -spread, spread);
    w.colourB[t] = win->colour[size_t(3 * t)].data();
    w.colourG[t] = win->colour[size_t(3 * t + 1)].data();
    w.colourR[t] = win->colour[size_t(3 * t + 2)].data();
    w.encodedB[t] = win->encoded[size_t(3 * t)].data();
    w.encodedG[t] = win->encoded[size_t(3 * t + 1)].data();
    w.encodedR[t] = win->encoded[size_t(3 * t + 2)].data();
  }
  w.centreAlpha = win->colour.back().data();
}

void CheckDenoise(KernelCheck* kc, KernelCheckOutput& out) {
  auto variants = KernelCheckVariants<FilterDenoiseKernel>([](uint32_t word) { return TableFor(word).denoise; });
  Window bench;
  MakeWindow(kc, &bench, true);
  KernelCheckKernel(
      kc, "denoise", variants,
      [&](FilterDenoiseKernel ref, FilterDenoiseKernel var) -> std::string {
        Window win;
        MakeWindow(kc, &win);
        const KernelFootprint fp{0, 1, 0, int(16 * (win.x1 - win.x0))};
        KernelOutputPrepare(kc, &out, fp, fp.cols, FloatPlace(kc));
        ref(reinterpret_cast<float*>(out.ref), &win.w, win.x0, win.x1);
        var(reinterpret_cast<float*>(out.var), &win.w, win.x0, win.x1);
        return KernelOutputCompare(out);
      },
      [&](FilterDenoiseKernel fn) { fn(reinterpret_cast<float*>(out.ref_area.begin), &bench.w, bench.x0, bench.x1); });
}

void CheckDenoisePlanes(KernelCheck* kc, KernelCheckOutput& out, KernelArea& source) {
  auto variants =
      KernelCheckVariants<FilterDenoisePlanesKernel>([](uint32_t word) { return TableFor(word).denoisePlanes; });
  std::vector<float> table(FILTER_TRANSFER_TABLE_SIZE);
  auto fillTable = [&] {
    table[0] = KernelCheckRandom(kc) % 2 ? 1.0f : 125.0f;
    for (size_t i = 1; i < table.size(); ++i) table[i] = RandomFloat(kc, -0.5f, 1.5f);
  };
  auto planesAt = [](uint8_t* base, ptrdiff_t pitch, bool alpha, float* planes[7]) {
    for (int c = 0; c < 7; ++c) planes[c] = reinterpret_cast<float*>(base + pitch * c);
    if (!alpha) planes[6] = nullptr;
  };
  KernelCheckKernel(
      kc, "denoise planes", variants,
      [&](FilterDenoisePlanesKernel ref, FilterDenoisePlanesKernel var) -> std::string {
        fillTable();
        const uint32_t count = uint32_t(KernelCheckRandomIn(kc, 0, 200));
        const bool alpha = KernelCheckRandom(kc) % 2, premultiply = KernelCheckRandom(kc) % 2;
        const KernelFootprint in{0, 1, 0, int(16 * count)}, fp{0, alpha ? 7 : 6, 0, int(4 * count)};
        auto* pixels = reinterpret_cast<float*>(const_cast<uint8_t*>(
            KernelCheckSource(kc, source, in, in.cols, FloatPlace(kc))));
        // Values of every kind: ordinary ones, NaN, infinities, negatives, tiny and huge ones.
        for (uint32_t i = 0; i < 4 * count; ++i) {
          const uint32_t pick = KernelCheckRandom(kc) % 16;
          if (pick < 10) pixels[i] = RandomFloat(kc, -0.1f, pick < 5 ? 1.2f : 130.0f);
          if (pick == 10) pixels[i] = RandomFloat(kc, 0.0f, 1e-6f);
          // Alpha stays finite: of two NaN factors, which one's payload a product keeps is the compiler's choice.
          if (i % 4 == 3 && !std::isfinite(pixels[i])) pixels[i] = 0.5f;
        }
        const int32_t pitch = std::abs(KernelCheckPitch(kc, fp.cols)) & ~3;
        KernelOutputPrepare(kc, &out, fp, pitch, FloatPlace(kc));
        float* refPlanes[7];
        float* varPlanes[7];
        planesAt(out.ref, pitch, alpha, refPlanes);
        planesAt(out.var, pitch, alpha, varPlanes);
        ref(refPlanes, pixels, count, table.data(), premultiply);
        var(varPlanes, pixels, count, table.data(), premultiply);
        return KernelOutputCompare(out);
      },
      [&](FilterDenoisePlanesKernel fn) {
        float* planes[7];
        planesAt(out.ref_area.begin, 4 * 1040, true, planes);
        fn(planes, reinterpret_cast<const float*>(source.begin), 1040, table.data(), true);
      });
}

template <class Fn, class Call>
void CheckMix(KernelCheck* kc, KernelCheckOutput& out, KernelArea& a, KernelArea& b, const char* name,
              Fn FilterPassKernelTable::*entry, size_t unit, Call call) {
  auto variants = KernelCheckVariants<Fn>([entry](uint32_t word) { return TableFor(word).*entry; });
  KernelCheckKernel(
      kc, name, variants,
      [&](Fn ref, Fn var) -> std::string {
        const uint32_t count = uint32_t(KernelCheckRandomIn(kc, 0, 200));
        const KernelFootprint fp{0, 1, 0, int(unit * count)};
        auto place = [&] { return unit == 4 ? FloatPlace(kc) : KernelCheckRandomPlace(kc); };
        const uint8_t* x = KernelCheckSource(kc, a, fp, fp.cols, place());
        const uint8_t* y = KernelCheckSource(kc, b, fp, fp.cols, place());
        // Float inputs stay finite: which operand's NaN payload a sum keeps is the compiler's choice.
        if (unit == 4)
          for (const uint8_t* input : {x, y})
            for (uint32_t i = 0; i < count; ++i) {
              float* v = reinterpret_cast<float*>(const_cast<uint8_t*>(input)) + i;
              if (!std::isfinite(*v)) *v = 1.5f;
            }
        KernelOutputPrepare(kc, &out, fp, fp.cols, place());
        if (KernelCheckRandom(kc) % 2) {
          // In place: the output starts as the first input.
          std::memcpy(out.ref, x, unit * count);
          std::memcpy(out.var, x, unit * count);
          call(ref, out.ref, out.ref, y, count);
          call(var, out.var, out.var, y, count);
        } else {
          call(ref, out.ref, x, y, count);
          call(var, out.var, x, y, count);
        }
        return KernelOutputCompare(out);
      },
      [&](Fn fn) { call(fn, out.ref_area.begin, a.begin, b.begin, 1920); });
}

void CheckMoves(KernelCheck* kc, KernelCheckOutput& out, KernelArea& source) {
  auto reverse = KernelCheckVariants<FilterReverse4Kernel>([](uint32_t word) { return TableFor(word).reverse4; });
  KernelCheckKernel(
      kc, "reverse 4-byte pixels", reverse,
      [&](FilterReverse4Kernel ref, FilterReverse4Kernel var) -> std::string {
        const uint32_t count = uint32_t(KernelCheckRandomIn(kc, 0, 200));
        const KernelFootprint fp{0, 1, 0, int(4 * count)};
        const uint8_t* in = KernelCheckSource(kc, source, fp, fp.cols, KernelCheckRandomPlace(kc));
        KernelOutputPrepare(kc, &out, fp, fp.cols, KernelCheckRandomPlace(kc));
        ref(out.ref, in, count);
        var(out.var, in, count);
        return KernelOutputCompare(out);
      },
      [&](FilterReverse4Kernel fn) { fn(out.ref_area.begin, source.begin, 1920); });
}

void CheckFramePassKernels(KernelCheck* kc) {
  KernelCheckOutput out;
  // Room for seven planes of 200 floats at the widest pitch, and for the benches' rows.
  out.ref_area = KernelAreaCreate(7 * 4 * 1040 + 64);
  out.var_area = KernelAreaCreate(7 * 4 * 1040 + 64);
  KernelArea a = KernelAreaCreate(16 * 1920), b = KernelAreaCreate(16 * 1920);
  CheckDenoise(kc, out);
  CheckDenoisePlanes(kc, out, a);
  CheckMix<FilterFieldMix8Kernel>(kc, out, a, b, "field mix 8-bit", &FilterPassKernelTable::mix8, 1,
                                  [](FilterFieldMix8Kernel fn, uint8_t* o, const uint8_t* x, const uint8_t* y,
                                     uint32_t n) { fn(o, x, y, n); });
  CheckMix<FilterFieldMean8Kernel>(kc, out, a, b, "field mean 8-bit", &FilterPassKernelTable::mean8, 1,
                                   [](FilterFieldMean8Kernel fn, uint8_t* o, const uint8_t* x, const uint8_t* y,
                                      uint32_t n) { fn(o, x, y, n); });
  CheckMix<FilterFieldMixFloatKernel>(
      kc, out, a, b, "field mix float", &FilterPassKernelTable::mixFloat, 4,
      [](FilterFieldMixFloatKernel fn, uint8_t* o, const uint8_t* x, const uint8_t* y, uint32_t n) {
        fn(reinterpret_cast<float*>(o), reinterpret_cast<const float*>(x), reinterpret_cast<const float*>(y), n);
      });
  CheckMix<FilterFieldMeanFloatKernel>(
      kc, out, a, b, "field mean float", &FilterPassKernelTable::meanFloat, 4,
      [](FilterFieldMeanFloatKernel fn, uint8_t* o, const uint8_t* x, const uint8_t* y, uint32_t n) {
        fn(reinterpret_cast<float*>(o), reinterpret_cast<const float*>(x), reinterpret_cast<const float*>(y), n);
      });
  CheckMoves(kc, out, a);
  for (KernelArea area : {out.ref_area, out.var_area, a, b}) KernelAreaFree(area);
}

}  // namespace

int main(int argc, char** argv) { return KernelCheckMain(argc, argv, "frame passes", CheckFramePassKernels); }
