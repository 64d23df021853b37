// The OpenEXR kernels: HALF rows to float, the interleaving of HALF and float rows into B, G, R, A,
// the ZIP predictor and merge of reading, the split and predictor of writing, and the writer's float
// pixels to HALF rows, every processor variant against the scalar ones on random bytes (so every
// HALF value, NaNs and infinities among them, and every float bit pattern come up), with sources
// against guard pages and canaries around the outputs. --without=f16c checks the SSE2 forms alone.
#include <cstring>
#include <string>

#include "media/exr_kernels.h"
#include "testing/kernel_check.h"

namespace {

// Runs a kernel's scalar form and one variant on the same random source in each trial, and returns
// the comparison of the two outputs. The three memory areas sit in one Trial that the lambdas of
// CheckExrKernels capture by reference, so they must outlive the last Check. A trial keeps a fixed
// order: draw a size, place the source, prepare the outputs, then call both kernels. Check pairs
// it with a second lambda that runs a single kernel on a large fixed size for timing.
struct Trial {
  KernelArea src;
  KernelCheckOutput out;

  // Picks the front or back of the area at random, so over many trials a read before the row or
  // past its end can meet a guard page. The const_cast only changes the pointer type; the callers
  // here just read.
  uint8_t* Source(KernelCheck* kc, int bytes) {
    const KernelFootprint fp{0, 1, 0, bytes};
    const KernelPlace place = KernelCheckRandom(kc) % 2 ? KernelPlace::kFront : KernelPlace::kBack;
    return const_cast<uint8_t*>(KernelCheckSource(kc, src, fp, fp.cols, place));
  }
  // Sets out.ref and out.var, so it must run before a trial uses either pointer. Its place is
  // drawn apart from the source's, which lets all four pairings of front and back come up.
  void Output(KernelCheck* kc, int bytes) {
    const KernelFootprint fp{0, 1, 0, bytes};
    KernelOutputPrepare(kc, &out, fp, fp.cols, KernelCheckRandom(kc) % 2 ? KernelPlace::kFront : KernelPlace::kBack);
  }
};

ExrKernelTable Table(uint32_t word) {
  ExrKernelTable t;
  ExrKernelTableFill(&t, word);
  return t;
}

// Fn appears only in the body and can't be deduced, so each call spells out the kernel type.
// `pick` selects one table entry, and applying it to tables of different feature words yields the
// variants.
template <class Fn, class Pick, class Run, class Bench>
void Check(KernelCheck* kc, const char* name, Pick pick, Run run, Bench bench) {
  const auto variants = KernelCheckVariants<Fn>([&](uint32_t w) { return pick(Table(w)); });
  KernelCheckKernel(kc, name, variants, run, bench);
}

void CheckExrKernels(KernelCheck* kc) {
  Trial t;
  t.src = KernelAreaCreate(1 << 16);
  t.out.ref_area = KernelAreaCreate(1 << 16);
  t.out.var_area = KernelAreaCreate(1 << 16);
  // Timing runs write into the reference output's area; the largest writes 16384 bytes, a quarter
  // of the 65536 allocated.
  uint8_t* benchOut = t.out.ref_area.begin;
  // Sized for the largest timing reads: four planes of 1024 floats, or 1024 pixels of four floats,
  // take exactly 16384 bytes.
  static uint8_t benchIn[1 << 14];
  // The shift comes before the cut to a byte: i = 2 gives 15838 >> 5 = 494, stored as 238.
  for (size_t i = 0; i < sizeof benchIn; ++i) benchIn[i] = uint8_t(i * 7919 >> 5);

  Check<ExrHalfToFloatKernel>(
      kc, "half to float", [](const ExrKernelTable& k) { return k.halfToFloat; },
      [&](ExrHalfToFloatKernel ref, ExrHalfToFloatKernel var) {
        // A count of 0 can be drawn, which covers the empty row; a count of 7 reads 14 bytes and
        // writes 28.
        const size_t count = size_t(KernelCheckRandomIn(kc, 0, 70));
        const uint16_t* in = reinterpret_cast<const uint16_t*>(t.Source(kc, int(count * 2)));
        t.Output(kc, int(count * 4));
        ref(in, reinterpret_cast<float*>(t.out.ref), count);
        var(in, reinterpret_cast<float*>(t.out.var), count);
        return KernelOutputCompare(t.out);
      },
      [&](ExrHalfToFloatKernel fn) {
        fn(reinterpret_cast<const uint16_t*>(benchIn), reinterpret_cast<float*>(benchOut), 4096);
      });

  for (uint32_t slots : {3u, 4u}) {
    const std::string suffix = slots == 3 ? " (3 slots)" : " (4 slots)";
    // The temporary string behind c_str() lives until the end of this statement, so the name stays
    // valid while Check runs.
    Check<ExrInterleaveHalfKernel>(
        kc, ("interleave half" + suffix).c_str(), [](const ExrKernelTable& k) { return k.interleaveHalf; },
        [&](ExrInterleaveHalfKernel ref, ExrInterleaveHalfKernel var) {
          const uint32_t width = uint32_t(KernelCheckRandomIn(kc, 0, 40));
          const uint16_t* in = reinterpret_cast<const uint16_t*>(t.Source(kc, int(width * slots * 2)));
          // The planes lie end to end: width 10 with 3 slots puts them at elements 0, 10 and 20 of
          // a 60-byte source, and the fourth pointer is null.
          const uint16_t* sources[4] = {in, in + width, in + 2 * width, slots == 4 ? in + 3 * width : nullptr};
          // Output is four floats a pixel for 3 slots as well, so the comparison also covers what
          // the kernel puts in the fourth float.
          t.Output(kc, int(width * 16));
          ref(sources, reinterpret_cast<float*>(t.out.ref), width, slots);
          var(sources, reinterpret_cast<float*>(t.out.var), width, slots);
          return KernelOutputCompare(t.out);
        },
        [&](ExrInterleaveHalfKernel fn) {
          const uint16_t* in = reinterpret_cast<const uint16_t*>(benchIn);
          // With 3 slots the fourth pointer is still set here, unlike in the trial, so the slot
          // count alone tells the kernel how many planes to use.
          const uint16_t* sources[4] = {in, in + 1024, in + 2048, in + 3072};
          fn(sources, reinterpret_cast<float*>(benchOut), 1024, slots);
        });
    Check<ExrInterleaveFloatKernel>(
        kc, ("interleave float" + suffix).c_str(), [](const ExrKernelTable& k) { return k.interleaveFloat; },
        [&](ExrInterleaveFloatKernel ref, ExrInterleaveFloatKernel var) {
          const uint32_t width = uint32_t(KernelCheckRandomIn(kc, 0, 40));
          const float* in = reinterpret_cast<const float*>(t.Source(kc, int(width * slots * 4)));
          const float* sources[4] = {in, in + width, in + 2 * width, slots == 4 ? in + 3 * width : nullptr};
          t.Output(kc, int(width * 16));
          ref(sources, reinterpret_cast<float*>(t.out.ref), width, slots);
          var(sources, reinterpret_cast<float*>(t.out.var), width, slots);
          return KernelOutputCompare(t.out);
        },
        [&](ExrInterleaveFloatKernel fn) {
          const float* in = reinterpret_cast<const float*>(benchIn);
          const float* sources[4] = {in, in + 1024, in + 2048, in + 3072};
          fn(sources, reinterpret_cast<float*>(benchOut), 1024, slots);
        });
  }

  // The in-place predictors work on a copy of the source in each output.
  const auto inPlace = [&](auto ref, auto var) {
    const size_t size = size_t(KernelCheckRandomIn(kc, 0, 200));
    const uint8_t* in = t.Source(kc, int(size));
    t.Output(kc, int(size));
    // These kernels take a single buffer, so both copies must be made after Output has set the
    // pointers and before either kernel changes its bytes.
    std::memcpy(t.out.ref, in, size);
    std::memcpy(t.out.var, in, size);
    ref(t.out.ref, size);
    var(t.out.var, size);
    return KernelOutputCompare(t.out);
  };
  Check<ExrUnpredictKernel>(
      kc, "zip unpredict", [](const ExrKernelTable& k) { return k.unpredict; }, inPlace,
      [&](ExrUnpredictKernel fn) { fn(benchOut, 16384); });
  Check<ExrPredictKernel>(
      kc, "zip predict", [](const ExrKernelTable& k) { return k.predict; }, inPlace,
      [&](ExrPredictKernel fn) { fn(benchOut, 16384); });

  const auto reorder = [&](auto ref, auto var) {
    // Odd sizes come up too, where the two halves that merge and split work on differ in length by
    // one.
    const size_t size = size_t(KernelCheckRandomIn(kc, 0, 200));
    const uint8_t* in = t.Source(kc, int(size));
    t.Output(kc, int(size));
    ref(in, t.out.ref, size);
    var(in, t.out.var, size);
    return KernelOutputCompare(t.out);
  };
  Check<ExrMergeKernel>(
      kc, "zip merge", [](const ExrKernelTable& k) { return k.merge; }, reorder,
      [&](ExrMergeKernel fn) { fn(benchIn, benchOut, 16384); });
  Check<ExrSplitKernel>(
      kc, "zip split", [](const ExrKernelTable& k) { return k.split; }, reorder,
      [&](ExrSplitKernel fn) { fn(benchIn, benchOut, 16384); });

  for (bool alpha : {false, true}) {
    Check<ExrPixelsToHalfKernel>(
        kc, alpha ? "pixels to half (alpha)" : "pixels to half", [](const ExrKernelTable& k) { return k.pixelsToHalf; },
        [&](ExrPixelsToHalfKernel ref, ExrPixelsToHalfKernel var) {
          const uint32_t width = uint32_t(KernelCheckRandomIn(kc, 0, 40));
          const float* in = reinterpret_cast<const float*>(t.Source(kc, int(width * 16)));
          // The kernel gets no plane count; a null fourth pointer is what marks missing alpha.
          // Width 10 without alpha reads 160 bytes and writes 60, so a write to a fourth plane
          // would land outside the prepared output.
          const uint32_t planes = alpha ? 4 : 3;
          t.Output(kc, int(width * planes * 2));
          uint16_t* r = reinterpret_cast<uint16_t*>(t.out.ref);
          uint16_t* v = reinterpret_cast<uint16_t*>(t.out.var);
          uint16_t* const refOut[4] = {r, r + width, r + 2 * width, alpha ? r + 3 * width : nullptr};
          uint16_t* const varOut[4] = {v, v + width, v + 2 * width, alpha ? v + 3 * width : nullptr};
          ref(in, refOut, width);
          var(in, varOut, width);
          return KernelOutputCompare(t.out);
        },
        [&](ExrPixelsToHalfKernel fn) {
          uint16_t* o = reinterpret_cast<uint16_t*>(benchOut);
          uint16_t* const out[4] = {o, o + 1024, o + 2048, alpha ? o + 3072 : nullptr};
          fn(reinterpret_cast<const float*>(benchIn), out, 1024);
        });
  }
  // Freed only here because the trials and the timing runs, through benchOut, use these areas
  // until the last Check returns.
  KernelAreaFree(t.src);
  KernelAreaFree(t.out.ref_area);
  KernelAreaFree(t.out.var_area);
}

}  // namespace

int main(int argc, char** argv) { return KernelCheckMain(argc, argv, "OpenEXR", CheckExrKernels); }
