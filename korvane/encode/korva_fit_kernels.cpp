// The scalar fitting kernels, the reference every variant matches, and the filler.
#include "korvane/encode/korva_fit_kernels.h"

#include "korvane/encode/korva_fit_kernel_sets.h"
#include "platform/cpu_features.h"

// best and bestError carry in the result of the entries searched before e. Only a smaller sum
// replaces them, so on a tie the earlier entry stays, provided the caller has already covered the
// lower entries.
uint32_t KorvaBestColourFrom(const uint32_t* const* rows, const uint32_t* weights, uint32_t n, uint32_t e,
                             uint32_t end, uint32_t best, uint32_t bestError, uint32_t* error) {
  // No sum can be below 0, so an exact match ends the search.
  for (; e < end && bestError != 0; ++e) {
    // A candidate is given up as soon as its partial sum reaches the best so far.
    uint32_t sum = 0;
    for (uint32_t k = 0; k < n && sum < bestError; ++k) sum += weights[k] * rows[k][e];
    if (sum < bestError) {
      bestError = sum;
      best = e;
    }
  }
  *error = bestError;
  return best;
}

namespace {

uint32_t BestColour(const uint32_t* const* rows, const uint32_t* weights, uint32_t n, uint32_t first, uint32_t end,
                    uint32_t* error) {
  // Real sums stay below the starting error, so the first entry of a non-empty window always
  // replaces it.
  return KorvaBestColourFrom(rows, weights, n, first, end, first, 0xFFFFFFFFu, error);
}

}  // namespace

constinit const KorvaFitKernelTable kKorvaFitKernelsC = {BestColour};

void KorvaFitKernelTableFill(KorvaFitKernelTable* table, uint32_t feature_word) {
  *table = kKorvaFitKernelsC;
  if (CpuHasAll(feature_word, CPU_SSE2)) CpuUpgradeKernel(table->bestColour, kKorvaFitKernelsSse2.bestColour);
  // This comes after the SSE2 step so that the AVX2 entry wins where both are offered.
  if (CpuHasAll(feature_word, CPU_SSE2 | CPU_SSSE3 | CPU_AVX2))
    CpuUpgradeKernel(table->bestColour, kKorvaFitKernelsAvx2.bestColour);
}

const KorvaFitKernelTable& KorvaFitKernels() {
  static const KorvaFitKernelTable table = [] {
    // The static's initialiser runs once even with several threads, and detection must precede the
    // fill, which reads the feature word.
    if (!(__atomic_load_n(&CpuFeatureWord, __ATOMIC_RELAXED) & CPU_PROBED)) CpuDetectFeatures(0, 0);
    KorvaFitKernelTable t;
    KorvaFitKernelTableFill(&t, __atomic_load_n(&CpuFeatureWord, __ATOMIC_RELAXED));
    return t;
  }();
  return table;
}
