/*
 * Expands sixteen prefix codes, written as text, into lookup tables at compile time and reads the
 * headers that combine one table with an order of the 16 symbols. Kivo1ReadTree stores a pointer
 * to the shared constant table and fills the tree's own permutation in one of three ways:
 * identity, explicit list or merges done by Kivo1MergeSymbols. The reader must stand at the first
 * bit of a header, and it ends just after the last bit the chosen form uses.
 */
#include "kivo/decode/kivo1_code_trees.h"

#include <array>

namespace {

// The codes of symbols 0 to 15 of each table, each written as its bits in reading order.
constexpr const char* kCodes[kKivo1CodeTables] = {
    "0000 1000 0100 1100 0010 1010 0110 1110 0001 1001 0101 1101 0011 1011 0111 1111",
    "0 1000 11000 10100 11100 10010 11010 10110 11110 11001 10101 11101 10011 11011 10111 11111",
    "00 01 1000 1001 10100 10101 10110 10111 11000 11001 11010 11011 11100 11101 11110 11111",
    "00 010 011 1000 1001 1010 10110 10111 11000 11001 11010 11011 11100 11101 11110 11111",
    "000 001 010 011 1000 1001 1010 1011 11000 11001 11010 11011 11100 11101 11110 11111",
    "000 001 0100 0101 0110 0111 1000 1001 1010 1011 1100 1101 11100 11101 11110 11111",
    "00 0100 0101 0110 0111 1000 1001 1010 1011 1100 11010 11011 11100 11101 11110 11111",
    "0 100 101 11000 11001 11010 110110 110111 111000 111001 111010 111011 111100 111101 111110 111111",
    "0 10 11000 11001 110100 110101 110110 110111 111000 111001 111010 111011 111100 111101 111110 111111",
    "0 100 1010 1011 11000 11001 11010 11011 111000 111001 111010 111011 111100 111101 111110 111111",
    "00 01 100 1010 1011 11000 11001 11010 11011 11100 111010 111011 111100 111101 111110 111111",
    "0 1000 1001 1010 1011 11000 11001 11010 11011 11100 111010 111011 111100 111101 111110 111111",
    "00 01 10 11000 11001 11010 110110 110111 111000 111001 111010 111011 111100 111101 111110 111111",
    "0 100 101 110 111000 111001 111010 111011 1111000 1111001 1111010 1111011 1111100 1111101 1111110 1111111",
    "0 100 101 110 11100 111010 1110110 1110111 1111000 1111001 1111010 1111011 1111100 1111101 1111110 1111111",
    "00 01 100 101 110 111000 111001 111010 111011 111100 1111010 1111011 1111100 1111101 1111110 1111111",
};

// Expects 16 codes separated by single spaces, since each space moves on to the next symbol. A
// code longer than 7 bits would index past the entries, which compile-time evaluation rejects.
constexpr Kivo1CodeTable BuildTable(const char* codes) {
  uint32_t lengths[16] = {}, values[16] = {};
  uint32_t symbol = 0;
  for (const char* c = codes; *c; ++c) {
    if (*c == ' ') {
      ++symbol;
      continue;
    }
    // The first character read becomes bit 0, so "0100" has the value 2 and length 4.
    values[symbol] |= uint32_t(*c == '1') << lengths[symbol];
    ++lengths[symbol];
  }
  Kivo1CodeTable table{};
  for (uint32_t s = 0; s < 16; ++s)
    if (lengths[s] > table.longest) table.longest = uint8_t(lengths[s]);
  // A code shorter than the longest one fills every index that starts with it. In table 1 (longest
  // 5), the code "0" fills the 16 even indexes with 0x10, and "1000" fills 1 and 17 with 0x41. No
  // code is a prefix of another, so at most one symbol matches an index.
  for (uint32_t index = 0; index < (1u << table.longest); ++index) {
    for (uint32_t s = 0; s < 16; ++s) {
      if ((index & ((1u << lengths[s]) - 1)) == values[s]) table.entries[index] = uint8_t(lengths[s] << 4 | s);
    }
  }
  return table;
}

constexpr std::array<Kivo1CodeTable, kKivo1CodeTables> kTables = [] {
  std::array<Kivo1CodeTable, kKivo1CodeTables> tables{};
  for (uint32_t t = 0; t < kKivo1CodeTables; ++t) tables[t] = BuildTable(kCodes[t]);
  return tables;
}();

}  // namespace

const Kivo1CodeTable* Kivo1CodeTables() { return kTables.data(); }

// The output must not overlap either run, or symbols not yet taken would be overwritten. Only one
// of the two copy loops has anything left to do.
uint32_t Kivo1MergeSymbols(uint32_t bits, uint8_t* out, const uint8_t* left, const uint8_t* right, uint32_t size) {
  uint32_t l = 0, r = 0, used = 0;
  while (l < size && r < size) *out++ = (bits >> used++ & 1) ? right[r++] : left[l++];
  while (l < size) *out++ = left[l++];
  while (r < size) *out++ = right[r++];
  return used;
}

void Kivo1ReadTree(Kivo1BitReader* r, Kivo1Tree* tree) {
  const uint32_t index = Kivo1BrBits(r, 4);
  tree->index = uint8_t(index);
  tree->table = &kTables[index];
  uint8_t* perm = tree->permutation;
  // Table 0 has no form bit: its header ends after these 4 bits.
  if (index == 0) {
    for (uint32_t s = 0; s < 16; ++s) perm[s] = uint8_t(s);
    return;
  }
  if (Kivo1BrBit(r)) {
    // Explicit list: n + 1 symbols, then the unlisted ones in increasing order until 16 are placed.
    const uint32_t listed = Kivo1BrBits(r, 3) + 1;
    // One bit per listed symbol, so a repeated symbol is marked once and the fill below needs its
    // bound of 16 places.
    uint32_t seen = 0;
    for (uint32_t i = 0; i < listed; ++i) {
      perm[i] = uint8_t(Kivo1BrBits(r, 4));
      seen |= 1u << perm[i];
    }
    uint32_t at = listed;
    for (uint32_t s = 0; s < 16 && at < 16; ++s)
      if (!(seen >> s & 1)) perm[at++] = uint8_t(s);
    return;
  }
  // Merge mode: eight ordered pairs, then `depth` levels of merges of neighbouring runs.
  const uint32_t depth = Kivo1BrBits(r, 2);
  const uint32_t pairs = Kivo1BrBits(r, 8);
  // Bit j swaps pair j: with bit 0 set, the first pair becomes 1, 0.
  for (uint32_t j = 0; j < 8; ++j) {
    const uint8_t flip = pairs >> j & 1;
    perm[2 * j] = uint8_t(2 * j + flip);
    perm[2 * j + 1] = uint8_t(2 * j + 1 - flip);
  }
  uint8_t merged[16];
  // Depth 0 skips the loop, depth 1 merges runs of 2, depth 2 runs of 2 and 4, and depth 3 runs of
  // 2, 4 and 8, ending with a single run of 16.
  for (uint32_t size = 2; size <= 8 && size < (2u << depth); size *= 2) {
    for (uint32_t at = 0; at < 16; at += 2 * size) {
      // The merge reads as many bits as it may use, then gives back the ones it did not.
      const uint32_t most = 2 * size - 1;
      // At size 8 this asks for 15 bits. Peeking does not consume them, so the skip below advances
      // by the returned number alone.
      Kivo1BrEnsure(r, most);
      Kivo1BrSkip(r, Kivo1MergeSymbols(Kivo1BrPeek(r, most), merged + at, perm + at, perm + at + size, size));
    }
    // The next level merges the runs produced here, so they have to be back in place first.
    for (uint32_t s = 0; s < 16; ++s) perm[s] = merged[s];
  }
}
