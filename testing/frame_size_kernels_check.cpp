// The frame-size reader's index kernel: every processor variant against the scalar one on indexes of
// random entries (every bit pattern, so sizes wrap and key and spare bits vary) and of rising offsets
// like a real file's, at every length up to a few vectors. The index ends against a guard page, so a
// read past its last entry faults; the sizes, aligned as the reader's block is, lie against either
// guard page between canaries.
#include <string>

#include "media/frame_size_kernels.h"
#include "testing/kernel_check.h"

namespace {

constexpr int kMaxFrames = 70;

void CheckFrameSizeKernels(KernelCheck* kc) {
  KernelArea indexArea = KernelAreaCreate(1 << 16);
  KernelCheckOutput out;
  out.ref_area = KernelAreaCreate(1 << 16);
  out.var_area = KernelAreaCreate(1 << 16);
  const auto variants = KernelCheckVariants<FrameSizesFromIndexKernel>([](uint32_t w) { return FrameSizeKernelsFor(w).fromIndex; });

  constexpr uint32_t kBenchFrames = 8192;  // an index and sizes that stay in the level-2 cache
  static uint64_t benchIndex[kBenchFrames + 1];
  static uint32_t benchSizes[kBenchFrames];
  for (uint32_t i = 0, offset = 4096; i <= kBenchFrames; offset += 400 + i * 7919 % 300 * 4, ++i)
    benchIndex[i] = offset | (i % 250 == 0);

  KernelCheckKernel(
      kc, "sizes from index", variants,
      [&](FrameSizesFromIndexKernel ref, FrameSizesFromIndexKernel var) -> std::string {
        const uint32_t frames = uint32_t(KernelCheckRandomIn(kc, 0, kMaxFrames));
        const KernelFootprint in{0, 1, 0, int(frames + 1) * 8};
        auto* index = reinterpret_cast<uint64_t*>(const_cast<uint8_t*>(
            KernelCheckSource(kc, indexArea, in, in.cols, KernelPlace::kBack)));
        if (KernelCheckRandom(kc) % 2) {
          uint64_t offset = uint64_t(KernelCheckRandom(kc)) << 8;
          for (uint32_t i = 0; i <= frames; ++i) {
            index[i] = offset | (KernelCheckRandom(kc) & 3);
            offset += (KernelCheckRandom(kc) % 100000) & ~uint64_t{3};
          }
        }
        const KernelFootprint sizes{0, 1, 0, int(frames) * 4};
        KernelOutputPrepare(kc, &out, sizes, sizes.cols, KernelCheckRandom(kc) % 2 ? KernelPlace::kFront : KernelPlace::kBack);
        ref(index, frames, reinterpret_cast<uint32_t*>(out.ref));
        var(index, frames, reinterpret_cast<uint32_t*>(out.var));
        return KernelOutputCompare(out);
      },
      [&](FrameSizesFromIndexKernel fn) { fn(benchIndex, kBenchFrames, benchSizes); });
  KernelAreaFree(indexArea);
  KernelAreaFree(out.ref_area);
  KernelAreaFree(out.var_area);
}

}  // namespace

int main(int argc, char** argv) { return KernelCheckMain(argc, argv, "frame-size", CheckFrameSizeKernels); }
