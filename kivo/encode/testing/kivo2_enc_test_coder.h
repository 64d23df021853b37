// Tests only: a stand-in macroblock coder, so that the wavefront, the packing and the frame driver run
// without the real choice. It writes legal macroblocks that the decoder reads (intra with predicted
// DCs and no coefficients, copies, and both motion kinds with zero vectors and no residual), so whole
// frames decode; its own reconstruction is a test pattern and does not match the decoder's.
//
// Each macroblock's pattern value v = (Seed(index, quality) + left value + upper value) & 0xFF is
// written over its current luma reconstruction (chroma planes get v / 2), so a wrong order or a race
// changes the result; the coder also counts macroblocks whose neighbours were not done.
#pragma once

#include <cstdint>
#include <functional>

#include "kivo/encode/kivo2_enc_context.h"

struct Kivo2TestCoderRule {
  // The kind to code (key frames must give 0); empty: 0 in key frames, else index % 4.
  std::function<uint8_t(const Kivo2EncContext&, const Kivo2EncMacroblock&)> kind;
  // The distortion to report; empty: 5000 + index.
  std::function<float(const Kivo2EncContext&, const Kivo2EncMacroblock&)> distortion;
};

// Installs a rule and clears the counts for the context's frame geometry, or for the frames that a
// compressor of that visible size and slice code will code.
void Kivo2TestCoderReset(const Kivo2EncContext& context, Kivo2TestCoderRule rule = {});
void Kivo2TestCoderReset(uint32_t width, uint32_t height, uint32_t sliceCode, Kivo2TestCoderRule rule = {});
// Macroblocks coded before their left or upper neighbour was done in the same try (each macroblock's
// count of codings must trail its neighbours' by one when it is coded).
uint32_t Kivo2TestCoderOrderFaults();
// Macroblocks coded in all.
uint64_t Kivo2TestCoderCalls();
// Times macroblock i was coded.
uint32_t Kivo2TestCoderCount(uint32_t index);

// The pattern rule, for expectations.
uint8_t Kivo2TestCoderSeed(uint32_t index, double quality);
