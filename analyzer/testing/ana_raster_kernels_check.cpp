// The zoomed-out graph's picture kernels of every processor level against the scalar ones: the thick
// line's rows (own path and a neighbour's, runs from one row to a whole plot, paths above, across and
// below the rows, degenerate and non-finite ones), discs of the dots' and key frames' radii and of
// others over blocks of columns, and the blend of runs of every length. Masks are random, all 0 or 255
// or a mix of both; each block ends against a guard page, the mask kernels' blocks at the end of the
// whole vector they may rewrite.
#include <cmath>
#include <limits>
#include <string>

#include "analyzer/ana_raster.h"
#include "testing/kernel_check.h"

namespace {

using LineRowsFn = decltype(AnaRasterKernelTable::lineRows);
using DiscFn = decltype(AnaRasterKernelTable::disc);
using BlendRowsFn = decltype(AnaRasterKernelTable::blendRows);

template <class Fn>
std::vector<KernelVariant<Fn>> Variants(Fn AnaRasterKernelTable::*entry) {
  return KernelCheckVariants<Fn>([entry](uint32_t word) {
    AnaRasterKernelTable t;
    AnaRasterKernelTableFill(&t, word);
    return t.*entry;
  });
}

// The bytes a mask kernel over count rows may touch: whole vectors of eight.
int MaskSpan(int count) { return (count + 7) / 8 * 8; }

// A fraction of a pixel in 1/64ths, so that rows land on, just off and between a path's ends.
float Fraction(KernelCheck* kc) { return static_cast<float>(KernelCheckRandomIn(kc, 0, 63)) / 64; }

// Fills a block's footprint with random bytes, or only 0, only 255, or both.
void FillMask(KernelCheck* kc, KernelCheckOutput* out) {
  const int kind = KernelCheckRandomIn(kc, 0, 3);
  for (int r = 0; r < out->fp.rows; ++r)
    for (int c = 0; c < out->fp.cols; ++c) {
      const uint8_t random = static_cast<uint8_t>(KernelCheckRandom(kc));
      const uint8_t v = kind == 0 ? random : kind == 1 ? 0 : kind == 2 ? 255 : (random & 1) * 255;
      out->ref[r * out->pitch + c] = out->var[r * out->pitch + c] = v;
    }
}

int RowCount(KernelCheck* kc, int most) {
  return KernelCheckRandom(kc) % 4 ? KernelCheckRandomIn(kc, 1, 24) : KernelCheckRandomIn(kc, 1, most);
}

void CheckLineRows(KernelCheck* kc, KernelCheckOutput& out) {
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  KernelCheckKernel(
      kc, "line rows", Variants(&AnaRasterKernelTable::lineRows),
      [&](LineRowsFn ref, LineRowsFn var) -> std::string {
        const int height = KernelCheckRandomIn(kc, 1, 900);
        const int first = KernelCheckRandomIn(kc, 0, height - 1);
        const int count = std::min(RowCount(kc, 900), height - first);
        const float rowBase = 1.25f - static_cast<float>(height);
        const auto near = [&] {
          return static_cast<float>(KernelCheckRandomIn(kc, first - 6, first + count + 6)) + rowBase + Fraction(kc);
        };
        float top = near(), bottom = KernelCheckRandom(kc) % 8 ? near() : top;
        if (top > bottom) std::swap(top, bottom);
        switch (KernelCheckRandomIn(kc, 0, 15)) {
          case 0: top = -inf; break;
          case 1: bottom = inf; break;
          case 2: top = nan; break;
          case 3: top = bottom = -3e9f; break;
          default: break;
        }
        const int32_t neighbour = KernelCheckRandomIn(kc, 0, 1);
        const KernelFootprint fp{0, 1, 0, MaskSpan(count)};
        KernelOutputPrepare(kc, &out, fp, fp.cols, KernelCheckRandom(kc) % 2 ? KernelPlace::kBack : KernelPlace::kAnywhere);
        FillMask(kc, &out);
        ref(out.ref, first, count, rowBase, top, bottom, neighbour);
        var(out.var, first, count, rowBase, top, bottom, neighbour);
        return KernelOutputCompare(out);
      },
      [&](LineRowsFn fn) { fn(out.ref_area.begin, 100, 400, -600.75f, -400.3f, -210.6f, 1); });
}

void CheckDisc(KernelCheck* kc, KernelCheckOutput& out) {
  KernelCheckKernel(
      kc, "disc", Variants(&AnaRasterKernelTable::disc),
      [&](DiscFn ref, DiscFn var) -> std::string {
        const int pick = KernelCheckRandomIn(kc, 0, 3);
        const float radius = pick < 2 ? 3.0f * (pick + 1) : 0.25f + static_cast<float>(KernelCheckRandomIn(kc, 0, 40)) / 4;
        const int height = KernelCheckRandomIn(kc, 1, 900);
        const float rowBase = 1.25f - static_cast<float>(height);
        // The rows and columns the graph gives a disc at (x, y), cut at the plot's edges at random.
        const float x = static_cast<float>(KernelCheckRandomIn(kc, 0, 1000)) + Fraction(kc);
        const int column0 = static_cast<int>(std::floor(x - 0.25f - radius)) + KernelCheckRandomIn(kc, 0, 1);
        const int columns = std::max(1, static_cast<int>(std::ceil(x - 0.25f + radius)) - column0 + 1 - KernelCheckRandomIn(kc, 0, 1));
        const int first = KernelCheckRandomIn(kc, 0, height - 1);
        const int count = std::min(KernelCheckRandom(kc) % 4 ? static_cast<int>(2 * radius) + 2 : RowCount(kc, 40), height - first);
        float y = static_cast<float>(first) + rowBase + radius - 1 + Fraction(kc) * 2;
        if (KernelCheckRandomIn(kc, 0, 31) == 0) y = std::numeric_limits<float>::quiet_NaN();
        const int stride = MaskSpan(count) + KernelCheckRandomIn(kc, 0, 40);
        const KernelFootprint fp{0, columns, 0, MaskSpan(count)};
        KernelOutputPrepare(kc, &out, fp, stride, KernelCheckRandom(kc) % 2 ? KernelPlace::kBack : KernelPlace::kAnywhere);
        FillMask(kc, &out);
        ref(out.ref, stride, column0, columns, first, count, rowBase, x, y, radius);
        var(out.var, stride, column0, columns, first, count, rowBase, x, y, radius);
        return KernelOutputCompare(out);
      },
      [&](DiscFn fn) { fn(out.ref_area.begin, 600, 10, 7, 200, 8, -598.75f, 13.3f, -395.2f, 3); });
}

void CheckBlendRows(KernelCheck* kc, KernelCheckOutput& pixels, KernelCheckOutput& mask) {
  KernelCheckKernel(
      kc, "blend rows", Variants(&AnaRasterKernelTable::blendRows),
      [&](BlendRowsFn ref, BlendRowsFn var) -> std::string {
        const int count = RowCount(kc, 900);
        // Pixels at either guard, where they stay 4-byte aligned; the mask anywhere.
        const KernelPlace place = KernelCheckRandom(kc) % 2 ? KernelPlace::kBack : KernelPlace::kFront;
        KernelOutputPrepare(kc, &pixels, {0, 1, 0, 4 * count}, 4 * count, place);
        KernelOutputPrepare(kc, &mask, {0, 1, 0, count}, count, KernelCheckRandomPlace(kc));
        for (int i = 0; i < 4 * count; ++i) pixels.ref[i] = pixels.var[i] = static_cast<uint8_t>(KernelCheckRandom(kc));
        FillMask(kc, &mask);
        const uint32_t colour = KernelCheckRandom(kc) | 0xFF000000u;
        ref(reinterpret_cast<uint32_t*>(pixels.ref), mask.ref, count, colour);
        var(reinterpret_cast<uint32_t*>(pixels.var), mask.var, count, colour);
        const std::string what = KernelOutputCompare(pixels);
        return what.empty() ? KernelOutputCompare(mask) : "pixels: " + what;
      },
      [&](BlendRowsFn fn) {
        fn(reinterpret_cast<uint32_t*>(pixels.ref_area.begin), mask.ref_area.begin, 600, 0xFFE0C080u);
      });
}

void CheckRasterKernels(KernelCheck* kc) {
  KernelCheckOutput mask, pixels;
  for (KernelCheckOutput* out : {&mask, &pixels}) {
    out->ref_area = KernelAreaCreate(64 * 1024);
    out->var_area = KernelAreaCreate(64 * 1024);
  }
  CheckLineRows(kc, mask);
  CheckDisc(kc, mask);
  CheckBlendRows(kc, pixels, mask);
  for (KernelCheckOutput* out : {&mask, &pixels}) {
    KernelAreaFree(out->ref_area);
    KernelAreaFree(out->var_area);
  }
}

}  // namespace

int main(int argc, char** argv) { return KernelCheckMain(argc, argv, "analyzer picture", CheckRasterKernels); }
