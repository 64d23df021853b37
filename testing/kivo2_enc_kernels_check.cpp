// Every variant of the encoder metric kernels against the scalar ones: SATD and SAD on random and
// worst-case blocks with independent signed pitches (for the SAD of four, four blocks at their own
// places), the pull toward the source into guarded outputs with random and extreme masks, the SAD of
// the bilinear prediction against the decoder's, and the deblocking edge measures.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <type_traits>

#include "kivo/encode/kivo2_enc_kernels.h"
#include "kivo/encode/kivo2_transform.h"
#include "testing/kernel_check.h"

namespace {

// Builds the table for a feature word on first use and returns the stored one later. References
// stay valid because std::map insertion does not move elements, so kernels fetched for different
// words can be used side by side.
const Kivo2EncKernelTable& TableFor(uint32_t feature_word) {
  static std::map<uint32_t, Kivo2EncKernelTable> tables;
  auto [it, added] = tables.try_emplace(feature_word);
  if (added) Kivo2EncKernelTableFill(&it->second, feature_word);
  return it->second;
}

constexpr size_t kAreaBytes = 64 * 1024;

// The areas are shared by the checks and have no fixed role: CheckSadSet places pixel blocks in
// mask and c, while CheckPull and CheckStepSad use mask for weights. A trial therefore fills what
// it needs before calling a kernel.
struct Memory {
  KernelArea a, b, c, mask;
  KernelCheckOutput out;
};

// A metric of two blocks: both results must be the same number.
void CheckMetric(KernelCheck* kc, Memory& m, const std::string& name, int size,
                 Kivo2EncSatdKernel Kivo2EncKernelTable::*entry) {
  // SATD and SAD entries share one function type, so the member pointer alone decides which metric
  // is checked; size has to match it, because the blocks are placed with exactly that footprint.
  auto variants = KernelCheckVariants<Kivo2EncSatdKernel>([&](uint32_t word) { return TableFor(word).*entry; });
  const KernelFootprint block{0, size, 0, size};
  KernelCheckKernel(
      kc, name, variants,
      [&](Kivo2EncSatdKernel ref, Kivo2EncSatdKernel var) {
        // Separate pitches, which may differ in sign, catch a variant that steps both blocks by
        // the same one.
        const int32_t pa = KernelCheckPitch(kc, size), pb = KernelCheckPitch(kc, size);
        const uint8_t* a = KernelCheckSource(kc, m.a, block, pa, KernelCheckRandomPlace(kc));
        const uint8_t* b = KernelCheckSource(kc, m.b, block, pb, KernelCheckRandomPlace(kc));
        const uint32_t want = ref(a, b, pa, pb), got = var(a, b, pa, pb);
        return want == got ? std::string() : "scalar " + std::to_string(want) + ", variant " + std::to_string(got);
      },
      [&](Kivo2EncSatdKernel fn) { (void)fn(m.a.begin + 4096, m.b.begin + 4096, 64, 64); });
}

// The pair kernel covers 16 rows of 32 pixels in one call and gives two sums. They are compared
// one by one, so sums that are swapped or split wrongly fail even when their total is right.
void CheckSadPair(KernelCheck* kc, Memory& m) {
  auto variants = KernelCheckVariants<Kivo2EncSadPairKernel>([&](uint32_t w) { return TableFor(w).sadPair16x16; });
  const KernelFootprint block{0, 16, 0, 32};
  KernelCheckKernel(
      kc, "sad pair 16x16", variants,
      [&](Kivo2EncSadPairKernel ref, Kivo2EncSadPairKernel var) {
        const int32_t pa = KernelCheckPitch(kc, 32), pb = KernelCheckPitch(kc, 32);
        const uint8_t* a = KernelCheckSource(kc, m.a, block, pa, KernelCheckRandomPlace(kc));
        const uint8_t* b = KernelCheckSource(kc, m.b, block, pb, KernelCheckRandomPlace(kc));
        // Neither array is initialised, so both kernels have to write both sums.
        uint32_t want[2], got[2];
        ref(want, a, b, pa, pb);
        var(got, a, b, pa, pb);
        return want[0] == got[0] && want[1] == got[1]
                   ? std::string()
                   : "scalar " + std::to_string(want[0]) + " " + std::to_string(want[1]) + ", variant " +
                         std::to_string(got[0]) + " " + std::to_string(got[1]);
      },
      [&](Kivo2EncSadPairKernel fn) {
        uint32_t out[2];
        fn(out, m.a.begin + 4096, m.b.begin + 4096, 64, 64);
      });
}

// Blocks of 16 rows and width pixels that share a pitch, each at its own random place (so some touch a
// guard page), against one block with its own pitch.
void CheckSadSet(KernelCheck* kc, Memory& m, const std::string& name, int count, int width,
                 Kivo2EncSadSetKernel Kivo2EncKernelTable::*entry) {
  // One body serves the sets of 4 and 8 and the widths 16 and 32. The caller must pass the count
  // and width of the entry, and count may not exceed 8, the size of the arrays below.
  auto variants = KernelCheckVariants<Kivo2EncSadSetKernel>([&](uint32_t w) { return TableFor(w).*entry; });
  const KernelFootprint block{0, 16, 0, width};
  KernelCheckKernel(
      kc, name, variants,
      [&](Kivo2EncSadSetKernel ref, Kivo2EncSadSetKernel var) {
        const int32_t pa = KernelCheckPitch(kc, width), pb = KernelCheckPitch(kc, width);
        const uint8_t* a[8];
        // Blocks are dealt to three areas in turn: with eight, blocks 0, 3 and 6 go to a, 1, 4 and
        // 7 to c, 2 and 5 to mask. Blocks in one area may overlap; that does no harm, because all
        // of them are placed before the first kernel runs and both kernels then read the same
        // bytes.
        const KernelArea areas[3] = {m.a, m.c, m.mask};
        for (int k = 0; k < count; ++k)
          a[k] = KernelCheckSource(kc, areas[k % 3], block, pa, KernelCheckRandomPlace(kc));
        const uint8_t* b = KernelCheckSource(kc, m.b, block, pb, KernelCheckRandomPlace(kc));
        uint32_t want[8], got[8];
        ref(want, a, b, pa, pb);
        var(got, a, b, pa, pb);
        // Gathers all blocks that differ instead of stopping at the first, which tells a wrong
        // lane from a wrong set. It stays empty when the sums agree.
        std::string wrong;
        for (int k = 0; k < count; ++k)
          if (want[k] != got[k])
            wrong += " block " + std::to_string(k) + ": scalar " + std::to_string(want[k]) + ", variant " +
                     std::to_string(got[k]);
        return wrong;
      },
      [&](Kivo2EncSadSetKernel fn) {
        const uint8_t* a[8];
        // Sets all eight pointers, enough for a set of 4 as well. The step of 1028 is 16 rows of
        // 64 bytes plus 4, so neighbouring blocks start at different alignments.
        for (int k = 0; k < 8; ++k) a[k] = m.a.begin + 4096 + 1028 * k;
        uint32_t out[8];
        fn(out, a, m.b.begin + 4096, 64, 64);
      });
}

// Batches of up to 64 priced candidates at the end of a guarded area, so that reading past the last
// faults; the limit is one of their own costs a third of the time (a tie is not below it), and the
// multipliers span small, ordinary and huge scales.
void CheckCostsBelow(KernelCheck* kc, Memory& m) {
  auto variants = KernelCheckVariants<Kivo2EncCostsBelowKernel>([&](uint32_t w) { return TableFor(w).costsBelow; });
  // Adding 1 keeps the scale above zero whatever the random word is, and the exponent then moves
  // it over about a hundred powers of two.
  const auto scale = [&] { return std::ldexp(double(KernelCheckRandom(kc)) + 1, KernelCheckRandomIn(kc, -80, 20)); };
  KernelCheckKernel(
      kc, "costs below", variants,
      [&](Kivo2EncCostsBelowKernel ref, Kivo2EncCostsBelowKernel var) {
        // A batch may be empty; the pointers below then equal the area ends and nothing may be
        // read. The upper limit of 64 is also the number of bits in the result.
        const int n = KernelCheckRandomIn(kc, 0, 64);
        // Counting back from the end puts the last candidate flush against it for any n, so the
        // start moves with n and its alignment varies.
        int32_t* bits = reinterpret_cast<int32_t*>(m.a.end) - n;
        uint32_t* sads = reinterpret_cast<uint32_t*>(m.b.end) - n;
        for (int j = 0; j < n; ++j) {
          bits[j] = KernelCheckRandomIn(kc, 0, 64);
          // About half of the values stay below 64, so that small and equal costs turn up in a
          // batch beside large ones.
          sads[j] = KernelCheckRandom(kc) % (KernelCheckRandomIn(kc, 0, 1) ? 130561 : 64);
        }
        // The weight is mostly exactly 1.0 and otherwise a random scale, so both the plain sum and
        // a truly weighted one are tried.
        const double lambda = scale(), weight = KernelCheckRandomIn(kc, 0, 3) ? 1.0 : scale();
        double limit = scale();
        // The test of n comes first because an empty batch has no candidate to take a limit from.
        if (n && KernelCheckRandomIn(kc, 0, 2) == 0) {
          const int j = KernelCheckRandomIn(kc, 0, n - 1);
          // Forms the limit as a candidate's own cost. With 10 bits, lambda 2, a SAD of 100 and
          // weight 1 the limit is 120, and that candidate, costing 120, must not count as below
          // it. A variant that rounds the cost differently can fall on the wrong side here.
          limit = bits[j] * lambda + double(int32_t(sads[j])) * weight;
        }
        const uint64_t want = ref(bits, sads, n, lambda, weight, limit), got = var(bits, sads, n, lambda, weight, limit);
        return want == got ? std::string()
                           : std::to_string(n) + " candidates: scalar " + std::to_string(want) + ", variant " +
                                 std::to_string(got);
      },
      [&](Kivo2EncCostsBelowKernel fn) {
        (void)fn(reinterpret_cast<int32_t*>(m.a.begin), reinterpret_cast<uint32_t*>(m.b.begin), 24, 0.1, 1.0, 5000.0);
      });
}

// The prediction SAD at every phase, on a footprint of exactly the pixels the decoder's prediction
// reads (so that one more column or row touches a guard page): each form must give the SAD of the
// decoder's own prediction.
void CheckPredSad(KernelCheck* kc, Memory& m, const std::string& name, int width,
                  Kivo2EncPredSadKernel Kivo2EncKernelTable::*entry) {
  auto variants = KernelCheckVariants<Kivo2EncPredSadKernel>([&](uint32_t word) { return TableFor(word).*entry; });
  KernelCheckKernel(
      kc, name, variants,
      [&](Kivo2EncPredSadKernel ref, Kivo2EncPredSadKernel var) {
        // Draws a phase of 0 to 3 in both directions, so whole-pixel positions, one-way and
        // two-way interpolation all occur.
        const int32_t fx = KernelCheckRandomIn(kc, 0, 3), fy = KernelCheckRandomIn(kc, 0, 3);
        // The extra row is there for a vertical phase and the extra column for a horizontal one.
        // For width 16 with phase 1,0 the readable footprint is 8 rows of 17 pixels, and a kernel
        // that reads a ninth row regardless can hit a guard page.
        const KernelFootprint reads{0, 8 + (fy != 0), 0, width + (fx != 0)}, block{0, 8, 0, width};
        // The plane's pitch is drawn for the footprint's width, including the extra column, so
        // that its rows do not overlap.
        const int32_t pr = KernelCheckPitch(kc, reads.cols), ps = KernelCheckPitch(kc, width);
        const uint8_t* plane = KernelCheckSource(kc, m.a, reads, pr, KernelCheckRandomPlace(kc));
        const uint8_t* src = KernelCheckSource(kc, m.b, block, ps, KernelCheckRandomPlace(kc));
        uint8_t pred[8][16];
        // The decoder's prediction works on 8 columns at a time: one call for width 8, a second at
        // column 8 for width 16. At width 8 the right half of pred stays unset and is not read
        // below.
        for (int c = 0; c < width; c += 8) Kivo2MotionQuarter8(&pred[0][c], plane + c, fx, fy, 16, pr);
        // Sums the decoder's prediction with the scalar 8x8 SAD, adding the right half when the
        // width is 16.
        const uint32_t decoder = TableFor(0).sad8x8(&pred[0][0], src, 16, ps) +
                                 (width == 16 ? TableFor(0).sad8x8(&pred[0][8], src + 8, 16, ps) : 0);
        const uint32_t want = ref(plane, src, pr, ps, fx, fy), got = var(plane, src, pr, ps, fx, fy);
        // Asks for three equal numbers. Comparing with the decoder's prediction also finds an
        // error that the scalar form and the variant have in common.
        if (want == got && want == decoder) return std::string();
        return "phase " + std::to_string(fx) + "," + std::to_string(fy) + ": decoder " + std::to_string(decoder) +
               ", scalar " + std::to_string(want) + ", variant " + std::to_string(got);
      },
      [&](Kivo2EncPredSadKernel fn) { (void)fn(m.a.begin + 4096, m.b.begin + 4096, 64, 64, 1, 3); });
}

// Masks are random, all 0, all 255, or a mix of the extremes and their neighbours.
const uint8_t* MaskBlock(KernelCheck* kc, Memory& m, const KernelFootprint& fp, int32_t pitch) {
  uint8_t* mask = KernelCheckPlace(kc, m.mask, fp, pitch, KernelCheckRandomPlace(kc));
  const uint32_t kind = KernelCheckRandom(kc) % 4;
  // Values at both ends and around the middle, where rounding or a signed reading of the byte
  // would first show.
  static constexpr uint8_t kEdges[] = {0, 1, 2, 127, 128, 253, 254, 255};
  for (int r = 0; r < fp.rows; ++r)
    for (int c = 0; c < fp.cols; ++c) {
      uint8_t& v = mask[ptrdiff_t{pitch} * r + c];
      // The kind holds for the whole block. Flat masks test the two limits alone, while the last
      // two kinds vary the weight from pixel to pixel.
      v = kind == 0 ? 0 : kind == 1 ? 255 : kind == 2 ? kEdges[KernelCheckRandom(kc) % 8] : uint8_t(KernelCheckRandom(kc));
    }
  return mask;
}

void CheckPull(KernelCheck* kc, Memory& m, const std::string& name, int size,
               Kivo2EncPullKernel Kivo2EncKernelTable::*entry) {
  // The member pointer selects the pull of the given size. The result is a block, so the
  // comparison is made on the two guarded outputs and not on a returned number.
  auto variants = KernelCheckVariants<Kivo2EncPullKernel>([&](uint32_t word) { return TableFor(word).*entry; });
  const KernelFootprint block{0, size, 0, size};
  KernelCheckKernel(
      kc, name, variants,
      [&](Kivo2EncPullKernel ref, Kivo2EncPullKernel var) {
        // Prediction, source and destination have three independent pitches; the mask has none of
        // its own.
        const int32_t pp = KernelCheckPitch(kc, size), sp = KernelCheckPitch(kc, size), dp = KernelCheckPitch(kc, size);
        const uint8_t* pred = KernelCheckSource(kc, m.a, block, pp, KernelCheckRandomPlace(kc));
        const KernelPlace place = KernelCheckRandomPlace(kc);
        const uint8_t* src = KernelCheckSource(kc, m.b, block, sp, place);
        // The mask is laid out with the source's pitch because the kernel steps both by sp;
        // another pitch here would make it read bytes that were never set.
        const uint8_t* mask = MaskBlock(kc, m, block, sp);
        KernelOutputPrepare(kc, &m.out, block, dp, KernelCheckRandomPlace(kc));
        // Both kernels read the same inputs and write to their own output, so the second call sees
        // nothing of the first.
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
  // The masks are all set, second half set, first half set and none set, the last from its empty
  // initialiser. Top and bottom are drawn separately, so any pairing of the four can occur.
  static constexpr uint8_t kRowMasks[4][16] = {
      {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
      {0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
      {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0},
      {}};
  // Holds one trial's inputs as pointers into the shared areas, so they hold good until the next
  // call of pair, which writes the same areas again.
  struct Pair {
    const uint8_t *recon, *src, *vis;
    int32_t reconPitch, srcPitch;
    const uint8_t *top, *bottom;
  };
  // Serves the plain and the masked check alike. The visibility mask is drawn for both, though the
  // plain kernel is not given it.
  auto pair = [&]() {
    Pair p;
    p.reconPitch = KernelCheckPitch(kc, 16), p.srcPitch = KernelCheckPitch(kc, 16);
    const uint8_t* src = KernelCheckSource(kc, m.a, block, p.srcPitch, KernelCheckRandomPlace(kc));
    uint8_t* recon = KernelCheckPlace(kc, m.b, block, p.reconPitch, KernelCheckRandomPlace(kc));
    // One spread per block decides how far the reconstruction strays: 0 gives steps of one level,
    // 1 and 2 steps of up to three, 3 anything up to 255.
    const uint32_t spread = KernelCheckRandom(kc) % 4;
    for (int r = 0; r < 16; ++r)
      for (int c = 0; c < 16; ++c) {
        const int s = src[ptrdiff_t{p.srcPitch} * r + c];
        const uint32_t u = KernelCheckRandom(kc);
        // Below spread 3, five of eight remainders leave the pixel as it is; the others take a
        // sign of -1, 0 or 1 times a factor of 1 to 3. The product is formed before the remainder:
        // with u >> 8 equal to 5, spread 1 gives 1 + 5 % 3 = 3 and spread 2 gives 1 + 10 % 3 = 2.
        const int delta = spread == 3 ? int(u % 511) - 255 : (u % 8 < 5 ? 0 : int(u % 3) - 1) * int(1 + spread * (u >> 8) % 3);
        // Clamps before narrowing: a source of 250 with a delta of 20 becomes 255, where the cast
        // alone would wrap it to 14.
        recon[ptrdiff_t{p.reconPitch} * r + c] = uint8_t(std::clamp(s + delta, 0, 255));
      }
    p.recon = recon, p.src = src;
    // The visibility mask follows the source's pitch, as the masked kernel takes pitches for the
    // reconstruction and the source but none for the mask.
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
        // Both the sum and the largest value must agree, since a variant can get one right and the
        // other wrong.
        return want == got && maxRef == maxVar ? std::string()
                                               : "scalar " + result(want, maxRef) + ", variant " + result(got, maxVar);
      },
      [&](Kivo2EncStepSadKernel fn) {
        uint32_t largest;
        (void)fn(&largest, m.a.begin + 4096, m.b.begin + 4096, 64, 64, kRowMasks[0], kRowMasks[0]);
      });
  // The second pass draws fresh inputs and hands over the visibility mask as well; sum and maximum
  // are compared as before.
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

// A float area of four blocks against a guard page (so it stays aligned as the encoder's areas are),
// filled with one of: random values over the whole clamped range and beyond, values on the rounding
// halves of every quantiser step, small values around 0 with both zeros, values whose squares leave
// the float range; weights of a random kind and a random quantiser's step. Values, classes and masks
// must match; the output canaries must survive. Both quantisers: the one on natural-order coefficients
// and weights, and the one on coefficients weighted in scan order (the same fills, weighed by
// Kivo2EncWeighArea) up to a random multiple of 8, whose gains must be the same floats up to there and
// not written past it.
template <bool kScan>
void CheckQuantiseOf(KernelCheck* kc, Memory& m) {
  // The canary follows the last array, so a store running past the gains lands in it. The plain
  // quantiser gets no gain array, so gain must keep its fill pattern there.
  struct Out {
    int16_t value[64][4];
    uint8_t cls[64][4];
    uint64_t nonzero[4];
    float gain[64][4];
    uint8_t canary[16];
  };
  using Kernel = std::conditional_t<kScan, Kivo2EncQuantiseScanKernel, Kivo2EncQuantiseKernel>;
  // The two entries have different function types, so if constexpr drops the branch that would not
  // compile for the chosen Kernel.
  auto variants = KernelCheckVariants<Kernel>([&](uint32_t w) {
    if constexpr (kScan) {
      return TableFor(w).quantiseScan;
    } else {
      return TableFor(w).quantise;
    }
  });
  // The area is one row of 64 * 4 floats, 1024 bytes, which is why the pitch passed below can be
  // 0.
  const KernelFootprint area{0, 1, 0, 64 * 4 * int(sizeof(float))};
  KernelCheckKernel(
      kc, kScan ? "quantise scan" : "quantise", variants,
      [&](Kernel ref, Kernel var) {
        // Just the two ends are used, not a random place between them, which could leave the
        // floats misaligned.
        const KernelPlace place = KernelCheckRandom(kc) % 2 ? KernelPlace::kFront : KernelPlace::kBack;
        auto* coefs = reinterpret_cast<float(*)[4]>(KernelCheckPlace(kc, m.a, area, 0, place));
        const int q = KernelCheckRandomIn(kc, 0, 36), kind = KernelCheckRandomIn(kc, 0, 2);
        // The step halves with every four quantisers: q = 0 gives 1, q = 4 gives 0.5, q = 8 gives
        // 0.25.
        const float step = float(std::exp2(-q / 4.0));
        const float* weights = kKivo2EncWeights[kind].data();
        const uint32_t fill = KernelCheckRandom(kc) % 4;
        // A multiple of 8 from 8 to 64. The scan form alone receives it; the plain form always
        // handles all 64 positions.
        const int end = 8 * KernelCheckRandomIn(kc, 1, 8);
        for (int k = 0; k < 64; ++k)
          for (int lane = 0; lane < 4; ++lane) {
            const uint32_t u = KernelCheckRandom(kc);
            float v;
            if (fill == 0) {
              v = float(int32_t(u % 1400000) - 700000) / 64.0f;
            } else if (fill == 1) {
              // Divides a half such as 2.5 by weight and step, so that the kernel's own
              // multiplication comes back to 2.5 or right beside it. There a different rounding
              // rule or order of multiplications changes the level.
              v = (float(int32_t(u % 2100) - 1050) + 0.5f) / (weights[k] * step);
            } else if (fill == 2) {
              // One remainder in seven gives a negative zero and the rest lie within about 2 of
              // zero, on both sides of the point where a level turns into 0.
              v = u % 7 == 0 ? -0.0f : float(int32_t(u % 2001) - 1000) / 512.0f;
            } else {
              // Even the smallest nonzero value, 2^80, has a square of 2^160, far above the
              // largest float near 2^128.
              v = float(int32_t(u)) * 0x1p80f;
            }
            coefs[k][lane] = v;
          }
        if constexpr (kScan) {
          Kivo2EncFloatArea natural;
          Kivo2EncScanArea scan;
          // Weighs a local copy and writes the result back over the guarded block, so the kernel
          // under test still reads its input right beside a guard page.
          std::memcpy(natural.v, coefs, sizeof natural.v);
          Kivo2EncWeighArea(&scan, natural, Kivo2MatrixSet(kind));
          std::memcpy(coefs, scan.weighted.v, sizeof scan.weighted.v);
        }
        Out want, got;
        // Both results start from the same pattern, so bytes that neither kernel writes compare
        // equal, and a stray write by one of them shows.
        std::memset(&want, 0xA5, sizeof want);
        std::memset(&got, 0xA5, sizeof got);
        if constexpr (kScan) {
          // The factor is the inverse of the step: for q = 8 the step is 0.25 and the factor 4.
          const float factor = float(std::exp2(q / 4.0));
          ref(want.value, want.cls, want.nonzero, want.gain, coefs, step, factor, end);
          var(got.value, got.cls, got.nonzero, got.gain, coefs, step, factor, end);
          // Compares gains as bytes, so 0.0 and -0.0 count as different and equal NaN patterns as
          // the same. The loop runs over all 64 positions: past end both sides must still hold the
          // fill pattern.
          for (int i = 0; i < 64; ++i)
            for (int b = 0; b < 4; ++b)
              if (std::memcmp(&want.gain[i][b], &got.gain[i][b], sizeof(float)) != 0)
                return "gain of scan " + std::to_string(i) + " block " + std::to_string(b) + " (end " +
                       std::to_string(end) + "): scalar " + std::to_string(want.gain[i][b]) + ", variant " +
                       std::to_string(got.gain[i][b]);
        } else {
          ref(want.value, want.cls, want.nonzero, coefs, weights, step);
          var(got.value, got.cls, got.nonzero, coefs, weights, step);
        }
        // Looks at values and classes first to name the position that differs; the comparison of
        // the whole structure comes after.
        for (int i = 0; i < 64; ++i)
          for (int b = 0; b < 4; ++b) {
            if (want.value[i][b] != got.value[i][b] || want.cls[i][b] != got.cls[i][b])
              return "scan " + std::to_string(i) + " block " + std::to_string(b) + ": scalar " +
                     std::to_string(want.value[i][b]) + " class " + std::to_string(want.cls[i][b]) + ", variant " +
                     std::to_string(got.value[i][b]) + " class " + std::to_string(got.cls[i][b]);
          }
        // Covers what the loops left out, above all the nonzero masks and the canary. The members
        // of Out leave no gaps between them, so no padding bytes enter the comparison.
        return std::memcmp(&want, &got, sizeof want) == 0 ? std::string() : std::string("masks or canary differ");
      },
      [&](Kernel fn) {
        Out out;
        const auto* coefs = reinterpret_cast<const float(*)[4]>(m.a.begin);
        if constexpr (kScan) {
          fn(out.value, out.cls, out.nonzero, out.gain, coefs, 0.5f, 1.5f, 64);
        } else {
          fn(out.value, out.cls, out.nonzero, coefs, kKivo2EncWeights[2].data(), 0.5f);
        }
      });
}

// Weighing in scan order: coefficients of transformed pixels or of any size, at times with a NaN, an
// infinity, a negative zero or a subnormal at a random position (which moves the group tails), under
// random weights. Every weighted float and every tail must be the same, and nothing past them written.
void CheckWeighScan(KernelCheck* kc) {
  // The tails follow the weighted values directly, so a store past position 63 damages a tail or,
  // further on, the canary.
  struct Out {
    float weighted[64][4];
    float tail[8];
    uint8_t canary[16];
  };
  auto variants = KernelCheckVariants<Kivo2EncWeighKernel>([&](uint32_t w) { return TableFor(w).weighScan; });
  KernelCheckKernel(
      kc, "weigh scan", variants,
      [&](Kivo2EncWeighKernel ref, Kivo2EncWeighKernel var) {
        // The inputs are local arrays aligned to 16 bytes, so this check needs none of the shared
        // areas.
        alignas(16) float area[64][4], weights[64][4];
        const uint32_t fill = KernelCheckRandom(kc) % 2;
        for (int k = 0; k < 64; ++k) {
          // The four lanes of a position share one weight between 0 and just under 4. A weight of
          // 0 is possible and turns an infinite coefficient into a NaN.
          const float w = float(KernelCheckRandom(kc) % 4096) * 0x1p-10f;
          for (int b = 0; b < 4; ++b) {
            const uint32_t u = KernelCheckRandom(kc);
            // The first fill gives multiples of 1/8 from -255 to 255; the second spreads a whole
            // random word over -128 to 128, with more digits than a float can hold exactly.
            area[k][b] = fill == 0 ? float(int32_t(u % 4081) - 2040) * 0.125f : float(int32_t(u)) * 0x1p-24f;
            weights[k][b] = w;
          }
        }
        static constexpr float kOddValues[] = {NAN, -NAN, INFINITY, -INFINITY, -0.0f, 0x1p-140f, -0x1p-140f};
        // Plants none, one or two odd values; two may fall on the same place, and most
        // coefficients stay ordinary.
        for (uint32_t n = KernelCheckRandom(kc) % 3; n; --n) {
          area[KernelCheckRandom(kc) % 64][KernelCheckRandom(kc) % 4] = kOddValues[KernelCheckRandom(kc) % 7];
        }
        Out want, got;
        std::memset(&want, 0xA5, sizeof want);
        std::memset(&got, 0xA5, sizeof got);
        ref(want.weighted, want.tail, area, weights);
        var(got.weighted, got.tail, area, weights);
        // A comparison with == would reject two equal NaNs and accept zeros of opposite sign;
        // comparing bytes does neither, so variants must also produce the scalar form's NaN
        // pattern.
        for (int i = 0; i < 64; ++i)
          for (int b = 0; b < 4; ++b)
            if (std::memcmp(&want.weighted[i][b], &got.weighted[i][b], sizeof(float)) != 0)
              return "scan " + std::to_string(i) + " block " + std::to_string(b) + ": scalar " +
                     std::to_string(want.weighted[i][b]) + ", variant " + std::to_string(got.weighted[i][b]);
        // Checked after the weighted values, so a wrong tail is reported by itself only when the
        // values it belongs to already agree.
        for (int g = 0; g < 8; ++g)
          if (std::memcmp(&want.tail[g], &got.tail[g], sizeof(float)) != 0)
            return "tail " + std::to_string(g) + ": scalar " + std::to_string(want.tail[g]) + ", variant " +
                   std::to_string(got.tail[g]);
        return std::memcmp(&want, &got, sizeof want) == 0 ? std::string() : std::string("canary differs");
      },
      [&](Kivo2EncWeighKernel fn) {
        Out out;
        alignas(16) float area[64][4] = {}, weights[64][4] = {};
        fn(out.weighted, out.tail, area, weights);
      });
}

// Activities of the four blocks of a 16x16 area of random or worst-case pixels with any signed pitch.
void CheckActivity(KernelCheck* kc, Memory& m) {
  // The kernel measures the four blocks of the area in one call, and the results are compared
  // block by block so that a swapped order fails.
  auto variants = KernelCheckVariants<Kivo2EncActivityKernel>([&](uint32_t w) { return TableFor(w).activity16x16; });
  const KernelFootprint area{0, 16, 0, 16};
  KernelCheckKernel(
      kc, "activity 16x16", variants,
      [&](Kivo2EncActivityKernel ref, Kivo2EncActivityKernel var) {
        const int32_t pitch = KernelCheckPitch(kc, 16);
        const uint8_t* p = KernelCheckSource(kc, m.a, area, pitch, KernelCheckRandomPlace(kc));
        // Uninitialised on purpose of no default: all four results have to be written by both
        // kernels.
        int32_t want[4], got[4];
        ref(want, p, pitch);
        var(got, p, pitch);
        for (int b = 0; b < 4; ++b)
          if (want[b] != got[b])
            return "block " + std::to_string(b) + ": scalar " + std::to_string(want[b]) + ", variant " +
                   std::to_string(got[b]);
        return std::string();
      },
      [&](Kivo2EncActivityKernel fn) {
        int32_t out[4];
        fn(out, m.a.begin + 4096, 64);
      });
}

// The float-area kernels: gathers of pixels and of residuals from any signed pitch, and the forward
// transform of areas of pixels, of residuals and of wide random values; every float must be the same.
void CheckFloatArea(KernelCheck* kc, Memory& m) {
  // Shared by the three kernels below: 64 positions of four blocks, 256 floats, which is one for
  // each pixel of a 16x16 area.
  struct Out {
    float v[64][4];
    uint8_t canary[16];
  };
  // Reports the first float whose bytes differ, with its position and block, and then checks the
  // canary through the whole structure.
  auto compare = [](const Out& want, const Out& got) {
    for (int k = 0; k < 64; ++k)
      for (int b = 0; b < 4; ++b)
        if (std::memcmp(&want.v[k][b], &got.v[k][b], sizeof(float)) != 0)
          return "position " + std::to_string(k) + " block " + std::to_string(b) + ": scalar " +
                 std::to_string(want.v[k][b]) + ", variant " + std::to_string(got.v[k][b]);
    return std::memcmp(&want, &got, sizeof want) == 0 ? std::string() : std::string("canary differs");
  };
  // Gives both results the same pattern, so a float that just one of the kernels fails to write
  // stands out.
  auto prepare = [](Out* want, Out* got) {
    std::memset(want, 0xA5, sizeof *want);
    std::memset(got, 0xA5, sizeof *got);
  };
  const KernelFootprint area{0, 16, 0, 16};
  auto gathers = KernelCheckVariants<Kivo2EncGatherKernel>([&](uint32_t w) { return TableFor(w).gatherFloat4; });
  KernelCheckKernel(
      kc, "gather float 4", gathers,
      [&](Kivo2EncGatherKernel ref, Kivo2EncGatherKernel var) {
        const int32_t pitch = KernelCheckPitch(kc, 16);
        const uint8_t* src = KernelCheckSource(kc, m.a, area, pitch, KernelCheckRandomPlace(kc));
        Out want, got;
        prepare(&want, &got);
        ref(want.v, src, pitch);
        var(got.v, src, pitch);
        return compare(want, got);
      },
      [&](Kivo2EncGatherKernel fn) {
        Out out;
        fn(out.v, m.a.begin + 4096, 64);
      });
  auto residuals =
      KernelCheckVariants<Kivo2EncResidualKernel>([&](uint32_t w) { return TableFor(w).residualFloat4; });
  KernelCheckKernel(
      kc, "residual float 4", residuals,
      [&](Kivo2EncResidualKernel ref, Kivo2EncResidualKernel var) {
        // Prediction and source get their own pitches; swapping them, or the order of the
        // subtraction, changes the floats.
        const int32_t pp = KernelCheckPitch(kc, 16), sp = KernelCheckPitch(kc, 16);
        const uint8_t* pred = KernelCheckSource(kc, m.a, area, pp, KernelCheckRandomPlace(kc));
        const uint8_t* src = KernelCheckSource(kc, m.b, area, sp, KernelCheckRandomPlace(kc));
        Out want, got;
        prepare(&want, &got);
        ref(want.v, pred, src, pp, sp);
        var(got.v, pred, src, pp, sp);
        return compare(want, got);
      },
      [&](Kivo2EncResidualKernel fn) {
        Out out;
        fn(out.v, m.a.begin + 4096, m.b.begin + 4096, 64, 64);
      });
  auto dcts = KernelCheckVariants<Kivo2EncDctKernel>([&](uint32_t w) { return TableFor(w).forwardDct4; });
  KernelCheckKernel(
      kc, "forward dct 4", dcts,
      [&](Kivo2EncDctKernel ref, Kivo2EncDctKernel var) {
        // The transform works in place, so these structures hold its input as well as its output.
        Out want, got;
        // Has to come before the fill: it sets the canary, and the loop below then overwrites the
        // floats alone.
        prepare(&want, &got);
        const uint32_t fill = KernelCheckRandom(kc) % 3;
        for (int k = 0; k < 64; ++k)
          for (int b = 0; b < 4; ++b) {
            const uint32_t u = KernelCheckRandom(kc);
            // Pixels from 0 to 255, residuals from -255 to 255, or random words scaled to between
            // -2048 and 2048, whose many digits make a different order of additions visible in the
            // last bit.
            want.v[k][b] = fill == 0   ? float(u % 256)
                           : fill == 1 ? float(int(u % 511) - 255)
                                       : float(int32_t(u)) * 0x1p-20f;
          }
        // The copy must be made before the first call, because the scalar kernel overwrites want.v
        // with its result.
        std::memcpy(got.v, want.v, sizeof want.v);
        ref(want.v);
        var(got.v);
        return compare(want, got);
      },
      [&](Kivo2EncDctKernel fn) {
        Out out{};
        fn(out.v);
      });
}

// Edge measures along rows and down columns of any length and signed pitch: random and worst-case
// planes, at times a reconstruction equal to the source (every t of one sign, so that run sums reach
// their extremes), with and without alpha.
void CheckEdges(KernelCheck* kc, Memory& m, const std::string& name, bool rows,
                Kivo2EncEdgeKernel Kivo2EncKernelTable::*entry) {
  // One body serves both directions: rows turns the footprint, and the caller must pass the entry
  // that belongs to it.
  auto variants = KernelCheckVariants<Kivo2EncEdgeKernel>([&](uint32_t word) { return TableFor(word).*entry; });
  KernelCheckKernel(
      kc, name, variants,
      [&](Kivo2EncEdgeKernel ref, Kivo2EncEdgeKernel var) {
        // A run is 8 pixels, so lengths go from 0 to 320. With 0 runs the footprint is empty and
        // both kernels must still return the same sum.
        const uint32_t runs = uint32_t(KernelCheckRandomIn(kc, 0, 40));
        const int length = int(8 * runs);
        // Four pixels lie across the edge and length pixels along it: 5 runs give 4 rows of 40
        // pixels, or 40 rows of 4.
        const KernelFootprint fp = rows ? KernelFootprint{0, 4, 0, length} : KernelFootprint{0, length, 0, 4};
        // All planes and the alpha share this pitch, since the kernel takes a single one.
        const int32_t pitch = KernelCheckPitch(kc, fp.cols);
        const uint8_t* source = KernelCheckSource(kc, m.a, fp, pitch, KernelCheckRandomPlace(kc));
        const uint8_t* decoded = KernelCheckSource(kc, m.b, fp, pitch, KernelCheckRandomPlace(kc));
        // The cast allows the row copy below; the pointer leads into area c, which this check may
        // write.
        uint8_t* encoded = const_cast<uint8_t*>(KernelCheckSource(kc, m.c, fp, pitch, KernelCheckRandomPlace(kc)));
        if (KernelCheckRandom(kc) % 4 == 0) {
          // Copies row by row, because the pitch may be negative and the bytes between rows are
          // not part of the block.
          for (int r = 0; r < fp.rows; ++r) std::memcpy(encoded + ptrdiff_t{pitch} * r, source + ptrdiff_t{pitch} * r, size_t(fp.cols));
        }
        // Half of the trials pass no alpha at all, so the path for a null pointer is compared too.
        const uint8_t* alpha = KernelCheckRandom(kc) % 2 ? MaskBlock(kc, m, fp, pitch) : nullptr;
        // Swapping the two planes lets the one that may equal the source stand in either argument,
        // which drives the signed sum toward both extremes.
        const bool swap = KernelCheckRandom(kc) % 2;
        const uint8_t* first = swap ? encoded : decoded;
        const uint8_t* second = swap ? decoded : encoded;
        const int32_t want = ref(source, first, second, alpha, pitch, runs);
        const int32_t got = var(source, first, second, alpha, pitch, runs);
        return want == got ? std::string()
                           : std::to_string(runs) + " runs: scalar " + std::to_string(want) + ", variant " +
                                 std::to_string(got);
      },
      [&](Kivo2EncEdgeKernel fn) {
        (void)fn(m.a.begin + 4096, m.b.begin + 4096, m.c.begin + 4096, nullptr, rows ? 1024 : 64, rows ? 32 : 8);
      });
}

// The process pointer follows CPU_SSSE3, and the process table the whole word (features forced off
// after the table was filled at the start), once the encoder selects its kernels.
void CheckSelection(KernelCheck* kc) {
  // This test must precede the selection below, which may change the pointer; it therefore holds
  // only if nothing in the process has selected kernels before.
  if (Kivo2EncSatd8x8Pointer != Kivo2EncSatd8x8)
    KernelCheckFail(kc, "satd pointer", 0, "does not start at the SSE2 form");
  Kivo2EncSelectKernels();
  // Works out the expected form from the feature word itself, so the check holds with SSSE3
  // present, absent or forced off.
  const Kivo2EncSatdKernel want = (CpuFeatureWord & CPU_SSSE3) ? Kivo2EncSatd8x8Ssse3 : Kivo2EncSatd8x8;
  if (Kivo2EncSatd8x8Pointer != want) KernelCheckFail(kc, "satd pointer", 0, "does not follow CPU_SSSE3");
  // Compares all entries at once with a table filled from the same word; a single pointer left
  // over from an earlier word fails.
  if (std::memcmp(&Kivo2EncKernels(), &TableFor(CpuFeatureWord), sizeof(Kivo2EncKernelTable)) != 0)
    KernelCheckFail(kc, "process table", 0, "does not follow the feature word");
}

// Runs the selection check first, as it needs the pointer in its starting state, and then creates
// the areas that the remaining checks share.
void CheckKivo2EncKernels(KernelCheck* kc) {
  CheckSelection(kc);
  Memory m;
  m.a = KernelAreaCreate(kAreaBytes);
  m.b = KernelAreaCreate(kAreaBytes);
  m.c = KernelAreaCreate(kAreaBytes);
  m.mask = KernelAreaCreate(kAreaBytes);
  m.out.ref_area = KernelAreaCreate(kAreaBytes);
  m.out.var_area = KernelAreaCreate(kAreaBytes);
  CheckMetric(kc, m, "satd 8x8", 8, &Kivo2EncKernelTable::satd8x8);
  CheckMetric(kc, m, "satd 16x16", 16, &Kivo2EncKernelTable::satd16x16);
  CheckMetric(kc, m, "sad 16x16", 16, &Kivo2EncKernelTable::sad16x16);
  CheckMetric(kc, m, "sad 8x8", 8, &Kivo2EncKernelTable::sad8x8);
  CheckSadPair(kc, m);
  CheckSadSet(kc, m, "sad 16x16 x4", 4, 16, &Kivo2EncKernelTable::sad16x16x4);
  CheckSadSet(kc, m, "sad 16x16 x8", 8, 16, &Kivo2EncKernelTable::sad16x16x8);
  CheckSadSet(kc, m, "sad 32x16 x4", 4, 32, &Kivo2EncKernelTable::sad32x16x4);
  CheckSadSet(kc, m, "sad 32x16 x8", 8, 32, &Kivo2EncKernelTable::sad32x16x8);
  CheckPull(kc, m, "pull 16x16", 16, &Kivo2EncKernelTable::pull16x16);
  CheckPull(kc, m, "pull 8x8", 8, &Kivo2EncKernelTable::pull8x8);
  CheckPredSad(kc, m, "prediction sad 8x8", 8, &Kivo2EncKernelTable::predSad8x8);
  CheckPredSad(kc, m, "prediction sad 16x8", 16, &Kivo2EncKernelTable::predSad16x8);
  CheckCostsBelow(kc, m);
  CheckStepSad(kc, m);
  CheckQuantiseOf<false>(kc, m);
  CheckQuantiseOf<true>(kc, m);
  CheckWeighScan(kc);
  CheckActivity(kc, m);
  CheckFloatArea(kc, m);
  CheckEdges(kc, m, "edge rows", true, &Kivo2EncKernelTable::edgeRows);
  CheckEdges(kc, m, "edge columns", false, &Kivo2EncKernelTable::edgeColumns);
  // Frees the areas through copies of their handles, after the last check that uses them; the
  // pointers left in m are stale from here on.
  for (KernelArea a : {m.a, m.b, m.c, m.mask, m.out.ref_area, m.out.var_area}) KernelAreaFree(a);
}

}  // namespace

int main(int argc, char** argv) { return KernelCheckMain(argc, argv, "kivo2 encoder", CheckKivo2EncKernels); }
