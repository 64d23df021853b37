// The analyzer's series kernel: every processor variant against the scalar one on runs of random
// frame sizes (every bit pattern, key bits among them), small sizes like a real file's, and runs of
// the largest sizes (the window sums at their highest), at any start and length and any rate. The
// sizes end against a guard page, so a read past the last window faults; the points and averages
// lie in one output with canaries around it, and the largest sizes returned must agree.
#include <cstring>
#include <string>

#include "analyzer/ana_series_kernels.h"
#include "testing/kernel_check.h"

namespace {

constexpr int32_t kMaxRun = 80;

void CheckSeriesKernels(KernelCheck* kc) {
  KernelArea sizesArea = KernelAreaCreate(1 << 16);
  KernelCheckOutput out;
  out.ref_area = KernelAreaCreate(1 << 16);
  out.var_area = KernelAreaCreate(1 << 16);
  const auto variants =
      KernelCheckVariants<AnaSteadySeriesKernel>([](uint32_t w) { return AnaSeriesKernelsFor(w).steadySeries; });
  static const float kRates[] = {1 / 25.0f, 1001 / 30000.0f, 1 / 60.0f, 1.0f, 0.3f};

  constexpr int32_t kBenchFrames = 4096;  // points and averages that stay in the level-2 cache
  static uint32_t benchSizes[kBenchFrames];
  static AnaPoint benchPoints[kBenchFrames], benchAverages[kBenchFrames];
  for (int32_t i = 0; i < kBenchFrames; ++i) benchSizes[i] = 400 + uint32_t(i * 7919 % 300) * 2 + (i % 250 == 0);

  KernelCheckKernel(
      kc, "steady series", variants,
      [&](AnaSteadySeriesKernel ref, AnaSteadySeriesKernel var) -> std::string {
        // Half the runs start at the first frame a kernel may take, so a read below its window faults.
        const int32_t first = KernelCheckRandom(kc) % 2 ? 13 : KernelCheckRandomIn(kc, 13, 40);
        const int32_t end = first + KernelCheckRandomIn(kc, 0, kMaxRun);
        const int32_t count = end + 11;
        const KernelFootprint in{0, 1, 0, count * 4};
        auto* sizes = reinterpret_cast<uint32_t*>(const_cast<uint8_t*>(
            KernelCheckSource(kc, sizesArea, in, in.cols, KernelPlace::kBack)));
        const uint32_t kind = KernelCheckRandom(kc) % 3;
        for (int32_t i = 0; kind && i < count; ++i)
          sizes[i] = kind == 1 ? KernelCheckRandom(kc) % 5000 : 0xFFFFFFFFu - (KernelCheckRandom(kc) & 3);
        const float rate = kRates[KernelCheckRandom(kc) % 5];

        const int32_t bytes = count * int32_t(sizeof(AnaPoint));
        KernelOutputPrepare(kc, &out, {0, 1, 0, 2 * bytes}, 2 * bytes,
                            KernelCheckRandom(kc) % 2 ? KernelPlace::kFront : KernelPlace::kBack);
        auto* refPoints = reinterpret_cast<AnaPoint*>(out.ref);
        auto* varPoints = reinterpret_cast<AnaPoint*>(out.var);
        const uint32_t refLargest = ref(sizes, first, end, rate, refPoints, refPoints + count);
        const uint32_t varLargest = var(sizes, first, end, rate, varPoints, varPoints + count);
        if (refLargest != varLargest)
          return "largest " + std::to_string(varLargest) + ", reference " + std::to_string(refLargest);
        return KernelOutputCompare(out);
      },
      [&](AnaSteadySeriesKernel fn) { fn(benchSizes, 13, kBenchFrames - 11, 1 / 30.0f, benchPoints, benchAverages); });
  KernelAreaFree(sizesArea);
  KernelAreaFree(out.ref_area);
  KernelAreaFree(out.var_area);
}

}  // namespace

int main(int argc, char** argv) { return KernelCheckMain(argc, argv, "analyzer series", CheckSeriesKernels); }
