// Every variant of the block-fitting colour search against the scalar one: weighted sets of 0 to 16
// distance-table rows (random tables, tables with many equal distances and zeros) over windows of
// 0 to 256 entries at every start.
#include <memory>
#include <map>
#include <string>

#include "korvane/encode/korva_fit_kernels.h"
#include "testing/kernel_check.h"

namespace {

const KorvaFitKernelTable& TableFor(uint32_t feature_word) {
  static std::map<uint32_t, KorvaFitKernelTable> tables;
  auto [it, added] = tables.try_emplace(feature_word);
  if (added) KorvaFitKernelTableFill(&it->second, feature_word);
  return it->second;
}

struct Rows {
  uint32_t distance[16][256];
};

void CheckKorvaFitKernels(KernelCheck* kc) {
  auto variants = KernelCheckVariants<KorvaBestColourKernel>([](uint32_t w) { return TableFor(w).bestColour; });
  auto rows = std::make_unique<Rows>();
  const uint32_t* pointers[16];
  uint32_t weights[16];
  KernelCheckKernel(
      kc, "best colour", variants,
      [&](KorvaBestColourKernel ref, KorvaBestColourKernel var) {
        // Coarse distances a third of the time, so that sums tie; zeros make exact matches.
        const uint32_t levels = KernelCheckRandom(kc) % 3 == 0 ? 4 : 44201;
        const uint32_t n = KernelCheckRandom(kc) % 17;
        for (uint32_t k = 0; k < n; ++k) {
          for (uint32_t& d : rows->distance[k]) d = (KernelCheckRandom(kc) % levels) * (levels == 4 ? 10000 : 1);
          if (KernelCheckRandom(kc) % 8 == 0) rows->distance[k][KernelCheckRandom(kc) % 256] = 0;
          weights[k] = 1 + KernelCheckRandom(kc) % 16;  // sums stay below 2^24
          pointers[k] = rows->distance[k];
        }
        const uint32_t first = KernelCheckRandom(kc) % 257;
        const uint32_t end = first + KernelCheckRandom(kc) % (257 - first);
        uint32_t errorRef = 1, errorVar = 2;
        const uint32_t a = ref(pointers, weights, n, first, end, &errorRef);
        const uint32_t b = var(pointers, weights, n, first, end, &errorVar);
        if (a == b && errorRef == errorVar) return std::string();
        return "n " + std::to_string(n) + " window " + std::to_string(first) + ".." + std::to_string(end) + ": " +
               std::to_string(a) + "/" + std::to_string(errorRef) + " vs " + std::to_string(b) + "/" +
               std::to_string(errorVar);
      },
      [&](KorvaBestColourKernel fn) {
        uint32_t error = 0;
        for (uint32_t k = 0; k < 6; ++k) pointers[k] = rows->distance[k], weights[k] = 2 + k;
        fn(pointers, weights, 6, 0, 256, &error);
      });
}

}  // namespace

int main(int argc, char** argv) { return KernelCheckMain(argc, argv, "korvane fitting", CheckKorvaFitKernels); }
