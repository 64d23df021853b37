// Code tables of first-generation video, writing side: every coded symbol stream of a plane uses one
// of 16 fixed prefix codes over the symbols 0 to 15 and a permutation of the symbols. For each stream
// the encoder counts its symbols, picks the table and permutation that make it cheapest and writes
// the table index and the permutation header in front of the plane. Bits go out through the same
// writer as the second generation's (32-bit little-endian words, least significant bit first).
#pragma once

#include <cstdint>

#include "kivo/decode/kivo1_bit_reader.h"
#include "kivo/encode/kivo2_bit_writer.h"

using Kivo1EncBitWriter = Kivo2EncBitWriter;

inline constexpr uint32_t kKivo1EncTables = 16;

// Code j of table t: kKivo1EncCodeLengths[t][j] bits of kKivo1EncCodePatterns[t][j], low bit first.
extern const uint8_t kKivo1EncCodeLengths[kKivo1EncTables][16];
extern const uint8_t kKivo1EncCodePatterns[kKivo1EncTables][16];

// Appends the next n bits of the reader, as if one by one.
void Kivo1EncCopyBits(Kivo1EncBitWriter* w, Kivo1BitReader* r, uint32_t n);

// The 16 symbols by decreasing count; equal counts keep increasing symbol order.
void Kivo1EncSortSymbols(const uint32_t counts[16], uint8_t order[16]);

// Header bits of one table choice after the table index, the first in bit 0 (at most 52 of them).
struct Kivo1EncHeader {
  uint64_t bits;
  uint32_t count;
};

inline void Kivo1EncHeaderPut(Kivo1EncHeader* h, uint64_t value, uint32_t n) {
  h->bits |= (value & ((uint64_t{1} << n) - 1)) << h->count;
  h->count += n;
}

// One entry of a merge run: the key it is ordered by and its symbol.
struct Kivo1EncKeyed {
  uint8_t key;
  uint8_t symbol;
};

// Merges run a (the earlier) and run b of n entries each into out (2n entries), appending one choice
// bit per decision: 1 when b's head is taken (its key is smaller, or equal with fewer entries left in
// b than in a), else 0. Once a run is used up the rest of the other is copied without bits.
void Kivo1EncMergeBits(Kivo1EncKeyed* out, const Kivo1EncKeyed* a, const Kivo1EncKeyed* b, uint32_t n,
                       Kivo1EncHeader* bits);

// Cost in bits of the stream under table t (1 to 15) with its cheapest permutation header, counting
// the header's own bits except its one-bit form flag. header receives the header bits including the
// form flag, permutation the symbol of every code position. order is Kivo1EncSortSymbols' result.
uint64_t Kivo1EncCodeTableCost(uint32_t table, const uint8_t order[16], const uint32_t counts[16],
                               Kivo1EncHeader* header, uint8_t permutation[16]);

// Chooses the cheapest table (the first of equal cost), writes its 4-bit index and header, and gives
// every symbol its code length and pattern. Returns the chosen table's cost (for table 0, 4 bits per
// counted symbol); the bits written are that cost plus 4 for table 0, plus 5 otherwise, once the
// counted symbols are written too.
uint64_t Kivo1EncWriteCodeTable(Kivo1EncBitWriter* w, const uint32_t counts[16], uint8_t lengths[16],
                                uint8_t patterns[16]);

// Appends symbol s with the lengths and patterns of Kivo1EncWriteCodeTable.
inline void Kivo1EncPutSymbol(Kivo1EncBitWriter* w, const uint8_t lengths[16], const uint8_t patterns[16],
                              uint32_t s) {
  Kivo2EncPutBits(w, patterns[s], lengths[s]);
}
