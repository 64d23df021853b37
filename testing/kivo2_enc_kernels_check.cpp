// Every variant of the encoder metric kernels against the scalar ones: SATD and SAD on random and
// worst-case blocks with independent signed pitches, and the pull toward the source into guarded
// outputs with random and extreme masks.
#include <algorithm>
#include <map>
#include <string>

#include "kivo/encode/kivo2_enc_kernels.h"
#include "testing/kernel_check.h"

namespace {

const Kivo2EncKernelTable& TableFor(uint32_t feature_word) {
  static std::map<uint32_t, Kivo2EncKernelTable> tables;
  auto [it, added] = tables.try_emplace(feature_word);
  if (added) Kivo2EncKernelTableFill(&it->second, feature_word);
  return it->second;
}

constexpr size_t kAreaBytes = 64 * 1024;

struct Memory {
  KernelArea a, b, mask;
  KernelCheckOutput out;
};

// A metric of two blocks: both results must be the same number.
void CheckMetric(KernelCheck* kc, Memory& m, const std::string& name, int size,
                 Kivo2EncSatdKernel Kivo2EncKernelTable::*entry) {
  auto variants = KernelCheckVariants<Kivo2EncSatdKernel>([&](uint32_t word) { return TableFor(word).*entry; });
  const KernelFootprint block{0, size, 0, size};
  KernelCheckKernel(
      kc, name, variants,
      [&](Kivo2EncSatdKernel ref, Kivo2EncSatdKernel var) {
        const int32_t pa = KernelCheckPitch(kc, size), pb = KernelCheckPitch(kc, size);
        const uint8_t* a = KernelCheckSource(kc, m.a, block, pa, KernelCheckRandomPlace(kc));
        const uint8_t* b = KernelCheckSource(kc, m.b, block, pb, KernelCheckRandomPlace(kc));
        const uint32_t want = ref(a, b, pa, pb), got = var(a, b, pa, pb);
        return want == got ? std::string() : "scalar " + std::to_string(want) + ", variant " + std::to_string(got);
      },
      [&](Kivo2EncSatdKernel fn) { (void)fn(m.a.begin + 4096, m.b.begin + 4096, 64, 64); });
}

// Masks are random, all 0, all 255, or a mix of the extremes and their neighbours.
const uint8_t* MaskBlock(KernelCheck* kc, Memory& m, const KernelFootprint& fp, int32_t pitch) {
  uint8_t* mask = KernelCheckPlace(kc, m.mask, fp, pitch, KernelCheckRandomPlace(kc));
  const uint32_t kind = KernelCheckRandom(kc) % 4;
  static constexpr uint8_t kEdges[] = {0, 1, 2, 127, 128, 253, 254, 255};
  for (int r = 0; r < fp.rows; ++r)
    for (int c = 0; c < fp.cols; ++c) {
      uint8_t& v = mask[ptrdiff_t{pitch} * r + c];
      v = kind == 0 ? 0 : kind == 1 ? 255 : kind == 2 ? kEdges[KernelCheckRandom(kc) % 8] : uint8_t(KernelCheckRandom(kc));
    }
  return mask;
}

void CheckPull(KernelCheck* kc, Memory& m, const std::string& name, int size,
               Kivo2EncPullKernel Kivo2EncKernelTable::*entry) {
  auto variants = KernelCheckVariants<Kivo2EncPullKernel>([&](uint32_t word) { return TableFor(word).*entry; });
  const KernelFootprint block{0, size, 0, size};
  KernelCheckKernel(
      kc, name, variants,
      [&](Kivo2EncPullKernel ref, Kivo2EncPullKernel var) {
        const int32_t pp = KernelCheckPitch(kc, size), sp = KernelCheckPitch(kc, size), dp = KernelCheckPitch(kc, size);
        const uint8_t* pred = KernelCheckSource(kc, m.a, block, pp, KernelCheckRandomPlace(kc));
        const KernelPlace place = KernelCheckRandomPlace(kc);
        const uint8_t* src = KernelCheckSource(kc, m.b, block, sp, place);
        const uint8_t* mask = MaskBlock(kc, m, block, sp);
        KernelOutputPrepare(kc, &m.out, block, dp, KernelCheckRandomPlace(kc));
        ref(m.out.ref, dp, pred, pp, src, mask, sp);
        var(m.out.var, dp, pred, pp, src, mask, sp);
        return KernelOutputCompare(m.out);
      },
      [&](Kivo2EncPullKernel fn) {
        fn(m.out.ref_area.begin + 4096, 64, m.a.begin + 4096, 64, m.b.begin + 4096, m.mask.begin + 4096, 64);
      });
}

// Reconstructions near their source, so that one-level steps, equal neighbours and large errors all
// occur; row masks of every kind; visibility masks as for the pull.
void CheckStepSad(KernelCheck* kc, Memory& m) {
  const KernelFootprint block{0, 16, 0, 16};
  static constexpr uint8_t kRowMasks[4][16] = {
      {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
      {0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
      {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0},
      {}};
  struct Pair {
    const uint8_t *recon, *src, *vis;
    int32_t reconPitch, srcPitch;
    const uint8_t *top, *bottom;
  };
  auto pair = [&]() {
    Pair p;
    p.reconPitch = KernelCheckPitch(kc, 16), p.srcPitch = KernelCheckPitch(kc, 16);
    const uint8_t* src = KernelCheckSource(kc, m.a, block, p.srcPitch, KernelCheckRandomPlace(kc));
    uint8_t* recon = KernelCheckPlace(kc, m.b, block, p.reconPitch, KernelCheckRandomPlace(kc));
    const uint32_t spread = KernelCheckRandom(kc) % 4;
    for (int r = 0; r < 16; ++r)
      for (int c = 0; c < 16; ++c) {
        const int s = src[ptrdiff_t{p.srcPitch} * r + c];
        const uint32_t u = KernelCheckRandom(kc);
        const int delta = spread == 3 ? int(u % 511) - 255 : (u % 8 < 5 ? 0 : int(u % 3) - 1) * int(1 + spread * (u >> 8) % 3);
        recon[ptrdiff_t{p.reconPitch} * r + c] = uint8_t(std::clamp(s + delta, 0, 255));
      }
    p.recon = recon, p.src = src;
    p.vis = MaskBlock(kc, m, block, p.srcPitch);
    p.top = kRowMasks[KernelCheckRandom(kc) % 4], p.bottom = kRowMasks[KernelCheckRandom(kc) % 4];
    return p;
  };
  auto result = [](uint32_t sum, uint32_t largest) {
    return "sum " + std::to_string(sum) + " max " + std::to_string(largest);
  };
  auto plain = KernelCheckVariants<Kivo2EncStepSadKernel>([&](uint32_t w) { return TableFor(w).stepSad16; });
  KernelCheckKernel(
      kc, "step sad 16x16", plain,
      [&](Kivo2EncStepSadKernel ref, Kivo2EncStepSadKernel var) {
        const Pair p = pair();
        uint32_t maxRef = 0, maxVar = 0;
        const uint32_t want = ref(&maxRef, p.recon, p.src, p.reconPitch, p.srcPitch, p.top, p.bottom);
        const uint32_t got = var(&maxVar, p.recon, p.src, p.reconPitch, p.srcPitch, p.top, p.bottom);
        return want == got && maxRef == maxVar ? std::string()
                                               : "scalar " + result(want, maxRef) + ", variant " + result(got, maxVar);
      },
      [&](Kivo2EncStepSadKernel fn) {
        uint32_t largest;
        (void)fn(&largest, m.a.begin + 4096, m.b.begin + 4096, 64, 64, kRowMasks[0], kRowMasks[0]);
      });
  auto masked =
      KernelCheckVariants<Kivo2EncStepSadMaskedKernel>([&](uint32_t w) { return TableFor(w).stepSad16Masked; });
  KernelCheckKernel(
      kc, "step sad 16x16 masked", masked,
      [&](Kivo2EncStepSadMaskedKernel ref, Kivo2EncStepSadMaskedKernel var) {
        const Pair p = pair();
        uint32_t maxRef = 0, maxVar = 0;
        const uint32_t want = ref(&maxRef, p.recon, p.src, p.reconPitch, p.srcPitch, p.vis, p.top, p.bottom);
        const uint32_t got = var(&maxVar, p.recon, p.src, p.reconPitch, p.srcPitch, p.vis, p.top, p.bottom);
        return want == got && maxRef == maxVar ? std::string()
                                               : "scalar " + result(want, maxRef) + ", variant " + result(got, maxVar);
      },
      [&](Kivo2EncStepSadMaskedKernel fn) {
        uint32_t largest;
        (void)fn(&largest, m.a.begin + 4096, m.b.begin + 4096, 64, 64, m.mask.begin + 4096, kRowMasks[0],
                 kRowMasks[0]);
      });
}

// The process pointer follows CPU_SSSE3 once the encoder selects its kernels.
void CheckSelection(KernelCheck* kc) {
  if (Kivo2EncSatd8x8Pointer != Kivo2EncSatd8x8)
    KernelCheckFail(kc, "satd pointer", 0, "does not start at the SSE2 form");
  Kivo2EncSelectKernels();
  const Kivo2EncSatdKernel want = (CpuFeatureWord & CPU_SSSE3) ? Kivo2EncSatd8x8Ssse3 : Kivo2EncSatd8x8;
  if (Kivo2EncSatd8x8Pointer != want) KernelCheckFail(kc, "satd pointer", 0, "does not follow CPU_SSSE3");
}

void CheckKivo2EncKernels(KernelCheck* kc) {
  CheckSelection(kc);
  Memory m;
  m.a = KernelAreaCreate(kAreaBytes);
  m.b = KernelAreaCreate(kAreaBytes);
  m.mask = KernelAreaCreate(kAreaBytes);
  m.out.ref_area = KernelAreaCreate(kAreaBytes);
  m.out.var_area = KernelAreaCreate(kAreaBytes);
  CheckMetric(kc, m, "satd 8x8", 8, &Kivo2EncKernelTable::satd8x8);
  CheckMetric(kc, m, "sad 16x16", 16, &Kivo2EncKernelTable::sad16x16);
  CheckMetric(kc, m, "sad 8x8", 8, &Kivo2EncKernelTable::sad8x8);
  CheckPull(kc, m, "pull 16x16", 16, &Kivo2EncKernelTable::pull16x16);
  CheckPull(kc, m, "pull 8x8", 8, &Kivo2EncKernelTable::pull8x8);
  CheckStepSad(kc, m);
  for (KernelArea a : {m.a, m.b, m.mask, m.out.ref_area, m.out.var_area}) KernelAreaFree(a);
}

}  // namespace

int main(int argc, char** argv) { return KernelCheckMain(argc, argv, "kivo2 encoder", CheckKivo2EncKernels); }
