// Every variant of the pixel converters against the scalar ones: set-ups from real colour matrices and
// surface types as well as raw extreme factors and offsets, rows of one to five blocks, with and
// without alpha, at the left edge of the picture or inside it.
#include <map>
#include <string>

#include "kivo/runtime/kivo_convert.h"
#include "testing/kernel_check.h"

namespace {

// A table is filled the first time its feature word turns up and reused after that. Map entries
// stay where they are when others are added, so a returned reference remains valid.
const KivoConvertKernelTable& TableFor(uint32_t feature_word) {
  static std::map<uint32_t, KivoConvertKernelTable> tables;
  auto [it, added] = tables.try_emplace(feature_word);
  if (added) KivoConvertKernelTableFill(&it->second, feature_word);
  return it->second;
}

// Room for the longest rows: five blocks are 80 luma or alpha bytes and at most 42 chroma bytes.
constexpr size_t kAreaBytes = 16 * 1024;
constexpr uint32_t kMaxBlocks = 5;

struct Memory {
  KernelArea luma, alpha, chroma[2][2];
  KernelCheckOutput out;
};

// One word in four comes from the edge list, the rest spread evenly over all 16 bits, so limits
// turn up far more often than plain chance would give.
int16_t RandomWord(KernelCheck* kc) {
  static constexpr int16_t kEdges[] = {-32768, -32767, -1, 0, 1, 32767};
  if (KernelCheckRandom(kc) % 4 == 0) return kEdges[KernelCheckRandom(kc) % 6];
  return int16_t(KernelCheckRandom(kc));
}

// A set-up for the converter kind: from a random matrix (near the usual ones, with chroma planes
// either way round) most of the time, else raw words that drive every sum into saturation.
KivoConvertSetup RandomSetup(KernelCheck* kc, int kind) {
  // Indexed by kind, so the rows must keep the order of the KIVO_CONVERT_ values. The middle kind
  // has one type, written twice so that the random bit can pick either column.
  static constexpr uint32_t kTypes[KIVO_CONVERT_KINDS][2] = {{3, 4}, {12, 12}, {8, 10}};
  const uint32_t type = kTypes[kind][KernelCheckRandom(kc) & 1];
  KivoColourMatrix m{};
  const float luma = float(KernelCheckRandomIn(kc, 800, 1300)) / 1000;
  // The matrix holds four floats per input: first chroma plane, second, offsets, luma. Swapping
  // the planes moves red from m[0] to m[4] and blue from m[6] to m[2].
  const bool otherWay = KernelCheckRandom(kc) & 1;
  m.m[otherWay ? 4 : 0] = float(KernelCheckRandomIn(kc, 1000, 2000)) / 1000;    // to red
  m.m[1] = -float(KernelCheckRandomIn(kc, 0, 1000)) / 1000;                      // Cr to green
  m.m[5] = -float(KernelCheckRandomIn(kc, 0, 1000)) / 1000;                      // Cb to green
  m.m[otherWay ? 2 : 6] = float(KernelCheckRandomIn(kc, 1000, 2500)) / 1000;    // to blue
  for (int c = 8; c < 11; ++c) m.m[c] = float(KernelCheckRandomIn(kc, -1500, 1000)) / 1000;
  m.m[12] = m.m[13] = m.m[14] = luma;
  const uint32_t mode = (KernelCheckRandom(kc) & 1) ? KIVO_CONVERT_MODE_GRAYSCALE : 0;
  KivoConvertSetup s = KivoConvertSetupBuild(m, type, mode);
  // Only factors and offsets are overwritten; the rest, such as bytesPerPixel, stays as built for
  // the type, so the output size still fits the kind.
  if (KernelCheckRandom(kc) % 4 == 0) {
    s.kY = RandomWord(kc), s.k1 = RandomWord(kc), s.k2 = RandomWord(kc), s.k3 = RandomWord(kc), s.k4 = RandomWord(kc);
    for (auto& channel : s.offsets)
      for (auto& row : channel)
        for (int16_t& lane : row) lane = RandomWord(kc);
  }
  return s;
}

// The kind picks both the kernel slot in each table and the set-ups that suit it, so the two
// cannot drift apart.
void CheckConverter(KernelCheck* kc, Memory& m, int kind, const char* name) {
  auto variants = KernelCheckVariants<KivoConvertKernel>([&](uint32_t word) { return TableFor(word).convert[kind]; });
  KernelCheckKernel(
      kc, name, variants,
      [&](KivoConvertKernel ref, KivoConvertKernel var) {
        const KivoConvertSetup setup = RandomSetup(kc, kind);
        const uint32_t blocks = uint32_t(KernelCheckRandomIn(kc, 1, kMaxBlocks));
        const int leftEdge = KernelCheckRandom(kc) & 1;
        const KernelFootprint pixels{0, 1, 0, int(blocks * 16)};
        // Chroma has half the luma width plus one neighbour on the right, and one on the left
        // unless the row starts at the picture's edge. Two blocks inside the picture span columns
        // -1 to 16, 18 bytes; at the edge 0 to 16, 17 bytes.
        const KernelFootprint chroma{0, 1, leftEdge ? 0 : -1, int(blocks * 8) + (leftEdge ? 1 : 2)};
        KivoConvertRow row{};
        row.luma = KernelCheckSource(kc, m.luma, pixels, 256, KernelCheckRandomPlace(kc));
        row.alpha = (KernelCheckRandom(kc) & 1) ? KernelCheckSource(kc, m.alpha, pixels, 256, KernelCheckRandomPlace(kc))
                                                : nullptr;
        // The index p runs through first near, first far, second near, second far. Each has its
        // own area and placement, so a kernel cannot rely on the four rows lying at related
        // addresses.
        const uint8_t** planes[4] = {&row.firstNear, &row.firstFar, &row.secondNear, &row.secondFar};
        for (int p = 0; p < 4; ++p)
          *planes[p] = KernelCheckSource(kc, m.chroma[p / 2][p % 2], chroma, 256, KernelCheckRandomPlace(kc));
        row.blocks = blocks;
        row.leftEdge = leftEdge;
        row.ditherRow = KernelCheckRandom(kc) & 1;
        KernelOutputPrepare(kc, &m.out, {0, 1, 0, int(blocks * 16 * setup.bytesPerPixel)}, 1024,
                            KernelCheckRandomPlace(kc));
        // Both kernels get the same set-up and row; only the out pointer changes between the
        // calls, so a difference in the output comes from the kernel.
        row.out = m.out.ref;
        ref(&setup, &row);
        row.out = m.out.var;
        var(&setup, &row);
        return KernelOutputCompare(m.out);
      },
      [&](KivoConvertKernel fn) {
        KivoColourMatrix identity{};
        identity.m[0] = identity.m[6] = 1.5f;
        identity.m[12] = identity.m[13] = identity.m[14] = 1.1f;
        const KivoConvertSetup setup = KivoConvertSetupBuild(identity, kind == 2 ? 8 : 3, KIVO_CONVERT_MODE_ALPHA);
        // One chroma row serves all four pointers, since this callback compares nothing and only
        // runs the kernel on a fixed load.
        const uint8_t* c = m.chroma[0][0].begin + 64;
        const KivoConvertRow row{m.luma.begin, m.alpha.begin, c, c, c, c, m.out.ref_area.begin, kMaxBlocks, 1, 0};
        fn(&setup, &row);
      });
}

// The areas are made once and shared by the three checks, which run one after another and refill
// the rows for each trial.
void CheckKivoConvert(KernelCheck* kc) {
  Memory m;
  m.luma = KernelAreaCreate(kAreaBytes);
  m.alpha = KernelAreaCreate(kAreaBytes);
  for (auto& plane : m.chroma)
    for (KernelArea& row : plane) row = KernelAreaCreate(kAreaBytes);
  m.out.ref_area = KernelAreaCreate(kAreaBytes);
  m.out.var_area = KernelAreaCreate(kAreaBytes);
  CheckConverter(kc, m, KIVO_CONVERT_FOUR_BYTE, "four-byte");
  CheckConverter(kc, m, KIVO_CONVERT_ALPHA_FIRST, "four-byte alpha first");
  CheckConverter(kc, m, KIVO_CONVERT_SIXTEEN_BIT, "sixteen-bit");
  for (KernelArea a : {m.luma, m.alpha, m.out.ref_area, m.out.var_area}) KernelAreaFree(a);
  for (auto& plane : m.chroma)
    for (KernelArea& row : plane) KernelAreaFree(row);
}

}  // namespace

int main(int argc, char** argv) { return KernelCheckMain(argc, argv, "kivo convert", CheckKivoConvert); }
