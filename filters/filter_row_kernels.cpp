/*
 * Scalar byte kernels for 4-byte pixel output and the choice between them and the
 * processor-specific ones. Callers go through FilterRowKernels, which builds one shared table on
 * first use and returns the same pointer from then on.
 */
#include "filters/filter_row_kernels.h"

#include <cstring>

#include "platform/cpu_features.h"

void FilterExpandBgr(uint8_t* out, const uint8_t* in, uint32_t count, uint32_t fourth) {
  uint32_t i = 0;
  // Four pixels from three little-endian words.
  for (; i + 4 <= count; i += 4) {
    uint32_t a, b, c;
    std::memcpy(&a, in + 3 * i, 4);
    std::memcpy(&b, in + 3 * i + 4, 4);
    std::memcpy(&c, in + 3 * i + 8, 4);
    // The second pixel is bytes 3, 4 and 5: the top byte of a, then the low two of b. The mask
    // drops the neighbour's byte before `fourth` is put there.
    const uint32_t pixels[4] = {(a & 0xFFFFFF) | fourth, (((a >> 24) | (b << 8)) & 0xFFFFFF) | fourth,
                                (((b >> 16) | (c << 16)) & 0xFFFFFF) | fourth, (c >> 8) | fourth};
    std::memcpy(out + 4 * i, pixels, 16);
  }
  for (; i < count; ++i) {
    const uint32_t v = uint32_t(in[3 * i]) | uint32_t(in[3 * i + 1]) << 8 | uint32_t(in[3 * i + 2]) << 16 | fourth;
    std::memcpy(out + 4 * i, &v, 4);
  }
}

void FilterSetFourth(uint8_t* out, const uint8_t* in, uint32_t count, uint32_t fourth) {
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t v;
    std::memcpy(&v, in + 4 * i, 4);
    v = (v & 0xFFFFFF) | fourth;
    std::memcpy(out + 4 * i, &v, 4);
  }
}

void FilterRowKernelTableFill(FilterRowKernelTable* table, uint32_t featureWord) {
  *table = {FilterExpandBgr, FilterSetFourth};
  if (featureWord & CPU_SSE2) table->setFourth = FilterSetFourthSse2;
  if ((featureWord & CPU_SSE2) && (featureWord & CPU_SSSE3)) table->expandBgr = FilterExpandBgrSsse3;
  // Runs last, so AVX2 replaces the earlier choices.
  if ((featureWord & CPU_SSE2) && (featureWord & CPU_SSSE3) && (featureWord & CPU_AVX2)) {
    table->expandBgr = FilterExpandBgrAvx2;
    table->setFourth = FilterSetFourthAvx2;
  }
}

const FilterRowKernelTable* FilterRowKernels() {
  static const FilterRowKernelTable table = [] {
    // The feature word means nothing until the probed bit is set, so detection has to come before
    // the read that fills the table.
    if (!(__atomic_load_n(&CpuFeatureWord, __ATOMIC_RELAXED) & CPU_PROBED)) CpuDetectFeatures(0, 0);
    FilterRowKernelTable t;
    FilterRowKernelTableFill(&t, __atomic_load_n(&CpuFeatureWord, __ATOMIC_RELAXED));
    return t;
  }();
  return &table;
}
