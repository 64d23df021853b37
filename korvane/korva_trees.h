// The trees of Korvane streams. An 8-bit tree is read in preorder: bit 1 an internal node (its first
// child follows, then its second), bit 0 a leaf and its value, and one more 0 bit after the last leaf.
// A 16-bit tree (the four video trees) starts with a present bit, then a low-byte and a high-byte
// sub-tree (each behind its own present bit), three escape values of 16 bits, and a value tree whose
// leaf values are coded through the two sub-trees. A leaf equal to escape k stands for entry k of the
// tree's recent-value list.
//
// Trees and every other Korvane bit stream are read least significant bit first (Kivo2BitReader:
// a 64-bit window, zero bits past the end of the data, no load past it).
//
// In memory a tree is a node array (node k's first child is node k + 1; an internal node stores the
// index of its second child, a leaf its value with KORVA_NODE_LEAF set) and a lookup table over the
// next few bits that yields a leaf and its code length, or the node where a longer code continues.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kivo/decode/kivo2_bit_reader.h"
#include "korvane/korva_format.h"

constexpr uint32_t KorvaMaxOpenNodes = 64;
constexpr uint32_t KorvaSoundTreeNodes = 512;
constexpr uint32_t KorvaSoundTableBits = 8;
// Bytes of the own audio decoder's work area: up to four trees of 512 nodes and 256 table entries.
constexpr uint32_t KorvaAudioWorkBytes = 4 * (KorvaSoundTreeNodes + (1u << KorvaSoundTableBits)) * 4;
static_assert(KorvaAudioWorkBytes == 12288);

// Node and lookup-table entries. A leaf holds its value in bits 0-15 and the escape it stands for
// (1 to 3, 0 none) in bits 16-17; a table leaf also its code length in bits 24-28.
constexpr uint32_t KORVA_NODE_LEAF = 0x80000000;
constexpr uint32_t KORVA_LEAF_VALUE = 0xFFFF;
constexpr unsigned KORVA_LEAF_ESCAPE_SHIFT = 16;
constexpr unsigned KORVA_LEAF_LENGTH_SHIFT = 24;

struct KorvaTree {
  uint32_t* nodes;
  uint32_t capacity;  // nodes the tree may have
  uint32_t count;     // nodes it has; 0 for an empty tree (every value 0, no bits)
  const uint32_t* table;
  uint32_t tableBits;
};

// Lookup-table widths of the video trees: patterns, colour pairs, pixel pairs, block types.
constexpr uint32_t KorvaVideoTableBits[KorvaTreeCount] = {12, 12, 12, 10};

// The four video trees of a file, built once at open, in one allocation: records, tables, nodes.
struct KorvaTreeBlock {
  KorvaTree trees[KorvaTreeCount];
  uint16_t escapes[KorvaTreeCount][3];
  uint64_t bytes;  // size of the allocation
  uint32_t tables[3 * 4096 + 1024];
};

// Reads the four video trees from the tree data (`bytes` of it; the stream reads zeros past its end).
// Tree i may have treeSize[i] / 4 nodes; no tree may have more than 64 open nodes. The node arrays
// hold no more nodes than the data's bits can describe. Null when a tree does not build or memory
// runs out. KorvaTreesFree frees the block.
KorvaTreeBlock* KorvaTreesCreate(const uint8_t* data, size_t bytes, const uint32_t treeSize[KorvaTreeCount]);
void KorvaTreesFree(KorvaTreeBlock* block);

// Reads one 8-bit tree of a sound stream into nodes (KorvaSoundTreeNodes of them) and fills its
// 256-entry table; false when it needs more nodes or more than 64 open ones.
bool KorvaReadSoundTree(Kivo2BitReader* reader, uint32_t* nodes, uint32_t* table, KorvaTree* tree);

// Decodes one value: the table leaf or the node-array leaf reached (value and escape bits as stored).
// A longer code continues in the node array on the bits already in the window.
inline uint32_t KorvaTreeDecode(const KorvaTree* tree, Kivo2BitReader* reader) {
  Kivo2BrRefill(reader);
  const uint32_t entry = tree->table[Kivo2BrPeek(reader, tree->tableBits)];
  if (entry & KORVA_NODE_LEAF) {
    Kivo2BrSkip(reader, (entry >> KORVA_LEAF_LENGTH_SHIFT) & 31);
    return entry;
  }
  Kivo2BrSkip(reader, tree->tableBits);
  uint32_t k = entry;
  for (;;) {
    const uint32_t node = tree->nodes[k];
    if (node & KORVA_NODE_LEAF) return node;
    if (reader->count == 0) Kivo2BrRefill(reader);
    k = (reader->buffer & 1) ? node : k + 1;
    Kivo2BrSkip(reader, 1);
  }
}
