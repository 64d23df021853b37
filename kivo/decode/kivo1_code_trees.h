// Code trees of first-generation video: 16 fixed complete prefix codes over the symbols 0 to 15, and
// the tree header that picks one of them and a permutation of the symbols. A value decoded with a tree
// is the permutation entry of the decoded symbol. Codes are read least significant bit first, so a
// table is looked up with the next L bits (L its longest code) as index.
#pragma once

#include <cstdint>

#include "kivo/decode/kivo1_bit_reader.h"

inline constexpr uint32_t kKivo1CodeTables = 16;
inline constexpr uint32_t kKivo1LongestCode = 7;

// One code table: its longest code length and, per index of that many bits, the code length (high
// nibble) and the symbol (low nibble) of the code the index starts with.
struct Kivo1CodeTable {
  uint8_t longest;
  uint8_t entries[1 << kKivo1LongestCode];
};

// The 16 tables (table 0 is the plain 4-bit value).
const Kivo1CodeTable* Kivo1CodeTables();

struct Kivo1Tree {
  const Kivo1CodeTable* table;
  uint8_t index;  // 0 to 15
  uint8_t permutation[16];
};

// Reads one tree header: a 4-bit table index, then (unless it is 0) an explicit list of symbols or the
// merge bits of a merge sort over the 16 symbols.
void Kivo1ReadTree(Kivo1BitReader* r, Kivo1Tree* tree);

// One merge of two runs of `size` symbols into `out` under control of `bits`, lowest bit first: 0
// takes the next symbol of the left run, 1 of the right one; once a run is used up the rest of the
// other is copied without bits. Returns the number of bits used (at most 2 x size - 1).
uint32_t Kivo1MergeSymbols(uint32_t bits, uint8_t* out, const uint8_t* left, const uint8_t* right, uint32_t size);

// True when decoding a value with the tree has to load a word that lies at or past the end bound.
inline bool Kivo1TreeBlocked(const Kivo1BitReader* r, const Kivo1Tree& tree) {
  return Kivo1BrNeedsWord(r, tree.table->longest) && Kivo1BrExhausted(r);
}

// Decodes one value: peeks the table's longest code, consumes the code found.
inline uint32_t Kivo1TreeDecode(Kivo1BitReader* r, const Kivo1Tree& tree) {
  Kivo1BrEnsure(r, tree.table->longest);
  const uint8_t entry = tree.table->entries[Kivo1BrPeek(r, tree.table->longest)];
  Kivo1BrSkip(r, entry >> 4);
  return tree.permutation[entry & 15];
}
