// The run unpacking of the audio decoder, with the packet bytes against a guard page, so a load past
// what the caller guarantees readable faults: the SSSE3 grouped-sign form against the width-specific
// one, and the width-specific grouped-sign and four-per-load inline-sign forms against their one-per-
// load references.
#include <string>
#include <vector>

#include "kivo/runtime/kivo_audio_unpack.h"
#include "testing/kernel_check.h"

namespace {

// Random runs, shared by the trials of every kernel.
struct RunTrial {
  KernelArea src;
  KernelCheckOutput out;
  std::vector<float> scale = std::vector<float>(512);
  uint32_t width = 1, count = 8, offset = 0;

  // Picks a run, places its bytes (readable through vectorSlack bits past a 64-bit load at its end)
  // and the float outputs against either guard, where they stay 4-byte aligned.
  const uint8_t* Next(KernelCheck* kc, uint64_t vectorSlack) {
    width = uint32_t(KernelCheckRandomIn(kc, 1, 15));
    count = uint32_t(KernelCheckRandomIn(kc, 1, 512));
    offset = uint32_t(KernelCheckRandomIn(kc, 0, 7));
    for (float& s : scale) s = float(KernelCheckRandomIn(kc, 1, 1 << 20)) / 1024;
    const int readable = int((offset + uint64_t(count) * (width + 1) + 64 + vectorSlack + 7) / 8);
    const KernelFootprint in{0, 1, 0, readable};
    const uint8_t* bytes = KernelCheckSource(kc, src, in, in.cols, KernelCheckRandomPlace(kc));
    const KernelFootprint floats{0, 1, 0, int(count * 4)};
    KernelOutputPrepare(kc, &out, floats, floats.cols, KernelCheckRandom(kc) % 2 ? KernelPlace::kFront : KernelPlace::kBack);
    return bytes;
  }
  float* Ref() { return reinterpret_cast<float*>(out.ref); }
  float* Var() { return reinterpret_cast<float*>(out.var); }
  float* BenchOut() { return reinterpret_cast<float*>(out.ref_area.begin); }
};

std::string SamePositions(uint64_t a, uint64_t b) {
  return a == b ? "" : "end positions " + std::to_string(a) + " and " + std::to_string(b);
}

void CheckGrouped(KernelCheck* kc, RunTrial& run, const std::string& name,
                  const std::vector<KernelVariant<KivoAudioUnpackFn>>& variants, uint64_t vectorSlack) {
  KernelCheckKernel(
      kc, name, variants,
      [&](KivoAudioUnpackFn ref, KivoAudioUnpackFn var) -> std::string {
        const uint8_t* bytes = run.Next(kc, vectorSlack);
        const uint64_t signs = run.offset + uint64_t(run.count) * run.width;
        uint64_t a = ref(bytes, run.offset, signs, run.width, run.count, run.scale.data(), run.Ref());
        uint64_t b = var(bytes, run.offset, signs, run.width, run.count, run.scale.data(), run.Var());
        std::string what = SamePositions(a, b);
        return what.empty() ? KernelOutputCompare(run.out) : what;
      },
      [&](KivoAudioUnpackFn fn) { fn(run.src.begin, 3, 3 + 512 * 9, 9, 512, run.scale.data(), run.BenchOut()); });
}

void CheckAudioKernels(KernelCheck* kc) {
  RunTrial run;
  run.src = KernelAreaCreate(4096);
  run.out.ref_area = KernelAreaCreate(4096);
  run.out.var_area = KernelAreaCreate(4096);

  CheckGrouped(kc, run, "unpack grouped signs",
               KernelCheckVariants<KivoAudioUnpackFn>([](uint32_t word) {
                 return (word & CPU_SSSE3) ? KivoAudioUnpackGroupedSsse3 : KivoAudioUnpackGroupedByWidth;
               }),
               KIVO_AUDIO_UNPACK_VECTOR_SLACK);
  CheckGrouped(kc, run, "unpack grouped signs by width",
               {{0, KivoAudioUnpackGroupedScalar}, {0, KivoAudioUnpackGroupedByWidth}}, 0);
  KernelCheckKernel<KivoAudioUnpackInlineFn>(
      kc, "unpack inline signs", {{0, KivoAudioUnpackInlineScalar}, {0, KivoAudioUnpackInline}},
      [&](KivoAudioUnpackInlineFn ref, KivoAudioUnpackInlineFn var) -> std::string {
        const uint8_t* bytes = run.Next(kc, 0);
        uint64_t a = ref(bytes, run.offset, run.width, run.count, run.scale.data(), run.Ref());
        uint64_t b = var(bytes, run.offset, run.width, run.count, run.scale.data(), run.Var());
        std::string what = SamePositions(a, b);
        return what.empty() ? KernelOutputCompare(run.out) : what;
      },
      [&](KivoAudioUnpackInlineFn fn) { fn(run.src.begin, 3, 9, 512, run.scale.data(), run.BenchOut()); });

  KernelAreaFree(run.src);
  KernelAreaFree(run.out.ref_area);
  KernelAreaFree(run.out.var_area);
}

}  // namespace

int main(int argc, char** argv) { return KernelCheckMain(argc, argv, "kivo audio", CheckAudioKernels); }
