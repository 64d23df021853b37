#include "korvane/korva_video.h"

#include <algorithm>
#include <cstring>

namespace {

// Four pattern bits (bit c for pixel c) as a row mask of 0xFF bytes.
constexpr uint32_t MaskOf(uint32_t bits) {
  uint32_t mask = 0;
  for (uint32_t c = 0; c < 4; ++c)
    if (bits >> c & 1) mask |= 0xFFu << (8 * c);
  return mask;
}
constexpr uint32_t kRowMasks[16] = {MaskOf(0), MaskOf(1), MaskOf(2),  MaskOf(3),  MaskOf(4),  MaskOf(5),
                                    MaskOf(6), MaskOf(7), MaskOf(8),  MaskOf(9),  MaskOf(10), MaskOf(11),
                                    MaskOf(12), MaskOf(13), MaskOf(14), MaskOf(15)};

// A tree with its recent-value list (entries 1 to 3 at indexes 1 to 3), reset every frame; index 0
// holds the leaf just decoded, so that an escape and a plain value are one lookup.
struct TreeState {
  const KorvaTree* tree;
  uint32_t recent[4];
};

inline uint32_t DecodeValue(TreeState* s, Kivo2BitReader* r) {
  const uint32_t leaf = KorvaTreeDecode(s->tree, r);
  s->recent[0] = leaf & KORVA_LEAF_VALUE;
  const uint32_t v = s->recent[(leaf >> KORVA_LEAF_ESCAPE_SHIFT) & 3];
  if (v != s->recent[1]) {
    s->recent[3] = s->recent[2];
    s->recent[2] = s->recent[1];
  }
  s->recent[1] = v;
  return v;
}

inline void StoreRow(uint8_t* at, uint32_t row) {
  if constexpr (std::endian::native == std::endian::big) row = __builtin_bswap32(row);
  std::memcpy(at, &row, 4);
}

// Two 16-bit pixel pairs as one row: the first gives pixels 2 and 3, the second pixels 0 and 1.
inline uint32_t PairRow(uint32_t first, uint32_t second) { return second | first << 16; }

}  // namespace

void KorvaDecodeVideo(const uint8_t* data, size_t bytes, const KorvaTreeBlock* trees, const KorvaBlitTarget* target,
                      bool isVersion4) {
  const uint32_t wide = target->blocksWide, high = target->blocksHigh;
  if (wide == 0 || high == 0) return;
  const size_t pitch = target->pitch;
  const uint64_t total = uint64_t(wide) * high;
  TreeState patterns{&trees->trees[0], {}}, pairs{&trees->trees[1], {}}, fulls{&trees->trees[2], {}},
      types{&trees->trees[3], {}};
  Kivo2BitReader r;
  Kivo2BrInit(&r, data, data + bytes);

  uint64_t block = 0;
  uint32_t bx = 0, by = 0;
  uint8_t* row0 = target->pixels;  // first row of block row by
  while (block < total) {
    const uint32_t type = DecodeValue(&types, &r);
    const uint32_t run = uint32_t(std::min<uint64_t>(KorvaRunLength((type >> 2) & 63), total - block));
    block += run;
    switch (type & 3) {
      case KORVA_BLOCK_SKIP: {
        const uint32_t at = bx + run;
        by += at / wide;
        bx = at % wide;
        row0 = target->pixels + size_t(by) * 4 * pitch;
        break;
      }
      case KORVA_BLOCK_SOLID: {
        const uint8_t colour = uint8_t(type >> 8);
        for (uint32_t left = run; left;) {
          const uint32_t n = std::min(left, wide - bx);
          for (uint32_t y = 0; y < 4; ++y) std::memset(row0 + y * pitch + size_t(bx) * 4, colour, size_t(n) * 4);
          left -= n;
          bx += n;
          if (bx == wide) {
            bx = 0;
            ++by;
            row0 += 4 * pitch;
          }
        }
        break;
      }
      case KORVA_BLOCK_TWO_COLOUR:
        for (uint32_t i = 0; i < run; ++i) {
          const uint32_t colours = DecodeValue(&pairs, &r);
          const uint32_t pattern = DecodeValue(&patterns, &r);
          const uint32_t clear = (colours & 0xFF) * 0x01010101u, set = (colours >> 8) * 0x01010101u;
          uint8_t* at = row0 + size_t(bx) * 4;
          for (uint32_t y = 0; y < 4; ++y) {
            const uint32_t mask = kRowMasks[(pattern >> (4 * y)) & 15];
            StoreRow(at + y * pitch, (clear & ~mask) | (set & mask));
          }
          if (++bx == wide) {
            bx = 0;
            ++by;
            row0 += 4 * pitch;
          }
        }
        break;
      case KORVA_BLOCK_FULL: {
        KorvaFullMode mode = KORVA_FULL_PIXELS;
        if (isVersion4) {
          if (Kivo2BrBit(&r))
            mode = KORVA_FULL_QUADS;
          else if (Kivo2BrBit(&r))
            mode = KORVA_FULL_ROW_PAIRS;
        }
        for (uint32_t i = 0; i < run; ++i) {
          uint8_t* at = row0 + size_t(bx) * 4;
          if (mode == KORVA_FULL_PIXELS) {
            for (uint32_t y = 0; y < 4; ++y) {
              const uint32_t first = DecodeValue(&fulls, &r);
              StoreRow(at + y * pitch, PairRow(first, DecodeValue(&fulls, &r)));
            }
          } else if (mode == KORVA_FULL_ROW_PAIRS) {
            for (uint32_t y = 0; y < 4; y += 2) {
              const uint32_t first = DecodeValue(&fulls, &r);
              const uint32_t row = PairRow(first, DecodeValue(&fulls, &r));
              StoreRow(at + y * pitch, row);
              StoreRow(at + (y + 1) * pitch, row);
            }
          } else {
            for (uint32_t y = 0; y < 4; y += 2) {
              const uint32_t v = DecodeValue(&fulls, &r);
              const uint32_t row = (v & 0xFF) * 0x0101u | (v >> 8) * 0x01010000u;
              StoreRow(at + y * pitch, row);
              StoreRow(at + (y + 1) * pitch, row);
            }
          }
          if (++bx == wide) {
            bx = 0;
            ++by;
            row0 += 4 * pitch;
          }
        }
        break;
      }
    }
  }
}

namespace {

// Calls leaf(node, depth) for every leaf of a tree that has nodes, depth first.
template <class Leaf>
void ForEachLeaf(const KorvaTree& tree, Leaf leaf) {
  struct Pending {
    uint32_t node, depth;
  };
  // The second child waits while the first is walked: as in reading the tree, at most 64 wait.
  Pending stack[KorvaMaxOpenNodes + 1];
  uint32_t pending = 0;
  stack[pending++] = {0, 0};
  while (pending) {
    const Pending at = stack[--pending];
    const uint32_t node = tree.nodes[at.node];
    if (node & KORVA_NODE_LEAF) {
      leaf(node, at.depth);
      continue;
    }
    stack[pending++] = {node, at.depth + 1};
    stack[pending++] = {at.node + 1, at.depth + 1};
  }
}

// The length of the tree's shortest code: 0 for a tree that codes its values in no bits.
uint32_t ShortestCode(const KorvaTree& tree) {
  if (tree.count == 0) return 0;
  uint32_t shortest = UINT32_MAX;
  ForEachLeaf(tree, [&](uint32_t, uint32_t depth) { shortest = std::min(shortest, depth); });
  return shortest;
}

}  // namespace

uint64_t KorvaLeastFrameBits(const KorvaTreeBlock* trees, uint64_t blocks, bool isVersion4) {
  const KorvaTree& types = trees->trees[3];
  // The fewest bits a block of each type carries after its type word: two-colour blocks a colour pair
  // and a pattern, full blocks at least two pixel pairs (KRV2: eight); full runs of "KRV4" add a mode bit.
  const uint64_t twoColour = ShortestCode(trees->trees[1]) + ShortestCode(trees->trees[0]);
  const uint64_t full = uint64_t(isVersion4 ? 2 : 8) * ShortestCode(trees->trees[2]);
  auto dataBits = [&](uint32_t word) -> uint64_t {
    const uint64_t run = KorvaRunLength((word >> 2) & 63);
    if ((word & 3) == KORVA_BLOCK_TWO_COLOUR) return run * twoColour;
    if ((word & 3) == KORVA_BLOCK_FULL) return run * full + (isVersion4 ? 1 : 0);
    return 0;
  };
  // The cheapest bits per block, as the fraction bits / blocks, over every word the tree can give: its
  // code and the data of its run. An escape gives any of them again, or the list's first 0.
  uint64_t bestBits = 0, bestBlocks = 0;
  auto consider = [&](uint64_t codeBits, uint32_t word) {
    const uint64_t bits = codeBits + dataBits(word), run = KorvaRunLength((word >> 2) & 63);
    if (bestBlocks == 0 || bits * bestBlocks < bestBits * run) bestBits = bits, bestBlocks = run;
  };
  if (types.count == 0) {
    consider(0, 0);  // every word is 0 in no bits
  } else {
    uint32_t shortestEscape = UINT32_MAX;
    ForEachLeaf(types, [&](uint32_t node, uint32_t depth) {
      if ((node >> KORVA_LEAF_ESCAPE_SHIFT) & 3)
        shortestEscape = std::min(shortestEscape, depth);
      else
        consider(depth, node & KORVA_LEAF_VALUE);
    });
    if (shortestEscape != UINT32_MAX) {
      consider(shortestEscape, 0);
      ForEachLeaf(types, [&](uint32_t node, uint32_t) {
        if (!((node >> KORVA_LEAF_ESCAPE_SHIFT) & 3)) consider(shortestEscape, node & KORVA_LEAF_VALUE);
      });
    }
  }
  return bestBlocks ? (blocks * bestBits + bestBlocks - 1) / bestBlocks : 0;
}
