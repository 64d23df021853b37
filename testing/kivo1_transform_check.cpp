// Every variant of the first-generation inverse transform table against the scalar kernels:
// coefficient blocks of decoder-like, random and extreme values with the multipliers of every table
// level and with random 32-bit multipliers (so that products and sums wrap), inputs and outputs
// against guard pages, random and negative pitches.
#include <cstring>
#include <map>
#include <string>

#include "kivo/decode/kivo1_transform.h"
#include "testing/kernel_check.h"

namespace {

// Keeps one filled table per feature word. CheckAddInPlace holds two of these references at once,
// which works because inserting into a std::map leaves existing elements where they are.
const Kivo1TransformTable& TableFor(uint32_t feature_word) {
  static std::map<uint32_t, Kivo1TransformTable> tables;
  auto [it, added] = tables.try_emplace(feature_word);
  if (added) Kivo1TransformTableFill(&it->second, feature_word);
  return it->second;
}

constexpr size_t kAreaBytes = 16 * 1024;

// Here ref is the reference picture that the add kernel reads; the scalar kernel's output goes to
// dst.ref_area.
struct Memory {
  KernelArea coefs, multipliers, ref;
  KernelCheckOutput dst;
};

Memory MemoryCreate() {
  Memory m;
  m.coefs = KernelAreaCreate(kAreaBytes);
  m.multipliers = KernelAreaCreate(kAreaBytes);
  m.ref = KernelAreaCreate(kAreaBytes);
  m.dst.ref_area = KernelAreaCreate(kAreaBytes);
  m.dst.var_area = KernelAreaCreate(kAreaBytes);
  return m;
}

void MemoryFree(Memory& m) {
  for (KernelArea a : {m.coefs, m.multipliers, m.ref, m.dst.ref_area, m.dst.var_area}) KernelAreaFree(a);
}

// 64 values at the front or the back of an area, or anywhere between (aligned to their size).
template <class T>
T* Place(KernelCheck* kc, const KernelArea& area) {
  // Counts the element steps a block of 64 can be moved by. In an area of 16384 bytes, int16_t
  // values give (16384 - 128) / 2 = 8128 slots, and slot 8128 ends exactly at the area's end.
  const size_t bytes = 64 * sizeof(T);
  const size_t slots = (size_t(area.end - area.begin) - bytes) / sizeof(T);
  const KernelPlace place = KernelCheckRandomPlace(kc);
  // The remainder stays below slots, so the position flush with the end comes from kBack alone.
  const size_t slot = place == KernelPlace::kFront ? 0 : place == KernelPlace::kBack ? slots : KernelCheckRandom(kc) % slots;
  return reinterpret_cast<T*>(area.begin + slot * sizeof(T));
}

// Kinds: a decoder-like block (a DC term, a few small AC terms), uniform random words, extremes only,
// a single coefficient anywhere.
const int16_t* RandomCoefs(KernelCheck* kc, const KernelArea& area) {
  int16_t* c = Place<int16_t>(kc, area);
  // Clears all 64 coefficients (128 bytes), since the first and last kinds write just a few and
  // rely on zeros elsewhere.
  std::memset(c, 0, 128);
  switch (KernelCheckRandomIn(kc, 0, 3)) {
    case 0:
      c[0] = int16_t(KernelCheckRandomIn(kc, -2048, 2047));
      // Up to ten AC terms are drawn with free positions, so a later one may overwrite an earlier
      // one and the block may hold fewer.
      for (int i = KernelCheckRandomIn(kc, 0, 10); i > 0; --i)
        c[KernelCheckRandomIn(kc, 1, 63)] = int16_t(KernelCheckRandomIn(kc, -40, 40));
      break;
    case 1:
      for (int k = 0; k < 64; ++k) c[k] = int16_t(KernelCheckRandom(kc));
      break;
    case 2:
      // Mixes both ends of the int16_t range, where products with the multipliers and the sums
      // after them are largest.
      for (int k = 0; k < 64; ++k) c[k] = KernelCheckRandom(kc) & 1 ? 32767 : -32768;
      break;
    default:
      // The position may be 0, so a block with nothing but a DC term occurs here as well.
      c[KernelCheckRandomIn(kc, 0, 63)] = int16_t(KernelCheckRandom(kc));
      break;
  }
  return c;
}

// The multipliers of a random table and level, or random 32-bit words.
const int32_t* RandomMultipliers(KernelCheck* kc, const KernelArea& area) {
  int32_t* m = Place<int32_t>(kc, area);
  const uint32_t level = uint32_t(KernelCheckRandomIn(kc, 0, 15));
  switch (KernelCheckRandomIn(kc, 0, 2)) {
    // Copies the 64 multipliers (256 bytes) into the guarded area rather than passing the table
    // itself, so that a read past either end can hit a guard page.
    case 0: std::memcpy(m, Kivo1Dequantisers().intra[level], 256); break;
    case 1: std::memcpy(m, Kivo1Dequantisers().inter[level], 256); break;
    default:
      for (int k = 0; k < 64; ++k) m[k] = int32_t(KernelCheckRandom(kc));
      break;
  }
  return m;
}

// The member pointer picks the kernel and side gives the square it writes, 8 or 16. The input is
// 64 coefficients and 64 multipliers in both cases.
void CheckPut(KernelCheck* kc, Memory& m, const std::string& name, Kivo1DequantIdctPutKernel Kivo1TransformTable::*entry,
              int side) {
  auto variants = KernelCheckVariants<Kivo1DequantIdctPutKernel>([&](uint32_t word) { return TableFor(word).*entry; });
  const KernelFootprint fp{0, side, 0, side};
  KernelCheckKernel(
      kc, name, variants,
      [&](Kivo1DequantIdctPutKernel ref, Kivo1DequantIdctPutKernel var) {
        // The inputs are drawn once per trial and handed to both kernels, so a difference in the
        // output comes from the kernels.
        const int16_t* coefs = RandomCoefs(kc, m.coefs);
        const int32_t* multipliers = RandomMultipliers(kc, m.multipliers);
        const int32_t pitch = KernelCheckPitch(kc, side);
        KernelOutputPrepare(kc, &m.dst, fp, pitch, KernelCheckRandomPlace(kc));
        ref(m.dst.ref, pitch, coefs, multipliers);
        var(m.dst.var, pitch, coefs, multipliers);
        return KernelOutputCompare(m.dst);
      },
      [&](Kivo1DequantIdctPutKernel fn) {
        fn(m.dst.ref_area.begin + 4096, 32, reinterpret_cast<const int16_t*>(m.coefs.begin + 4096),
           Kivo1Dequantisers().intra[3]);
      });
}

void CheckAdd(KernelCheck* kc, Memory& m) {
  auto variants = KernelCheckVariants<Kivo1DequantIdctAddKernel>([&](uint32_t word) { return TableFor(word).add; });
  const KernelFootprint fp{0, 8, 0, 8};
  KernelCheckKernel(
      kc, "dequant idct add", variants,
      [&](Kivo1DequantIdctAddKernel ref, Kivo1DequantIdctAddKernel var) {
        const int16_t* coefs = RandomCoefs(kc, m.coefs);
        const int32_t* multipliers = RandomMultipliers(kc, m.multipliers);
        // Reference and destination have pitches of their own, so a kernel that mixes them up
        // gives a different picture.
        const int32_t refPitch = KernelCheckPitch(kc, 8), dstPitch = KernelCheckPitch(kc, 8);
        const uint8_t* reference = KernelCheckSource(kc, m.ref, fp, refPitch, KernelCheckRandomPlace(kc));
        KernelOutputPrepare(kc, &m.dst, fp, dstPitch, KernelCheckRandomPlace(kc));
        ref(m.dst.ref, dstPitch, coefs, multipliers, reference, refPitch);
        var(m.dst.var, dstPitch, coefs, multipliers, reference, refPitch);
        return KernelOutputCompare(m.dst);
      },
      [&](Kivo1DequantIdctAddKernel fn) {
        fn(m.dst.ref_area.begin + 4096, 32, reinterpret_cast<const int16_t*>(m.coefs.begin + 4096),
           Kivo1Dequantisers().inter[3], m.ref.begin + 4096, 32);
      });
}

// The reference may be the destination itself (a video of one frame buffer): it is read whole first.
void CheckAddInPlace(KernelCheck* kc) {
  // Table 0 serves as the scalar side and the current feature word picks the other; if that word
  // is 0, both are the same table.
  const Kivo1TransformTable& c = TableFor(0);
  const Kivo1TransformTable& best = TableFor(CpuFeatureWord);
  // Runs a tenth of the usual trials, and none when fewer than ten are asked for.
  for (int i = 0; i < kc->iterations / 10; ++i) {
    alignas(16) int16_t coefs[64];
    for (int16_t& v : coefs) v = int16_t(KernelCheckRandomIn(kc, -64, 64));
    // Eight rows of 24 pixels: the block takes columns 8 to 15 and leaves a margin of 8 on both
    // sides.
    uint8_t a[8 * 24], b[8 * 24];
    for (int k = 0; k < 8 * 24; ++k) a[k] = b[k] = uint8_t(KernelCheckRandom(kc));
    const int32_t* m = Kivo1Dequantisers().inter[KernelCheckRandomIn(kc, 0, 15)];
    // Destination and reference are the same pointer with the same pitch, so a kernel that stores
    // a row before it has read what it still needs would add to its own output.
    c.add(a + 8, 24, coefs, m, a + 8, 24);
    best.add(b + 8, 24, coefs, m, b + 8, 24);
    // Compares the whole arrays, margins included, so a write beside the block is found too.
    if (std::memcmp(a, b, sizeof a) != 0) {
      KernelCheckFail(kc, "dequant idct add in place", 0, "differs from the scalar kernel");
      return;
    }
  }
}

void CheckSelection(KernelCheck* kc) {
  // The table the process uses must match, byte for byte, one filled afresh from the current
  // feature word.
  if (std::memcmp(&Kivo1TransformKernels(), &TableFor(CpuFeatureWord), sizeof(Kivo1TransformTable)) != 0)
    KernelCheckFail(kc, "process table", 0, "differs from the table of the current feature word");
}

void CheckKivo1Transform(KernelCheck* kc) {
  CheckSelection(kc);
  Memory m = MemoryCreate();
  CheckPut(kc, m, "dequant idct put", &Kivo1TransformTable::put, 8);
  CheckPut(kc, m, "dequant idct put doubled", &Kivo1TransformTable::putDoubled, 16);
  CheckAdd(kc, m);
  CheckAddInPlace(kc);
  MemoryFree(m);
}

}  // namespace

int main(int argc, char** argv) { return KernelCheckMain(argc, argv, "kivo1 transform", CheckKivo1Transform); }
