/*
 * Converts frames between true colour and palette indices and builds the tables this needs. The
 * halftone and nearest-colour conversions each describe their work in a structure derived from
 * Pass and give it to Run, whose participants draw item numbers from one atomic counter until none
 * are left. An item is a row or a group of rows, so participants write separate parts of the
 * destination and share only the counter and the colour cache. The exact mapping and the
 * palette-to-palette map run on the calling thread.
 */
#include "korvane/encode/palette_tools.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "korvane/encode/palette_kernels.h"
#include "platform/atomics.h"

namespace {

// R, G, B order. PaletteSetWindowsColours puts the first ten at the start of a palette and the
// last ten at its end, so the order here decides the entry numbers.
constexpr uint8_t kWindowsColours[20][3] = {
    {0x00, 0x00, 0x00}, {0x80, 0x00, 0x00}, {0x00, 0x80, 0x00}, {0x80, 0x80, 0x00}, {0x00, 0x00, 0x80},
    {0x80, 0x00, 0x80}, {0x00, 0x80, 0x80}, {0xC0, 0xC0, 0xC0}, {0xC0, 0xDC, 0xC0}, {0xA6, 0xCA, 0xF0},
    {0xFF, 0xFB, 0xF0}, {0xA0, 0xA0, 0xA4}, {0x80, 0x80, 0x80}, {0xFF, 0x00, 0x00}, {0x00, 0xFF, 0x00},
    {0xFF, 0xFF, 0x00}, {0x00, 0x00, 0xFF}, {0xFF, 0x00, 0xFF}, {0x00, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF},
};

// Rows per item: 19 rows make three items, 0-7, 8-15 and 16-18.
constexpr uint32_t kPalettizeRows = 8;

// A pass of items taken through an atomic counter by every participant of the dispatcher.
struct Pass {
  void (*item)(const Pass* pass, uint32_t index);
  uint32_t items;
  // The next item to hand out. It passes items by the end, since each participant makes one last
  // draw that finds nothing.
  uint32_t next;
};

// The atomic add has to yield the value before the addition, so that item 0 is handed out and no
// index goes to two participants.
void Participate(void* argument, uint32_t) {
  auto* pass = static_cast<Pass*>(argument);
  for (;;) {
    const uint32_t i = qxAtomicAdd32(&pass->next, 1u);
    if (i >= pass->items) return;
    pass->item(pass, i);
  }
}

// The pass and what it points to belong to the caller, so the dispatcher must not return before
// its participants have finished. Without a dispatcher the caller works through all items itself.
void Run(Pass* pass, FrameJobDispatcher parallelFor) {
  pass->next = 0;
  if (parallelFor)
    parallelFor(Participate, pass);
  else
    Participate(pass, 0);
}

struct HalftonePass : Pass {
  uint8_t* destination;
  const uint8_t* source;
  // Wider than the int32_t parameters, so that row number times pitch is computed in pointer width
  // and keeps its sign.
  ptrdiff_t destinationPitch, sourcePitch;
  uint32_t width, height;
  PaletteHalftoneRowKernel row;
};

// The source must not overlap the destination: a row's neighbours are read from the source while
// other participants may be writing their own rows.
void HalftoneItem(const Pass* base, uint32_t y) {
  const auto* p = static_cast<const HalftonePass*>(base);
  uint8_t* out = p->destination + ptrdiff_t(y) * p->destinationPitch;
  const uint8_t* in = p->source + ptrdiff_t(y) * p->sourcePitch;
  std::memcpy(out, in, size_t(p->width) * 4);
  // The kernel gets the rows above and below, which the outer rows lack, and a width of 2 or less
  // has no inner pixel. Such rows stay plain copies.
  if (y == 0 || y + 1 >= p->height || p->width <= 2) return;
  p->row(out, in - p->sourcePitch, in, in + p->sourcePitch, p->width, y);
}

struct PalettizePass : Pass {
  uint16_t* cache;
  const PaletteWindowPlanes* planes;
  PaletteNearestKernel nearest;
  uint32_t first;
  uint8_t* destination;
  const uint8_t* source;
  ptrdiff_t destinationPitch, sourcePitch;
  uint32_t width, height;
};

void PalettizeItem(const Pass* base, uint32_t item) {
  const auto* p = static_cast<const PalettizePass*>(base);
  const uint32_t end = std::min(p->height, (item + 1) * kPalettizeRows);
  for (uint32_t y = item * kPalettizeRows; y < end; ++y) {
    const uint8_t* in = p->source + ptrdiff_t(y) * p->sourcePitch;
    uint8_t* out = p->destination + ptrdiff_t(y) * p->destinationPitch;
    for (uint32_t x = 0; x < p->width; ++x, in += 4) {
      // Every participant stores the one value of a key, so relaxed word accesses suffice.
      std::atomic_ref<uint16_t> entry(p->cache[PaletteKey(in[2], in[1], in[0])]);
      uint32_t cached = entry.load(std::memory_order_relaxed);
      // Zero marks a key not looked up yet; stored values lie in 256 to 511, so index 0 can be
      // told from an empty entry. Two participants may both find zero and search, but they store
      // the same result.
      if (cached == 0) {
        // The kernel answers relative to the window and takes blue, green, red, the reverse of
        // PaletteKey. With first = 28 and an answer of 5, the cache gets 289 and the pixel 33.
        cached = ((p->first + p->nearest(p->planes, in[0] >> 2, in[1] >> 2, in[2] >> 2)) & 255) + 256;
        entry.store(uint16_t(cached), std::memory_order_relaxed);
      }
      out[x] = uint8_t(cached - 256);
    }
  }
}

// Keeps all 8 bits per channel, in the same layout as the pixel key in PaletteMapExact.
uint32_t Key24(const uint8_t* rgb) { return uint32_t(rgb[0]) << 16 | uint32_t(rgb[1]) << 8 | rgb[2]; }

}  // namespace

const PaletteDistanceTable& PaletteInitDistanceTable() {
  // A function-local static is initialised once even when several threads arrive together. The
  // largest square, 63 * 63 = 3969, fits the 16-bit cells.
  static const PaletteDistanceTable table = [] {
    PaletteDistanceTable t;
    for (int a = 0; a < 64; ++a)
      for (int b = 0; b < 64; ++b) t.d[a][b] = uint16_t((a - b) * (a - b));
    return t;
  }();
  return table;
}

void PaletteHalftone(uint8_t* destination, int32_t destinationPitch, const uint8_t* source, int32_t sourcePitch,
                     uint32_t width, uint32_t height, FrameJobDispatcher parallelFor) {
  HalftonePass pass{};
  pass.item = HalftoneItem;
  pass.items = height;
  pass.destination = destination;
  pass.source = source;
  pass.destinationPitch = destinationPitch;
  pass.sourcePitch = sourcePitch;
  pass.width = width;
  pass.height = height;
  pass.row = PaletteKernels().halftoneRow;
  Run(&pass, parallelFor);
}

void PalettePalettize(uint16_t* cache, const uint8_t* palette, uint32_t first, uint32_t count, uint8_t* destination,
                      int32_t destinationPitch, const uint8_t* source, int32_t sourcePitch, uint32_t width,
                      uint32_t height, FrameJobDispatcher parallelFor) {
  auto* planes = static_cast<PaletteWindowPlanes*>(std::aligned_alloc(32, sizeof(PaletteWindowPlanes)));
  // Without the planes the call ends with the destination and the cache untouched.
  if (!planes) return;
  PaletteWindowPlanesFill(planes, palette, first, std::clamp<uint32_t>(count, 1, 256));
  PalettizePass pass{};
  pass.item = PalettizeItem;
  pass.items = (height + kPalettizeRows - 1) / kPalettizeRows;
  pass.cache = cache;
  pass.planes = planes;
  pass.nearest = PaletteKernels().nearest;
  pass.first = first;
  pass.destination = destination;
  pass.source = source;
  pass.destinationPitch = destinationPitch;
  pass.sourcePitch = sourcePitch;
  pass.width = width;
  pass.height = height;
  Run(&pass, parallelFor);
  // Run has returned, so no participant reads the planes any more.
  std::free(planes);
}

void PaletteMapExact(const uint8_t* map, const uint8_t* palette, uint8_t* destination, int32_t destinationPitch,
                     const uint8_t* source, int32_t sourcePitch, uint32_t width, uint32_t height) {
  // The palette's keys sorted, each with its first entry, for a binary search per new colour.
  std::pair<uint32_t, uint32_t> keys[256];
  for (uint32_t i = 0; i < 256; ++i) keys[i] = {Key24(palette + 3 * i), i};
  // The stable sort keeps equal colours in index order, so lower_bound lands on the lowest entry
  // of a colour.
  std::stable_sort(keys, keys + 256, [](const auto& a, const auto& b) { return a.first < b.first; });
  // A key has only 24 bits, so ~0u differs from any of them and the first pixel is looked up.
  // Later pixels, also across row ends, skip the search while the colour repeats.
  uint32_t previous = ~0u, index = 0;
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* in = source + ptrdiff_t(y) * sourcePitch;
    uint8_t* out = destination + ptrdiff_t(y) * destinationPitch;
    for (uint32_t x = 0; x < width; ++x, in += 4) {
      const uint32_t key = uint32_t(in[2]) << 16 | uint32_t(in[1]) << 8 | in[0];
      if (key != previous) {
        previous = key;
        const auto* at = std::lower_bound(keys, keys + 256, key, [](const auto& e, uint32_t k) { return e.first < k; });
        index = at != keys + 256 && at->first == key ? at->second : 0;
      }
      out[x] = map[index];
    }
  }
}

void PaletteNearestMap(uint8_t* map, const uint8_t* palette, const uint8_t* sourcePalette, uint32_t first,
                       uint32_t count) {
  // At least 1, because count is the divisor of the wrap-around below.
  count = std::clamp<uint32_t>(count, 1, 256);
  for (uint32_t i = 0; i < 256; ++i) {
    const uint8_t* s = sourcePalette + 3 * i;
    // For an entry inside the window the search begins at its own index, so an unchanged colour
    // scores 0 on the first try and ends the loop.
    const uint32_t start = i >= first && i < first + count ? i - first : 0;
    uint32_t best = 0, bestScore = ~0u;
    for (uint32_t k = 0; k < count; ++k) {
      const uint32_t e = (first + (start + k) % count) & 255;
      const int32_t dr = int32_t(palette[3 * e]) - s[0], dg = int32_t(palette[3 * e + 1]) - s[1],
                    db = int32_t(palette[3 * e + 2]) - s[2];
      // The index distance is at most 255, so it decides only between equal colour distances. The
      // largest score, 195075 * 256 + 255, fits 32 bits.
      const uint32_t score = uint32_t(dr * dr + dg * dg + db * db) * 256 + uint32_t(std::abs(int32_t(e) - int32_t(i)));
      // On equal scores the entry met first stays. For i = 50 in a window from 28 to 227, entry 51
      // is tried before 49, because the search runs upwards and wraps.
      if (score < bestScore) {
        bestScore = score;
        best = e;
        if (score == 0) break;
      }
    }
    map[i] = uint8_t(best);
  }
}

void PaletteSetWindowsColours(uint8_t* palette) {
  // Colour 10 goes to entry 246 and colour 19 to 255.
  for (uint32_t k = 0; k < 20; ++k) std::memcpy(palette + 3 * (k < 10 ? k : 236 + k), kWindowsColours[k], 3);
}

// Zero is the mark for a key without an answer, so each colour is searched again at its next use.
void PaletteCacheClear(uint16_t* cache) { std::memset(cache, 0, sizeof(uint16_t) * PaletteCacheEntries); }
