// Every variant of the TIFF reader's row kernels against the scalar ones: undoing differencing in place
// for one to four samples per pixel, and the RGB, RGBA and blue-green-red-alpha reorderings (with and
// without alpha rows), on rows of every length up to a few hundred pixels.
#include <cstring>
#include <map>
#include <string>

#include "stillimage/tiff_kernels.h"
#include "testing/kernel_check.h"

namespace {

// Fills the table for a feature word on its first request only. Map entries keep their address
// when others are added, so a returned reference stays valid for the rest of the run.
const ImgTiffKernels& TableFor(uint32_t featureWord) {
  static std::map<uint32_t, ImgTiffKernels> tables;
  auto [it, added] = tables.try_emplace(featureWord);
  if (added) ImgTiffKernelsFill(&it->second, featureWord);
  return it->second;
}

// The largest row used here is 300 pixels of 4 bytes, 1200 bytes, so each area leaves ample room
// to shift a row about.
constexpr size_t kAreaBytes = 16 * 1024;
constexpr int kMaxPixels = 300;

// The second input holds only the alpha row of the BGR to BGRA check, and the second output only
// the alpha row split off from RGBA. There is no destructor: CheckTiffKernels creates and frees
// the areas.
struct Memory {
  KernelArea in[2];
  KernelCheckOutput out[2];
};

// The kernel works in place, so the random source is copied into both output blocks and each
// variant then changes its own copy.
void CheckUndoDifference(KernelCheck* kc, Memory& m, int samples) {
  using Fn = void (*)(uint8_t*, size_t);
  KernelCheckKernel(
      kc, "undo differencing, " + std::to_string(samples) + " samples",
      KernelCheckVariants<Fn>([samples](uint32_t w) { return TableFor(w).undoDifference[samples]; }),
      [&](Fn ref, Fn var) {
        // The length is a whole number of pixels and may be zero; with 3 samples, 300 pixels give
        // 900 bytes.
        const int bytes = samples * KernelCheckRandomIn(kc, 0, kMaxPixels);
        const uint8_t* in = KernelCheckSource(kc, m.in[0], {0, 1, 0, bytes}, bytes, KernelCheckRandomPlace(kc));
        KernelOutputPrepare(kc, &m.out[0], {0, 1, 0, bytes}, bytes, KernelCheckRandomPlace(kc));
        // Must follow KernelOutputPrepare, since nothing else here sets the ref and var pointers.
        // Both copies need the same bytes, or equal kernels would give different rows.
        std::memcpy(m.out[0].ref, in, size_t(bytes));
        std::memcpy(m.out[0].var, in, size_t(bytes));
        ref(m.out[0].ref, size_t(bytes));
        var(m.out[0].var, size_t(bytes));
        return KernelOutputCompare(m.out[0]);
      },
      [&](Fn fn) { fn(m.out[0].ref_area.begin, size_t(samples) * kMaxPixels); });
}

void CheckRgbToBgr(KernelCheck* kc, Memory& m) {
  using Fn = decltype(ImgTiffKernels::rgbToBgr);
  KernelCheckKernel(
      kc, "RGB to BGR", KernelCheckVariants<Fn>([](uint32_t w) { return TableFor(w).rgbToBgr; }),
      [&](Fn ref, Fn var) {
        const int pixels = KernelCheckRandomIn(kc, 0, kMaxPixels);
        const uint8_t* in = KernelCheckSource(kc, m.in[0], {0, 1, 0, 3 * pixels}, 3 * pixels, KernelCheckRandomPlace(kc));
        KernelOutputPrepare(kc, &m.out[0], {0, 1, 0, 3 * pixels}, 3 * pixels, KernelCheckRandomPlace(kc));
        // The count is in pixels here, whereas the differencing kernels take bytes.
        ref(m.out[0].ref, in, size_t(pixels));
        var(m.out[0].var, in, size_t(pixels));
        return KernelOutputCompare(m.out[0]);
      },
      [&](Fn fn) { fn(m.out[0].ref_area.begin, m.in[0].begin, kMaxPixels); });
}

void CheckRgbaToBgr(KernelCheck* kc, Memory& m) {
  using Fn = decltype(ImgTiffKernels::rgbaToBgr);
  KernelCheckKernel(
      kc, "RGBA to BGR and alpha", KernelCheckVariants<Fn>([](uint32_t w) { return TableFor(w).rgbaToBgr; }),
      [&](Fn ref, Fn var) {
        const int pixels = KernelCheckRandomIn(kc, 0, kMaxPixels);
        // About one run in four passes a null alpha pointer, which takes the path that writes
        // colour alone.
        const bool alpha = KernelCheckRandom(kc) % 4 != 0;
        const uint8_t* in = KernelCheckSource(kc, m.in[0], {0, 1, 0, 4 * pixels}, 4 * pixels, KernelCheckRandomPlace(kc));
        KernelOutputPrepare(kc, &m.out[0], {0, 1, 0, 3 * pixels}, 3 * pixels, KernelCheckRandomPlace(kc));
        // Prepared even when no alpha row is asked for, so the loop below can compare both outputs
        // in every run.
        KernelOutputPrepare(kc, &m.out[1], {0, 1, 0, pixels}, pixels, KernelCheckRandomPlace(kc));
        ref(m.out[0].ref, alpha ? m.out[1].ref : nullptr, in, size_t(pixels));
        var(m.out[0].var, alpha ? m.out[1].var : nullptr, in, size_t(pixels));
        // The first difference found is the result; an empty string means that both rows agree.
        for (const KernelCheckOutput& o : m.out)
          if (std::string what = KernelOutputCompare(o); !what.empty()) return what;
        return std::string();
      },
      [&](Fn fn) { fn(m.out[0].ref_area.begin, m.out[1].ref_area.begin, m.in[0].begin, kMaxPixels); });
}

void CheckBgrToBgra(KernelCheck* kc, Memory& m) {
  using Fn = decltype(ImgTiffKernels::bgrToBgra);
  KernelCheckKernel(
      kc, "BGR to BGRA", KernelCheckVariants<Fn>([](uint32_t w) { return TableFor(w).bgrToBgra; }),
      [&](Fn ref, Fn var) {
        const int pixels = KernelCheckRandomIn(kc, 0, kMaxPixels);
        const bool alpha = KernelCheckRandom(kc) % 2 != 0;
        const uint8_t* in = KernelCheckSource(kc, m.in[0], {0, 1, 0, 3 * pixels}, 3 * pixels, KernelCheckRandomPlace(kc));
        // Alpha comes from its own area with its own random placement, so its alignment varies
        // independently of the colour row. It is drawn even in the runs that then pass null.
        const uint8_t* a = KernelCheckSource(kc, m.in[1], {0, 1, 0, pixels}, pixels, KernelCheckRandomPlace(kc));
        KernelOutputPrepare(kc, &m.out[0], {0, 1, 0, 4 * pixels}, 4 * pixels, KernelCheckRandomPlace(kc));
        ref(m.out[0].ref, in, alpha ? a : nullptr, size_t(pixels));
        var(m.out[0].var, in, alpha ? a : nullptr, size_t(pixels));
        return KernelOutputCompare(m.out[0]);
      },
      [&](Fn fn) { fn(m.out[0].ref_area.begin, m.in[0].begin, m.in[1].begin, kMaxPixels); });
}

void CheckTiffKernels(KernelCheck* kc) {
  // One set of areas serves all the checks in turn, so it must exist before the first and be freed
  // after the last.
  Memory m;
  for (int i = 0; i < 2; ++i) {
    m.in[i] = KernelAreaCreate(kAreaBytes);
    m.out[i].ref_area = KernelAreaCreate(kAreaBytes);
    m.out[i].var_area = KernelAreaCreate(kAreaBytes);
  }
  // The sample count is also the index into undoDifference, so slots 1 to 4 are exercised.
  for (int samples = 1; samples <= 4; ++samples) CheckUndoDifference(kc, m, samples);
  CheckRgbToBgr(kc, m);
  CheckRgbaToBgr(kc, m);
  CheckBgrToBgra(kc, m);
  for (int i = 0; i < 2; ++i)
    for (KernelArea a : {m.in[i], m.out[i].ref_area, m.out[i].var_area}) KernelAreaFree(a);
}

}  // namespace

int main(int argc, char** argv) { return KernelCheckMain(argc, argv, "tiff rows", CheckTiffKernels); }
