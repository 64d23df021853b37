// PIZ chunks: a bitmap of the 16-bit values that occur, canonical Huffman codes of their indices
// with a run symbol, and an inverse two-dimensional Haar wavelet per channel component.
#include <algorithm>

#include "media/exr_internal.h"

namespace {

constexpr int32_t kBitmapBytes = 8192;
constexpr int32_t kMaxSymbol = 65536;  // also the largest possible run symbol
constexpr int kFastBits = 12;
constexpr uint8_t kNoCode = 127;
constexpr int kMaxLength = 58;

// Reads bits most significant first from [data, data + size); bytes past the end read as zeros.
// Loads near the end come from a zero-filled copy of the last bytes, so no load leaves the data.
class BitReader {
 public:
  BitReader(const uint8_t* data, size_t size) : data_(data), size_(size) {
    tailStart_ = size > 16 ? size - 16 : 0;
    std::memcpy(tail_, data + tailStart_, size - tailStart_);
  }
  // The 57 or more bits from bit position `pos` on, top-aligned.
  uint64_t Peek(uint64_t pos) const {
    return Load(pos >> 3) << (pos & 7);
  }
  // 64 bits from `pos` on, for codes longer than 57 bits.
  uint64_t Peek64(uint64_t pos) const {
    const unsigned shift = unsigned(pos & 7);
    const uint64_t hi = Load(pos >> 3) << shift;
    return shift ? hi | (Load((pos >> 3) + 8) >> (64 - shift)) : hi;
  }

 private:
  uint64_t Load(uint64_t byte) const {
    uint64_t v = 0;
    if (byte + 8 <= size_) {
      std::memcpy(&v, data_ + byte, 8);
    } else if (byte < size_) {
      std::memcpy(&v, tail_ + (byte - tailStart_), 8);
    }
    return __builtin_bswap64(v);
  }
  const uint8_t* data_;
  size_t size_;
  size_t tailStart_;
  uint8_t tail_[32] = {};
};

struct Decoder {
  int32_t im = 0, iM = 0;
  int maxLength = 0;
  uint64_t count[kMaxLength + 1] = {};
  uint64_t first[kMaxLength + 1] = {};
  uint32_t listStart[kMaxLength + 1] = {};
};

// Reads the code-length table and builds the canonical codes and the fast table.
bool BuildDecoder(const uint8_t* table, size_t tableLength, Decoder* d, ExrPizScratch* s) {
  const size_t symbols = size_t(d->iM - d->im) + 1;
  s->codeLengths.assign(symbols, 0);
  BitReader reader(table, tableLength);
  uint64_t pos = 0;
  size_t k = 0;
  while (k < symbols) {
    const uint32_t field = uint32_t(reader.Peek(pos) >> 58);
    pos += 6;
    size_t zeros = 0;
    if (field == 63) {
      zeros = size_t(reader.Peek(pos) >> 56) + 6;
      pos += 8;
    } else if (field >= 59) {
      zeros = field - 57;
    } else {
      s->codeLengths[k++] = uint8_t(field);
    }
    if ((pos + 7) / 8 > tableLength || k + zeros > symbols) return false;
    k += zeros;
  }
  for (size_t i = 0; i < symbols; ++i) ++d->count[s->codeLengths[i]];
  d->count[0] = 0;
  for (int l = kMaxLength; l > 0; --l)
    if (d->count[l]) {
      d->maxLength = l;
      break;
    }
  // Canonical codes: the longest length starts at 0, each shorter one at half of where the next
  // longer one ends. A table whose codes do not fit their lengths is not a code.
  uint64_t next = 0;
  for (int l = kMaxLength; l > 0; --l) {
    d->first[l] = next;
    if (d->first[l] + d->count[l] > (uint64_t(1) << l)) return false;
    next = (d->first[l] + d->count[l]) >> 1;
  }
  uint32_t listed = 0;
  for (int l = kFastBits + 1; l <= kMaxLength; ++l) {
    d->listStart[l] = listed;
    listed += uint32_t(d->count[l]);
  }
  s->longSymbols.resize(listed);
  std::memset(s->fastLength, kNoCode, sizeof s->fastLength);
  uint64_t code[kMaxLength + 1];
  std::memcpy(code, d->first, sizeof code);
  uint32_t longAt[kMaxLength + 1];
  std::memcpy(longAt, d->listStart, sizeof longAt);
  for (size_t i = 0; i < symbols; ++i) {
    const int l = s->codeLengths[i];
    if (!l) continue;
    const uint64_t c = code[l]++;
    const uint32_t symbol = uint32_t(d->im + int32_t(i));
    if (l <= kFastBits) {
      const uint32_t from = uint32_t(c << (kFastBits - l)), n = 1u << (kFastBits - l);
      for (uint32_t e = from; e < from + n; ++e) {
        s->fastLength[e] = uint8_t(l);
        s->fastSymbol[e] = symbol;
      }
    } else {
      const uint32_t e = uint32_t(c >> (l - kFastBits));
      if (l < s->fastLength[e]) s->fastLength[e] = uint8_t(l);
      s->longSymbols[longAt[l]++] = symbol;
    }
  }
  return true;
}

// Decodes `n` values from the coded bits [0, bits) of `coded`.
bool DecodeValues(const uint8_t* coded, size_t codedBytes, uint64_t bits, const Decoder& d, ExrPizScratch* s,
                  uint16_t* out, size_t n) {
  BitReader reader(coded, codedBytes);
  uint64_t pos = 0;
  size_t stored = 0;
  const uint32_t run = uint32_t(d.iM);
  while (stored < n) {
    const uint64_t window = reader.Peek(pos);
    const uint32_t index = uint32_t(window >> (64 - kFastBits));
    int length = s->fastLength[index];
    uint32_t symbol;
    if (length <= kFastBits) {
      symbol = s->fastSymbol[index];
    } else {
      if (length == kNoCode) return false;
      const uint64_t wide = d.maxLength > 57 ? reader.Peek64(pos) : window;
      for (;; ++length) {
        if (length > d.maxLength) return false;
        const uint64_t c = wide >> (64 - length);
        if (c >= d.first[length] && c - d.first[length] < d.count[length]) {
          symbol = s->longSymbols[d.listStart[length] + uint32_t(c - d.first[length])];
          break;
        }
      }
    }
    pos += uint64_t(length);
    if (symbol == run) {
      const size_t repeat = size_t(reader.Peek(pos) >> 56);
      pos += 8;
      if (!stored || repeat > n - stored) return false;
      std::fill_n(out + stored, repeat, out[stored - 1]);
      stored += repeat;
    } else {
      out[stored++] = uint16_t(symbol);
    }
    if (pos > bits) return false;
  }
  return true;
}

bool HuffmanDecode(const uint8_t* data, size_t size, uint16_t* out, size_t n, ExrPizScratch* s) {
  if (size < 20) return false;
  Decoder d;
  d.im = ExrLoadI32(data);
  d.iM = ExrLoadI32(data + 4);
  const int32_t tableLength = ExrLoadI32(data + 8);
  const int32_t bits = ExrLoadI32(data + 12);
  if (d.im < 0 || d.iM > kMaxSymbol || d.im > d.iM || tableLength < 0 || bits < 0) return false;
  if (uint64_t(tableLength) + 20 > size) return false;
  const uint64_t codedBytes = (uint64_t(bits) + 7) / 8;
  if (20 + uint64_t(tableLength) + codedBytes > size) return false;
  if (!BuildDecoder(data + 20, size_t(tableLength), &d, s)) return false;
  if (!n) return true;
  return DecodeValues(data + 20 + tableLength, size_t(codedBytes), uint64_t(bits), d, s, out, n);
}

// OpenEXR's inverse Haar step of 14-bit data: signed 16-bit arithmetic.
inline void Decode14(uint16_t l, uint16_t h, uint16_t* a, uint16_t* b) {
  const int32_t hi = int16_t(h);
  const int32_t ai = int16_t(l) + (hi & 1) + (hi >> 1);
  *a = uint16_t(ai);
  *b = uint16_t(ai - hi);
}

// The same of full 16-bit data, modulo 65536 with an offset of 32768.
inline void Decode16(uint16_t l, uint16_t h, uint16_t* a, uint16_t* b) {
  const int32_t m = l, d = h;
  const int32_t bb = (m - (d >> 1)) & 0xFFFF;
  *a = uint16_t((d + bb - 32768) & 0xFFFF);
  *b = uint16_t(bb);
}

template <bool k14>
void InverseWavelet(uint16_t* in, int32_t nx, int32_t ox, int32_t ny, int32_t oy) {
  const auto step = [](uint16_t l, uint16_t h, uint16_t* a, uint16_t* b) {
    if constexpr (k14)
      Decode14(l, h, a, b);
    else
      Decode16(l, h, a, b);
  };
  const int32_t n = std::min(nx, ny);
  int32_t p = 1;
  while (p <= n) p <<= 1;
  p >>= 1;
  int32_t p2 = p;
  p >>= 1;
  while (p >= 1) {
    const ptrdiff_t oy1 = ptrdiff_t(oy) * p, oy2 = ptrdiff_t(oy) * p2;
    const ptrdiff_t ox1 = ptrdiff_t(ox) * p, ox2 = ptrdiff_t(ox) * p2;
    const ptrdiff_t yEnd = ptrdiff_t(oy) * (ny - p2), xSpan = ptrdiff_t(ox) * (nx - p2);
    ptrdiff_t y = 0;
    for (; y <= yEnd; y += oy2) {
      ptrdiff_t x = y;
      for (; x <= y + xSpan; x += ox2) {
        uint16_t* p00 = in + x;
        uint16_t* p01 = p00 + ox1;
        uint16_t* p10 = p00 + oy1;
        uint16_t* p11 = p10 + ox1;
        uint16_t i00, i01, i10, i11;
        step(*p00, *p10, &i00, &i10);
        step(*p01, *p11, &i01, &i11);
        step(i00, i01, p00, p01);
        step(i10, i11, p10, p11);
      }
      if (nx & p) {  // the odd column
        uint16_t* p00 = in + x;
        uint16_t* p10 = p00 + oy1;
        uint16_t i00;
        step(*p00, *p10, &i00, p10);
        *p00 = i00;
      }
    }
    if (ny & p) {  // the odd line
      for (ptrdiff_t x = y; x <= y + xSpan; x += ox2) {
        uint16_t* p00 = in + x;
        uint16_t* p01 = p00 + ox1;
        uint16_t i00;
        step(*p00, *p01, &i00, p01);
        *p00 = i00;
      }
    }
    p2 = p;
    p >>= 1;
  }
}

// The reverse lookup table from the bitmap; returns the largest index in use.
uint16_t BuildReverse(const uint8_t* bitmap, uint16_t* reverse) {
  uint32_t k = 0;
  reverse[k++] = 0;
  for (uint32_t byte = 0; byte < uint32_t(kBitmapBytes); ++byte) {
    const uint8_t bits = bitmap[byte];
    if (!bits) continue;
    if (bits == 0xFF && byte) {
      for (uint32_t b = 0; b < 8; ++b) reverse[k++] = uint16_t(byte * 8 + b);
      continue;
    }
    for (uint32_t b = 0; b < 8; ++b)
      if ((bits >> b & 1) && byte * 8 + b) reverse[k++] = uint16_t(byte * 8 + b);
  }
  const uint16_t largest = uint16_t(k - 1);
  std::fill(reverse + k, reverse + 65536, uint16_t(0));
  return largest;
}

}  // namespace

bool ExrDecodePiz(const uint8_t* data, size_t size, size_t expected, const int32_t* pixelTypes, int32_t channelCount,
                  int32_t width, int32_t lines, uint8_t* out, ExrPizScratch* s) {
  if (size < 4 || expected % 2) return false;
  const uint16_t smallest = uint16_t(data[0] | data[1] << 8);
  const uint16_t largest = uint16_t(data[2] | data[3] << 8);
  if (largest >= kBitmapBytes) return false;
  uint8_t bitmap[kBitmapBytes] = {};
  size_t at = 4;
  if (smallest <= largest) {
    const size_t n = size_t(largest - smallest) + 1;
    if (size - at < n) return false;
    std::memcpy(bitmap + smallest, data + at, n);
    at += n;
  }
  if (size - at < 4) return false;
  const int32_t length = ExrLoadI32(data + at);
  at += 4;
  if (length < 0 || size_t(length) > size - at) return false;

  // Channel planes one after another; a 4-byte sample is two adjacent 16-bit components. The planes
  // must fill the expected size exactly before anything is decoded into them.
  const size_t n = expected / 2;
  std::vector<size_t> readAt(size_t(channelCount), 0);
  size_t planeStart = 0;
  for (int32_t c = 0; c < channelCount; ++c) {
    readAt[size_t(c)] = planeStart;
    planeStart += size_t(width) * size_t(lines) * (pixelTypes[c] == 1 ? 1 : 2);
  }
  if (planeStart != n) return false;
  s->values.resize(n);
  if (!HuffmanDecode(data + at, size_t(length), s->values.data(), n, s)) return false;
  s->reverse.resize(65536);
  const uint16_t maxValue = BuildReverse(bitmap, s->reverse.data());

  uint16_t* values = s->values.data();
  for (int32_t c = 0; c < channelCount; ++c) {
    const int32_t components = pixelTypes[c] == 1 ? 1 : 2;
    for (int32_t j = 0; j < components; ++j) {
      if (maxValue < (1 << 14))
        InverseWavelet<true>(values + readAt[size_t(c)] + j, width, components, lines, width * components);
      else
        InverseWavelet<false>(values + readAt[size_t(c)] + j, width, components, lines, width * components);
    }
  }

  const uint16_t* reverse = s->reverse.data();
  uint8_t* o = out;
  for (int32_t y = 0; y < lines; ++y) {
    for (int32_t c = 0; c < channelCount; ++c) {
      const size_t count = size_t(width) * (pixelTypes[c] == 1 ? 1 : 2);
      const uint16_t* from = values + readAt[size_t(c)];
      for (size_t i = 0; i < count; ++i) {
        const uint16_t v = reverse[from[i]];
        std::memcpy(o + 2 * i, &v, 2);
      }
      o += 2 * count;
      readAt[size_t(c)] += count;
    }
  }
  return true;
}
