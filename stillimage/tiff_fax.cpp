// CCITT fax strips of bilevel TIFF images: Modified Huffman (compression 2), T.4 one- and
// two-dimensional (3) and T.6 (4). Run-length codes are found by one lookup of the next 13 bits, the
// two-dimensional modes by one lookup of the next 7. Rows are built as changes (positions where the
// colour flips, starting white at 0) and white stretches set their bits to 1.
#include <algorithm>
#include <cstring>
#include <vector>

#include "stillimage/tiff.h"

namespace {

// The run-length codes, indexed by code: below 64 a terminating run of the index, from 64 a make-up
// run of 64 * (index - 63); the last 13 (1792 to 2560) are shared by both colours.
const char* const kWhiteCodes[104] = {
    "00110101", "000111", "0111", "1000", "1011", "1100", "1110", "1111", "10011", "10100", "00111", "01000",
    "001000", "000011", "110100", "110101", "101010", "101011", "0100111", "0001100", "0001000", "0010111",
    "0000011", "0000100", "0101000", "0101011", "0010011", "0100100", "0011000", "00000010", "00000011",
    "00011010", "00011011", "00010010", "00010011", "00010100", "00010101", "00010110", "00010111", "00101000",
    "00101001", "00101010", "00101011", "00101100", "00101101", "00000100", "00000101", "00001010", "00001011",
    "01010010", "01010011", "01010100", "01010101", "00100100", "00100101", "01011000", "01011001", "01011010",
    "01011011", "01001010", "01001011", "00110010", "00110011", "00110100",
    // make-up 64 to 1728
    "11011", "10010", "010111", "0110111", "00110110", "00110111", "01100100", "01100101", "01101000",
    "01100111", "011001100", "011001101", "011010010", "011010011", "011010100", "011010101", "011010110",
    "011010111", "011011000", "011011001", "011011010", "011011011", "010011000", "010011001", "010011010",
    "011000", "010011011",
    // extended make-up 1792 to 2560
    "00000001000", "00000001100", "00000001101", "000000010010", "000000010011", "000000010100",
    "000000010101", "000000010110", "000000010111", "000000011100", "000000011101", "000000011110",
    "000000011111"};

const char* const kBlackCodes[104] = {
    "0000110111", "010", "11", "10", "011", "0011", "0010", "00011", "000101", "000100", "0000100", "0000101",
    "0000111", "00000100", "00000111", "000011000", "0000010111", "0000011000", "0000001000", "00001100111",
    "00001101000", "00001101100", "00000110111", "00000101000", "00000010111", "00000011000", "000011001010",
    "000011001011", "000011001100", "000011001101", "000001101000", "000001101001", "000001101010",
    "000001101011", "000011010010", "000011010011", "000011010100", "000011010101", "000011010110",
    "000011010111", "000001101100", "000001101101", "000011011010", "000011011011", "000001010100",
    "000001010101", "000001010110", "000001010111", "000001100100", "000001100101", "000001010010",
    "000001010011", "000000100100", "000000110111", "000000111000", "000000100111", "000000101000",
    "000001011000", "000001011001", "000000101011", "000000101100", "000001011010", "000001100110",
    "000001100111",
    // make-up 64 to 1728
    "0000001111", "000011001000", "000011001001", "000001011011", "000000110011", "000000110100",
    "000000110101", "0000001101100", "0000001101101", "0000001001010", "0000001001011", "0000001001100",
    "0000001001101", "0000001110010", "0000001110011", "0000001110100", "0000001110101", "0000001110110",
    "0000001110111", "0000001010010", "0000001010011", "0000001010100", "0000001010101", "0000001011010",
    "0000001011011", "0000001100100", "0000001100101",
    // extended make-up 1792 to 2560
    "00000001000", "00000001100", "00000001101", "000000010010", "000000010011", "000000010100",
    "000000010101", "000000010110", "000000010111", "000000011100", "000000011101", "000000011110",
    "000000011111"};

enum Mode : uint8_t { kPass = 1, kHorizontal, kV0, kVR1, kVR2, kVR3, kVL1, kVL2, kVL3 };
struct ModeCode {
  const char* bits;
  Mode mode;
};
const ModeCode kModeCodes[9] = {{"0001", kPass}, {"001", kHorizontal}, {"1", kV0},        {"011", kVR1},
                                {"000011", kVR2}, {"0000011", kVR3},   {"010", kVL1},     {"000010", kVL2},
                                {"0000010", kVL3}};

// Fills every table slot whose leading bits are the code with `entry`.
template <typename T>
void Enter(T* table, uint32_t tableBits, const char* code, T entry) {
  uint32_t length = static_cast<uint32_t>(std::strlen(code)), value = 0;
  for (uint32_t i = 0; i < length; ++i) value = value << 1 | static_cast<uint32_t>(code[i] - '0');
  uint32_t shift = tableBits - length;
  for (uint32_t i = value << shift; i < (value + 1) << shift; ++i) table[i] = entry;
}

struct Fault {
  int32_t code;
};

// Bits of one strip, most significant bit first; past the end it reads zeros, and consuming them is
// corrupt data.
class BitReader {
 public:
  BitReader(const uint8_t* in, uint32_t size) : in_(in), size_(size), left_(int64_t{size} * 8) {}
  uint32_t Peek(int n) {
    if (count_ < n) Fill();
    return static_cast<uint32_t>(acc_ >> (64 - n));
  }
  void Skip(int n) {
    acc_ <<= n;
    count_ -= n;
    if ((left_ -= n) < 0) throw Fault{IMG_CORRUPT};
  }
  void ByteAlign() {
    if (int n = static_cast<int>(left_ & 7)) Skip(n);
  }

 private:
  void Fill() {
    while (count_ <= 56) {
      uint64_t b = at_ < size_ ? in_[at_] : 0;
      ++at_;
      acc_ |= b << (56 - count_);
      count_ += 8;
    }
  }
  const uint8_t* in_;
  uint32_t size_, at_ = 0;
  int64_t left_;
  uint64_t acc_ = 0;
  int count_ = 0;
};

// A row's changes, followed by three copies of the width so that b1 and b2 always exist.
struct Changes {
  std::vector<uint32_t> at;
  uint32_t count = 0, capacity = 0;
  void Reset(uint32_t width) {
    count = 0;
    Close(width);
  }
  void Add(uint32_t position) {
    if (count >= capacity) throw Fault{IMG_TIFF_RUNS_FULL};
    at[count++] = position;
  }
  void Close(uint32_t width) { at[count] = at[count + 1] = at[count + 2] = width; }
};

class FaxDecoder {
 public:
  FaxDecoder(const ImgTiffFaxTables& t, const uint8_t* in, uint32_t size, uint32_t width)
      : t_(t), bits_(in, size), width_(width) {}

  // A run of the colour: make-up codes add up until a terminating code; it must end within the row.
  uint32_t Run(bool white, uint32_t room) {
    const uint16_t* table = white ? t_.white : t_.black;
    uint32_t run = 0;
    for (;;) {
      uint16_t e = table[bits_.Peek(13)];
      if (!e) throw Fault{IMG_CORRUPT};
      bits_.Skip(e >> 8);
      uint32_t index = e & 0xFF;
      run += index < 64 ? index : 64 * (index - 63);
      if (run > room) throw Fault{IMG_CORRUPT};
      if (index < 64) return run;
    }
  }

  void Row1D(uint8_t* row, Changes* list) {
    std::memset(row, 0, (width_ + 7) / 8);
    if (list) list->count = 0;
    uint32_t a0 = 0;
    for (bool white = true; a0 < width_; white = !white) {
      uint32_t run = Run(white, width_ - a0);
      if (white) ImgBitsFill(a0, row, run, width_);
      a0 += run;
      if (list) list->Add(a0);
    }
    if (list) list->Close(width_);
  }

  void Row2D(uint8_t* row, const Changes& ref, Changes* cur) {
    std::memset(row, 0, (width_ + 7) / 8);
    cur->count = 0;
    const uint32_t* r = ref.at.data();
    int64_t a0 = -1;  // before the row's first pixel
    uint32_t i = 0;   // first reference change right of a0
    bool white = true;
    while (a0 < int64_t{width_}) {
      while (int64_t{r[i]} <= a0) ++i;
      // b1 changes to the colour opposite a0's: changes to black sit at even indices.
      uint32_t j = i + ((i & 1) != (white ? 0u : 1u));
      uint32_t b1 = r[j], b2 = r[j + 1];
      uint32_t start = a0 < 0 ? 0 : static_cast<uint32_t>(a0);
      uint8_t e = t_.modes[bits_.Peek(7)];
      if (!e) throw Fault{IMG_CORRUPT};
      bits_.Skip(e >> 4);
      switch (e & 15) {
        case kPass:
          if (white) ImgBitsFill(start, row, b2 - start, width_);
          a0 = b2;
          break;
        case kHorizontal: {
          uint32_t run1 = Run(white, width_ - start);
          uint32_t run2 = Run(!white, width_ - start - run1);
          if (white)
            ImgBitsFill(start, row, run1, width_);
          else
            ImgBitsFill(start + run1, row, run2, width_);
          cur->Add(start + run1);
          cur->Add(start + run1 + run2);
          a0 = start + run1 + run2;
          break;
        }
        default: {
          static constexpr int32_t kOffset[] = {0, 1, 2, 3, -1, -2, -3};
          int64_t a1 = int64_t{b1} + kOffset[(e & 15) - kV0];
          if (a1 < start || a1 > width_) throw Fault{IMG_CORRUPT};  // backwards or past the width
          if (white) ImgBitsFill(start, row, static_cast<uint32_t>(a1) - start, width_);
          cur->Add(static_cast<uint32_t>(a1));
          a0 = a1;
          white = !white;
        }
      }
    }
    cur->Close(width_);
  }

  // Before every T.4 row: fill bits (zeros ahead of an EOL) one at a time and EOL codes whole.
  void Sync() {
    for (;;) {
      uint32_t next = bits_.Peek(12);
      if (next > 1) return;
      bits_.Skip(next ? 12 : 1);
    }
  }

  BitReader& Bits() { return bits_; }

 private:
  const ImgTiffFaxTables& t_;
  BitReader bits_;
  uint32_t width_;
};

}  // namespace

void ImgTiffFaxBuildTables(ImgTiffFaxTables* t) {
  std::memset(t, 0, sizeof *t);
  for (uint16_t i = 0; i < 104; ++i) {
    Enter(t->white, 13, kWhiteCodes[i], static_cast<uint16_t>(std::strlen(kWhiteCodes[i]) << 8 | i));
    Enter(t->black, 13, kBlackCodes[i], static_cast<uint16_t>(std::strlen(kBlackCodes[i]) << 8 | i));
  }
  for (const ModeCode& m : kModeCodes)
    Enter(t->modes, 7, m.bits, static_cast<uint8_t>(std::strlen(m.bits) << 4 | m.mode));
}

int32_t ImgTiffFaxDecodeStrip(const ImgTiffFaxTables& tables, int32_t compression, bool twoDimensional,
                              const uint8_t* in, uint32_t size, uint32_t width, uint32_t rows,
                              const std::function<void(uint32_t, uint8_t*)>& deliver) {
  if (width == 0) return IMG_OK;
  bool uses2D = compression == 4 || (compression == 3 && twoDimensional);
  if (uses2D && width > 65535) return IMG_TOO_LARGE;
  try {
    std::vector<uint8_t> row((width + 7) / 8 + 8);
    FaxDecoder fax(tables, in, size, width);
    Changes lists[2];
    Changes* ref = &lists[0];
    Changes* cur = &lists[1];
    if (uses2D) {
      for (Changes& c : lists) {
        c.capacity = std::min<uint32_t>(width + 1, 16384);
        c.at.resize(c.capacity + 3);
      }
      ref->Reset(width);  // every strip starts against an all-white line
    }
    for (uint32_t y = 0; y < rows; ++y) {
      if (compression == 2) {
        fax.Row1D(row.data(), nullptr);
        fax.Bits().ByteAlign();
      } else if (compression == 4) {
        fax.Row2D(row.data(), *ref, cur);
        std::swap(ref, cur);
      } else {
        fax.Sync();
        if (!uses2D) {
          fax.Row1D(row.data(), nullptr);
        } else {
          bool oneDimensional = fax.Bits().Peek(1);
          fax.Bits().Skip(1);
          if (oneDimensional)
            fax.Row1D(row.data(), cur);
          else
            fax.Row2D(row.data(), *ref, cur);
          std::swap(ref, cur);
        }
      }
      deliver(y, row.data());
    }
  } catch (const Fault& f) {
    return f.code;
  }
  return IMG_OK;
}
