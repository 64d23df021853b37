// Tests only: a stand-in macroblock coder, so that the wavefront, the packing and the frame driver run
// without the real choice. Each macroblock's result is a function of its index, the try and what its
// left and upper neighbours left in their reconstruction, so a wrong order or a race changes the
// result; the coder also counts macroblocks whose neighbours were not done.
//
// Per macroblock: a luma value v = (Seed(index, quality) + left value + upper value) & 0xFF is written
// over the macroblock's whole current luma reconstruction (and chroma planes when present get v / 2);
// bits are Bits(index) bits of the pattern from v; kind and distortion come from the test's rule.
#pragma once

#include <cstdint>
#include <functional>

#include "kivo/encode/kivo2_enc_context.h"

struct Kivo2TestCoderRule {
  std::function<uint8_t(const Kivo2EncContext&, const Kivo2EncMacroblock&)> kind;
  std::function<float(const Kivo2EncContext&, const Kivo2EncMacroblock&)> distortion;
  std::function<uint32_t(const Kivo2EncContext&, const Kivo2EncMacroblock&)> bits;
};

// Installs a rule (empty members: kind index % 4, distortion 5000 + index, bits 1 + index % 61) and
// clears the counts for a context of `count` macroblocks.
void Kivo2TestCoderReset(uint32_t count, Kivo2TestCoderRule rule = {});
// Macroblocks coded before their left or upper neighbour was done in the same try (each macroblock's
// count of codings must trail its neighbours' by one when it is coded).
uint32_t Kivo2TestCoderOrderFaults();
// Macroblocks coded in all.
uint64_t Kivo2TestCoderCalls();
// Times macroblock i was coded.
uint32_t Kivo2TestCoderCount(uint32_t index);

// The value rule, for expectations.
uint8_t Kivo2TestCoderSeed(uint32_t index, double quality);
uint32_t Kivo2TestCoderDefaultBits(uint32_t index);
// Bit i of the stand-in's bits for value v.
inline uint32_t Kivo2TestCoderBit(uint8_t v, uint32_t i) { return (v * 0x9E3779B1u + i * 0x85EBCA6Bu) >> 31; }
