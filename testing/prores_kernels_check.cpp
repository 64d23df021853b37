// Every variant of the ProRes kernels against its scalar twin, reading from and writing to blocks
// placed against guard pages:
//   - the full-size inverse transforms (the 128-bit integer kernel and the 256-bit single-precision
//     one) on blocks from typical small coefficients to 16-bit extremes (with and without the row-0
//     shortcut) under random scaled matrices, at precisions 8, 10 and 13;
//   - the converters from 4:4:4 macroblocks to RGB, general and aligned members, on samples from the
//     video range to 16-bit extremes, every row count, the three matrices and other codes, random
//     alpha planes and output tables, under a random rounding mode of the caller;
//   - the converters from 4:2:2 and 4:4:4 macroblocks to v216, w216, v408, y416 and r4fl, general and
//     aligned;
//   - the converters from 4:2:2 and 4:4:4 macroblocks to 2vuy, r408 and y408 at every reduction, general
//     and aligned, with every row count of the reduced macroblock and the alpha plane cut after the last
//     row sampled;
//   - the second pass's nine RGB row converters at every width up to 70, and the v210 packer over
//     any range of groups.
#include <xmmintrin.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>

#include "prores/prores_internal.h"
#include "prores/prores_422.h"
#include "prores/prores_444_packed.h"
#include "prores/prores_band.h"
#include "prores/prores_reduced.h"
#include "prores/prores_rgb.h"
#include "testing/kernel_check.h"

namespace {

// Runs the ProRes inverse transforms, the macroblock and band converters and the v210 packer on
// random input, a reference and a variant at a time, and compares what they write. TableFor and
// its siblings fill a kernel table on the first request for a feature word and hand out references
// that stay valid. A check's first callback places inputs, prepares two outputs, calls both
// kernels and returns a text that is empty on agreement; its second makes one fixed call.
// CheckProResKernels creates the areas, writes starting input for the fixed calls, runs the checks
// and frees the areas; the converter checks share one RgbMemory.
const ProResIdctKernels& TableFor(uint32_t featureWord) {
  static std::map<uint32_t, ProResIdctKernels> tables;
  auto [it, added] = tables.try_emplace(featureWord);
  if (added) ProResIdctKernelsFill(&it->second, featureWord);
  return it->second;
}

constexpr size_t kAreaBytes = 4096;
constexpr KernelFootprint kBlock = {0, 1, 0, 128};  // 64 int16 values

// Against either guard page: both ends keep the int16 values aligned.
KernelPlace RandomEnd(KernelCheck* kc) { return KernelCheckRandom(kc) & 1 ? KernelPlace::kFront : KernelPlace::kBack; }

// Three values in eight are zero and three lie within 300 of it, which resembles a sparse block.
// The other two are an arbitrary 16-bit value and one of the two extremes, which push the
// arithmetic to its limits.
int16_t RandomCoefficient(KernelCheck* kc) {
  switch (KernelCheckRandom(kc) % 8) {
    case 0: return int16_t(KernelCheckRandom(kc));
    case 1: return KernelCheckRandom(kc) & 1 ? 32767 : -32768;
    case 2:
    case 3:
    case 4: return 0;
    default: return int16_t(KernelCheckRandomIn(kc, -300, 300));
  }
}

// Two thirds of the factors lie between 1 and 1792. One in six is an arbitrary 16-bit value, so
// zero and negative factors occur as well.
int16_t RandomQuant(KernelCheck* kc) {
  switch (KernelCheckRandom(kc) % 6) {
    case 0: return int16_t(KernelCheckRandom(kc));  // products above 32767 wrap to 16 bits
    case 1: return 4;
    default: return int16_t(KernelCheckRandomIn(kc, 1, 224 * 8));
  }
}

// Coefficients and matrix have an area each, so that either can sit at the front or the back
// independently of the other.
struct Memory {
  KernelArea coefficients, quant;
  KernelCheckOutput out;
};

// The pointer to member selects the table entry under test, so one routine serves both the integer
// and the float transform.
void CheckTransform(KernelCheck* kc, Memory& m, const char* name, ProResTransformFn ProResIdctKernels::*entry) {
  using Fn = ProResTransformFn;
  int32_t precision = 13;
  KernelCheckKernel(
      kc, name, KernelCheckVariants<Fn>([entry](uint32_t w) { return TableFor(w).*entry; }),
      [&](Fn ref, Fn var) {
        int16_t* coefficients = reinterpret_cast<int16_t*>(
            KernelCheckPlace(kc, m.coefficients, kBlock, 128, RandomEnd(kc)));
        int16_t* quant = reinterpret_cast<int16_t*>(KernelCheckPlace(kc, m.quant, kBlock, 128, RandomEnd(kc)));
        // One block in six keeps only its first eight values. Independent draws would almost never
        // leave the other 56 all zero, so the row-0 shortcut has to be provoked.
        const bool rowZeroOnly = KernelCheckRandom(kc) % 6 == 0;
        for (int i = 0; i < 64; ++i) {
          coefficients[i] = rowZeroOnly && i >= 8 ? 0 : RandomCoefficient(kc);
          quant[i] = RandomQuant(kc);
        }
        static constexpr int32_t kPrecisions[3] = {8, 10, 13};
        precision = kPrecisions[KernelCheckRandom(kc) % 3];
        KernelOutputPrepare(kc, &m.out, kBlock, 128, RandomEnd(kc));
        ref(coefficients, reinterpret_cast<int16_t*>(m.out.ref), precision, quant);
        var(coefficients, reinterpret_cast<int16_t*>(m.out.var), precision, quant);
        std::string what = KernelOutputCompare(m.out);
        // An empty text means agreement, so the precision may be added only when a difference has
        // already been found.
        if (!what.empty()) what += " (precision " + std::to_string(precision) + ")";
        return what;
      },
      [&](Fn fn) {
        fn(reinterpret_cast<const int16_t*>(m.coefficients.begin), reinterpret_cast<int16_t*>(m.out.ref_area.begin), 13,
           reinterpret_cast<const int16_t*>(m.quant.begin));
      });
}

// The table is filled once per feature word. References into a std::map survive later insertions,
// so the result may be kept while other words are looked up.
const ProResRgbKernels& RgbTableFor(uint32_t featureWord) {
  static std::map<uint32_t, ProResRgbKernels> tables;
  auto [it, added] = tables.try_emplace(featureWord);
  if (added) ProResRgbKernelsFill(&it->second, featureWord);
  return it->second;
}

// The row pitch and placement of a converter's output: for the aligned members a multiple of 16 (rows
// rounded up to 16 bytes), sometimes negative, against either guard page; else any pitch and place.
int32_t ConverterPitch(KernelCheck* kc, int32_t rowLength, bool aligned, KernelPlace* place) {
  if (!aligned) {
    *place = KernelCheckRandomPlace(kc);
    return KernelCheckPitch(kc, rowLength);
  }
  *place = RandomEnd(kc);
  // A row of 64 bytes gets a pitch of 64 to 160 in steps of 16, and a row of 4 bytes one of 16 to
  // 112. Negating the pitch keeps it a multiple of 16, so row starts stay aligned when the rows
  // run upwards in memory.
  const int32_t pitch = ((rowLength + 15) & ~15) + 16 * KernelCheckRandomIn(kc, 0, 6);
  return KernelCheckRandom(kc) % 4 == 0 ? -pitch : pitch;
}

// Five samples in eight lie between -4096 and 4095. The rest are arbitrary values, the two
// extremes and the band near 29000, where results are most likely to differ.
int16_t RandomSample(KernelCheck* kc) {
  switch (KernelCheckRandom(kc) % 8) {
    case 0: return int16_t(KernelCheckRandom(kc));
    case 1: return KernelCheckRandom(kc) & 1 ? 32767 : -32768;
    case 2: return int16_t(KernelCheckRandomIn(kc, 29000, 29400));  // around the luma wrap
    default: return int16_t(KernelCheckRandomIn(kc, -4096, 4095));
  }
}

// Shared by the converter checks and the v210 packer. The samples area holds int16 blocks for the
// macroblock converters and 16-bit band words for the band kernels; the table area is used for
// 8-bit RGB members only.
struct RgbMemory {
  KernelArea samples, alpha, lut;
  KernelCheckOutput out;
};

// Indexed by member number, so the order must follow the numbering. It differs from the names in
// CheckBandRow, where n302 comes before r210.
constexpr const char* kRgbNames[kProResRgbMemberCount] = {"32",   "32 opaque", "BGRA", "BGRA opaque", "b64a",
                                                          "b64a opaque", "R10k", "r210", "n302"};

void CheckRgbMember(KernelCheck* kc, RgbMemory& m, int32_t member, bool aligned) {
  using Fn = ProResConvertFn;
  const bool wide = member == kProResRgbB64a || member == kProResRgbB64aOpaque;
  // Relies on the four 8-bit members being numbered first; a new member placed among them would
  // also be given an output table.
  const bool eightBit = member <= kProResRgbBgraOpaque;
  // A macroblock is 16 pixels wide: 128 bytes of output and 32 of alpha for the b64a members, 64
  // and 16 for the others.
  const int32_t rowLength = 16 * (wide ? 8 : 4), alphaLength = 16 * (wide ? 2 : 1);
  const std::string name = std::string("444 to ") + kRgbNames[member] + (aligned ? " (aligned)" : " (general)");
  KernelCheckKernel(
      kc, name,
      KernelCheckVariants<Fn>([member, aligned](uint32_t w) {
        return aligned ? RgbTableFor(w).aligned[member] : RgbTableFor(w).general[member];
      }),
      [&](Fn ref, Fn var) {
        // One case in ten asks for 0 or -1 rows. The footprints below still cover one row through
        // std::max, so the placement never works with an empty block and a stray write by one
        // kernel alone can show up.
        const int32_t rows = KernelCheckRandom(kc) % 10 == 0 ? KernelCheckRandomIn(kc, -1, 0) : KernelCheckRandomIn(kc, 1, 16);
        // A 4:4:4 macroblock has four blocks for each of three components, 12 in all, or 1536
        // bytes of int16 samples.
        const KernelFootprint samplesFp = {0, 1, 0, 12 * 64 * 2};
        int16_t* samples = reinterpret_cast<int16_t*>(KernelCheckPlace(kc, m.samples, samplesFp, 0, RandomEnd(kc)));
        for (int i = 0; i < 12 * 64; ++i) samples[i] = RandomSample(kc);
        // The padding is an even number of bytes, which keeps the 16-bit alpha samples of the b64a
        // members on two-byte boundaries in each row.
        const int32_t alphaPitch = alphaLength + 2 * KernelCheckRandomIn(kc, 0, 20);
        const KernelFootprint alphaFp = {0, std::max(rows, 1), 0, alphaLength};
        uint8_t* alpha = KernelCheckPlace(kc, m.alpha, alphaFp, alphaPitch, RandomEnd(kc));
        for (int r = 0; r < std::max(rows, 1); ++r)
          for (int i = 0; i < alphaLength; ++i) alpha[r * alphaPitch + i] = uint8_t(KernelCheckRandom(kc));
        const uint8_t* lut = nullptr;
        if (eightBit && KernelCheckRandom(kc) % 3 == 0) {
          // The table fills the last 4096 bytes of its area, so a lookup beyond index 4095 runs
          // off the end instead of reading a neighbouring value.
          uint8_t* table = m.lut.end - 4096;
          for (int i = 0; i < 4096; ++i) table[i] = uint8_t(KernelCheckRandom(kc));
          lut = table;
        }
        static constexpr int32_t kMatrices[5] = {1, 9, 6, 0, 255};
        // The codes 0 and 255 stand for input outside the three matrices, where both kernels have
        // to choose the same fallback.
        const int32_t matrix = kMatrices[KernelCheckRandom(kc) % 5];
        KernelPlace place;
        const int32_t pitch = ConverterPitch(kc, rowLength, aligned, &place);
        KernelOutputPrepare(kc, &m.out, {0, std::max(rows, 1), 0, rowLength}, pitch, place);
        // The caller's rounding mode must neither leak into the result nor be lost.
        const uint32_t saved = _mm_getcsr();
        // Bits 13 and 14 of MXCSR hold the rounding mode: 0 is nearest, 1 down, 2 up and 3 towards
        // zero. Clearing 0x6000 first leaves the other control bits as they were.
        const uint32_t callers = (saved & ~0x6000u) | (KernelCheckRandom(kc) % 4) << 13;
        _mm_setcsr(callers);
        ref(m.out.ref, samples, pitch, rows, alpha, alphaPitch, matrix, lut);
        const uint32_t afterRef = _mm_getcsr();
        // Set again before the second call, so that a mode changed by the reference cannot
        // influence the variant's result.
        _mm_setcsr(callers);
        var(m.out.var, samples, pitch, rows, alpha, alphaPitch, matrix, lut);
        const uint32_t afterVar = _mm_getcsr();
        // The saved state returns before the comparison and the string work, which then run under
        // the program's own mode.
        _mm_setcsr(saved);
        _mm_sfence();
        std::string what = KernelOutputCompare(m.out);
        // Only the two rounding bits are compared, since ordinary arithmetic may raise the sticky
        // exception flags in the same register.
        if ((afterRef & 0x6000) != (callers & 0x6000) || (afterVar & 0x6000) != (callers & 0x6000))
          what += " the caller's rounding mode was changed";
        if (!what.empty())
          what += " (rows " + std::to_string(rows) + ", matrix " + std::to_string(matrix) + (lut ? ", table" : "") + ")";
        return what;
      },
      [&](Fn fn) {
        // The pitch equals the row length, 64 or 128 bytes. Both are multiples of 16, so the same
        // call suits the pitch rule of the aligned members.
        fn(m.out.ref_area.begin, reinterpret_cast<const int16_t*>(m.samples.begin), rowLength, 16, m.alpha.begin,
           alphaLength, 1, nullptr);
      });
}

const ProRes422Kernels& Table422For(uint32_t featureWord) {
  static std::map<uint32_t, ProRes422Kernels> tables;
  auto [it, added] = tables.try_emplace(featureWord);
  if (added) ProRes422KernelsFill(&it->second, featureWord);
  return it->second;
}

const ProResBandKernels& BandTableFor(uint32_t featureWord) {
  static std::map<uint32_t, ProResBandKernels> tables;
  auto [it, added] = tables.try_emplace(featureWord);
  if (added) ProResBandKernelsFill(&it->second, featureWord);
  return it->second;
}

// A random caller rounding mode around both calls; the text says when a call did not restore it.
template <class Call>
std::string UnderCallersMode(KernelCheck* kc, Call call) {
  const uint32_t saved = _mm_getcsr();
  const uint32_t callers = (saved & ~0x6000u) | (KernelCheckRandom(kc) % 4) << 13;
  std::string what;
  // Pass 0 is the reference and pass 1 the variant. The mode is set anew for each, so the second
  // pass does not inherit what the first left behind.
  for (int variant = 0; variant < 2; ++variant) {
    _mm_setcsr(callers);
    call(variant);
    if ((_mm_getcsr() & 0x6000) != (callers & 0x6000)) what = " the caller's rounding mode was changed";
  }
  _mm_setcsr(saved);
  _mm_sfence();
  // Callers append this text to the comparison result, so a changed rounding mode fails a case
  // even when the output bytes agree.
  return what;
}

const ProRes444PackedKernels& Table444PackedFor(uint32_t featureWord) {
  static std::map<uint32_t, ProRes444PackedKernels> tables;
  auto [it, added] = tables.try_emplace(featureWord);
  if (added) ProRes444PackedKernelsFill(&it->second, featureWord);
  return it->second;
}

// A packed member from 4:2:2 (chroma 2) or 4:4:4 (chroma 3) macroblocks.
void CheckPackedMember(KernelCheck* kc, RgbMemory& m, int32_t chroma, int32_t member, bool aligned) {
  using Fn = ProResConvertFn;
  // Lengths are bytes for a row of 16 pixels. An alphaLength of 0 marks a member that takes no
  // alpha plane; 16, 32 and 64 mean samples of one, two and four bytes.
  struct Kind {
    const char* name;
    int32_t rowLength, alphaLength;
  };
  // Indexed by the 4:2:2 member number. The extra band entry shifts what follows, so v408 is
  // member 3 here and member 2 in the 4:4:4 list; the two lists cannot be merged.
  static constexpr Kind k422[kProRes422MemberCount] = {{"v216", 64, 0},  {"v216 band", 64, 0}, {"w216", 64, 0},
                                                       {"v408", 64, 16}, {"v408 opaque", 64, 0}, {"y416", 128, 32},
                                                       {"y416 opaque", 128, 0}, {"r4fl", 256, 64}, {"r4fl opaque", 256, 0}};
  static constexpr Kind k444[kProRes444PackedMemberCount] = {{"v216", 64, 0},   {"w216", 64, 0},          {"v408", 64, 16},
                                                             {"v408 opaque", 64, 0}, {"y416", 128, 32}, {"y416 opaque", 128, 0},
                                                             {"r4fl", 256, 64}, {"r4fl opaque", 256, 0}};
  const Kind& kind = chroma == 2 ? k422[member] : k444[member];
  // A 4:2:2 macroblock has four luma and four chroma blocks, 1024 bytes of samples; a 4:4:4 one
  // has twelve blocks, 1536 bytes.
  const int32_t rowLength = kind.rowLength, alphaLength = kind.alphaLength, blocks = chroma == 2 ? 8 : 12;
  KernelCheckKernel(
      kc, std::string(chroma == 2 ? "422 to " : "444 to ") + kind.name + (aligned ? " (aligned)" : " (general)"),
      KernelCheckVariants<Fn>([chroma, member, aligned](uint32_t w) {
        if (chroma == 3) return aligned ? Table444PackedFor(w).aligned[member] : Table444PackedFor(w).general[member];
        return aligned ? Table422For(w).aligned[member] : Table422For(w).general[member];
      }),
      [&](Fn ref, Fn var) {
        const int32_t rows = KernelCheckRandom(kc) % 10 == 0 ? KernelCheckRandomIn(kc, -1, 0) : KernelCheckRandomIn(kc, 1, 16);
        int16_t* samples = reinterpret_cast<int16_t*>(KernelCheckPlace(kc, m.samples, {0, 1, 0, blocks * 64 * 2}, 0, RandomEnd(kc)));
        for (int i = 0; i < blocks * 64; ++i) samples[i] = RandomSample(kc);
        // Members without alpha keep the null pointer and a pitch of 0, so a kernel that read
        // alpha by mistake would not find plausible data.
        const uint8_t* alpha = nullptr;
        int32_t alphaPitch = 0;
        if (alphaLength) {
          // Padding in steps of four bytes keeps the four-byte alpha samples of r4fl aligned
          // relative to the start of the plane.
          alphaPitch = alphaLength + 4 * KernelCheckRandomIn(kc, 0, 10);
          uint8_t* plane = KernelCheckPlace(kc, m.alpha, {0, std::max(rows, 1), 0, alphaLength}, alphaPitch, RandomEnd(kc));
          for (int r = 0; r < std::max(rows, 1); ++r)
            for (int i = 0; i < alphaLength; ++i) plane[r * alphaPitch + i] = uint8_t(KernelCheckRandom(kc));
          alpha = plane;
        }
        KernelPlace place;
        const int32_t pitch = ConverterPitch(kc, rowLength, aligned, &place);
        KernelOutputPrepare(kc, &m.out, {0, std::max(rows, 1), 0, rowLength}, pitch, place);
        // The flag selects the function and its output buffer together, so each kernel writes to
        // its own side; the input and the other arguments are the same.
        const std::string mode = UnderCallersMode(kc, [&](int variant) {
          (variant ? var : ref)(variant ? m.out.var : m.out.ref, samples, pitch, rows, alpha, alphaPitch, 1, nullptr);
        });
        std::string what = KernelOutputCompare(m.out) + mode;
        if (!what.empty()) what += " (rows " + std::to_string(rows) + ")";
        return what;
      },
      [&](Fn fn) {
        fn(m.out.ref_area.begin, reinterpret_cast<const int16_t*>(m.samples.begin), rowLength, 16, m.alpha.begin,
           alphaLength, 1, nullptr);
      });
}

const ProResReducedKernels& ReducedTableFor(uint32_t featureWord) {
  static std::map<uint32_t, ProResReducedKernels> tables;
  auto [it, added] = tables.try_emplace(featureWord);
  if (added) ProResReducedKernelsFill(&it->second, featureWord);
  return it->second;
}

// A reduced member: blocks of (8 >> h) x (8 >> v) samples, rows 1 .. 2hb (sometimes none), alpha plane
// rows of 16 samples down to the last one a written row samples.
void CheckReducedMember(KernelCheck* kc, RgbMemory& m, int32_t member, bool aligned) {
  using Fn = ProResConvertFn;
  static constexpr const char* kNames[kProResReducedFormatCount] = {"2vuy", "r408", "r408 opaque", "y408", "y408 opaque"};
  // Reductions vary fastest, then formats, then the chroma layout. Member 2 *
  // kProResReductionCount + 1 is therefore reduction 1 of format 2, r408 opaque; the second modulo
  // drops the part that tells 4:4:4 from 4:2:2.
  const int32_t reduction = member % kProResReductionCount, format = (member / kProResReductionCount) % kProResReducedFormatCount;
  const bool from444 = member >= ProResReducedMember(3, 0, 0);
  const int32_t h = kProResReductions[reduction][0], v = kProResReductions[reduction][1];
  // The reductions are shift counts: h of 1 makes blocks four samples wide, and v of 2 makes them
  // two rows high.
  const int32_t w = 8 >> h, hb = 8 >> v, blocks = from444 ? 12 : 8;
  // A reduced macroblock is two blocks wide, with two bytes per pixel in 2vuy and four in the
  // others. For w of 4 that gives 16 and 32 bytes.
  const int32_t rowLength = (format == kProResReduced2vuy ? 4 : 8) * w;
  const bool withAlpha = format == kProResReducedR408 || format == kProResReducedY408;
  const std::string name = std::string(from444 ? "444" : "422") + " (" + std::to_string(h) + ", " + std::to_string(v) +
                           ") to " + kNames[format] + (aligned ? " (aligned)" : " (general)");
  KernelCheckKernel(
      kc, name,
      KernelCheckVariants<Fn>([member, aligned](uint32_t word) {
        return aligned ? ReducedTableFor(word).aligned[member] : ReducedTableFor(word).general[member];
      }),
      [&](Fn ref, Fn var) {
        const int32_t rows = KernelCheckRandom(kc) % 10 == 0 ? KernelCheckRandomIn(kc, -1, 0) : KernelCheckRandomIn(kc, 1, 2 * hb);
        // The block size shrinks with the reduction: 4:2:2 at h and v of 1 needs 8 * 4 * 4 * 2 =
        // 256 bytes. A kernel that assumed full 8x8 blocks would read outside this range.
        const int32_t samplesBytes = blocks * w * hb * 2;
        int16_t* samples = reinterpret_cast<int16_t*>(KernelCheckPlace(kc, m.samples, {0, 1, 0, samplesBytes}, 0, RandomEnd(kc)));
        for (int i = 0; i < samplesBytes / 2; ++i) samples[i] = RandomSample(kc);
        const uint8_t* alpha = nullptr;
        int32_t alphaPitch = 0;
        if (withAlpha) {
          // Alpha keeps its full height, and output row r samples plane row r << v. Three rows at
          // v of 2 use plane rows 0, 4 and 8, so the plane has 9 rows and ends right after the
          // last one needed.
          const int32_t planeRows = rows > 0 ? ((rows - 1) << v) + 1 : 1;
          alphaPitch = 16 + KernelCheckRandomIn(kc, 0, 40);
          uint8_t* plane = KernelCheckPlace(kc, m.alpha, {0, planeRows, 0, 16}, alphaPitch, RandomEnd(kc));
          for (int r = 0; r < planeRows; ++r)
            for (int i = 0; i < 16; ++i) plane[r * alphaPitch + i] = uint8_t(KernelCheckRandom(kc));
          alpha = plane;
        }
        KernelPlace place;
        const int32_t pitch = ConverterPitch(kc, rowLength, aligned, &place);
        KernelOutputPrepare(kc, &m.out, {0, std::max(rows, 1), 0, rowLength}, pitch, place);
        ref(m.out.ref, samples, pitch, rows, alpha, alphaPitch, 1, nullptr);
        var(m.out.var, samples, pitch, rows, alpha, alphaPitch, 1, nullptr);
        std::string what = KernelOutputCompare(m.out);
        if (!what.empty()) what += " (rows " + std::to_string(rows) + ")";
        return what;
      },
      [&](Fn fn) {
        fn(m.out.ref_area.begin, reinterpret_cast<const int16_t*>(m.samples.begin), rowLength, 2 * hb, m.alpha.begin, 16, 1,
           nullptr);
      });
}

// Half the words are multiples of 8 from 0 to 65528. The rest are arbitrary values or the two ends
// of the range, so low bits that are normally clear get set as well.
uint16_t RandomBandWord(KernelCheck* kc) {
  switch (KernelCheckRandom(kc) % 4) {
    case 0: return uint16_t(KernelCheckRandom(kc));
    case 1: return KernelCheckRandom(kc) & 1 ? 65535 : 0;
    default: return uint16_t(8 * KernelCheckRandomIn(kc, 0, 8191));
  }
}

// Fills `rows` rows of `bytes` band bytes placed against a guard page; returns the band.
uint8_t* RandomBand(KernelCheck* kc, const KernelArea& area, int32_t rows, int32_t bytes, int32_t pitch) {
  uint8_t* band = KernelCheckPlace(kc, area, {0, rows, 0, bytes}, pitch, RandomEnd(kc));
  // Words are written two bytes at a time, so `bytes` must be even; both callers pass a multiple
  // of 8. Padding between rows is not filled.
  for (int r = 0; r < rows; ++r)
    for (int i = 0; i < bytes; i += 2) {
      const uint16_t w = RandomBandWord(kc);
      // Copies through memcpy because the band is a byte buffer, which avoids writing it through a
      // uint16_t pointer.
      std::memcpy(band + r * pitch + i, &w, 2);
    }
  return band;
}

void CheckBandRow(KernelCheck* kc, RgbMemory& m, int32_t index) {
  using Fn = ProResBandRowFn;
  // Indexed by band row number, which has its own order; do not reuse the macroblock names.
  static constexpr const char* kNames[kProResBandRowCount] = {"32", "32 opaque", "BGRA", "BGRA opaque", "b64a",
                                                              "b64a opaque", "R10k", "n302", "r210"};
  const bool wide = index == kProResBandToB64a || index == kProResBandToB64aOpaque;
  const bool withAlpha = index == kProResBandTo32 || index == kProResBandToBgra || index == kProResBandToB64a;
  const int32_t bytes = wide ? 8 : 4, alphaBytes = wide ? 2 : 1;
  KernelCheckKernel(
      kc, std::string("band to ") + kNames[index],
      KernelCheckVariants<Fn>([index](uint32_t w) { return BandTableFor(w).rows[index]; }),
      [&](Fn ref, Fn var) {
        const int32_t width = KernelCheckRandomIn(kc, 1, 70), rows = KernelCheckRandomIn(kc, 1, 16);
        // Two pixels share 8 bytes of band, and an odd width still takes a whole pair: width 5
        // needs 3 pairs, 24 bytes. The pitch grows in steps of 8, so each row starts on a pair
        // boundary.
        const int32_t bandBytes = 8 * ((width + 1) / 2), bandPitch = bandBytes + 8 * KernelCheckRandomIn(kc, 0, 4);
        const uint8_t* band = RandomBand(kc, m.samples, rows, bandBytes, bandPitch);
        const uint8_t* alpha = nullptr;
        int32_t alphaPitch = 0;
        if (withAlpha) {
          // Padding is a whole number of alpha samples, which keeps the two-byte samples of b64a
          // aligned from row to row.
          alphaPitch = width * alphaBytes + alphaBytes * KernelCheckRandomIn(kc, 0, 20);
          uint8_t* plane = KernelCheckPlace(kc, m.alpha, {0, rows, 0, width * alphaBytes}, alphaPitch, RandomEnd(kc));
          for (int r = 0; r < rows; ++r)
            for (int i = 0; i < width * alphaBytes; ++i) plane[r * alphaPitch + i] = uint8_t(KernelCheckRandom(kc));
          alpha = plane;
        }
        static constexpr int32_t kMatrices[4] = {1, 9, 6, 2};
        const int32_t matrix = kMatrices[KernelCheckRandom(kc) % 4];
        const int32_t pitch = KernelCheckPitch(kc, width * bytes);
        // The footprint is exactly width pixels, with no rounding up to a vector, so tails at odd
        // widths have to be written precisely.
        KernelOutputPrepare(kc, &m.out, {0, rows, 0, width * bytes}, pitch, KernelCheckRandomPlace(kc));
        const std::string mode = UnderCallersMode(kc, [&](int variant) {
          (variant ? var : ref)(band, bandPitch, alpha, alphaPitch, variant ? m.out.var : m.out.ref, pitch, width, rows,
                                matrix, nullptr);
        });
        std::string what = KernelOutputCompare(m.out) + mode;
        if (!what.empty()) what += " (width " + std::to_string(width) + ", rows " + std::to_string(rows) + ")";
        return what;
      },
      [&](Fn fn) { fn(m.samples.begin, 1920 / 2 * 8 / 4, m.alpha.begin, 0, m.out.ref_area.begin, 0, 480 / 4, 1, 1, nullptr); });
}

void CheckPackV210(KernelCheck* kc, RgbMemory& m) {
  using Fn = ProResPackV210Fn;
  KernelCheckKernel(
      kc, "v210 pack", KernelCheckVariants<Fn>([](uint32_t w) { return BandTableFor(w).packV210; }),
      [&](Fn ref, Fn var) {
        const int32_t width = KernelCheckRandomIn(kc, 1, 100), rows = KernelCheckRandomIn(kc, 1, 16);
        // A v210 group packs 6 pixels into 16 bytes, and a partial group counts in full: width 13
        // gives 3 groups, width 100 gives 17.
        const int32_t groups = (width + 5) / 6;
        // The end is drawn from first + 1 upwards, so the range holds at least one group and never
        // passes the last. It may start or stop in the middle of a row.
        const int32_t first = KernelCheckRandomIn(kc, 0, groups - 1), end = KernelCheckRandomIn(kc, first + 1, groups);
        // The band holds only the pixels of the width, rounded up to a pair. At width 13 that is
        // 56 bytes, so the third group finds two of its six pixels there and must not read
        // further.
        const int32_t bandBytes = 8 * ((width + 1) / 2), bandPitch = bandBytes + 8 * KernelCheckRandomIn(kc, 0, 4);
        const uint8_t* band = RandomBand(kc, m.samples, rows, bandBytes, bandPitch);
        const int32_t pitch = KernelCheckPitch(kc, 16 * groups);
        // The footprint covers only the requested groups: first 1 and end 3 give bytes 16 to 47 of
        // each row. The kernels still receive the row origin and apply the offset themselves.
        KernelOutputPrepare(kc, &m.out, {0, rows, 16 * first, 16 * (end - first)}, pitch, KernelCheckRandomPlace(kc));
        ref(band, bandPitch, m.out.ref, pitch, width, rows, first, end);
        var(band, bandPitch, m.out.var, pitch, width, rows, first, end);
        std::string what = KernelOutputCompare(m.out);
        if (!what.empty()) what += " (width " + std::to_string(width) + ", groups " + std::to_string(first) + "-" + std::to_string(end) + ")";
        return what;
      },
      [&](Fn fn) { fn(m.samples.begin, 0, m.out.ref_area.begin, 0, 96, 1, 0, 16); });
}

void CheckProResKernels(KernelCheck* kc) {
  Memory m;
  m.coefficients = KernelAreaCreate(kAreaBytes);
  m.quant = KernelAreaCreate(kAreaBytes);
  m.out.ref_area = KernelAreaCreate(kAreaBytes);
  m.out.var_area = KernelAreaCreate(kAreaBytes);
  // Bench input: a typical block of small coefficients.
  for (int i = 0; i < 64; ++i) {
    // Every fifth value is non-zero and they fall from 40 at index 0 to -20 at index 60, under a
    // flat matrix of 16.
    reinterpret_cast<int16_t*>(m.coefficients.begin)[i] = int16_t(i % 5 == 0 ? 40 - i : 0);
    reinterpret_cast<int16_t*>(m.quant.begin)[i] = 16;
  }
  CheckTransform(kc, m, "idct 8x8 (128-bit integer)", &ProResIdctKernels::idct8x8);
  CheckTransform(kc, m, "idct 8x8 (256-bit float)", &ProResIdctKernels::idct8x8Float);
  for (KernelArea a : {m.coefficients, m.quant, m.out.ref_area, m.out.var_area}) KernelAreaFree(a);

  RgbMemory rgb;
  // The sizes must cover the largest case drawn by the checks. For the samples area that is a band
  // of 16 rows at a pitch of 312 bytes, 4992 in all; raising the widths or row counts means
  // checking this again.
  rgb.samples = KernelAreaCreate(16384);
  rgb.alpha = KernelAreaCreate(16384);
  rgb.lut = KernelAreaCreate(4096);
  rgb.out.ref_area = KernelAreaCreate(16384);
  rgb.out.var_area = KernelAreaCreate(16384);
  // Gives a repeatable spread from -3500 up to at most 3499: index 0 holds -3500 and index 100
  // holds 200.
  for (int i = 0; i < 12 * 64; ++i) reinterpret_cast<int16_t*>(rgb.samples.begin)[i] = int16_t((i * 37) % 7000 - 3500);
  for (int32_t member = 0; member < kProResRgbMemberCount; ++member)
    for (bool aligned : {false, true}) CheckRgbMember(kc, rgb, member, aligned);
  for (int32_t member = 0; member < kProRes422MemberCount; ++member)
    for (bool aligned : {false, true}) CheckPackedMember(kc, rgb, 2, member, aligned);
  for (int32_t member = 0; member < kProRes444PackedMemberCount; ++member)
    for (bool aligned : {false, true}) CheckPackedMember(kc, rgb, 3, member, aligned);
  // The member number of a reduced converter also encodes the chroma layout, so one loop covers
  // 4:2:2 and 4:4:4, where the packed members need two.
  for (int32_t member = 0; member < kProResReducedMemberCount; ++member)
    for (bool aligned : {false, true}) CheckReducedMember(kc, rgb, member, aligned);
  for (int32_t index = 0; index < kProResBandRowCount; ++index) CheckBandRow(kc, rgb, index);
  CheckPackV210(kc, rgb);
  // Frees the areas only after the last check, since all the converter checks and the packer
  // borrow them from rgb.
  for (KernelArea a : {rgb.samples, rgb.alpha, rgb.lut, rgb.out.ref_area, rgb.out.var_area}) KernelAreaFree(a);
}

}  // namespace

int main(int argc, char** argv) { return KernelCheckMain(argc, argv, "ProRes", CheckProResKernels); }
