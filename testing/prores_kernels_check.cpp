// Every variant of the ProRes full-size inverse transforms against its scalar twin: the 128-bit
// integer kernel and the 256-bit single-precision one, on blocks from typical small coefficients to
// 16-bit extremes (with and without the row-0 shortcut) under random scaled matrices, at precisions
// 8, 10 and 13, reading from and writing to blocks placed against guard pages.
#include <cstring>
#include <map>
#include <string>

#include "prores/prores_internal.h"
#include "testing/kernel_check.h"

namespace {

const ProResIdctKernels& TableFor(uint32_t featureWord) {
  static std::map<uint32_t, ProResIdctKernels> tables;
  auto [it, added] = tables.try_emplace(featureWord);
  if (added) ProResIdctKernelsFill(&it->second, featureWord);
  return it->second;
}

constexpr size_t kAreaBytes = 4096;
constexpr KernelFootprint kBlock = {0, 1, 0, 128};  // 64 int16 values

// Against either guard page: both ends keep the int16 values aligned.
KernelPlace RandomEnd(KernelCheck* kc) { return KernelCheckRandom(kc) & 1 ? KernelPlace::kFront : KernelPlace::kBack; }

int16_t RandomCoefficient(KernelCheck* kc) {
  switch (KernelCheckRandom(kc) % 8) {
    case 0: return int16_t(KernelCheckRandom(kc));
    case 1: return KernelCheckRandom(kc) & 1 ? 32767 : -32768;
    case 2:
    case 3:
    case 4: return 0;
    default: return int16_t(KernelCheckRandomIn(kc, -300, 300));
  }
}

int16_t RandomQuant(KernelCheck* kc) {
  switch (KernelCheckRandom(kc) % 6) {
    case 0: return int16_t(KernelCheckRandom(kc));  // products above 32767 wrap to 16 bits
    case 1: return 4;
    default: return int16_t(KernelCheckRandomIn(kc, 1, 224 * 8));
  }
}

struct Memory {
  KernelArea coefficients, quant;
  KernelCheckOutput out;
};

void CheckTransform(KernelCheck* kc, Memory& m, const char* name, ProResTransformFn ProResIdctKernels::*entry) {
  using Fn = ProResTransformFn;
  int32_t precision = 13;
  KernelCheckKernel(
      kc, name, KernelCheckVariants<Fn>([entry](uint32_t w) { return TableFor(w).*entry; }),
      [&](Fn ref, Fn var) {
        int16_t* coefficients = reinterpret_cast<int16_t*>(
            KernelCheckPlace(kc, m.coefficients, kBlock, 128, RandomEnd(kc)));
        int16_t* quant = reinterpret_cast<int16_t*>(KernelCheckPlace(kc, m.quant, kBlock, 128, RandomEnd(kc)));
        const bool rowZeroOnly = KernelCheckRandom(kc) % 6 == 0;
        for (int i = 0; i < 64; ++i) {
          coefficients[i] = rowZeroOnly && i >= 8 ? 0 : RandomCoefficient(kc);
          quant[i] = RandomQuant(kc);
        }
        static constexpr int32_t kPrecisions[3] = {8, 10, 13};
        precision = kPrecisions[KernelCheckRandom(kc) % 3];
        KernelOutputPrepare(kc, &m.out, kBlock, 128, RandomEnd(kc));
        ref(coefficients, reinterpret_cast<int16_t*>(m.out.ref), precision, quant);
        var(coefficients, reinterpret_cast<int16_t*>(m.out.var), precision, quant);
        std::string what = KernelOutputCompare(m.out);
        if (!what.empty()) what += " (precision " + std::to_string(precision) + ")";
        return what;
      },
      [&](Fn fn) {
        fn(reinterpret_cast<const int16_t*>(m.coefficients.begin), reinterpret_cast<int16_t*>(m.out.ref_area.begin), 13,
           reinterpret_cast<const int16_t*>(m.quant.begin));
      });
}

void CheckProResKernels(KernelCheck* kc) {
  Memory m;
  m.coefficients = KernelAreaCreate(kAreaBytes);
  m.quant = KernelAreaCreate(kAreaBytes);
  m.out.ref_area = KernelAreaCreate(kAreaBytes);
  m.out.var_area = KernelAreaCreate(kAreaBytes);
  // Bench input: a typical block of small coefficients.
  for (int i = 0; i < 64; ++i) {
    reinterpret_cast<int16_t*>(m.coefficients.begin)[i] = int16_t(i % 5 == 0 ? 40 - i : 0);
    reinterpret_cast<int16_t*>(m.quant.begin)[i] = 16;
  }
  CheckTransform(kc, m, "idct 8x8 (128-bit integer)", &ProResIdctKernels::idct8x8);
  CheckTransform(kc, m, "idct 8x8 (256-bit float)", &ProResIdctKernels::idct8x8Float);
  for (KernelArea a : {m.coefficients, m.quant, m.out.ref_area, m.out.var_area}) KernelAreaFree(a);
}

}  // namespace

int main(int argc, char** argv) { return KernelCheckMain(argc, argv, "ProRes transform", CheckProResKernels); }
