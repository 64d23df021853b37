/*
 * Finds the cheapest prefix code for a stream of symbols 0 to 15 and writes its description.
 * Kivo1EncWriteCodeTable ranks the symbols by count, takes the plain 4-bit code as the cost to
 * beat and has Kivo1EncCodeTableCost price the other 15 tables, each with its best permutation
 * header. The winner's header goes to the writer and its codes are spread into arrays indexed by
 * symbol. Counting must therefore be finished before the call, and the symbols themselves are put
 * afterwards with those arrays.
 */
#include "kivo/encode/kivo1_code_tables.h"

#include <algorithm>

// Lengths never decrease along a row, so frequent symbols belong at the front. Each row fills its
// code space exactly, as in row 1 with 1/2 + 1/16 + 14/32 = 1, so one length cannot change alone.
const uint8_t kKivo1EncCodeLengths[kKivo1EncTables][16] = {
    {4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4}, {1, 4, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5},
    {2, 2, 4, 4, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5}, {2, 3, 3, 4, 4, 4, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5},
    {3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 5, 5, 5, 5}, {3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 5},
    {2, 4, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 5, 5, 5}, {1, 3, 3, 5, 5, 5, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6},
    {1, 2, 5, 5, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6}, {1, 3, 4, 4, 5, 5, 5, 5, 6, 6, 6, 6, 6, 6, 6, 6},
    {2, 2, 3, 4, 4, 5, 5, 5, 5, 5, 6, 6, 6, 6, 6, 6}, {1, 4, 4, 4, 4, 5, 5, 5, 5, 5, 6, 6, 6, 6, 6, 6},
    {2, 2, 2, 5, 5, 5, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6}, {1, 3, 3, 3, 6, 6, 6, 6, 7, 7, 7, 7, 7, 7, 7, 7},
    {1, 3, 3, 3, 5, 6, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7}, {2, 2, 3, 3, 3, 6, 6, 6, 6, 6, 7, 7, 7, 7, 7, 7},
};

// No pattern may equal the low bits of a longer one in its row. Row 1 has 1 as a 4-bit code and so
// leaves out 17, whose low four bits are the same.
const uint8_t kKivo1EncCodePatterns[kKivo1EncTables][16] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
    {0, 1, 3, 5, 7, 9, 11, 13, 15, 19, 21, 23, 25, 27, 29, 31},
    {0, 2, 1, 9, 5, 21, 13, 29, 3, 19, 11, 27, 7, 23, 15, 31},
    {0, 2, 6, 1, 9, 5, 13, 29, 3, 19, 11, 27, 7, 23, 15, 31},
    {0, 4, 2, 6, 1, 9, 5, 13, 3, 19, 11, 27, 7, 23, 15, 31},
    {0, 4, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 23, 15, 31},
    {0, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 27, 7, 23, 15, 31},
    {0, 1, 5, 3, 19, 11, 27, 59, 7, 39, 23, 55, 15, 47, 31, 63},
    {0, 1, 3, 19, 11, 43, 27, 59, 7, 39, 23, 55, 15, 47, 31, 63},
    {0, 1, 5, 13, 3, 19, 11, 27, 7, 39, 23, 55, 15, 47, 31, 63},
    {0, 2, 1, 5, 13, 3, 19, 11, 27, 7, 23, 55, 15, 47, 31, 63},
    {0, 1, 9, 5, 13, 3, 19, 11, 27, 7, 23, 55, 15, 47, 31, 63},
    {0, 2, 1, 3, 19, 11, 27, 59, 7, 39, 23, 55, 15, 47, 31, 63},
    {0, 1, 5, 3, 7, 39, 23, 55, 15, 79, 47, 111, 31, 95, 63, 127},
    {0, 1, 5, 3, 7, 23, 55, 119, 15, 79, 47, 111, 31, 95, 63, 127},
    {0, 2, 1, 5, 3, 7, 39, 23, 55, 15, 47, 111, 31, 95, 63, 127},
};

void Kivo1EncCopyBits(Kivo1EncBitWriter* w, Kivo1BitReader* r, uint32_t n) {
  // 20 bits travel as 8, 8 and 4; the test after the loop avoids a call for zero bits.
  for (; n >= 8; n -= 8) Kivo2EncPutBits(w, Kivo1BrBits(r, 8), 8);
  if (n > 0) Kivo2EncPutBits(w, Kivo1BrBits(r, n), n);
}

void Kivo1EncSortSymbols(const uint32_t counts[16], uint8_t order[16]) {
  for (uint8_t s = 0; s < 16; ++s) order[s] = s;
  // Stability matters: with the identity as starting order, ties resolve the same way on every
  // library, and so does the written header.
  std::stable_sort(order, order + 16, [&](uint8_t x, uint8_t y) { return counts[x] > counts[y]; });
}

void Kivo1EncMergeBits(Kivo1EncKeyed* out, const Kivo1EncKeyed* a, const Kivo1EncKeyed* b, uint32_t n,
                       Kivo1EncHeader* bits) {
  uint32_t i = 0, j = 0;
  while (i < n && j < n) {
    // On equal keys the run with fewer entries left goes on, which empties it sooner and saves
    // choice bits: two runs of two equal keys cost two bits, then b is copied free.
    const bool takeB = b[j].key < a[i].key || (b[j].key == a[i].key && n - j < n - i);
    Kivo1EncHeaderPut(bits, takeB, 1);
    *out++ = takeB ? b[j++] : a[i++];
  }
  while (i < n) *out++ = a[i++];
  while (j < n) *out++ = b[j++];
}

namespace {

uint64_t StreamCost(uint32_t table, const uint8_t permutation[16], const uint32_t counts[16]) {
  uint64_t cost = 0;
  // Widened before multiplying, since a large 32-bit count times a length of up to 7 could
  // overflow.
  for (uint32_t j = 0; j < 16; ++j) cost += uint64_t{counts[permutation[j]]} * kKivo1EncCodeLengths[table][j];
  return cost;
}

// Explicit list of the n symbols of highest count, then the others in increasing order.
void ListPermutation(const uint8_t order[16], uint32_t n, uint8_t permutation[16]) {
  bool listed[16] = {};
  for (uint32_t k = 0; k < n; ++k) {
    permutation[k] = order[k];
    listed[order[k]] = true;
  }
  // Here n carries on as the next free position. A list of 9, 2 gives 9, 2, 0, 1, 3 and so on, so
  // only the listed symbols need to be sent.
  for (uint8_t s = 0; s < 16; ++s)
    if (!listed[s]) permutation[n++] = s;
}

}  // namespace

uint64_t Kivo1EncCodeTableCost(uint32_t table, const uint8_t order[16], const uint32_t counts[16],
                               Kivo1EncHeader* header, uint8_t permutation[16]) {
  // Explicit lists of 1 to 8 symbols.
  uint64_t listCost = UINT64_MAX;
  uint32_t listLength = 0;
  uint8_t perm[16];
  for (uint32_t i = 0; i < 8; ++i) {
    ListPermutation(order, i + 1, perm);
    // The 7 is the 3-bit length field plus the first 4-bit symbol; each further symbol adds 4.
    const uint64_t cost = StreamCost(table, perm, counts) + 4 * i + 7;
    if (cost < listCost) {
      listCost = cost;
      listLength = i + 1;
    }
  }

  // Merge sorts of depth 0 to 3 over the symbols keyed by their target code lengths.
  Kivo1EncKeyed keyed[2][16];
  // Entries sit at their symbol's index, so the sort starts from symbol order, and each key is the
  // code length the symbol would get in the ideal order.
  for (uint32_t k = 0; k < 16; ++k) keyed[0][order[k]] = {kKivo1EncCodeLengths[table][k], order[k]};
  for (uint8_t s = 0; s < 16; ++s) keyed[0][s].symbol = s;
  uint64_t mergeCost = UINT64_MAX;
  Kivo1EncHeader mergeHeader{};
  uint8_t mergePerm[16] = {};
  Kivo1EncHeader bits{};
  uint32_t cur = 0;
  // Each depth doubles the sorted runs, from 1 to 8 entries. The choice bits accumulate, because a
  // deeper sort also needs the decisions of the earlier passes; all four take at most 8 + 12 + 14
  // + 15 = 49.
  for (uint32_t d = 0; d < 4; ++d) {
    const uint32_t run = 1u << d;
    for (uint32_t at = 0; at < 16; at += 2 * run)
      Kivo1EncMergeBits(&keyed[cur ^ 1][at], &keyed[cur][at], &keyed[cur][at + run], run, &bits);
    cur ^= 1;
    for (uint32_t j = 0; j < 16; ++j) perm[j] = keyed[cur][j].symbol;
    // The 2 pays for the depth field. The form flag is left out, as in the list cost, so the two
    // compare fairly.
    const uint64_t cost = StreamCost(table, perm, counts) + bits.count + 2;
    if (cost < mergeCost) {
      mergeCost = cost;
      mergeHeader = {0, 0};
      Kivo1EncHeaderPut(&mergeHeader, 0, 1);
      Kivo1EncHeaderPut(&mergeHeader, d, 2);
      // Shifted past the flag and the two depth bits.
      mergeHeader.bits |= bits.bits << 3;
      mergeHeader.count += bits.count;
      std::copy(perm, perm + 16, mergePerm);
    }
  }

  if (listCost < mergeCost) {
    *header = {0, 0};
    Kivo1EncHeaderPut(header, 1, 1);
    Kivo1EncHeaderPut(header, listLength - 1, 3);
    for (uint32_t k = 0; k < listLength; ++k) Kivo1EncHeaderPut(header, order[k], 4);
    // Rebuilt because the merge passes have overwritten perm.
    ListPermutation(order, listLength, permutation);
    return listCost;
  }
  *header = mergeHeader;
  std::copy(mergePerm, mergePerm + 16, permutation);
  return mergeCost;
}

uint64_t Kivo1EncWriteCodeTable(Kivo1EncBitWriter* w, const uint32_t counts[16], uint8_t lengths[16],
                                uint8_t patterns[16]) {
  uint8_t order[16];
  Kivo1EncSortSymbols(counts, order);
  uint64_t bestCost = 0;
  // An empty stream costs 0 here, which no other table can undercut, so table 0 is chosen.
  for (uint32_t s = 0; s < 16; ++s) bestCost += 4 * uint64_t{counts[s]};
  uint32_t bestTable = 0;
  Kivo1EncHeader bestHeader{};
  uint8_t bestPerm[16] = {};
  for (uint32_t t = 1; t < kKivo1EncTables; ++t) {
    Kivo1EncHeader header;
    uint8_t perm[16];
    const uint64_t cost = Kivo1EncCodeTableCost(t, order, counts, &header, perm);
    if (cost < bestCost) {
      bestCost = cost;
      bestTable = t;
      bestHeader = header;
      std::copy(perm, perm + 16, bestPerm);
    }
  }

  Kivo2EncPutBits(w, bestTable, 4);
  if (bestTable == 0) {
    for (uint8_t s = 0; s < 16; ++s) {
      lengths[s] = 4;
      patterns[s] = s;
    }
    return bestCost;
  }
  // A header may exceed the 32 bits put at once; one of 40 goes out as its low 32, then 8.
  Kivo2EncPutBits(w, uint32_t(bestHeader.bits), std::min<uint32_t>(bestHeader.count, 32));
  if (bestHeader.count > 32) Kivo2EncPutBits(w, uint32_t(bestHeader.bits >> 32), bestHeader.count - 32);
  for (uint32_t j = 0; j < 16; ++j) {
    // This inverts the permutation: if position 0 of table 1 holds symbol 5, symbol 5 gets length
    // 1 and pattern 0.
    lengths[bestPerm[j]] = kKivo1EncCodeLengths[bestTable][j];
    patterns[bestPerm[j]] = kKivo1EncCodePatterns[bestTable][j];
  }
  return bestCost;
}
