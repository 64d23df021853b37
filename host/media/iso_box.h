// The low-level reading of ISO base media and QuickTime files: a bounded big-endian view of bytes and
// the walk over the boxes (atoms) it holds. Sizes 1 (64-bit) and 0 (to the end of the enclosing view)
// are understood.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint32_t HostFourcc(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 | uint8_t(s[3]);
}

// A bounded view of bytes; every read past its end gives 0 and sets the failed flag.
struct HostBoxView {
  const uint8_t* data = nullptr;
  size_t size = 0;
  size_t at = 0;
  bool failed = false;

  bool Has(size_t n) const { return !failed && n <= size - at; }
  size_t Left() const { return failed ? 0 : size - at; }
  uint64_t Read(int n) {
    if (!Has(size_t(n))) {
      failed = true;
      at = size;
      return 0;
    }
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | data[at++];
    return v;
  }
  uint32_t U8() { return uint32_t(Read(1)); }
  uint32_t U16() { return uint32_t(Read(2)); }
  uint32_t U32() { return uint32_t(Read(4)); }
  uint64_t U64() { return Read(8); }
  void Skip(size_t n) {
    if (!Has(n)) {
      failed = true;
      at = size;
    } else {
      at += n;
    }
  }
  HostBoxView Sub(size_t n) {
    HostBoxView b;
    if (!Has(n)) {
      failed = true;
      at = size;
      return b;
    }
    b.data = data + at;
    b.size = n;
    at += n;
    return b;
  }
};

enum HostBoxStep {
  HOST_BOX_END,        // fewer than 8 bytes left
  HOST_BOX_NEXT,       // a box was taken
  HOST_BOX_OVERRUN,    // the next box runs past the view
  HOST_BOX_BAD_SIZE,   // the next box's size is below its own header (it would not move the walk on)
};

// Takes the next box of a view: its type and body.
HostBoxStep HostBoxTake(HostBoxView* parent, uint32_t* type, HostBoxView* body);

// The next box of a view; false at the end or on a box that does not fit.
inline bool HostBoxNext(HostBoxView* parent, uint32_t* type, HostBoxView* body) {
  return HostBoxTake(parent, type, body) == HOST_BOX_NEXT;
}
