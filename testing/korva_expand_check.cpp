// The Korvane player's index expansion of every processor level against the scalar one, on rows of
// every width class (four-pixel groups and tails) and random colour tables. Rows
// end against a guard page.
#include <string>
#include <vector>

#include "korvane/korva_expand.h"
#include "testing/kernel_check.h"

namespace {

void CheckKorvaExpand(KernelCheck* kc) {
  const auto variants = KernelCheckVariants<KorvaExpandRowKernel>([](uint32_t word) {
    KorvaExpandKernelTable t;
    KorvaExpandKernelTableFill(&t, word);
    return t.row;
  });
  KernelCheckOutput out;
  out.ref_area = KernelAreaCreate(4 * 2048);
  out.var_area = KernelAreaCreate(4 * 2048);
  KernelArea in = KernelAreaCreate(2048);
  std::vector<uint32_t> colours(256);
  KernelCheckKernel(
      kc, "expand row", variants,
      [&](KorvaExpandRowKernel ref, KorvaExpandRowKernel var) -> std::string {
        const int width = KernelCheckRandom(kc) % 4 ? KernelCheckRandomIn(kc, 0, 40) : KernelCheckRandomIn(kc, 1, 2048);
        const KernelFootprint fp{0, 1, 0, 4 * width};
        KernelOutputPrepare(kc, &out, fp, fp.cols, KernelCheckRandomPlace(kc));
        uint8_t* indices = in.end - width;  // the last index against the guard page
        for (int i = 0; i < width; ++i) indices[i] = uint8_t(KernelCheckRandom(kc));
        for (uint32_t& c : colours) c = KernelCheckRandom(kc);
        ref(indices, out.ref, width, colours.data());
        var(indices, out.var, width, colours.data());
        return KernelOutputCompare(out);
      },
      [&](KorvaExpandRowKernel fn) { fn(in.begin, out.ref_area.begin, 1920, colours.data()); });
  KernelAreaFree(in);
  KernelAreaFree(out.ref_area);
  KernelAreaFree(out.var_area);
}

}  // namespace

int main(int argc, char** argv) { return KernelCheckMain(argc, argv, "korvane expand", CheckKorvaExpand); }
