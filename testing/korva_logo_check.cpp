// The older-format logo's row conversion of every processor level against the scalar one, on rows
// of every width class (four-pixel groups and tails) with alphas at and around the visibility limit,
// clear pixels and colours beyond their alpha. Rows end against a guard page.
#include <cstring>
#include <iterator>
#include <string>

#include "korvane/korva_logo.h"
#include "testing/kernel_check.h"

namespace {

float Fraction(KernelCheck* kc) { return float(KernelCheckRandom(kc) >> 8) / float(1 << 24); }

float RandomAlpha(KernelCheck* kc) {
  static const float kEdges[] = {0.0f, 0.001f, 0.0019999f, 0.002f, 0.0020001f, 1.0f, 0.5f};
  if (KernelCheckRandom(kc) % 3 == 0) return kEdges[KernelCheckRandom(kc) % std::size(kEdges)];
  return Fraction(kc);
}

void CheckKorvaLogo(KernelCheck* kc) {
  const auto variants = KernelCheckVariants<KorvaLogoConvertKernel>([](uint32_t word) {
    KorvaLogoKernelTable t;
    KorvaLogoKernelTableFill(&t, word);
    return t.convert;
  });
  KernelCheckOutput out;
  out.ref_area = KernelAreaCreate(4 * 2048);
  out.var_area = KernelAreaCreate(4 * 2048);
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
  KernelAreaFree(in);
  KernelAreaFree(out.ref_area);
  KernelAreaFree(out.var_area);
}

}  // namespace

int main(int argc, char** argv) { return KernelCheckMain(argc, argv, "korvane logo", CheckKorvaLogo); }
