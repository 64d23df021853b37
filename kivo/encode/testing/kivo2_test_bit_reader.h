// Test helpers: a bit reader written apart from the encoder's writer (32-bit little-endian words,
// least significant bit first) and a small stream that collects a writer's bits.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kivo/encode/kivo2_bit_writer.h"
#include "kivo/encode/kivo2_block_bits.h"

class TestBitReader {
 public:
  explicit TestBitReader(const std::vector<uint8_t>& bytes, size_t bitPos = 0) : bytes_(bytes), pos_(bitPos) {}

  uint32_t Bit() {
    size_t word = pos_ / 32;
    uint32_t value = 0;
    for (int b = 0; b < 4; ++b) value |= uint32_t(bytes_.at(word * 4 + b)) << (8 * b);
    return value >> (pos_++ % 32) & 1;
  }
  uint32_t Bits(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v |= Bit() << i;
    return v;
  }
  // Number of one-bits before the next zero-bit (the zero is consumed); stops after limit ones.
  int Ones(int limit) {
    int n = 0;
    while (n < limit && Bit() == 1) ++n;
    return n;
  }
  size_t pos() const { return pos_; }
  void Seek(size_t bitPos) { pos_ = bitPos; }

 private:
  const std::vector<uint8_t>& bytes_;
  size_t pos_;
};

// A writer over a generous buffer; Bits() returns what was written as a string of '0' and '1'.
struct TestStream {
  std::vector<uint8_t> buffer = std::vector<uint8_t>(1 << 16);
  Kivo2EncBitWriter w;
  TestStream() { Kivo2EncBitWriterInit(&w, buffer.data(), buffer.size()); }
  size_t count() const { return Kivo2EncBitCount(&w); }
  std::string Bits() {
    size_t n = count();
    Kivo2EncBitWriter copy = w;
    Kivo2EncFlush(&copy);
    TestBitReader r(buffer);
    std::string s;
    for (size_t i = 0; i < n; ++i) s += char('0' + r.Bit());
    return s;
  }
};

// Independent reading of a value code (class 12 is eleven ones and a zero).
inline int ReadValue(TestBitReader& r) {
  int c = r.Ones(12) + 1;
  int m;
  if (c <= 4) {
    m = c - 1;
  } else {
    int k = c - 4;
    m = (1 << k) + int(r.Bits(k)) + 2;
  }
  if (m != 0 && r.Bit()) m = -m;
  return m;
}

// Independent reading of one block's AC data into values by scan index.
inline void ReadBlock(TestBitReader& r, int set, int16_t out[64]) {
  auto symbol = [&]() {
    uint32_t value = 0;
    for (int len = 1; len <= 9; ++len) {
      value |= r.Bit() << (len - 1);
      for (int s = 0; s < kKivo2RunSymbols; ++s) {
        if (kKivo2RunCodeLength[set][s] == len && kKivo2RunCodeValue[set][s] == value) return s;
      }
    }
    return kKivo2RunEnd;
  };
  auto coefficient = [&]() {
    int c = r.Ones(12) + 1;
    int m = c <= 3 ? c : (1 << (c - 3)) + 2 + int(r.Bits(c - 3));
    return int16_t(r.Bit() ? -m : m);
  };
  int p = 1;
  while (p < 64) {
    int s = symbol();
    if (s == kKivo2RunEnd) return;
    int n = 1;
    if (s == kKivo2RunSeven) {
      n = 7;
    } else {
      p += s == kKivo2RunEscape ? int(r.Bits(6)) : s;
    }
    for (; n > 0 && p < 64; --n) out[p++] = coefficient();
  }
}

// Independent reading of one vector difference.
inline int32_t ReadDiff(TestBitReader& r) {
  int k = 0;
  while (k < 16 && r.Bit() == 0) ++k;
  uint32_t g = (1u << k) | r.Bits(k);
  uint32_t z = g - 1;
  return z % 2 == 0 ? int32_t(z / 2) : -int32_t((z + 1) / 2);
}
