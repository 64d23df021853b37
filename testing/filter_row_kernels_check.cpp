// The byte-move kernels of frame conversion: every variant against the scalar one on pixel counts
// from 0 to 200 (every tail) with either fourth byte, sources against either guard page, outputs
// with canaries, and the fourth-byte kernel also in place.
#include <cstring>
#include <string>

#include "filters/filter_row_kernels.h"
#include "testing/kernel_check.h"

namespace {

// Compares the scalar and variant forms of two kernels, one that widens 3-byte pixels to 4 bytes
// and one that rewrites the fourth byte of 4-byte pixels. CheckFilterRowKernels creates the areas
// in one Memory, lends it to both checks in turn and then frees it. Each trial draws its count and
// fourth byte first, then places source and output, and runs both forms on equal input.
constexpr uint32_t kMaxPixels = 200;

FilterRowKernelTable TableFor(uint32_t featureWord) {
  FilterRowKernelTable table;
  FilterRowKernelTableFill(&table, featureWord);
  return table;
}

struct Memory {
  KernelArea source;
  KernelCheckOutput out;
};

// Half of the draws stay within 0 to 40, so short rows, where the tail is much of the work, come
// up more often than an even spread over 0 to 200 would give.
uint32_t RandomCount(KernelCheck* kc) {
  return uint32_t(KernelCheckRandom(kc) % 2 ? KernelCheckRandomIn(kc, 0, 40) : KernelCheckRandomIn(kc, 0, kMaxPixels));
}

// The byte sits at the top of a 32-bit pixel, which is the fourth byte in memory on a
// little-endian machine.
uint32_t RandomFourth(KernelCheck* kc) { return KernelCheckRandom(kc) % 2 ? 0xFF000000u : 0u; }

void CheckExpand(KernelCheck* kc, Memory& m) {
  auto variants = KernelCheckVariants<FilterExpandBgrKernel>([](uint32_t word) { return TableFor(word).expandBgr; });
  KernelCheckKernel(
      kc, "expand B, G, R", variants,
      [&](FilterExpandBgrKernel ref, FilterExpandBgrKernel var) -> std::string {
        const uint32_t count = RandomCount(kc), fourth = RandomFourth(kc);
        // A count of 5 reads 15 bytes and writes 20. Loading the last pixel as 4 bytes would read
        // one byte too far, which a source against the back guard page exposes.
        const KernelFootprint in{0, 1, 0, int(3 * count)}, out{0, 1, 0, int(4 * count)};
        const uint8_t* source = KernelCheckSource(kc, m.source, in, in.cols, KernelCheckRandomPlace(kc));
        KernelOutputPrepare(kc, &m.out, out, out.cols, KernelCheckRandomPlace(kc));
        ref(m.out.ref, source, count, fourth);
        var(m.out.var, source, count, fourth);
        return KernelOutputCompare(m.out);
      },
      [&](FilterExpandBgrKernel fn) { fn(m.out.ref_area.begin, m.source.begin, 1920, 0xFF000000u); });
}

void CheckSetFourth(KernelCheck* kc, Memory& m) {
  auto variants = KernelCheckVariants<FilterSetFourthKernel>([](uint32_t word) { return TableFor(word).setFourth; });
  KernelCheckKernel(
      kc, "set fourth byte", variants,
      [&](FilterSetFourthKernel ref, FilterSetFourthKernel var) -> std::string {
        const uint32_t count = RandomCount(kc), fourth = RandomFourth(kc);
        const KernelFootprint fp{0, 1, 0, int(4 * count)};
        KernelOutputPrepare(kc, &m.out, fp, fp.cols, KernelCheckRandomPlace(kc));
        if (KernelCheckRandom(kc) % 2) {
          // In place: both outputs start as the same random pixels.
          const uint8_t* source = KernelCheckSource(kc, m.source, fp, fp.cols, KernelPlace::kFront);
          std::memcpy(m.out.ref, source, 4 * count);
          std::memcpy(m.out.var, source, 4 * count);
          ref(m.out.ref, m.out.ref, count, fourth);
          var(m.out.var, m.out.var, count, fourth);
        } else {
          const uint8_t* source = KernelCheckSource(kc, m.source, fp, fp.cols, KernelCheckRandomPlace(kc));
          ref(m.out.ref, source, count, fourth);
          var(m.out.var, source, count, fourth);
        }
        return KernelOutputCompare(m.out);
      },
      [&](FilterSetFourthKernel fn) { fn(m.out.ref_area.begin, m.source.begin, 1920, 0); });
}

void CheckFilterRowKernels(KernelCheck* kc) {
  Memory m;
  // Sized by the timing runs, whose 1920 pixels of 4 bytes fill 7680 bytes; the longest trial
  // needs only 800.
  m.source = KernelAreaCreate(4 * 1920);
  m.out.ref_area = KernelAreaCreate(4 * 1920 + 64);
  m.out.var_area = KernelAreaCreate(4 * 1920 + 64);
  CheckExpand(kc, m);
  CheckSetFourth(kc, m);
  KernelAreaFree(m.source);
  KernelAreaFree(m.out.ref_area);
  KernelAreaFree(m.out.var_area);
}

}  // namespace

int main(int argc, char** argv) { return KernelCheckMain(argc, argv, "filter rows", CheckFilterRowKernels); }
