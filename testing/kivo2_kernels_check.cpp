// Every variant of every slot of the second-generation kernel table against the scalar kernels.
#include <algorithm>
#include <cstring>
#include <map>
#include <string>

#include "kivo/decode/kivo2_dsp.h"
#include "kivo/decode/kivo2_kernels.h"
#include "testing/kernel_check.h"

namespace {

// Runs the scalar kernel and a variant on the same random input and compares the bytes they write.
// SlotsFor and EdgeKernelsFor cache one kernel set per feature word, and each Check function picks
// its kernel out of those sets. It hands KernelCheckKernel two lambdas: a random trial that
// returns an empty string on a match, and a plain call of one kernel on a fixed layout. The kernel
// checks share one Memory, created before the first of them, overwritten by every trial and freed
// after the last. Slot numbers count from the base that Kivo2SlotBase returns and may be negative.
const Kivo2KernelEntry* SlotsFor(uint32_t feature_word) {
  static std::map<uint32_t, Kivo2KernelTable> tables;
  auto [it, added] = tables.try_emplace(feature_word);
  if (added) Kivo2KernelTableFill(&it->second, feature_word);
  return Kivo2SlotBase(it->second);
}

constexpr size_t kAreaBytes = 64 * 1024;

// The memory every trial uses: two source areas, and for each of two destinations a reference and
// a variant area. Word rows of the fills use the source areas' own small areas.
struct Memory {
  KernelArea src[2];
  KernelCheckOutput dst[2];
  KernelArea words[2][4];  // above, row, below, threshold of each of two pairs
};

Memory MemoryCreate() {
  Memory m;
  for (KernelArea& a : m.src) a = KernelAreaCreate(kAreaBytes);
  for (KernelCheckOutput& d : m.dst) d.ref_area = KernelAreaCreate(kAreaBytes), d.var_area = KernelAreaCreate(kAreaBytes);
  // Sixteen bytes are the eight 16-bit words one fill reads from each row. Each row has an area of
  // its own, so all four can be placed independently of each other.
  for (auto& pair : m.words)
    for (KernelArea& a : pair) a = KernelAreaCreate(16);
  return m;
}

// Frees the same fourteen areas MemoryCreate made: two sources, four outputs and eight word rows.
// Pointers handed out by the trials point into them, so this has to come after the last check.
void MemoryFree(Memory& m) {
  for (KernelArea& a : m.src) KernelAreaFree(a);
  for (KernelCheckOutput& d : m.dst) KernelAreaFree(d.ref_area), KernelAreaFree(d.var_area);
  for (auto& pair : m.words)
    for (KernelArea& a : pair) KernelAreaFree(a);
}

// ---- Predictions --------------------------------------------------------------------------------

struct PredictKind {
  std::string name;
  // Relative to the slot base, so pair kernels can have negative numbers, such as -20 for the
  // first bilinear pair.
  int slot;
  int size;  // 8 or 16
  // The source pixels the kernel may read, as first row, row count, first column and column count
  // relative to the source pointer.
  KernelFootprint src;
};

KernelFootprint BilinearFootprint(int phase) {
  // Interpolating in a direction needs one more row or column after the block. Phase 4 gives fx 1
  // and fy 0, so 8 rows of 9 columns; phase 6 gives fx 1 and fy 2, so 9 by 9. Keeping the
  // footprint this tight lets a variant that reads a ninth row it does not need run off the end of
  // the source.
  const int fx = phase / 4, fy = phase % 4;
  return {0, fy ? 9 : 8, 0, fx ? 9 : 8};
}

KernelFootprint SixTapFootprint(int phase) {
  // Bit 0 filters vertically and bit 1 horizontally. Six taps reach two pixels before the block
  // and three after it, hence 16 + 5 = 21. Phase 1 covers rows -2 to 18 but only columns 0 to 15.
  const bool vertical = phase & 1, horizontal = phase & 2;
  return {vertical ? -2 : 0, vertical ? 21 : 16, horizontal ? -2 : 0, horizontal ? 21 : 16};
}

void CheckPredict(KernelCheck* kc, Memory& m, const PredictKind& k) {
  auto variants = KernelCheckVariants<Kivo2PredictKernel>(
      [&](uint32_t word) { return SlotsFor(word)[k.slot].predict; });
  const KernelFootprint block{0, k.size, 0, k.size};
  KernelCheckKernel(
      kc, k.name, variants,
      [&](Kivo2PredictKernel ref, Kivo2PredictKernel var) {
        // The two pitches are drawn separately, so a variant that uses one in place of the other
        // does not go unnoticed whenever they differ.
        const int32_t sp = KernelCheckPitch(kc, k.src.cols), dp = KernelCheckPitch(kc, k.size);
        const uint8_t* src = KernelCheckSource(kc, m.src[0], k.src, sp, KernelCheckRandomPlace(kc));
        KernelOutputPrepare(kc, &m.dst[0], block, dp, KernelCheckRandomPlace(kc));
        // Both kernels read the same source bytes and write to separate areas, and both must have
        // run before the compare.
        ref(src, m.dst[0].ref, sp, dp);
        var(src, m.dst[0].var, sp, dp);
        return KernelOutputCompare(m.dst[0]);
      },
      [&](Kivo2PredictKernel fn) { fn(m.src[0].begin + 4096, m.dst[0].ref_area.begin + 4096, 256, 256); });
}

// Pair kernels: separate destinations, or the second right beside the first as the decoder has it.
void CheckPairPredict(KernelCheck* kc, Memory& m, const PredictKind& k) {
  auto variants = KernelCheckVariants<Kivo2PairPredictKernel>(
      [&](uint32_t word) { return SlotsFor(word)[k.slot].pair_predict; });
  KernelCheckKernel(
      kc, k.name, variants,
      [&](Kivo2PairPredictKernel ref, Kivo2PairPredictKernel var) {
        // Half of the trials put the blocks side by side in one output of double width, so a
        // variant that writes the first block too wide or in the wrong order can damage the
        // second. The pitch then has to be drawn for both blocks together.
        const bool beside = KernelCheckRandom(kc) & 1;
        const int32_t sp = KernelCheckPitch(kc, k.src.cols), dp = KernelCheckPitch(kc, beside ? 2 * k.size : k.size);
        const uint8_t* src0 = KernelCheckSource(kc, m.src[0], k.src, sp, KernelCheckRandomPlace(kc));
        const uint8_t* src1 = KernelCheckSource(kc, m.src[1], k.src, sp, KernelCheckRandomPlace(kc));
        if (beside) {
          KernelOutputPrepare(kc, &m.dst[0], {0, k.size, 0, 2 * k.size}, dp, KernelCheckRandomPlace(kc));
          ref(src0, m.dst[0].ref, sp, dp, src1, m.dst[0].ref + k.size);
          var(src0, m.dst[0].var, sp, dp, src1, m.dst[0].var + k.size);
          return KernelOutputCompare(m.dst[0]);
        }
        // Each block gets its own place, but both share dp because the kernel takes a single
        // destination pitch.
        for (KernelCheckOutput& d : m.dst)
          KernelOutputPrepare(kc, &d, {0, k.size, 0, k.size}, dp, KernelCheckRandomPlace(kc));
        ref(src0, m.dst[0].ref, sp, dp, src1, m.dst[1].ref);
        var(src0, m.dst[0].var, sp, dp, src1, m.dst[1].var);
        std::string what = KernelOutputCompare(m.dst[0]);
        // The second block is looked at only when the first matches. The prefix marks a difference
        // in the first; a message without it belongs to the second.
        return what.empty() ? KernelOutputCompare(m.dst[1]) : "first block: " + what;
      },
      [&](Kivo2PairPredictKernel fn) {
        fn(m.src[0].begin + 4096, m.dst[0].ref_area.begin + 4096, 256, 256, m.src[0].begin + 4096 + k.size,
           m.dst[0].ref_area.begin + 4096 + k.size);
      });
}

// ---- Smooth fills -------------------------------------------------------------------------------

// The block words and threshold of one pair, each against a guard page.
struct FillInput {
  const uint16_t* above;
  const uint16_t* row;
  const uint16_t* below;
  const int16_t* threshold;
};

int16_t RandomThreshold(KernelCheck* kc) {
  static constexpr int16_t kEdges[] = {-32768, -1, 0, 1, 32767};
  // One draw in eight takes an end of the 16-bit range or a value around zero, where signed
  // compares and saturating arithmetic are most likely to go wrong. The rest stay in the range of
  // ordinary levels, with a few negatives.
  if (KernelCheckRandom(kc) % 8 == 0) return kEdges[KernelCheckRandom(kc) % 5];
  return int16_t(KernelCheckRandomIn(kc, -8, 2100));
}

// Neighbour words near the own word, far from it, exactly 32768 away, of other kinds, or random.
uint16_t RandomWord(KernelCheck* kc, uint16_t own, int16_t threshold) {
  switch (KernelCheckRandom(kc) % 6) {
    case 0: return uint16_t(own + KernelCheckRandomIn(kc, -threshold / 2 - 1, threshold / 2 + 1));
    // Offsets of up to 2 on either side of the threshold tell "less than" from "less than or
    // equal". The sum is cut to 16 bits, so it may wrap around.
    case 1: return uint16_t(own + threshold + KernelCheckRandomIn(kc, -2, 2));  // at the threshold
    // Flipping the top bit gives a distance of 32768 modulo 65536 in both directions, as from
    // 0xE000 to 0x6000. That distance has no positive 16-bit signed value, so an absolute
    // difference taken in 16 bits meets its special case.
    case 2: return uint16_t(own ^ 0x8000);
    case 3: return uint16_t(KernelCheckRandom(kc));
    case 4: return uint16_t(0xE000 | (KernelCheckRandom(kc) & 0x1FFF));
    default: return own;
  }
}

// Eight 16-bit words against a guard page or anywhere between, at an even address.
void* PlaceWords(KernelCheck* kc, const KernelArea& area) {
  // The place may be odd, while the kernels take pointers to 16-bit words. Clearing the low bit
  // moves an odd address one byte down, for example from 0x1007 to 0x1006.
  const uintptr_t at = reinterpret_cast<uintptr_t>(KernelCheckPlace(kc, area, {0, 1, 0, 16}, 16, KernelCheckRandomPlace(kc)));
  return reinterpret_cast<void*>(at & ~uintptr_t(1));
}

FillInput RandomFillInput(KernelCheck* kc, KernelArea (&areas)[4]) {
  uint16_t* rows[3];
  for (int i = 0; i < 3; ++i) rows[i] = static_cast<uint16_t*>(PlaceWords(kc, areas[i]));
  int16_t* threshold = static_cast<int16_t*>(PlaceWords(kc, areas[3]));
  const int16_t t = RandomThreshold(kc);
  // The threshold is one value repeated in all eight lanes, the form a vector compare can load
  // directly.
  for (int i = 0; i < 8; ++i) threshold[i] = t;
  // The pair's own words are mostly level-only words of levels that do not saturate (up to 2100);
  // most neighbours are chosen around the left one.
  uint16_t own;
  // Values 2 and 3 both reach the default, so half of the trials use level words up to 2100, a
  // quarter use any level and a quarter use arbitrary bits.
  switch (KernelCheckRandom(kc) % 4) {
    case 0: own = uint16_t(KernelCheckRandom(kc)); break;
    case 1: own = uint16_t(0xE000 | (KernelCheckRandom(kc) & 0x1FFF)); break;
    default: own = uint16_t(0xE000 | KernelCheckRandomIn(kc, 0, 2100)); break;
  }
  for (uint16_t* row : rows)
    for (int i = 0; i < 8; ++i) row[i] = RandomWord(kc, own, t);
  // The loop above also wrote a random neighbour at this index, so the own word has to be stored
  // after it.
  rows[1][1] = own;
  return {rows[0], rows[1], rows[2], threshold};
}

// Pattern bit 0 stands for the left 8x8 block and bit 1 for the right one: 1 writes columns 0 to
// 7, 2 columns 8 to 15, and 3 all sixteen. For pattern 2 the destination pointer still marks the
// left edge of the pair, and the written area begins eight columns into it.
KernelFootprint FillFootprint(int pattern) { return {0, 8, pattern == 2 ? 8 : 0, pattern == 3 ? 16 : 8}; }

// The fill of a pair by pattern: slot = pattern for the smooth fill, 34 + pattern for revision f.
void CheckFill(KernelCheck* kc, Memory& m, const std::string& name, int slot, int pattern) {
  auto variants = KernelCheckVariants<Kivo2FillKernel>([&](uint32_t word) { return SlotsFor(word)[slot].fill; });
  KernelCheckKernel(
      kc, name + " pattern " + std::to_string(pattern) + " (slot " + std::to_string(slot) + ")", variants,
      [&](Kivo2FillKernel ref, Kivo2FillKernel var) {
        const FillInput in = RandomFillInput(kc, m.words[0]);
        // The pitch is drawn for 16 columns whatever the pattern, because the destination is that
        // of the whole pair even when one block is filled.
        const int32_t pitch = KernelCheckPitch(kc, 16);
        KernelOutputPrepare(kc, &m.dst[0], FillFootprint(pattern), pitch, KernelCheckRandomPlace(kc));
        ref(in.above, in.row, in.below, in.threshold, m.dst[0].ref, pitch);
        var(in.above, in.row, in.below, in.threshold, m.dst[0].var, pitch);
        return KernelOutputCompare(m.dst[0]);
      },
      [&](Kivo2FillKernel fn) {
        // Takes the words the areas happen to hold, since the result is not compared.
        const FillInput in = {reinterpret_cast<const uint16_t*>(m.words[0][0].begin),
                              reinterpret_cast<const uint16_t*>(m.words[0][1].begin),
                              reinterpret_cast<const uint16_t*>(m.words[0][2].begin),
                              reinterpret_cast<const int16_t*>(m.words[0][3].begin)};
        fn(in.above, in.row, in.below, in.threshold, m.dst[0].ref_area.begin + 4096, 256);
      });
}

void CheckPairFill(KernelCheck* kc, Memory& m, int pattern) {
  // Patterns 1 to 3 map to slots -3 to -1, just below the single fills.
  const int slot = -4 + pattern;
  auto variants =
      KernelCheckVariants<Kivo2PairFillKernel>([&](uint32_t word) { return SlotsFor(word)[slot].pair_fill; });
  KernelCheckKernel(
      kc, "dc fill pair pattern " + std::to_string(pattern) + " (slot " + std::to_string(slot) + ")", variants,
      [&](Kivo2PairFillKernel ref, Kivo2PairFillKernel var) {
        // Each pair needs its own set of word areas. Drawing the second input into the first set
        // would overwrite words that in0 still points to.
        const FillInput in0 = RandomFillInput(kc, m.words[0]), in1 = RandomFillInput(kc, m.words[1]);
        const int32_t pitch = KernelCheckPitch(kc, 16);
        for (KernelCheckOutput& d : m.dst)
          KernelOutputPrepare(kc, &d, FillFootprint(pattern), pitch, KernelCheckRandomPlace(kc));
        ref(in0.above, in0.row, in0.below, in0.threshold, m.dst[0].ref, pitch, in1.above, in1.row, in1.below,
            in1.threshold, m.dst[1].ref);
        var(in0.above, in0.row, in0.below, in0.threshold, m.dst[0].var, pitch, in1.above, in1.row, in1.below,
            in1.threshold, m.dst[1].var);
        std::string what = KernelOutputCompare(m.dst[0]);
        return what.empty() ? KernelOutputCompare(m.dst[1]) : "first pair: " + what;
      },
      [&](Kivo2PairFillKernel fn) {
        const uint16_t* w[3];
        for (int i = 0; i < 3; ++i) w[i] = reinterpret_cast<const uint16_t*>(m.words[0][i].begin);
        const int16_t* t = reinterpret_cast<const int16_t*>(m.words[0][3].begin);
        uint8_t* dst = m.dst[0].ref_area.begin + 4096;
        // Both pairs read the same words, and the second goes 16 columns to the right, so the two
        // outputs do not overlap.
        fn(w[0], w[1], w[2], t, dst, 256, w[0], w[1], w[2], t, dst + 16);
      });
}

// ---- Frame edge filters -------------------------------------------------------------------------

const Kivo2EdgeKernels& EdgeKernelsFor(uint32_t feature_word) {
  // A std::map does not move its entries when others are added, so references returned earlier
  // stay valid while further feature words are filled in. SlotsFor relies on the same property.
  static std::map<uint32_t, Kivo2EdgeKernels> sets;
  auto [it, added] = sets.try_emplace(feature_word);
  if (added) Kivo2EdgeKernelsFill(&it->second, feature_word);
  return it->second;
}

// The pixels an in-place filter starts from, the same in both areas: random bytes, a ramp with small
// steps (the filter's changes do not saturate), or values at the ends of the range.
void FillFootprint(KernelCheck* kc, KernelCheckOutput& out) {
  const int kind = int(KernelCheckRandom(kc) % 3), base = KernelCheckRandomIn(kc, 0, 255);
  for (int r = 0; r < out.fp.rows; ++r)
    for (int c = 0; c < out.fp.cols; ++c) {
      int v;
      switch (kind) {
        case 0: v = int(KernelCheckRandom(kc) & 255); break;
        // The possible offset grows with the column: from base 100, column 0 lies between 88 and
        // 112 and column 3 between 52 and 148. The clamp keeps the value a valid pixel.
        case 1: v = std::clamp(base + KernelCheckRandomIn(kc, -12, 12) * (c + 1), 0, 255); break;
        default: v = (KernelCheckRandom(kc) & 1) ? 255 : 0; break;
      }
      // Positions count from the output pointer, and the footprint may start before it. With col0
      // -2 and pitch 32, the first pixel of row 1 is at offset 30. The signed type keeps the
      // negative offsets of row 0 intact.
      const ptrdiff_t at = ptrdiff_t(out.fp.row0 + r) * out.pitch + out.fp.col0 + c;
      out.ref[at] = out.var[at] = uint8_t(v);
    }
}

const uint16_t* RandomEdgeMask(KernelCheck* kc) { return kKivo2EdgeMasks[KernelCheckRandom(kc) % 16]; }

void CheckEdgeV(KernelCheck* kc, Memory& m) {
  auto variants = KernelCheckVariants<Kivo2EdgeVKernel>([](uint32_t word) { return EdgeKernelsFor(word).edge_v; });
  // Eight rows with two pixels on either side of the edge; the pointer passed to the kernel is the
  // first pixel to the right of it.
  const KernelFootprint fp{0, 8, -2, 4};
  KernelCheckKernel(
      kc, "edge filter vertical", variants,
      [&](Kivo2EdgeVKernel ref, Kivo2EdgeVKernel var) {
        KernelOutputPrepare(kc, &m.dst[0], fp, KernelCheckPitch(kc, 4), KernelCheckRandomPlace(kc));
        // Has to follow KernelOutputPrepare, which sets the pointers, pitch and footprint used
        // here. The filter reads the pixels it changes, so unequal starting pixels would show up
        // as a false difference.
        FillFootprint(kc, m.dst[0]);
        const uint16_t* mask = RandomEdgeMask(kc);
        ref(mask, m.dst[0].ref, int32_t(m.dst[0].pitch));
        var(mask, m.dst[0].var, int32_t(m.dst[0].pitch));
        return KernelOutputCompare(m.dst[0]);
      },
      [&](Kivo2EdgeVKernel fn) { fn(kKivo2EdgeMasks[10], m.dst[0].ref_area.begin + 4096, 256); });
}

void CheckEdgeH(KernelCheck* kc, Memory& m) {
  auto variants = KernelCheckVariants<Kivo2EdgeHKernel>([](uint32_t word) { return EdgeKernelsFor(word).edge_h; });
  // Here the pointer is the first of the four rows, so nothing before it is touched, unlike in the
  // vertical filter.
  const KernelFootprint fp{0, 4, 0, 16};
  KernelCheckKernel(
      kc, "edge filter horizontal", variants,
      [&](Kivo2EdgeHKernel ref, Kivo2EdgeHKernel var) {
        KernelOutputPrepare(kc, &m.dst[0], fp, KernelCheckPitch(kc, 16), KernelCheckRandomPlace(kc));
        FillFootprint(kc, m.dst[0]);
        // Two independent draws, so that a variant which swaps the masks or uses one for both
        // halves can be told apart.
        const uint16_t *left = RandomEdgeMask(kc), *right = RandomEdgeMask(kc);
        ref(m.dst[0].ref, int32_t(m.dst[0].pitch), left, right);
        var(m.dst[0].var, int32_t(m.dst[0].pitch), left, right);
        return KernelOutputCompare(m.dst[0]);
      },
      [&](Kivo2EdgeHKernel fn) {
        fn(m.dst[0].ref_area.begin + 4096, 256, kKivo2EdgeMasks[10], kKivo2EdgeMasks[6]);
      });
}

// Two edges per call, each in its own guarded output area; both areas take the same random pitch.
void CheckEdgeVPair(KernelCheck* kc, Memory& m) {
  auto variants =
      KernelCheckVariants<Kivo2EdgeVPairKernel>([](uint32_t word) { return EdgeKernelsFor(word).edge_v_pair; });
  const KernelFootprint fp{0, 8, -2, 4};
  KernelCheckKernel(
      kc, "edge filter vertical pair", variants,
      [&](Kivo2EdgeVPairKernel ref, Kivo2EdgeVPairKernel var) {
        const int32_t pitch = int32_t(KernelCheckPitch(kc, 4));
        for (int i = 0; i < 2; ++i) {
          KernelOutputPrepare(kc, &m.dst[i], fp, pitch, KernelCheckRandomPlace(kc));
          FillFootprint(kc, m.dst[i]);
        }
        const uint16_t *mask0 = RandomEdgeMask(kc), *mask1 = RandomEdgeMask(kc);
        ref(mask0, m.dst[0].ref, mask1, m.dst[1].ref, pitch);
        var(mask0, m.dst[0].var, mask1, m.dst[1].var, pitch);
        std::string what = KernelOutputCompare(m.dst[0]);
        return what.empty() ? KernelOutputCompare(m.dst[1]) : "first edge: " + what;
      },
      [&](Kivo2EdgeVPairKernel fn) {
        uint8_t* dst = m.dst[0].ref_area.begin + 4096;
        // Each edge covers columns -2 to 1 around its pointer. Eight columns apart they touch -2
        // to 1 and 6 to 9, so the edges do not overlap.
        fn(kKivo2EdgeMasks[10], dst, kKivo2EdgeMasks[6], dst + 8, 256);
      });
}

void CheckEdgeHPair(KernelCheck* kc, Memory& m) {
  auto variants =
      KernelCheckVariants<Kivo2EdgeHPairKernel>([](uint32_t word) { return EdgeKernelsFor(word).edge_h_pair; });
  const KernelFootprint fp{0, 4, 0, 16};
  KernelCheckKernel(
      kc, "edge filter horizontal pair", variants,
      [&](Kivo2EdgeHPairKernel ref, Kivo2EdgeHPairKernel var) {
        const int32_t pitch = int32_t(KernelCheckPitch(kc, 16));
        for (int i = 0; i < 2; ++i) {
          KernelOutputPrepare(kc, &m.dst[i], fp, pitch, KernelCheckRandomPlace(kc));
          FillFootprint(kc, m.dst[i]);
        }
        const uint16_t* masks[4];
        // All four masks are drawn separately, so mixing them up within a group or between the
        // groups can change the result.
        for (const uint16_t*& mask : masks) mask = RandomEdgeMask(kc);
        ref(m.dst[0].ref, m.dst[1].ref, pitch, masks[0], masks[1], masks[2], masks[3]);
        var(m.dst[0].var, m.dst[1].var, pitch, masks[0], masks[1], masks[2], masks[3]);
        std::string what = KernelOutputCompare(m.dst[0]);
        return what.empty() ? KernelOutputCompare(m.dst[1]) : "first group: " + what;
      },
      [&](Kivo2EdgeHPairKernel fn) {
        uint8_t* dst = m.dst[0].ref_area.begin + 4096;
        fn(dst, dst + 16, 256, kKivo2EdgeMasks[10], kKivo2EdgeMasks[6], kKivo2EdgeMasks[9], kKivo2EdgeMasks[5]);
      });
}

// Words of every kind (intra or not, any class) and vectors that differ by 0, 1 or 2 or sit at the
// ends of the 16-bit range, where the difference saturates. Inputs sit against guard pages.
void CheckEdgeCodes(KernelCheck* kc, Memory& m, int count) {
  auto variants = KernelCheckVariants<Kivo2EdgeCodesKernel>(
      [count](uint32_t word) { return count == 16 ? EdgeKernelsFor(word).codes16 : EdgeKernelsFor(word).codes8; });
  KernelArea areas[4];
  // 64 bytes is the largest input: 16 vectors of two 16-bit components. The words need at most 32.
  // A count above 16 would need larger areas.
  for (KernelArea& a : areas) a = KernelAreaCreate(64);
  auto place = [&](int i, int bytes) {
    const auto at = reinterpret_cast<uintptr_t>(
        KernelCheckPlace(kc, areas[i], {0, 1, 0, bytes}, bytes, KernelCheckRandomPlace(kc)));
    return reinterpret_cast<void*>(at & ~uintptr_t(1));
  };
  auto vector = [&](int16_t near) {
    static constexpr int16_t kEnds[] = {-32768, -32767, 32767, 32766};
    if (KernelCheckRandom(kc) % 6 == 0) return kEnds[KernelCheckRandom(kc) % 4];
    // The sum is formed as int and clamped before the cast, so 32767 + 2 stays 32767 and does not
    // wrap to a large negative number.
    return int16_t(std::clamp(near + KernelCheckRandomIn(kc, -2, 2), -32768, 32767));
  };
  KernelCheckKernel(
      kc, count == 16 ? "edge codes x16" : "edge codes x8", variants,
      [&](Kivo2EdgeCodesKernel ref, Kivo2EdgeCodesKernel var) {
        auto* wp = reinterpret_cast<uint16_t*>(place(0, 2 * count));
        auto* wq = reinterpret_cast<uint16_t*>(place(1, 2 * count));
        auto* vp = reinterpret_cast<int16_t*>(place(2, 4 * count));
        auto* vq = reinterpret_cast<int16_t*>(place(3, 4 * count));
        const bool intraOnly = KernelCheckRandom(kc) & 1;  // else mostly inter, where vectors count
        for (int j = 0; j < count; ++j) {
          wp[j] = uint16_t(KernelCheckRandom(kc));
          wq[j] = uint16_t(KernelCheckRandom(kc));
          // With purely random words only a quarter of the pairs would have both top bits clear.
          // Clearing them in three pairs of four raises that to 13 of 16, so the vectors decide
          // the code often enough to be tested.
          if (!intraOnly && KernelCheckRandom(kc) % 4) wp[j] &= 0x7FFF, wq[j] &= 0x7FFF;
          for (int i = 0; i < 2; ++i) {
            vp[2 * j + i] = vector(int16_t(KernelCheckRandomIn(kc, -64, 64)));
            // Derived from the finished vp value, so the two usually differ by 2 at most. When one
            // lands at 32767 and the other at -32768, the difference of 65535 does not fit in 16
            // bits.
            vq[2 * j + i] = vector(vp[2 * j + i]);
          }
        }
        // The output is a single row with one byte per word pair.
        KernelOutputPrepare(kc, &m.dst[0], {0, 1, 0, count}, count, KernelCheckRandomPlace(kc));
        ref(m.dst[0].ref, wp, wq, vp, vq);
        var(m.dst[0].var, wp, wq, vp, vq);
        return KernelOutputCompare(m.dst[0]);
      },
      [&](Kivo2EdgeCodesKernel fn) {
        fn(m.dst[0].ref_area.begin, reinterpret_cast<const uint16_t*>(areas[0].begin),
           reinterpret_cast<const uint16_t*>(areas[1].begin), reinterpret_cast<const int16_t*>(areas[2].begin),
           reinterpret_cast<const int16_t*>(areas[3].begin));
      });
  // Both lambdas refer to these areas, so they are freed only once KernelCheckKernel has returned.
  for (KernelArea& a : areas) KernelAreaFree(a);
}

// ---- The process table under the current feature word -------------------------------------------

void CheckSelection(KernelCheck* kc) {
  const uint32_t word = CpuFeatureWord;
  const Kivo2KernelEntry* process = Kivo2KernelSlots();
  const Kivo2KernelEntry* expected = SlotsFor(word);
  // The first and last slots are both included, hence the + 1. Both pointers are slot bases, so
  // the compare has to start at kKivo2FirstSlot to take in the negative slots as well.
  if (std::memcmp(process + kKivo2FirstSlot, expected + kKivo2FirstSlot,
                  sizeof(Kivo2KernelEntry) * (kKivo2LastSlot - kKivo2FirstSlot + 1)) != 0)
    KernelCheckFail(kc, "process table", 0, "differs from the table of the current feature word");
  // Fills in the half-sample kernels and the pair switch that are read below, so it must run
  // before those checks.
  Kivo2SelectKernels();
  // With SSSE3 the four phases come from slots 20 to 23, otherwise from 24 to 27. Both groups hold
  // the same six-tap predictions and are checked one by one later.
  const int first = (word & CPU_SSSE3) ? 20 : 24;
  for (int phase = 0; phase < 4; ++phase)
    if (Kivo2HalfSampleKernels[phase] != process[first + phase].predict)
      KernelCheckFail(kc, "half-sample selection", 0, "phase " + std::to_string(phase) + " is not slot " +
                                                           std::to_string(first + phase));
  if (Kivo2PairKernelsOn != ((word & CPU_AVX2) ? 1 : 0))
    KernelCheckFail(kc, "pair selection", 0, "Kivo2PairKernelsOn does not follow CPU_AVX2");
}

void CheckKivo2Kernels(KernelCheck* kc) {
  CheckSelection(kc);
  Memory m = MemoryCreate();
  // Phase 6 is named "1,2" and uses slot 4 + 6 = 10 for the single kernel and -20 + 6 = -14 for
  // the pair.
  for (int phase = 0; phase < 16; ++phase) {
    const std::string name = "bilinear8 phase " + std::to_string(phase / 4) + "," + std::to_string(phase % 4);
    CheckPredict(kc, m, {name + " (slot " + std::to_string(4 + phase) + ")", 4 + phase, 8, BilinearFootprint(phase)});
    CheckPairPredict(kc, m, {name + " pair (slot " + std::to_string(-20 + phase) + ")", -20 + phase, 8,
                             BilinearFootprint(phase)});
  }
  for (int phase = 0; phase < 4; ++phase) {
    const std::string name = "six-tap16 phase " + std::to_string(phase);
    // Each phase has two single kernels, four slots apart, with the same footprint. Phase 3 checks
    // slots 23 and 27, then the pair kernel in slot 31.
    for (int slot : {20 + phase, 24 + phase})
      CheckPredict(kc, m, {name + " (slot " + std::to_string(slot) + ")", slot, 16, SixTapFootprint(phase)});
    CheckPairPredict(kc, m, {name + " pair (slot " + std::to_string(28 + phase) + ")", 28 + phase, 16,
                             SixTapFootprint(phase)});
  }
  // Pattern 0 would fill neither block, so it is left out. The others use slots 1 to 3, pair slots
  // -3 to -1 and revision-f slots 35 to 37.
  for (int pattern = 1; pattern < 4; ++pattern) {
    CheckFill(kc, m, "dc fill", pattern, pattern);
    CheckPairFill(kc, m, pattern);
    CheckFill(kc, m, "revision-f fill", 34 + pattern, pattern);
  }
  CheckEdgeV(kc, m);
  CheckEdgeH(kc, m);
  CheckEdgeVPair(kc, m);
  CheckEdgeHPair(kc, m);
  CheckEdgeCodes(kc, m, 8);
  CheckEdgeCodes(kc, m, 16);
  MemoryFree(m);
}

}  // namespace

int main(int argc, char** argv) { return KernelCheckMain(argc, argv, "kivo2", CheckKivo2Kernels); }
