// Every variant of the compressor's conversion rows against the scalar ones: 8-bit row pairs of one to
// sixty column pairs in both ranges and channel orders, with and without alpha, two rows or one row
// twice, into guarded outputs with signed pitches; float rows with NaN, infinities and values at the
// table's ends.
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <string>

#include "kivo/encode/kivo_comp_convert_kernels.h"
#include "testing/kernel_check.h"

namespace {

// Checks the compressor's row conversions by giving a reference and a variant the same pixels and
// comparing the bytes they write. CheckKivoCompConvert allocates the areas, runs CheckRows for the
// four pairings of range and channel order, then CheckFloatRow, and frees the areas last. Each
// check takes its kernels from tables cached by feature word. For the 8-bit rows, Outputs maps one
// six-row block onto the pointers of a row pair, so a single comparison covers luma, alpha and
// chroma together.
const KivoCompConvertKernelTable& TableFor(uint32_t feature_word) {
  static std::map<uint32_t, KivoCompConvertKernelTable> tables;
  auto [it, added] = tables.try_emplace(feature_word);
  if (added) KivoCompConvertKernelTableFill(&it->second, feature_word);
  return it->second;
}

constexpr size_t kAreaBytes = 64 * 1024;
constexpr int kMaxPairs = 60;

struct Memory {
  KernelArea rows[2], floats;
  KernelCheckOutput out;
};

// Outputs as rows of one block: Y 0, Y 1, alpha 0, alpha 1, Cr, Cb.
KivoCompRowPair Outputs(uint8_t* block, ptrdiff_t pitch, bool alpha, bool sameRow) {
  // Clearing the structure leaves both alpha pointers null when alpha is off, which is how the
  // kernel is told that there is none.
  KivoCompRowPair rp{};
  rp.y[0] = block;
  // For a repeated row both pointers name the same output, and block rows 1 and 3 have no pointer
  // to them.
  rp.y[1] = sameRow ? block : block + pitch;
  if (alpha) rp.alpha[0] = block + 2 * pitch, rp.alpha[1] = sameRow ? rp.alpha[0] : block + 3 * pitch;
  rp.cr = block + 4 * pitch;
  rp.cb = block + 5 * pitch;
  return rp;
}

void CheckRows(KernelCheck* kc, Memory& m, bool full, bool redFirst) {
  auto variants =
      KernelCheckVariants<KivoCompRowsKernel>([&](uint32_t word) { return TableFor(word).rows[full][redFirst]; });
  const std::string name = std::string(full ? "full" : "limited") + (redFirst ? " red first" : "") + " rows";
  KernelCheckKernel(
      kc, name, variants,
      [&](KivoCompRowsKernel ref, KivoCompRowsKernel var) {
        // Three trials in four stay at 20 pairs or fewer, which favours the short rows and
        // leftover columns where vector loops hand over to their tails.
        const int pairs = KernelCheckRandom(kc) % 4 == 0 ? KernelCheckRandomIn(kc, 1, kMaxPairs)
                                                         : KernelCheckRandomIn(kc, 1, 20);
        const bool alpha = KernelCheckRandom(kc) & 1, sameRow = KernelCheckRandom(kc) % 4 == 0;
        // A pair is two pixels of 4 bytes: 5 pairs read 40 bytes and need output rows of 10 bytes.
        const KernelFootprint row{0, 1, 0, 8 * pairs};
        const uint8_t* px0 = KernelCheckSource(kc, m.rows[0], row, 8 * pairs, KernelCheckRandomPlace(kc));
        // A repeated row passes one source pointer twice, matching the shared output pointers made
        // by Outputs.
        const uint8_t* px1 = sameRow ? px0 : KernelCheckSource(kc, m.rows[1], row, 8 * pairs, KernelCheckRandomPlace(kc));
        const int32_t pitch = KernelCheckPitch(kc, 2 * pairs);
        // All six rows are prepared even without alpha or with a repeated row, so the compared
        // block has the same shape in every trial.
        KernelOutputPrepare(kc, &m.out, {0, 6, 0, 2 * pairs}, pitch, KernelCheckRandomPlace(kc));
        // The two structures differ only in their output pointers; the fields set below are
        // shared.
        KivoCompRowPair a = Outputs(m.out.ref, pitch, alpha, sameRow), b = Outputs(m.out.var, pitch, alpha, sameRow);
        a.pixels[0] = b.pixels[0] = px0;
        a.pixels[1] = b.pixels[1] = px1;
        a.pairs = b.pairs = uint32_t(pairs);
        ref(&a);
        var(&b);
        return KernelOutputCompare(m.out);
      },
      [&](KivoCompRowsKernel fn) {
        KivoCompRowPair rp = Outputs(m.out.ref_area.begin, 256, true, false);
        rp.pixels[0] = m.rows[0].begin;
        rp.pixels[1] = m.rows[1].begin;
        rp.pairs = 32;
        fn(&rp);
      });
}

float RandomFloat(KernelCheck* kc) {
  // Beside the special values, the list holds neighbouring floats: 2^-13 and the next one above
  // it, and 1 with its nearest neighbour on each side.
  static const float kEdges[] = {std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN(),
                                 std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                                 0.0f, -0.0f, 0x1p-13f, 0x1.000002p-13f, 0.99999994f, 1.0f, 1.0000001f,
                                 std::numeric_limits<float>::denorm_min(), 1e30f, -1e30f};
  switch (KernelCheckRandom(kc) % 4) {
    case 0: return kEdges[KernelCheckRandom(kc) % (sizeof kEdges / sizeof kEdges[0])];
    case 1: {
      // Raw bit patterns reach any exponent, including denormals and NaNs with arbitrary payloads;
      // memcpy reinterprets the bits without breaking aliasing rules.
      const uint32_t bits = KernelCheckRandom(kc);
      float v;
      std::memcpy(&v, &bits, 4);
      return v;
    }
    // Half of all draws land here, from -0.001 to 1.2, so most lie within 0 to 1 and some just
    // outside.
    default: return float(KernelCheckRandomIn(kc, -1000, 1200000)) / 1000000.0f;
  }
}

void CheckFloatRow(KernelCheck* kc, Memory& m) {
  auto variants = KernelCheckVariants<KivoCompFloatRowKernel>([&](uint32_t word) { return TableFor(word).floatToBytes; });
  KernelCheckKernel(
      kc, "float row to bytes", variants,
      [&](KivoCompFloatRowKernel ref, KivoCompFloatRowKernel var) {
        const int pixels = KernelCheckRandomIn(kc, 1, 70);
        const KernelFootprint fp{0, 1, 0, 16 * pixels};
        // A row is 16 bytes per pixel, so aligning the start down to 4 costs at most three bytes
        // and keeps the floats within the chosen place.
        auto* src = reinterpret_cast<float*>(
            uintptr_t(KernelCheckPlace(kc, m.floats, fp, 16 * pixels, KernelCheckRandomPlace(kc))) & ~uintptr_t(3));
        for (int i = 0; i < 4 * pixels; ++i) src[i] = RandomFloat(kc);
        KernelOutputPrepare(kc, &m.out, {0, 1, 0, 4 * pixels}, 4 * pixels, KernelCheckRandomPlace(kc));
        ref(m.out.ref, src, uint32_t(pixels));
        var(m.out.var, src, uint32_t(pixels));
        return KernelOutputCompare(m.out);
      },
      [&](KivoCompFloatRowKernel fn) {
        fn(m.out.ref_area.begin, reinterpret_cast<const float*>(m.floats.begin + 64), 64);
      });
}

void CheckKivoCompConvert(KernelCheck* kc) {
  Memory m;
  for (KernelArea& a : m.rows) a = KernelAreaCreate(kAreaBytes);
  m.floats = KernelAreaCreate(kAreaBytes);
  m.out.ref_area = KernelAreaCreate(kAreaBytes);
  m.out.var_area = KernelAreaCreate(kAreaBytes);
  // These 256 floats match the offset and the 64 pixels of the fixed call in CheckFloatRow. They
  // rise from 0 to 1.275 and pass 1 after index 200.
  for (int i = 0; i < 256; ++i) reinterpret_cast<float*>(m.floats.begin + 64)[i] = float(i) / 200;
  for (bool full : {false, true})
    for (bool redFirst : {false, true}) CheckRows(kc, m, full, redFirst);
  CheckFloatRow(kc, m);
  for (KernelArea a : {m.rows[0], m.rows[1], m.floats, m.out.ref_area, m.out.var_area}) KernelAreaFree(a);
}

}  // namespace

int main(int argc, char** argv) { return KernelCheckMain(argc, argv, "kivo compressor convert", CheckKivoCompConvert); }
