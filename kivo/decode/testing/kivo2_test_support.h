// Test helpers for second-generation decoding: a bit-string builder (bits in reading order), an
// owner of a decoder state, and a reader of coefficient records.
#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "kivo/decode/kivo2_decoder_state.h"
#include "kivo/decode/kivo2_residual.h"
#include "kivo/decode/kivo2_slice_parser.h"

// Bits appended in reading order, packed least significant bit first.
struct Kivo2TestBits {
  std::vector<uint8_t> bytes;
  size_t count = 0;

  // Appends a string of '0' and '1'; other characters (blanks) are skipped.
  Kivo2TestBits& Put(std::string_view bits) {
    for (char c : bits) {
      if (c == '0' || c == '1') PutBit(c == '1');
    }
    return *this;
  }
  // Appends an n-bit field, low bit first.
  Kivo2TestBits& Field(uint32_t value, int n) {
    for (int i = 0; i < n; ++i) PutBit(value >> i & 1);
    return *this;
  }
  void PutBit(bool bit) {
    if (count % 8 == 0) bytes.push_back(0);
    if (bit) bytes.back() |= uint8_t(1 << (count % 8));
    ++count;
  }
  // Pads with zero bits to a multiple of 32.
  Kivo2TestBits& Align32() {
    while (count % 32) PutBit(false);
    return *this;
  }
};

// A frame's video data: frame word, slice offsets, then the slices' bit streams.
inline std::vector<uint8_t> Kivo2TestFrame(uint32_t frameWord, const std::vector<Kivo2TestBits>& slices) {
  const size_t entries = slices.size() < 2 ? 1 : slices.size() - 1;
  std::vector<uint8_t> out(4 + 4 * entries);
  std::memcpy(out.data(), &frameWord, 4);
  for (size_t k = 0; k < slices.size(); ++k) {
    if (k > 0) {
      uint32_t offset = uint32_t(out.size());
      std::memcpy(out.data() + 4 * k, &offset, 4);
    }
    Kivo2TestBits bits = slices[k];
    bits.Align32();
    out.insert(out.end(), bits.bytes.begin(), bits.bytes.end());
  }
  return out;
}

// Owns a decoder state's memory.
struct Kivo2TestState {
  struct Free {
    void operator()(void* p) const { std::free(p); }
  };
  KivoSliceLayout layout{};
  std::unique_ptr<void, Free> memory;
  size_t size = 0;
  Kivo2DecoderState* state = nullptr;

  Kivo2TestState(uint32_t width, uint32_t height, bool alpha, bool fifth, const std::vector<uint32_t>& sliceEnds,
                 const uint32_t* limits = nullptr) {
    layout.sliceCount = uint32_t(sliceEnds.size());
    for (size_t i = 0; i < sliceEnds.size() && i < KivoMaxSlices; ++i) layout.sliceEnds[i] = sliceEnds[i];
    size = Kivo2DecoderSize(width, height, alpha, fifth, &layout, limits);
    if (size == 0) return;
    memory.reset(std::aligned_alloc(64, size));
    if (Kivo2InitDecoder(memory.get(), width, height, alpha, fifth, &layout, limits)) {
      state = static_cast<Kivo2DecoderState*>(memory.get());
    }
  }
  Kivo2TestState(const Kivo2TestState&) = delete;
  Kivo2TestState& operator=(const Kivo2TestState&) = delete;
};

// Slice ends (pixel rows) of slices starting at the given macroblock rows.
inline std::vector<uint32_t> Kivo2TestSliceEnds(uint32_t height, const std::vector<int>& startRows) {
  std::vector<uint32_t> ends;
  for (int row : startRows) ends.push_back(uint32_t(row) * 32);
  ends.push_back((height + 31) / 32 * 32);
  return ends;
}

// A coefficient record unpacked: per block its scan-position mask and its values by position.
struct Kivo2TestRecord {
  uint32_t blocks = 0;
  uint64_t positions[16] = {};
  int16_t values[16][64] = {};
};

// Reads a record's masks and its values from the macroblock's coefficient blocks (64 values each).
inline Kivo2TestRecord Kivo2TestReadRecord(const uint8_t* record, const int16_t* blocks) {
  Kivo2TestRecord out;
  std::memcpy(&out.blocks, record, 4);
  const uint8_t* masks = record + 4;
  int count = 0;
  for (int k = 0; k < 16; ++k) {
    if (out.blocks >> k & 1) std::memcpy(&out.positions[k], masks + 8 * count++, 8);
  }
  for (int k = 0; k < 16; ++k) {
    for (int p = 0; p < 64; ++p) {
      if (out.positions[k] >> p & 1) out.values[k][p] = blocks[64 * k + kKivo2ScanToCoef[p]];
    }
  }
  return out;
}

// Everything the parser hands to the row callback, kept per macroblock of the frame.
struct Kivo2TestCapture {
  struct Mb {
    uint8_t type = 0xEE, quantiser = 0xEE;
    std::array<int16_t, 8> vectors{};
    std::array<uint16_t, 16> words[kKivo2Planes]{};
    bool hasRecord[kKivo2Planes] = {};
    Kivo2TestRecord records[kKivo2Planes];
  };
  const Kivo2DecoderState* s;
  std::vector<Mb> mbs;
  std::vector<std::array<uint32_t, 3>> calls;  // slice, rows done, last macroblock

  explicit Kivo2TestCapture(const Kivo2DecoderState* state)
      : s(state), mbs(size_t(state->mbColumns) * state->mbRows) {}

  static void Callback(void* context, uint32_t slice, uint32_t rowsDone, uint32_t lastMb) {
    auto* c = static_cast<Kivo2TestCapture*>(context);
    c->calls.push_back({slice, rowsDone, lastMb});
    const Kivo2DecoderState* s = c->s;
    const uint32_t row = rowsDone - 1;
    // The call at the end of a slice repeats the slice's last row.
    if (c->calls.size() >= 2 && c->calls[c->calls.size() - 2][1] == rowsDone) return;
    for (uint32_t col = 0; col < s->mbColumns; ++col) {
      const uint32_t index = row * s->mbColumns + col;
      Mb& mb = c->mbs[index];
      mb.type = s->mbTypes[(slice * s->mbColumns + col) * 2];
      mb.quantiser = s->mbTypes[(slice * s->mbColumns + col) * 2 + 1];
      std::memcpy(mb.vectors.data(), s->vectors + (slice * s->mbColumns + col) * 8, 16);
      for (int p = 0; p < kKivo2Planes; ++p) {
        if (!s->blockWords[p]) continue;
        const size_t n = Kivo2PlaneIsChroma(p) ? 4 : 16;
        std::memcpy(mb.words[p].data(), s->blockWords[p] + index * n, n * 2);
        uint32_t offset;
        std::memcpy(&offset, s->coefRegion[p] + 4 * size_t(index), 4);
        mb.hasRecord[p] = offset != 0;
        const int16_t* blocks = s->coefBlocks[p] + (size_t(slice) * s->mbColumns + col) * n * 64;
        if (offset) mb.records[p] = Kivo2TestReadRecord(s->coefRegion[p] + 4 * size_t(offset), blocks);
      }
    }
  }

  int Decode(const std::vector<uint8_t>& frame, bool key, uint32_t flags) {
    return Kivo2DecodeSlices(const_cast<Kivo2DecoderState*>(s), frame.data(), frame.data() + frame.size(), key,
                             flags, Callback, this);
  }
};
