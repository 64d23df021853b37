// Every variant of the first-generation encoder measures against the scalar ones: the SAD with its
// four-row exit (random, equal and extreme blocks, every kind of bound), squared differences of 8x8
// and 16x16 blocks, the downscale into a guarded output and the doubled-block error.
#include <map>
#include <string>

#include "kivo/encode/kivo1_enc_kernels.h"
#include "testing/kernel_check.h"

namespace {

// Fills a table the first time a feature word is asked for and hands back the stored one after
// that. The returned reference stays valid while further words are added, because a std::map does
// not move its elements on insertion.
const Kivo1EncKernelTable& TableFor(uint32_t feature_word) {
  static std::map<uint32_t, Kivo1EncKernelTable> tables;
  auto [it, added] = tables.try_emplace(feature_word);
  if (added) Kivo1EncKernelTableFill(&it->second, feature_word);
  return it->second;
}

constexpr size_t kAreaBytes = 64 * 1024;

// One set of areas serves all the checks below, so a trial may find the bytes of an earlier one
// and has to fill its blocks before it calls a kernel.
struct Memory {
  KernelArea a, b;
  KernelCheckOutput out;
};

// Blocks that are random, flat at the extremes, or a copy of the other block with small changes.
const uint8_t* Block(KernelCheck* kc, const KernelArea& area, const KernelFootprint& fp, int32_t pitch) {
  uint8_t* p = KernelCheckPlace(kc, area, fp, pitch, KernelCheckRandomPlace(kc));
  // The kind is drawn once per block, so two blocks of a trial can be flat at opposite extremes: 0
  // against 255 gives an 8x8 SAD of 64 * 255 = 16320.
  const uint32_t kind = KernelCheckRandom(kc) % 4;
  for (int r = 0; r < fp.rows; ++r)
    for (int c = 0; c < fp.cols; ++c) {
      // The offset is widened to ptrdiff_t before the multiplication, so it stays signed and a
      // negative pitch walks backwards from p.
      uint8_t& v = p[ptrdiff_t{pitch} * r + c];
      // Kind 2 yields 128, 129 or 130, so two such blocks differ by at most 2 per pixel and their
      // sums stay small.
      v = kind == 0 ? 0 : kind == 1 ? 255 : kind == 2 ? uint8_t(128 + (KernelCheckRandom(kc) % 3)) : uint8_t(KernelCheckRandom(kc));
    }
  return p;
}

// Scalar and variant get the same bound and must return the same number even when the bound ends
// the sum early, so the value returned on an early exit is held to the scalar one as well.
void CheckSad(KernelCheck* kc, Memory& m) {
  auto variants = KernelCheckVariants<Kivo1EncSadKernel>([](uint32_t w) { return TableFor(w).sad8x8; });
  const KernelFootprint fp{0, 8, 0, 8};
  KernelCheckKernel(
      kc, "sad8x8", variants,
      [&](Kivo1EncSadKernel ref, Kivo1EncSadKernel var) {
        const int32_t pitch = KernelCheckPitch(kc, 8);
        const uint8_t* a = Block(kc, m.a, fp, pitch);
        const uint8_t* b = Block(kc, m.b, fp, pitch);
        // The bounds cover a limit of 0, one just above it, one that a sum may cross part of the
        // way (a full 8x8 SAD reaches 16320), and one that no sum can reach.
        const uint32_t bounds[] = {0, 1, KernelCheckRandom(kc) % 4096, UINT32_MAX};
        const uint32_t best = bounds[KernelCheckRandom(kc) % 4];
        const uint32_t want = ref(a, b, pitch, best), got = var(a, b, pitch, best);
        // An empty string stands for agreement; any other text carries both numbers.
        return want == got ? std::string() : "scalar " + std::to_string(want) + ", variant " + std::to_string(got);
      },
      [&](Kivo1EncSadKernel fn) { (void)fn(m.a.begin + 4096, m.b.begin + 4096, 64, UINT32_MAX); });
}

// The member pointer names the table entry under test, so one body serves both block sizes; size
// must match the entry, since it sets the footprint that is filled.
void CheckSse(KernelCheck* kc, Memory& m, const char* name, int size, Kivo1EncSseKernel Kivo1EncKernelTable::*entry) {
  auto variants = KernelCheckVariants<Kivo1EncSseKernel>([&](uint32_t w) { return TableFor(w).*entry; });
  const KernelFootprint fp{0, size, 0, size};
  KernelCheckKernel(
      kc, name, variants,
      [&](Kivo1EncSseKernel ref, Kivo1EncSseKernel var) {
        // The two blocks step by independent pitches, which shows up a variant that uses one pitch
        // for both.
        const int32_t pa = KernelCheckPitch(kc, size), pb = KernelCheckPitch(kc, size);
        const uint8_t* a = Block(kc, m.a, fp, pa);
        const uint8_t* b = Block(kc, m.b, fp, pb);
        const uint32_t want = ref(a, pa, b, pb), got = var(a, pa, b, pb);
        return want == got ? std::string() : "scalar " + std::to_string(want) + ", variant " + std::to_string(got);
      },
      [&](Kivo1EncSseKernel fn) { (void)fn(m.a.begin + 4096, 64, m.b.begin + 4096, 64); });
}

void CheckDownscale(KernelCheck* kc, Memory& m) {
  auto variants = KernelCheckVariants<Kivo1EncDownscaleKernel>([](uint32_t w) { return TableFor(w).downscale; });
  const KernelFootprint in{0, 16, 0, 16}, out{0, 8, 0, 8};
  KernelCheckKernel(
      kc, "downscale", variants,
      [&](Kivo1EncDownscaleKernel ref, Kivo1EncDownscaleKernel var) {
        const int32_t pitch = KernelCheckPitch(kc, 16);
        const uint8_t* src = Block(kc, m.a, in, pitch);
        // The kernel takes no output pitch: its eight rows of 8 pixels lie packed, hence the fixed
        // pitch of 8.
        KernelOutputPrepare(kc, &m.out, out, 8, KernelCheckRandomPlace(kc));
        ref(m.out.ref, src, pitch);
        var(m.out.var, src, pitch);
        return KernelOutputCompare(m.out);
      },
      [&](Kivo1EncDownscaleKernel fn) { fn(m.out.ref_area.begin + 4096, m.a.begin + 4096, 64); });
}

void CheckUpscaledSse(KernelCheck* kc, Memory& m) {
  auto variants = KernelCheckVariants<Kivo1EncUpscaledSseKernel>([](uint32_t w) { return TableFor(w).upscaledSse; });
  KernelCheckKernel(
      kc, "upscaledSse", variants,
      [&](Kivo1EncUpscaledSseKernel ref, Kivo1EncUpscaledSseKernel var) {
        const int32_t pitch = KernelCheckPitch(kc, 16);
        // The half-size block is packed too, with a pitch of 8 that the kernel is not told; the
        // random pitch belongs to the 16x16 source.
        const uint8_t* half = Block(kc, m.b, {0, 8, 0, 8}, 8);
        const uint8_t* src = Block(kc, m.a, {0, 16, 0, 16}, pitch);
        const uint32_t want = ref(half, src, pitch), got = var(half, src, pitch);
        return want == got ? std::string() : "scalar " + std::to_string(want) + ", variant " + std::to_string(got);
      },
      [&](Kivo1EncUpscaledSseKernel fn) { (void)fn(m.b.begin + 4096, m.a.begin + 4096, 64); });
}

void CheckAll(KernelCheck* kc) {
  Memory m;
  m.a = KernelAreaCreate(kAreaBytes);
  m.b = KernelAreaCreate(kAreaBytes);
  m.out.ref_area = KernelAreaCreate(kAreaBytes);
  m.out.var_area = KernelAreaCreate(kAreaBytes);
  CheckSad(kc, m);
  CheckSse(kc, m, "sse8x8", 8, &Kivo1EncKernelTable::sse8x8);
  CheckSse(kc, m, "sse16x16", 16, &Kivo1EncKernelTable::sse16x16);
  CheckDownscale(kc, m);
  CheckUpscaledSse(kc, m);
  // The loop copies the area handles, so m still holds the old pointers afterwards and must not be
  // used past this point.
  for (KernelArea a : {m.a, m.b, m.out.ref_area, m.out.var_area}) KernelAreaFree(a);
}

}  // namespace

int main(int argc, char** argv) { return KernelCheckMain(argc, argv, "Kivo1EncKernelTable", CheckAll); }
