// The player's alpha compositing kernel of every processor level against the scalar one, on rows of
// every width class (the four-pixel groups and tails of one to four pixels), every checkerboard
// phase, random and extreme alphas and both pairs of shades. Rows end against a guard page.
#include <string>

#include "player/player_composite.h"
#include "testing/kernel_check.h"

namespace {

void CheckPlayerComposite(KernelCheck* kc) {
  const auto variants = KernelCheckVariants<PlayerCompositeRowKernel>([](uint32_t word) {
    PlayerCompositeKernelTable t;
    PlayerCompositeKernelTableFill(&t, word);
    return t.row;
  });
  KernelCheckOutput out;
  out.ref_area = KernelAreaCreate(4 * 2048);
  out.var_area = KernelAreaCreate(4 * 2048);
  KernelCheckKernel(
      kc, "composite row", variants,
      [&](PlayerCompositeRowKernel ref, PlayerCompositeRowKernel var) -> std::string {
        const int width = KernelCheckRandom(kc) % 4 ? KernelCheckRandomIn(kc, 1, 40) : KernelCheckRandomIn(kc, 1, 2048);
        const KernelFootprint fp{0, 1, 0, 4 * width};
        KernelOutputPrepare(kc, &out, fp, fp.cols, KernelCheckRandomPlace(kc));
        const int alphaKind = KernelCheckRandomIn(kc, 0, 3);
        for (int i = 0; i < 4 * width; ++i) {
          uint8_t v = uint8_t(KernelCheckRandom(kc));
          if (i % 4 == 3 && alphaKind < 3) v = alphaKind == 0 ? 0 : alphaKind == 1 ? 255 : v % 2 ? 1 : 254;
          out.ref[i] = out.var[i] = v;
        }
        const int row = KernelCheckRandomIn(kc, 0, 1000);
        const bool dark = KernelCheckRandom(kc) % 2;
        const uint8_t a = dark ? 32 : 224, b = dark ? 48 : 255;
        ref(out.ref, width, row, a, b);
        var(out.var, width, row, a, b);
        return KernelOutputCompare(out);
      },
      [&](PlayerCompositeRowKernel fn) { fn(out.ref_area.begin, 1920, 3, 224, 255); });
  KernelAreaFree(out.ref_area);
  KernelAreaFree(out.var_area);
}

}  // namespace

int main(int argc, char** argv) { return KernelCheckMain(argc, argv, "player composite", CheckPlayerComposite); }
