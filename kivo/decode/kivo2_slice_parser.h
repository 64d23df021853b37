// Slice parser of second-generation frames: reads the coded data of one or more consecutive slices,
// one macroblock row at a time, into the decoder state (block words, coefficient records and offsets,
// vector components, macroblock types and quantisers) and hands each row to a callback before it
// parses the next.
#pragma once

#include <cstdint>

#include "kivo/decode/kivo2_decoder_state.h"

// Decoder results.
inline constexpr int kKivo2ResultBad = 0;
inline constexpr int kKivo2ResultOk = 1;
inline constexpr int kKivo2ResultOverLimit = 2;

// Quantiser entry of a macroblock that codes none.
inline constexpr uint8_t kKivo2NoQuantiser = 0xFF;

// Called after every macroblock row with the number of macroblock rows of the frame completed so far
// and the index of the row's last macroblock, and at the end of each slice with the slice's end row
// and 0. The row's outputs are valid until the callback returns.
using Kivo2RowCallback = void (*)(void* context, uint32_t slice, uint32_t rowsDone, uint32_t lastMacroblock);

// Decode flags: bits 0-3 the first slice, bits 4-7 the number of slices.
inline constexpr uint32_t Kivo2DecodeFlags(uint32_t firstSlice, uint32_t sliceCount) {
  return (firstSlice & 15) | (sliceCount & 15) << 4;
}

// Parses the requested slices of the frame video data [data, end) against a state laid out by
// Kivo2InitDecoder. Returns kKivo2ResultOk, kKivo2ResultOverLimit when a plane's data in some
// macroblock row passed the slice's limit (parsing still runs to the end), or kKivo2ResultBad.
// Several calls may parse disjoint slices of one frame at the same time.
int Kivo2DecodeSlices(Kivo2DecoderState* s, const uint8_t* data, const uint8_t* end, bool keyFrame,
                      uint32_t decodeFlags, Kivo2RowCallback callback, void* context);
