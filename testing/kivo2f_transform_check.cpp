// Every variant of the revision-f transform table against the scalar kernels: coefficient groups of
// decoder-like, sparse, extreme (beyond the 32-bit conversion range) and uniform levels with every
// quantiser and weight matrix, DCs up to the float extremes, samples and predictions at the byte
// limits, inputs and outputs against guard pages.
#include <cmath>
#include <cstring>
#include <map>
#include <string>

#include "kivo/decode/kivo2f_tables.h"
#include "kivo/decode/kivo2f_transform.h"
#include "testing/kernel_check.h"

namespace {

// Checks the variants of four kernels, one that turns coefficient groups into samples and three
// that write 16x16 byte areas, against their reference on identical random input. The areas are
// created once in CheckKivo2FTransform, passed through the Check functions in turn and freed last,
// so each trial writes its inputs anew before calling the kernels. In a trial the inputs are
// placed first, then the output is prepared, then both kernels run and KernelOutputCompare judges
// the result. Tables are filled on the first request for a feature word and reused after that.
const Kivo2FTransformTable& TableFor(uint32_t feature_word) {
  static std::map<uint32_t, Kivo2FTransformTable> tables;
  auto [it, added] = tables.try_emplace(feature_word);
  if (added) Kivo2FTransformTableFill(&it->second, feature_word);
  return it->second;
}

constexpr size_t kAreaBytes = 16 * 1024;

// One output is enough because even the kernels with two destination pointers write into halves of
// a single block. The inputs share the three source areas, with a different use in each check.
struct Memory {
  KernelArea src[3];
  KernelCheckOutput dst;
};

Memory MemoryCreate() {
  Memory m;
  for (KernelArea& a : m.src) a = KernelAreaCreate(kAreaBytes);
  m.dst.ref_area = KernelAreaCreate(kAreaBytes), m.dst.var_area = KernelAreaCreate(kAreaBytes);
  return m;
}

void MemoryFree(Memory& m) {
  for (KernelArea& a : m.src) KernelAreaFree(a);
  KernelAreaFree(m.dst.ref_area), KernelAreaFree(m.dst.var_area);
}

// `bytes` bytes against a guard page, aligned to 4.
template <class T>
T* Place(KernelCheck* kc, const KernelArea& area, int bytes) {
  // Callers pass sizes that are multiples of 4, so rounding down shifts the data by at most three
  // bytes and never past the chosen end.
  const uintptr_t at = reinterpret_cast<uintptr_t>(KernelCheckPlace(kc, area, {0, 1, 0, bytes}, bytes, KernelCheckRandomPlace(kc)));
  return reinterpret_cast<T*>(at & ~uintptr_t(3));
}

// A coefficient group: decoder-like (a few small levels), sparse large levels, extremes whose
// products leave the 32-bit integer range, or uniform 32-bit values.
const int32_t* RandomGroup(KernelCheck* kc, const KernelArea& area) {
  // 1024 bytes are 256 levels of 32 bits.
  int32_t* g = Place<int32_t>(kc, area, 1024);
  std::memset(g, 0, 1024);
  const int kind = KernelCheckRandomIn(kc, 0, 3);
  // Entries 0 to 3 stay zero for every kind; the four DCs reach the kernel through a separate
  // float array.
  for (int k = 4; k < 256; ++k) {
    switch (kind) {
      // About 31 of the 252 entries are drawn here, against about 8 in the next case and 63 in the
      // one after it.
      case 0: if (KernelCheckRandom(kc) % 8 == 0) g[k] = KernelCheckRandomIn(kc, -40, 40); break;
      case 1: if (KernelCheckRandom(kc) % 32 == 0) g[k] = KernelCheckRandomIn(kc, -1025, 1025); break;
      case 2: if (KernelCheckRandom(kc) % 4 == 0) g[k] = (KernelCheckRandom(kc) & 1) ? INT32_MAX : INT32_MIN; break;
      default: g[k] = int32_t(KernelCheckRandom(kc)); break;
    }
  }
  return g;
}

const float* RandomDcs(KernelCheck* kc, const KernelArea& area) {
  // Three DCs in four are whole numbers from -1023 to 2047. The rest come from the edge list,
  // where 1e30 and -1e30 lie far outside what a 32-bit integer can hold.
  float* d = Place<float>(kc, area, 16);
  static constexpr float kEdges[] = {0, 2047, -1023, 1e30f, -1e30f, 3.5f, -4, 4};
  for (int i = 0; i < 4; ++i)
    d[i] = KernelCheckRandom(kc) % 4 ? float(KernelCheckRandomIn(kc, -1023, 2047)) : kEdges[KernelCheckRandom(kc) % 8];
  return d;
}

const int16_t* RandomSamples(KernelCheck* kc, const KernelArea& area) {
  int16_t* s = Place<int16_t>(kc, area, 512);
  // One choice for the whole buffer: either values around the byte range, with many on each side
  // of 0 and 255, or any 16-bit value, most of which saturate.
  const bool nearBytes = KernelCheckRandom(kc) & 1;
  for (int i = 0; i < 256; ++i)
    s[i] = nearBytes ? int16_t(KernelCheckRandomIn(kc, -300, 560)) : int16_t(KernelCheckRandom(kc));
  return s;
}

const float* kMatrices[3] = {kKivo2FWeightLumaIntra, kKivo2FWeightLumaInter, kKivo2FWeightChroma};

void CheckTransform(KernelCheck* kc, Memory& m) {
  auto variants = KernelCheckVariants<Kivo2FTransformKernel>([&](uint32_t word) { return TableFor(word).transform4; });
  KernelCheckKernel(
      kc, "transform4", variants,
      [&](Kivo2FTransformKernel ref, Kivo2FTransformKernel var) {
        const int32_t* group = RandomGroup(kc, m.src[0]);
        const float* dcs = RandomDcs(kc, m.src[1]);
        // The quantiser index and the matrix are drawn independently, so over many trials all 48
        // combinations can meet each kind of group.
        const int q = KernelCheckRandomIn(kc, 0, 15);
        const float* weights = kMatrices[KernelCheckRandom(kc) % 3];
        // The 256 output samples are treated as one row of 512 bytes, since this kernel takes no
        // pitch.
        KernelOutputPrepare(kc, &m.dst, {0, 1, 0, 512}, 512, KernelCheckRandomPlace(kc));
        auto words = [](uint8_t* p) { return reinterpret_cast<int16_t*>(reinterpret_cast<uintptr_t>(p) & ~uintptr_t(1)); };
        // The samples are written as words, so an odd start is given up for the front of the area.
        // Without this, the masking in words would move the writes one byte below the block being
        // compared.
        if (reinterpret_cast<uintptr_t>(m.dst.ref) & 1) KernelOutputPrepare(kc, &m.dst, {0, 1, 0, 512}, 512, KernelPlace::kFront);
        ref(words(m.dst.ref), group, q, weights, dcs);
        var(words(m.dst.var), group, q, weights, dcs);
        return KernelOutputCompare(m.dst);
      },
      [&](Kivo2FTransformKernel fn) {
        // Fixed DCs and a fixed quantiser keep these arguments the same for every variant; the
        // levels are read from wherever the offset falls in the source area.
        const float dcs[4] = {1024, 300, 0, 2000};
        fn(reinterpret_cast<int16_t*>(m.dst.ref_area.begin + 4096), reinterpret_cast<const int32_t*>(m.src[0].begin + 4096),
           9, kKivo2FWeightLumaIntra, dcs);
      });
}

// The two halves of a 16x16 area: each 8 rows with its own pitch, apart or one below the other.
struct Halves {
  // PrepareHalves fills both pitch fields with the same value; they are separate because the
  // kernels take one pitch for each half.
  int32_t topPitch, bottomPitch;
  uint8_t *refTop, *refBottom, *varTop, *varBottom;
};

Halves PrepareHalves(KernelCheck* kc, Memory& m) {
  const int32_t pitch = KernelCheckPitch(kc, 16);
  // Both halves lie in one 16-row block, so a single comparison covers them, including writes that
  // stray from one half into the other.
  KernelOutputPrepare(kc, &m.dst, {0, 16, 0, 16}, pitch, KernelCheckRandomPlace(kc));
  // Rows 0..7 at the start, rows 8..15 either right below or with the pitch reversed (bottom first).
  const bool reversed = KernelCheckRandom(kc) & 1;
  // The cast keeps the product signed and pointer-sized. A pitch of 20 puts the second half 160
  // bytes after the first, a pitch of -20 puts it 160 bytes before.
  Halves h{pitch, pitch, m.dst.ref, m.dst.ref + 8 * ptrdiff_t(pitch), m.dst.var, m.dst.var + 8 * ptrdiff_t(pitch)};
  // Only the pointers trade places; the pitch keeps its sign. The ref and var pairs must be
  // swapped together, or the two kernels would write the same samples to different rows and never
  // agree.
  if (reversed) std::swap(h.refTop, h.refBottom), std::swap(h.varTop, h.varBottom);
  return h;
}

void CheckStore(KernelCheck* kc, Memory& m) {
  auto variants = KernelCheckVariants<Kivo2FStoreKernel>([&](uint32_t word) { return TableFor(word).store16; });
  KernelCheckKernel(
      kc, "store16", variants,
      [&](Kivo2FStoreKernel ref, Kivo2FStoreKernel var) {
        const int16_t* samples = RandomSamples(kc, m.src[0]);
        const Halves h = PrepareHalves(kc, m);
        ref(samples, h.refTop, h.topPitch, h.refBottom, h.bottomPitch);
        var(samples, h.varTop, h.topPitch, h.varBottom, h.bottomPitch);
        return KernelOutputCompare(m.dst);
      },
      [&](Kivo2FStoreKernel fn) {
        uint8_t* dst = m.dst.ref_area.begin + 4096;
        // 512 bytes are eight rows of 64, so the bottom half starts right below the top one.
        fn(reinterpret_cast<const int16_t*>(m.src[0].begin + 4096), dst, 64, dst + 512, 64);
      });
}

void CheckAdd(KernelCheck* kc, Memory& m) {
  auto variants = KernelCheckVariants<Kivo2FAddKernel>([&](uint32_t word) { return TableFor(word).add16; });
  KernelCheckKernel(
      kc, "add16", variants,
      [&](Kivo2FAddKernel ref, Kivo2FAddKernel var) {
        const int16_t* samples = RandomSamples(kc, m.src[0]);
        // The kernel takes no prediction pitch: the 16 rows are packed, 256 bytes in all, and only
        // the destination pitch varies.
        const uint8_t* pred = KernelCheckSource(kc, m.src[1], {0, 16, 0, 16}, 16, KernelCheckRandomPlace(kc));
        const Halves h = PrepareHalves(kc, m);
        ref(samples, pred, h.refTop, h.topPitch, h.refBottom, h.bottomPitch);
        var(samples, pred, h.varTop, h.topPitch, h.varBottom, h.bottomPitch);
        return KernelOutputCompare(m.dst);
      },
      [&](Kivo2FAddKernel fn) {
        uint8_t* dst = m.dst.ref_area.begin + 4096;
        fn(reinterpret_cast<const int16_t*>(m.src[0].begin + 4096), m.src[1].begin + 4096, dst, 64, dst + 512, 64);
      });
}

void CheckAddDc(KernelCheck* kc, Memory& m) {
  auto variants = KernelCheckVariants<Kivo2FAddDcKernel>([&](uint32_t word) { return TableFor(word).add_dc16; });
  KernelCheckKernel(
      kc, "add dc16", variants,
      [&](Kivo2FAddDcKernel ref, Kivo2FAddDcKernel var) {
        // The DCs go to src[2] because the prediction occupies src[1]; placing both in one area
        // would let one overwrite the other.
        const float* dcs = RandomDcs(kc, m.src[2]);
        const uint8_t* pred = KernelCheckSource(kc, m.src[1], {0, 16, 0, 16}, 16, KernelCheckRandomPlace(kc));
        const Halves h = PrepareHalves(kc, m);
        ref(dcs, pred, h.refTop, h.topPitch, h.refBottom, h.bottomPitch);
        var(dcs, pred, h.varTop, h.topPitch, h.varBottom, h.bottomPitch);
        return KernelOutputCompare(m.dst);
      },
      [&](Kivo2FAddDcKernel fn) {
        // The values have both signs and different sizes, so the four parts of the area do not all
        // get the same offset.
        const float dcs[4] = {12, -5, 300, -800};
        uint8_t* dst = m.dst.ref_area.begin + 4096;
        fn(dcs, m.src[1].begin + 4096, dst, 64, dst + 512, 64);
      });
}

// The process table is the table of the current feature word.
void CheckSelection(KernelCheck* kc) {
  // Equality is bytewise over the complete table, not entry by entry.
  if (std::memcmp(&Kivo2FTransformKernels(), &TableFor(CpuFeatureWord), sizeof(Kivo2FTransformTable)) != 0)
    KernelCheckFail(kc, "process table", 0, "differs from the table of the current feature word");
}

void CheckKivo2FTransform(KernelCheck* kc) {
  CheckSelection(kc);
  Memory m = MemoryCreate();
  CheckTransform(kc, m);
  CheckStore(kc, m);
  CheckAdd(kc, m);
  CheckAddDc(kc, m);
  MemoryFree(m);
}

}  // namespace

int main(int argc, char** argv) { return KernelCheckMain(argc, argv, "kivo2f transform", CheckKivo2FTransform); }
