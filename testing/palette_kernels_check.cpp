// Every variant of the palette kernels against the scalar ones: halftone rows of 3 to 300 pixels from
// three guarded source rows (random, worst-case and near-threshold patterns) into guarded outputs that
// start as a copy of the row; nearest-entry searches over windows of 1 to 256 entries with repeated
// entries and ties.
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "korvane/encode/palette_kernels.h"
#include "testing/kernel_check.h"

namespace {

// Runs the halftone row and nearest entry kernels of the palette code against a reference on
// random cases and demands identical results. TableFor fills a kernel table the first time a
// feature word is asked for; std::map nodes do not move, so earlier references stay valid as words
// are added. Each check hands KernelCheckKernel two callbacks: one draws a case, calls both
// kernels and returns a text that is empty on agreement, the other makes one fixed call.
// CheckPaletteKernels creates the memory areas, runs both checks and then frees them.
const PaletteKernelTable& TableFor(uint32_t feature_word) {
  static std::map<uint32_t, PaletteKernelTable> tables;
  auto [it, added] = tables.try_emplace(feature_word);
  if (added) PaletteKernelTableFill(&it->second, feature_word);
  return it->second;
}

constexpr size_t kAreaBytes = 64 * 1024;
constexpr int kMaxWidth = 300;

struct Memory {
  KernelArea rows[3];
  KernelCheckOutput out;
};

void CheckHalftoneRow(KernelCheck* kc, Memory& m) {
  auto variants = KernelCheckVariants<PaletteHalftoneRowKernel>([](uint32_t w) { return TableFor(w).halftoneRow; });
  KernelCheckKernel(
      kc, "halftone row", variants,
      [&](PaletteHalftoneRowKernel ref, PaletteHalftoneRowKernel var) {
        const int width = KernelCheckRandom(kc) % 4 == 0 ? KernelCheckRandomIn(kc, 3, kMaxWidth)
                                                         : KernelCheckRandomIn(kc, 3, 24);
        const KernelFootprint row{0, 1, 0, 4 * width};
        const uint8_t* lines[3];
        // Near-threshold rows half the time: small ripples around a base, so that most pixels dither.
        const bool ripples = KernelCheckRandom(kc) & 1;
        const uint8_t base = uint8_t(KernelCheckRandom(kc));
        for (int r = 0; r < 3; ++r) {
          lines[r] = KernelCheckSource(kc, m.rows[r], row, 4 * width, KernelCheckRandomPlace(kc));
          if (ripples) {
            // The cast is sound because the row lies in a writable area. Values run from base to
            // base + 6 and wrap: base 253 gives 253 to 255 and 0 to 3.
            auto* bytes = const_cast<uint8_t*>(lines[r]);
            for (int i = 0; i < 4 * width; ++i) bytes[i] = uint8_t(base + KernelCheckRandom(kc) % 7);
          }
        }
        const uint32_t y = KernelCheckRandom(kc) % 1000;
        KernelOutputPrepare(kc, &m.out, row, 4 * width, KernelCheckRandomPlace(kc));
        // Both outputs receive the same middle row, so bytes that both kernels leave alone compare
        // equal.
        std::memcpy(m.out.ref, lines[1], size_t(4 * width));
        std::memcpy(m.out.var, lines[1], size_t(4 * width));
        ref(m.out.ref, lines[0], lines[1], lines[2], uint32_t(width), y);
        var(m.out.var, lines[0], lines[1], lines[2], uint32_t(width), y);
        return KernelOutputCompare(m.out);
      },
      [&](PaletteHalftoneRowKernel fn) {
        fn(m.out.ref_area.begin, m.rows[0].begin, m.rows[1].begin, m.rows[2].begin, 256, 5);
      });
}

void CheckNearest(KernelCheck* kc) {
  auto variants = KernelCheckVariants<PaletteNearestKernel>([](uint32_t w) { return TableFor(w).nearest; });
  auto window = std::make_unique<PaletteWindowPlanes>();
  uint8_t palette[768];
  const auto fill = [&] {
    const uint32_t count = KernelCheckRandom(kc) % 3 == 0 ? 256 : 1 + KernelCheckRandom(kc) % 256;
    // Keeps the window inside the palette: a count of 200 allows a first entry of 0 to 56, and a
    // count of 256 only 0.
    const uint32_t first = KernelCheckRandom(kc) % (257 - count);
    // Few distinct colours a third of the time, so that equal distances compete.
    const uint32_t spread = KernelCheckRandom(kc) % 3 == 0 ? 4 : 256;
    // With a spread of 4 each component is 0, 64, 128 or 192. That makes 64 possible colours, so
    // 256 palette entries must contain repeats.
    for (uint8_t& b : palette) b = uint8_t((KernelCheckRandom(kc) % spread) * (256 / spread));
    PaletteWindowPlanesFill(window.get(), palette, first, count);
  };
  KernelCheckKernel(
      kc, "nearest entry", variants,
      [&](PaletteNearestKernel ref, PaletteNearestKernel var) {
        fill();
        const uint32_t b = KernelCheckRandom(kc) % 64, g = KernelCheckRandom(kc) % 64, r = KernelCheckRandom(kc) % 64;
        // The returned values themselves are compared, not distances, so a variant must also
        // settle ties as the reference does.
        const uint32_t a = ref(window.get(), b, g, r), v = var(window.get(), b, g, r);
        return a == v ? std::string() : "colour " + std::to_string(r) + "," + std::to_string(g) + "," +
                                            std::to_string(b) + ": " + std::to_string(a) + " vs " + std::to_string(v);
      },
      [&](PaletteNearestKernel fn) { fn(window.get(), 17, 40, 3); });
}

void CheckPaletteKernels(KernelCheck* kc) {
  Memory m;
  for (KernelArea& a : m.rows) a = KernelAreaCreate(kAreaBytes);
  m.out.ref_area = KernelAreaCreate(kAreaBytes);
  m.out.var_area = KernelAreaCreate(kAreaBytes);
  CheckHalftoneRow(kc, m);
  CheckNearest(kc);
  // The list holds copies of the area descriptors, so m must not be used after this loop.
  for (KernelArea a : {m.rows[0], m.rows[1], m.rows[2], m.out.ref_area, m.out.var_area}) KernelAreaFree(a);
}

}  // namespace

int main(int argc, char** argv) { return KernelCheckMain(argc, argv, "palette", CheckPaletteKernels); }
