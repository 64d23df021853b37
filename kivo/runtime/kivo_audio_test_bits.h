// Test helper: a block bit writer, least significant bit first, written apart from the encoder's.
#pragma once

#include <cstddef>
#include <cstdint>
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
