// The grouped-sign unpack of the audio decoder: the SSSE3 form against the scalar one, with the packet
// bytes against a guard page, so a load past what the caller guarantees readable faults.
#include <string>
#include <vector>

#include "kivo/runtime/kivo_audio_unpack.h"
#include "testing/kernel_check.h"

namespace {

void CheckAudioKernels(KernelCheck* kc) {
  KernelArea src = KernelAreaCreate(4096);
  KernelCheckOutput out;
  out.ref_area = KernelAreaCreate(4096);
  out.var_area = KernelAreaCreate(4096);
  std::vector<float> scale(512);

  auto variants = KernelCheckVariants<KivoAudioUnpackFn>(
      [](uint32_t word) { return (word & CPU_SSSE3) ? KivoAudioUnpackGroupedSsse3 : KivoAudioUnpackGroupedScalar; });
  uint32_t width = 1, count = 8, offset = 0;
  auto readable = [&] {
    return int((offset + uint64_t(count) * (width + 1) + 64 + KIVO_AUDIO_UNPACK_VECTOR_SLACK + 7) / 8);
  };
  KernelCheckKernel(
      kc, "unpack grouped signs", variants,
      [&](KivoAudioUnpackFn ref, KivoAudioUnpackFn var) -> std::string {
        width = uint32_t(KernelCheckRandomIn(kc, 1, 15));
        count = uint32_t(KernelCheckRandomIn(kc, 1, 512));
        offset = uint32_t(KernelCheckRandomIn(kc, 0, 7));
        for (float& s : scale) s = float(KernelCheckRandomIn(kc, 1, 1 << 20)) / 1024;
        const KernelFootprint in{0, 1, 0, readable()};
        const uint8_t* bytes = KernelCheckSource(kc, src, in, in.cols, KernelCheckRandomPlace(kc));
        const KernelFootprint floats{0, 1, 0, int(count * 4)};
        // Floats against either guard, where they stay 4-byte aligned.
        KernelOutputPrepare(kc, &out, floats, floats.cols, KernelCheckRandom(kc) % 2 ? KernelPlace::kFront : KernelPlace::kBack);
        const uint64_t signs = offset + uint64_t(count) * width;
        uint64_t a = ref(bytes, offset, signs, width, count, scale.data(), reinterpret_cast<float*>(out.ref));
        uint64_t b = var(bytes, offset, signs, width, count, scale.data(), reinterpret_cast<float*>(out.var));
        if (a != b) return "sign positions " + std::to_string(a) + " and " + std::to_string(b);
        return KernelOutputCompare(out);
      },
      [&](KivoAudioUnpackFn fn) {
        fn(src.begin, 3, 3 + 512 * 9, 9, 512, scale.data(), reinterpret_cast<float*>(out.ref_area.begin));
      });

  KernelAreaFree(src);
  KernelAreaFree(out.ref_area);
  KernelAreaFree(out.var_area);
}

}  // namespace

int main(int argc, char** argv) { return KernelCheckMain(argc, argv, "kivo audio", CheckAudioKernels); }
