// Test helper: a block bit writer, least significant bit first, written apart from the encoder's.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

struct BlockBits {
  std::vector<uint8_t> bytes;
  size_t bits = 0;
  void Put(uint32_t value, int n) {
    for (int i = 0; i < n; ++i, ++bits) {
      if (bits / 8 >= bytes.size()) bytes.push_back(0);
      if ((value >> i) & 1) bytes[bits / 8] |= uint8_t(1 << (bits % 8));
    }
  }
  void PadToWord() {
    while (bits % 32) Put(0, 1);
  }
};

// bytes followed by zeros up to size, in an allocation of exactly that size, so that a sanitizer
// build catches any read past it.
inline std::vector<uint8_t> PaddedCopy(const std::vector<uint8_t>& bytes, size_t size) {
  std::vector<uint8_t> out(size, 0);
  std::memcpy(out.data(), bytes.data(), std::min(size, bytes.size()));
  return out;
}
