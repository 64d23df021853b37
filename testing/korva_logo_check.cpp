// The older-format logo's kernels of every processor level against the scalar ones, on rows of every
// width class (four-pixel groups and tails). The row conversion: alphas at and around the visibility
// limit, clear pixels and colours beyond their alpha. The span blending: coverages likewise, every
// mask flag combination, over canvas and mask rows that both kernels start from alike. Rows end
// against a guard page.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "korvane/korva_logo.h"
#include "testing/kernel_check.h"

namespace {

float Fraction(KernelCheck* kc) { return float(KernelCheckRandom(kc) >> 8) / float(1 << 24); }

float RandomAlpha(KernelCheck* kc) {
  static const float kEdges[] = {0.0f, 0.001f, 0.0019999f, 0.002f, 0.0020001f, 1.0f, 0.5f};
  if (KernelCheckRandom(kc) % 3 == 0) return kEdges[KernelCheckRandom(kc) % std::size(kEdges)];
  return Fraction(kc);
}

// A reference and a variant area of `bytes` each.
KernelCheckOutput OutputAreas(size_t bytes) {
  KernelCheckOutput out;
  out.ref_area = KernelAreaCreate(bytes);
  out.var_area = KernelAreaCreate(bytes);
  return out;
}

void CheckKorvaLogo(KernelCheck* kc) {
  const auto variants = KernelCheckVariants<KorvaLogoConvertKernel>([](uint32_t word) {
    KorvaLogoKernelTable t;
    KorvaLogoKernelTableFill(&t, word);
    return t.convert;
  });
  KernelCheckOutput out = OutputAreas(4 * 2048);
  KernelArea in = KernelAreaCreate(16 * 2048);
  KernelCheckKernel(
      kc, "convert row", variants,
      [&](KorvaLogoConvertKernel ref, KorvaLogoConvertKernel var) -> std::string {
        const int width = KernelCheckRandom(kc) % 4 ? KernelCheckRandomIn(kc, 0, 40) : KernelCheckRandomIn(kc, 1, 2048);
        const KernelFootprint fp{0, 1, 0, 4 * width};
        KernelOutputPrepare(kc, &out, fp, fp.cols, KernelCheckRandomPlace(kc));
        auto* canvas = reinterpret_cast<float*>(in.end - 16 * width);  // the last pixel against the guard page
        for (int x = 0; x < width; ++x) {
          float pixel[4];
          pixel[3] = RandomAlpha(kc);
          for (int c = 0; c < 3; ++c) pixel[c] = pixel[3] * Fraction(kc) * (KernelCheckRandom(kc) % 8 ? 1.0f : 1.5f);
          std::memcpy(canvas + 4 * x, pixel, sizeof pixel);
        }
        ref(canvas, out.ref, uint32_t(width));
        var(canvas, out.var, uint32_t(width));
        return KernelOutputCompare(out);
      },
      [&](KorvaLogoConvertKernel fn) { fn(reinterpret_cast<const float*>(in.begin), out.ref_area.begin, 1920); });

  const auto blends = KernelCheckVariants<KorvaLogoBlendKernel>([](uint32_t word) {
    KorvaLogoKernelTable t;
    KorvaLogoKernelTableFill(&t, word);
    return t.blend;
  });
  // Timed on a row of a shape: clear, its rising edge, covered, its falling edge.
  std::vector<float> benchRow(4 * 1920);
  for (size_t x = 0; x < 1920; ++x) {
    const float c = x < 200 ? 0.0f : x < 264 ? float(x - 200) / 64 : x < 1700 ? 1.0f : x < 1764 ? float(1764 - x) / 64 : 0.0f;
    std::fill_n(benchRow.begin() + int64_t(4 * x), 4, c);
  }
  KernelCheckOutput mask = OutputAreas(4 * 2048), pixels = OutputAreas(16 * 2048);
  KernelCheckKernel(
      kc, "blend span", blends,
      [&](KorvaLogoBlendKernel ref, KorvaLogoBlendKernel var) -> std::string {
        const int width = KernelCheckRandom(kc) % 4 ? KernelCheckRandomIn(kc, 0, 40) : KernelCheckRandomIn(kc, 1, 2048);
        // Float rows: against either guard, where they stay aligned.
        const KernelPlace place = KernelCheckRandom(kc) % 2 ? KernelPlace::kFront : KernelPlace::kBack;
        KernelOutputPrepare(kc, &pixels, {0, 1, 0, 16 * width}, 16 * width, place);
        KernelOutputPrepare(kc, &mask, {0, 1, 0, 4 * width}, 4 * width, place);
        auto* coverage = reinterpret_cast<float*>(in.end - 16 * width);
        for (int x = 0; x < width; ++x) {
          // Only the fourth float is the coverage; the others differ to show that they are not read.
          const float c = RandomAlpha(kc);
          const float pixel[4] = {Fraction(kc), c, Fraction(kc), c};
          std::memcpy(coverage + 4 * x, pixel, sizeof pixel);
          float canvas[4];
          canvas[3] = Fraction(kc);
          for (int k = 0; k < 3; ++k) canvas[k] = canvas[3] * Fraction(kc);
          const float maskValue = Fraction(kc);
          for (uint8_t* row : {pixels.ref, pixels.var}) std::memcpy(row + 16 * x, canvas, sizeof canvas);
          for (uint8_t* row : {mask.ref, mask.var}) std::memcpy(row + 4 * x, &maskValue, sizeof maskValue);
        }
        const float colour[3] = {Fraction(kc), Fraction(kc), Fraction(kc)};
        const float opacity = KernelCheckRandom(kc) % 4 ? Fraction(kc) : 1.0f;
        const uint32_t flags = KernelCheckRandom(kc) % 4;
        ref(reinterpret_cast<float*>(pixels.ref), reinterpret_cast<float*>(mask.ref), coverage, uint32_t(width),
            colour, opacity, flags);
        var(reinterpret_cast<float*>(pixels.var), reinterpret_cast<float*>(mask.var), coverage, uint32_t(width),
            colour, opacity, flags);
        std::string wrong = KernelOutputCompare(pixels);
        if (wrong.empty()) wrong = KernelOutputCompare(mask);
        return wrong.empty() ? wrong : wrong + " (mask flags " + std::to_string(flags) + ")";
      },
      [&](KorvaLogoBlendKernel fn) {
        const float colour[3] = {1, 0.5f, 0.25f};
        fn(reinterpret_cast<float*>(pixels.ref_area.begin), reinterpret_cast<float*>(mask.ref_area.begin),
           benchRow.data(), 1920, colour, 0.75f, 1);
      });
  for (KernelArea area : {in, out.ref_area, out.var_area, mask.ref_area, mask.var_area, pixels.ref_area, pixels.var_area})
    KernelAreaFree(area);
}

}  // namespace

int main(int argc, char** argv) { return KernelCheckMain(argc, argv, "korvane logo", CheckKorvaLogo); }
