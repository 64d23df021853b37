// The Huffman trees of the Korvane writers: the four 16-bit video trees of the compressor and the 8-bit
// sound trees of the audio encoder. A tree counts the values to be coded, builds a code of at most 30
// bits, writes its description into the bound output and then writes the code of each value, all least
// significant bit first through BufFileWriteBits, in the layout that korvane/korva_trees reads.
//
// A 16-bit tree keeps a recent-value cache of three entries that mirrors the decoder's list: a value
// equal to cache entry i may be written as escape i, an otherwise unused value whose code stands for
// that entry. Its leaf values are written through two 8-bit sub-trees (low and high byte).
#pragma once

#include <cstdint>

#include "platform/buf_file.h"

constexpr uint8_t KorvaHuffNoCode = 255;
constexpr uint32_t KorvaHuffMaxCodeLength = 30;
// Uses of an escape above which it gets a code of its own.
constexpr uint32_t KorvaHuffEscapeMinUses = 32;

struct KorvaHuffTree {
  bool wide;                // 16-bit values (65536) or 8-bit (256)
  uint32_t valueCount;
  uint32_t* counts;         // per value while counting; its code (root-nearest bit in bit 0) once built
  uint8_t* lengths;         // per value: code length, KorvaHuffNoCode without one
  bool hasValues;
  BufFile* file;
  KorvaHuffTree* low;       // 16-bit trees: the sub-trees of the leaves' low and high bytes
  KorvaHuffTree* high;
  uint16_t cache[3];
  uint32_t escapeCounts[3];
  uint16_t escapes[3];
  bool escapeCoded[3];      // the escape has a code of its own (a repeated escape never has)
  uint64_t descriptionBits; // bits the last build wrote
  int32_t size;             // the last build's result
};

// Null when memory runs out.
KorvaHuffTree* KorvaHuffCreate(bool wide);
void KorvaHuffFree(KorvaHuffTree* tree);
void KorvaHuffBindStream(KorvaHuffTree* tree, BufFile* file);
// Zeroes the counts, the has-values flag, the cache and the escape counts.
void KorvaHuffResetCounts(KorvaHuffTree* tree);
// Sets the cache entries to 0 (the writers do so after every video frame).
void KorvaHuffResetCache(KorvaHuffTree* tree);
void KorvaHuffCount(KorvaHuffTree* tree, uint32_t value);
// Builds the code and writes the description. Returns the tree's size in the file header (12 empty,
// 20 for one value, else 16 + 8 x internal nodes), or -1 when a code would be longer than 30 bits, a
// sub-tree would be too large, a 16-bit tree has no unused value for its escapes, or memory runs out.
int32_t KorvaHuffBuild(KorvaHuffTree* tree);
// Writes the code of a value counted before the build, in the order it was counted.
void KorvaHuffPutValue(KorvaHuffTree* tree, uint32_t value);
