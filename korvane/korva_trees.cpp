/*
 * Reads prefix-code trees from a bit stream into flat node arrays, then builds tables over them
 * that are indexed by the next bits of input. Video trees come one after another from a single
 * reader into one allocated block, and their leaves are coded through two byte trees. Sound trees
 * go into arrays the caller supplies. A table is filled only once its tree is complete, and a tree
 * that exceeds its node or depth limit makes the whole read fail.
 */
#include "korvane/korva_trees.h"

#include <algorithm>
#include <cstring>

#include "platform/mem_alloc.h"

namespace {

// Reads a tree in preorder into nodes; leafValue(reader) reads a leaf's value (and its escape bits).
// Consumes the 0 bit after the last leaf.
template <class LeafValue>
bool ReadTree(Kivo2BitReader* r, uint32_t* nodes, uint32_t capacity, uint32_t* count, LeafValue leafValue) {
  uint32_t open[KorvaMaxOpenNodes];
  uint32_t depth = 0, n = 0;
  for (;;) {
    if (n >= capacity) return false;
    if (Kivo2BrBit(r)) {
      if (depth == KorvaMaxOpenNodes) return false;
      nodes[n] = 0;
      open[depth++] = n++;
      continue;
    }
    nodes[n++] = KORVA_NODE_LEAF | leafValue(r);
    if (depth == 0) break;
    // The leaf ended a 0 branch, so the next node read is the 1 child of the innermost open node;
    // the 0 child needs no link, being at k + 1. Bits 1, 0 A, 0 B give the nodes {2, A, B}.
    nodes[open[--depth]] = n;
  }
  Kivo2BrBit(r);
  *count = n;
  return true;
}

// Walks an 8-bit sub-tree bit by bit (only while trees are read).
uint32_t WalkSubTree(const uint32_t* nodes, Kivo2BitReader* r) {
  uint32_t k = 0;
  while (!(nodes[k] & KORVA_NODE_LEAF)) k = Kivo2BrBit(r) ? nodes[k] : k + 1;
  return nodes[k] & 0xFF;
}

void FillTable(const uint32_t* nodes, uint32_t* table, unsigned bits, uint32_t k, unsigned depth, uint32_t code) {
  const uint32_t node = nodes[k];
  if (node & KORVA_NODE_LEAF) {
    const uint32_t entry = node | depth << KORVA_LEAF_LENGTH_SHIFT;
    // The first bit read is the lowest index bit, so every entry whose low bits match gets the
    // leaf: with 3 table bits, code 1 at depth 2 fills entries 1 and 5.
    for (uint32_t p = code; p < (1u << bits); p += 1u << depth) table[p] = entry;
  } else if (depth == bits) {
    // The code is longer than the index: without the leaf flag, the entry is the node to walk on
    // from.
    table[code] = k;
  } else {
    FillTable(nodes, table, bits, k + 1, depth + 1, code);
    FillTable(nodes, table, bits, node, depth + 1, code | 1u << depth);
  }
}

void BuildTable(const KorvaTree& tree, uint32_t* table) {
  if (tree.count == 0) {
    // An absent tree yields value 0 with length 0, so looking it up uses no bits.
    std::fill(table, table + (size_t(1) << tree.tableBits), KORVA_NODE_LEAF);
    return;
  }
  FillTable(tree.nodes, table, tree.tableBits, 0, 0, 0);
}

bool ReadByteTree(Kivo2BitReader* r, uint32_t* nodes, uint32_t* count) {
  return ReadTree(r, nodes, KorvaSoundTreeNodes, count, [](Kivo2BitReader* rr) { return Kivo2BrBits(rr, 8); });
}

bool ReadVideoTree(Kivo2BitReader* r, KorvaTree* tree, uint16_t escapes[3]) {
  tree->count = 0;
  escapes[0] = escapes[1] = escapes[2] = 0;
  if (!Kivo2BrBit(r)) return true;
  uint32_t low[KorvaSoundTreeNodes], high[KorvaSoundTreeNodes], unused;
  const bool hasLow = Kivo2BrBit(r);
  if (hasLow && !ReadByteTree(r, low, &unused)) return false;
  const bool hasHigh = Kivo2BrBit(r);
  if (hasHigh && !ReadByteTree(r, high, &unused)) return false;
  for (uint32_t k = 0; k < 3; ++k) escapes[k] = uint16_t(Kivo2BrBits(r, 16));
  auto leafValue = [&](Kivo2BitReader* rr) {
    const uint32_t v = (hasLow ? WalkSubTree(low, rr) : 0) | (hasHigh ? WalkSubTree(high, rr) : 0) << 8;
    // Marks run from 1 to 3, leaving 0 for ordinary values; of equal escapes the first wins.
    for (uint32_t k = 0; k < 3; ++k)
      if (v == escapes[k]) return v | (k + 1) << KORVA_LEAF_ESCAPE_SHIFT;
    return v;
  };
  return ReadTree(r, tree->nodes, tree->capacity, &tree->count, leafValue);
}

}  // namespace

KorvaTreeBlock* KorvaTreesCreate(const uint8_t* data, size_t bytes, const uint32_t treeSize[KorvaTreeCount]) {
  // Every node takes at least one bit of the data; past its end zero bits make leaves, which close
  // at most the 64 open nodes.
  const uint64_t describable = uint64_t(bytes) * 8 + KorvaMaxOpenNodes + 1;
  uint32_t nodeCount[KorvaTreeCount];
  uint64_t total = sizeof(KorvaTreeBlock);
  for (uint32_t i = 0; i < KorvaTreeCount; ++i) {
    if (treeSize[i] > KorvaMaxTreeBytes) return nullptr;
    // Caps what a header can make us allocate: 100 bytes of data allow at most 865 nodes, whatever
    // size is claimed.
    nodeCount[i] = uint32_t(std::min<uint64_t>(treeSize[i] / 4, describable));
    total += uint64_t(nodeCount[i]) * 4;
  }
  auto* block = static_cast<KorvaTreeBlock*>(MemAlloc(total));
  if (!block) return nullptr;
  block->bytes = total;
  // The nodes of all trees follow the block in the same allocation, so one MemFree releases
  // everything.
  uint32_t* nodes = reinterpret_cast<uint32_t*>(block + 1);
  uint32_t* table = block->tables;
  Kivo2BitReader reader;
  Kivo2BrInit(&reader, data, data + bytes);
  for (uint32_t i = 0; i < KorvaTreeCount; ++i) {
    KorvaTree& tree = block->trees[i];
    tree.nodes = nodes;
    tree.capacity = nodeCount[i];
    tree.table = table;
    tree.tableBits = KorvaVideoTableBits[i];
    if (!ReadVideoTree(&reader, &tree, block->escapes[i])) {
      MemFree(block);
      return nullptr;
    }
    BuildTable(tree, table);
    nodes += nodeCount[i];
    table += size_t(1) << tree.tableBits;
  }
  return block;
}

void KorvaTreesFree(KorvaTreeBlock* block) { MemFree(block); }

// The tree keeps pointers to both arrays, so they must outlive it; nodes needs room for
// KorvaSoundTreeNodes entries, table for 1 << KorvaSoundTableBits.
bool KorvaReadSoundTree(Kivo2BitReader* reader, uint32_t* nodes, uint32_t* table, KorvaTree* tree) {
  tree->nodes = nodes;
  tree->capacity = KorvaSoundTreeNodes;
  tree->table = table;
  tree->tableBits = KorvaSoundTableBits;
  if (!ReadByteTree(reader, nodes, &tree->count)) return false;
  BuildTable(*tree, table);
  return true;
}
