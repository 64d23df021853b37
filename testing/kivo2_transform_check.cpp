// Every variant of the second-generation transform table against the scalar kernels: coefficient
// blocks of random, extreme (wrapping) and sparse values, residuals and predictions at the byte
// limits, inputs and outputs against guard pages.
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "kivo/decode/kivo2_transform_kernels.h"
#include "testing/kernel_check.h"

namespace {

// Runs variants of the transform kernels against a reference kernel on the same random input and
// compares what they wrote. CheckKivo2Transform creates the memory areas once, hands them to one
// Check function after another and frees them at the end, so a trial must refill whatever it
// reads. A Check function collects the variants of one table entry from the tables cached here,
// then gives KernelCheckKernel two callbacks: one builds a trial and returns an empty string when
// the outputs agree, the other makes a single call at fixed addresses. The cache can hand out
// references because std::map keeps its elements in place as others are added.
const Kivo2TransformTable& TableFor(uint32_t feature_word) {
  static std::map<uint32_t, Kivo2TransformTable> tables;
  auto [it, added] = tables.try_emplace(feature_word);
  if (added) Kivo2TransformTableFill(&it->second, feature_word);
  return it->second;
}

constexpr size_t kAreaBytes = 16 * 1024;

// The second output is needed just for a pair written to separate destinations. CheckAdd puts its
// prediction in src[1], since it has no second coefficient block; CheckAddIdctPair needs src[2]
// because the first two areas hold its coefficients.
struct Memory {
  KernelArea src[3];  // coefficient blocks, then a prediction
  KernelCheckOutput dst[2];
};

Memory MemoryCreate() {
  Memory m;
  for (KernelArea& a : m.src) a = KernelAreaCreate(kAreaBytes);
  for (KernelCheckOutput& d : m.dst) d.ref_area = KernelAreaCreate(kAreaBytes), d.var_area = KernelAreaCreate(kAreaBytes);
  return m;
}

void MemoryFree(Memory& m) {
  for (KernelArea& a : m.src) KernelAreaFree(a);
  for (KernelCheckOutput& d : m.dst) KernelAreaFree(d.ref_area), KernelAreaFree(d.var_area);
}

int16_t RandomValue(KernelCheck* kc) {
  static constexpr int16_t kEdges[] = {-32768, -32767, -1, 0, 1, 32767};
  // One value in four is an edge value; the rest keep the low 16 bits of a random word and so span
  // the whole range.
  if (KernelCheckRandom(kc) % 4 == 0) return kEdges[KernelCheckRandom(kc) % 6];
  return int16_t(KernelCheckRandom(kc));
}

// Even pitches and addresses: the 16-bit rows are read and written as words.
int32_t WordPitch(KernelCheck* kc, int width) { return KernelCheckPitch(kc, width) & ~1; }

int16_t* PlaceWords(KernelCheck* kc, const KernelArea& area, const KernelFootprint& fp, int32_t pitch) {
  // Rounding down moves the block by at most one byte towards lower addresses, so its end never
  // passes the place that was chosen.
  const uintptr_t at = reinterpret_cast<uintptr_t>(KernelCheckPlace(kc, area, fp, pitch, KernelCheckRandomPlace(kc)));
  return reinterpret_cast<int16_t*>(at & ~uintptr_t(1));
}

void PrepareWords(KernelCheck* kc, KernelCheckOutput* out, const KernelFootprint& fp, int32_t pitch) {
  KernelOutputPrepare(kc, out, fp, pitch, KernelCheckRandomPlace(kc));
  // An odd start is replaced by a new preparation at the front instead of being rounded down:
  // KernelOutputCompare later receives just this structure, so the kernels must write exactly
  // where it points.
  if (reinterpret_cast<uintptr_t>(out->ref) & 1) KernelOutputPrepare(kc, out, fp, pitch, KernelPlace::kFront);
}

// A coefficient block against a guard page. Kinds: uniform words, extremes only (every sum wraps),
// a few coefficients, a decoder-like block (DC term and small low-frequency values). Only the first
// span rows and columns (8, 4 or 2) hold non-zero values.
const int16_t* RandomCoefs(KernelCheck* kc, const KernelArea& area, int span) {
  // One row of 128 bytes holds the 64 words of an 8x8 block, indexed as 8 * row + column.
  int16_t* c = PlaceWords(kc, area, {0, 1, 0, 128}, 128);
  // Needed because the loop leaves positions outside the span unwritten and kind 2 visits at most
  // four, while the area may still hold an earlier trial's values.
  std::memset(c, 0, 128);
  const int kind = KernelCheckRandomIn(kc, 0, 3);
  const int count = kind == 2 ? KernelCheckRandomIn(kc, 1, 4) : 64;
  for (int i = 0; i < count; ++i) {
    // Kind 2 may draw the same position twice, in which case the later value stays, or draw only
    // positions outside the span, which leaves the block all zero.
    const int at = kind == 2 ? KernelCheckRandomIn(kc, 0, 63) : i;
    // With span 4, index 11 (row 1, column 3) is kept, index 12 (column 4) is dropped by the first
    // test and index 32 (row 4, column 0) by the second.
    if ((at & 7) >= span || at >= 8 * span) continue;
    switch (kind) {
      case 0:
      case 2: c[at] = RandomValue(kc); break;
      // The subtraction is done in int and gives -32767 or -32768, so both lowest values occur
      // beside 32767.
      case 1: c[at] = (KernelCheckRandom(kc) & 1) ? 32767 : int16_t(-32767 - int(KernelCheckRandom(kc) & 1)); break;
      // A drawn 100 gives a DC term of 832. Of the other coefficients about two in three stay
      // zero.
      default: c[at] = at == 0 ? int16_t(8 * KernelCheckRandomIn(kc, -4096, 4095) + 32)
                               : int16_t(KernelCheckRandom(kc) % 3 ? 0 : KernelCheckRandomIn(kc, -300, 300)); break;
    }
  }
  return c;
}

// 8 rows of `width` 16-bit values against a guard page.
const int16_t* RandomResidual(KernelCheck* kc, const KernelArea& area, int32_t pitch, int width) {
  int16_t* r = PlaceWords(kc, area, {0, 8, 0, 2 * width}, pitch);
  // Chosen once per block. The range -300 to 560 puts roughly a third of the values below 0, a
  // third within 0 to 255 and a third above, so both clamping limits are exercised; full-range
  // words alone would nearly always saturate.
  const bool nearBytes = KernelCheckRandom(kc) & 1;
  for (int y = 0; y < 8; ++y) {
    // The pitch counts bytes and may be negative, so the row offset is added to a byte pointer;
    // added to an int16_t pointer it would be scaled by two.
    int16_t* row = reinterpret_cast<int16_t*>(reinterpret_cast<uint8_t*>(r) + ptrdiff_t(y) * pitch);
    for (int x = 0; x < width; ++x) row[x] = nearBytes ? int16_t(KernelCheckRandomIn(kc, -300, 560)) : RandomValue(kc);
  }
  return r;
}

// Serves two layouts of the same size: 8 rows of eight 16-bit values, or 8 rows of sixteen bytes.
const KernelFootprint kResidualBlock{0, 8, 0, 16};

// The span is part of the contract of the entry under test: a kernel for reduced blocks may ignore
// coefficients outside it, so a larger span than the kernel supports could report differences that
// mean nothing.
void CheckIdct(KernelCheck* kc, Memory& m, const std::string& name, Kivo2IdctKernel Kivo2TransformTable::*entry,
               int span) {
  auto variants = KernelCheckVariants<Kivo2IdctKernel>([&](uint32_t word) { return TableFor(word).*entry; });
  KernelCheckKernel(
      kc, name, variants,
      [&](Kivo2IdctKernel ref, Kivo2IdctKernel var) {
        const int16_t* coefs = RandomCoefs(kc, m.src[0], span);
        // WordPitch clears the low bit, so 17 becomes 16 and -17 becomes -18. As the width is
        // even, a pitch that was at least as large as the width stays so and rows do not overlap.
        const int32_t pitch = WordPitch(kc, 16);
        PrepareWords(kc, &m.dst[0], kResidualBlock, pitch);
        ref(reinterpret_cast<int16_t*>(m.dst[0].ref), pitch, coefs);
        var(reinterpret_cast<int16_t*>(m.dst[0].var), pitch, coefs);
        return KernelOutputCompare(m.dst[0]);
      },
      [&](Kivo2IdctKernel fn) {
        // A pitch of 16 bytes packs the eight words of each row without gaps. The coefficients are
        // whatever the area holds at that offset.
        fn(reinterpret_cast<int16_t*>(m.dst[0].ref_area.begin + 4096), 16,
           reinterpret_cast<const int16_t*>(m.src[0].begin + 4096));
      });
}

// Two destinations apart, or side by side as the reconstruction keeps them.
void CheckIdctPair(KernelCheck* kc, Memory& m, const std::string& name,
                   Kivo2IdctPairKernel Kivo2TransformTable::*entry, int span) {
  auto variants = KernelCheckVariants<Kivo2IdctPairKernel>([&](uint32_t word) { return TableFor(word).*entry; });
  KernelCheckKernel(
      kc, name, variants,
      [&](Kivo2IdctPairKernel ref, Kivo2IdctPairKernel var) {
        const int16_t* c0 = RandomCoefs(kc, m.src[0], span);
        const int16_t* c1 = RandomCoefs(kc, m.src[1], span);
        const bool beside = KernelCheckRandom(kc) & 1;
        // Both destinations share one pitch argument. Side by side, a row must hold two blocks of
        // 16 bytes, hence the width of 32.
        const int32_t pitch = WordPitch(kc, beside ? 32 : 16);
        auto words = [](uint8_t* p) { return reinterpret_cast<int16_t*>(p); };
        if (beside) {
          // A single footprint covers both blocks, so one comparison is enough; the second block
          // starts 16 bytes, or eight words, into each row.
          PrepareWords(kc, &m.dst[0], {0, 8, 0, 32}, pitch);
          ref(words(m.dst[0].ref), words(m.dst[0].ref + 16), pitch, c0, c1);
          var(words(m.dst[0].var), words(m.dst[0].var + 16), pitch, c0, c1);
          return KernelOutputCompare(m.dst[0]);
        }
        // Each block gets its own output and its own random place, so the distance between the two
        // destinations varies from trial to trial.
        for (KernelCheckOutput& d : m.dst) PrepareWords(kc, &d, kResidualBlock, pitch);
        ref(words(m.dst[0].ref), words(m.dst[1].ref), pitch, c0, c1);
        var(words(m.dst[0].var), words(m.dst[1].var), pitch, c0, c1);
        std::string what = KernelOutputCompare(m.dst[0]);
        // The second block is compared only when the first agrees, and the prefix tells which of
        // them failed.
        return what.empty() ? KernelOutputCompare(m.dst[1]) : "first block: " + what;
      },
      [&](Kivo2IdctPairKernel fn) {
        int16_t* dst = reinterpret_cast<int16_t*>(m.dst[0].ref_area.begin + 4096);
        const int16_t* coefs = reinterpret_cast<const int16_t*>(m.src[0].begin + 4096);
        // The same side-by-side layout at fixed addresses: dst + 8 is 16 bytes on, and the second
        // coefficient block follows the first 64 words directly.
        fn(dst, dst + 8, 32, coefs, coefs + 64);
      });
}

void CheckStore(KernelCheck* kc, Memory& m) {
  auto variants =
      KernelCheckVariants<Kivo2StoreResidualKernel>([&](uint32_t word) { return TableFor(word).store_residual; });
  KernelCheckKernel(
      kc, "store residual 16x8", variants,
      [&](Kivo2StoreResidualKernel ref, Kivo2StoreResidualKernel var) {
        // Only the source pitch must be even, as its rows are 16 words or 32 bytes wide. The
        // destination is bytes, so odd pitches and addresses are wanted there and
        // KernelOutputPrepare is used directly.
        const int32_t sp = WordPitch(kc, 32), dp = KernelCheckPitch(kc, 16);
        const int16_t* src = RandomResidual(kc, m.src[0], sp, 16);
        KernelOutputPrepare(kc, &m.dst[0], kResidualBlock, dp, KernelCheckRandomPlace(kc));
        ref(m.dst[0].ref, dp, src, sp);
        var(m.dst[0].var, dp, src, sp);
        return KernelOutputCompare(m.dst[0]);
      },
      [&](Kivo2StoreResidualKernel fn) {
        fn(m.dst[0].ref_area.begin + 4096, 64, reinterpret_cast<const int16_t*>(m.src[0].begin + 4096), 64);
      });
}

void CheckAdd(KernelCheck* kc, Memory& m) {
  auto variants =
      KernelCheckVariants<Kivo2AddResidualKernel>([&](uint32_t word) { return TableFor(word).add_residual; });
  KernelCheckKernel(
      kc, "add residual 16x8", variants,
      [&](Kivo2AddResidualKernel ref, Kivo2AddResidualKernel var) {
        // The three pitches are drawn separately, so a kernel that uses one in place of another
        // shows up as a difference.
        const int32_t sp = WordPitch(kc, 32), pp = KernelCheckPitch(kc, 16), dp = KernelCheckPitch(kc, 16);
        const int16_t* residual = RandomResidual(kc, m.src[0], sp, 16);
        const uint8_t* pred = KernelCheckSource(kc, m.src[1], kResidualBlock, pp, KernelCheckRandomPlace(kc));
        KernelOutputPrepare(kc, &m.dst[0], kResidualBlock, dp, KernelCheckRandomPlace(kc));
        ref(m.dst[0].ref, dp, residual, sp, pred, pp);
        var(m.dst[0].var, dp, residual, sp, pred, pp);
        return KernelOutputCompare(m.dst[0]);
      },
      [&](Kivo2AddResidualKernel fn) {
        fn(m.dst[0].ref_area.begin + 4096, 64, reinterpret_cast<const int16_t*>(m.src[0].begin + 4096), 64,
           m.src[1].begin + 4096, 64);
      });
}

// Predictions at the byte limits under residuals of every size; a prediction pitch of 0 now and then.
// The first of the variants is the reference.
void CheckAddIdctPair(KernelCheck* kc, Memory& m, const std::string& name,
                      const std::vector<KernelVariant<Kivo2AddIdctPairKernel>>& variants, int span) {
  KernelCheckKernel(
      kc, name, variants,
      [&](Kivo2AddIdctPairKernel ref, Kivo2AddIdctPairKernel var) {
        const int16_t* c0 = RandomCoefs(kc, m.src[0], span);
        const int16_t* c1 = RandomCoefs(kc, m.src[1], span);
        // With a pitch of 0 all eight rows read the same 16 prediction bytes. The value goes to
        // KernelCheckSource as well, so the source is laid out for the pitch the kernels receive.
        const int32_t pp = KernelCheckRandom(kc) % 8 == 0 ? 0 : KernelCheckPitch(kc, 16);
        const int32_t dp = KernelCheckPitch(kc, 16);
        const uint8_t* pred = KernelCheckSource(kc, m.src[2], kResidualBlock, pp, KernelCheckRandomPlace(kc));
        KernelOutputPrepare(kc, &m.dst[0], kResidualBlock, dp, KernelCheckRandomPlace(kc));
        ref(m.dst[0].ref, dp, pred, pp, c0, c1);
        var(m.dst[0].var, dp, pred, pp, c0, c1);
        return KernelOutputCompare(m.dst[0]);
      },
      [&](Kivo2AddIdctPairKernel fn) {
        const auto coefs = [](const KernelArea& a) { return reinterpret_cast<const int16_t*>(a.begin + 4096); };
        fn(m.dst[0].ref_area.begin + 4096, 64, m.src[2].begin + 4096, 64, coefs(m.src[0]), coefs(m.src[1]));
      });
}

// The process table is the table of the current feature word.
void CheckSelection(KernelCheck* kc) {
  // The comparison is bytewise over the whole table, so a single differing entry is enough to fail
  // it.
  if (std::memcmp(&Kivo2TransformKernels(), &TableFor(CpuFeatureWord), sizeof(Kivo2TransformTable)) != 0)
    KernelCheckFail(kc, "process table", 0, "differs from the table of the current feature word");
}

// Builds the variant list from a table entry and forwards it; the other overload stays available
// for lists put together by hand.
void CheckAddIdctPair(KernelCheck* kc, Memory& m, const std::string& name,
                      Kivo2AddIdctPairKernel Kivo2TransformTable::*entry, int span) {
  CheckAddIdctPair(kc, m, name, KernelCheckVariants<Kivo2AddIdctPairKernel>([&](uint32_t word) { return TableFor(word).*entry; }),
                   span);
}

void CheckKivo2Transform(KernelCheck* kc) {
  CheckSelection(kc);
  Memory m = MemoryCreate();
  CheckIdct(kc, m, "idct8", &Kivo2TransformTable::idct8, 8);
  // Here and below the last argument shrinks with the kernel: 4 keeps the top left 4x4
  // coefficients, 2 the top left 2x2 and 1 the DC term alone.
  CheckIdct(kc, m, "idct8 half", &Kivo2TransformTable::idct8_half, 4);
  CheckIdctPair(kc, m, "idct8 pair", &Kivo2TransformTable::idct8_pair, 8);
  CheckIdctPair(kc, m, "idct8 pair half", &Kivo2TransformTable::idct8_pair_half, 4);
  CheckStore(kc, m);
  CheckAdd(kc, m);
  CheckAddIdctPair(kc, m, "add idct8 pair", &Kivo2TransformTable::add_idct8_pair, 8);
  CheckAddIdctPair(kc, m, "add idct8 pair half", &Kivo2TransformTable::add_idct8_pair_half, 4);
  CheckAddIdctPair(kc, m, "add idct8 pair quarter", &Kivo2TransformTable::add_idct8_pair_quarter, 2);
  CheckAddIdctPair(kc, m, "add dc pair", &Kivo2TransformTable::add_dc_pair, 1);
  // Every level's DC kernel, the scalar one too, gives what the scalar transform gives of DC-only blocks.
  auto dcVariants = KernelCheckVariants<Kivo2AddIdctPairKernel>([&](uint32_t word) { return TableFor(word).add_dc_pair; });
  // Position matters: the entry at the front becomes the reference, which turns the scalar DC
  // kernel from the reference into one more variant to be checked.
  dcVariants.insert(dcVariants.begin(), {0, TableFor(0).add_idct8_pair_quarter});
  CheckAddIdctPair(kc, m, "add dc pair against the transform", dcVariants, 1);
  MemoryFree(m);
}

}  // namespace

int main(int argc, char** argv) { return KernelCheckMain(argc, argv, "kivo2 transform", CheckKivo2Transform); }
