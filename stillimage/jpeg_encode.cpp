// The JPEG encoder: a descriptor's rectangle as a baseline JFIF file, 4:2:0 YCbCr for colour (24-bit
// descriptors and palette images) and one component for grey ones, with the Annex K quantisation
// tables scaled by quality and the Annex K Huffman tables. Output is gathered in a 64 KiB buffer; a
// failed save leaves no file.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "stillimage/jpeg_internal.h"

namespace {

// ITU-T T.81 K.1 and K.2, natural order.
const uint8_t kLumaQuant[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                                14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                                18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                                49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
const uint8_t kChromaQuant[64] = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
                                  24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
                                  99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                                  99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

// PutByte tests this before appending at most two bytes, so the length peaks at 65521 and stays
// within the 65536 bytes reserved; the vector never reallocates while coding.
constexpr int32_t kFlushAbove = 65519;

// Working state of one encode. Pending bits live in the thread's codec state and finished
// entropy-coded bytes in out. Headers and the EOI marker bypass out, so it must be empty whenever
// WriteBytes runs.
struct Encoder {
  ImgJpegState& s;
  std::vector<uint8_t> out;  // the output buffer (its size is the fill length)
  uint16_t divisors[2][64];  // 8 x the written values
  // 0 when every entry of the table fits one byte, 1 when the table is written with 16-bit
  // entries.
  int32_t precision[2];
  ImgJpegHuffTable tables[4];  // DC 0, AC 0, DC 1, AC 1
  int32_t components;
  int32_t width, height;

  explicit Encoder(ImgJpegState& state) : s(state) { out.reserve(IMG_JPEG_BUFFER_BYTES); }

  // A short count is a failure even when the callback reports success. Clearing keeps the reserved
  // capacity for the next fill.
  void WriteOut() {
    uint32_t written = 0;
    if (!out.empty() && (!s.io.write(s.io.handle, out.data(), uint32_t(out.size()), &written) || written != out.size()))
      ImgJpegRaise(IMG_JPEG_WRITE);
    out.clear();
  }
  // Entropy-coded data only: a 0xFF gets a zero byte after it so that a decoder does not take it
  // for a marker. Markers must therefore go through WriteBytes.
  void PutByte(uint32_t byte) {
    if (int32_t(out.size()) > kFlushAbove) WriteOut();
    out.push_back(uint8_t(byte));
    if (byte == 0xFF) out.push_back(0);
  }
  // Appends the low n bits of value, most significant first. Fewer than 8 bits stay pending
  // between calls: with 5 held and 6 added, one byte leaves and 3 bits remain. Bits above bitCount
  // are stale and are cut off by the mask on output.
  void PutBits(uint32_t value, int32_t n) {
    s.bitAccumulator = s.bitAccumulator << n | (value & ((1u << n) - 1));
    s.bitCount += n;
    while (s.bitCount >= 8) {
      s.bitCount -= 8;
      PutByte(uint32_t(s.bitAccumulator >> s.bitCount) & 0xFF);
    }
  }
};

// Rounds base x scale / 100 and stores 8 times the result, the form fdctQuantize takes. Scale 50
// turns 16 into 850 / 100 = 8, stored as 64.
void ScaleQuant(Encoder& e, int table, const uint8_t* base, int32_t scale) {
  e.precision[table] = 0;
  for (int i = 0; i < 64; ++i) {
    const int32_t v = base[i] * scale + 50;
    // 25600 / 100 = 256 is the first value too large for a byte; one such entry switches the whole
    // table to 16 bits.
    if (v > 25599) e.precision[table] = 1;
    const int32_t q = v / 100;
    // A zero divisor is impossible: scale 0 gives 50 / 100 = 0, which is raised to 1. At the top,
    // 32767 / 8 is written as 4095.
    e.divisors[table][i] = uint16_t(q <= 0 ? 8 : q >= 4096 ? 32767 : 8 * q);
  }
}

// A definition is 16 counts, one per code length, then as many symbols as the counts add up to.
// The order luma DC, luma AC, chroma DC, chroma AC is what WriteHeaders and EncodeImage index by.
void InitHuffman(Encoder& e) {
  const uint8_t* definitions[4] = {ImgJpegLumaDcCodes, ImgJpegLumaAcCodes, ImgJpegChromaDcCodes, ImgJpegChromaAcCodes};
  for (int i = 0; i < 4; ++i) {
    ImgJpegHuffTable& t = e.tables[i];
    std::memcpy(t.counts, definitions[i], 16);
    int32_t n = 0;
    for (uint8_t c : t.counts) n += c;
    std::memcpy(t.values, definitions[i] + 16, size_t(n));
    ImgJpegBuildHuffman(&t, false);
  }
}

void PutBe16(std::vector<uint8_t>& b, uint32_t v) {
  b.push_back(uint8_t(v >> 8));
  b.push_back(uint8_t(v));
}

// Appends a Huffman table's class-and-index byte, counts and values.
void PutHuffmanTable(std::vector<uint8_t>& b, uint8_t classIndex, const ImgJpegHuffTable& t) {
  b.push_back(classIndex);
  b.insert(b.end(), t.counts, t.counts + 16);
  // InitHuffman does not set valueCount itself, so the table must have been through
  // ImgJpegBuildHuffman first.
  b.insert(b.end(), t.values, t.values + t.valueCount);
}

void WriteBytes(Encoder& e, const std::vector<uint8_t>& bytes) {
  uint32_t written = 0;
  if (!e.s.io.write(e.s.io.handle, bytes.data(), uint32_t(bytes.size()), &written) || written != bytes.size())
    ImgJpegRaise(IMG_JPEG_WRITE);
}

// SOI and APP0; DQT and the frame header; DHT; SOS: four writes.
void WriteHeaders(Encoder& e) {
  ImgJpegState& s = e.s;
  std::vector<uint8_t> b = {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 2, uint8_t(s.densityUnits)};
  PutBe16(b, uint32_t(s.densityX));
  PutBe16(b, uint32_t(s.densityY));
  b.push_back(0), b.push_back(0);
  s.densityX = s.densityY = 1, s.densityUnits = 0;
  WriteBytes(e, b);

  const int tables = e.components == 1 ? 1 : 2;
  b = {0xFF, 0xDB};
  // The length counts its own two bytes, then 65 per table and 64 more for a 16-bit one: 67 for
  // grey and 132 for colour with byte entries. A grey file ignores the chroma table's precision.
  PutBe16(b, uint32_t(2 + 65 * tables + 64 * (e.precision[0] + (tables == 2 ? e.precision[1] : 0))));
  for (int t = 0; t < tables; ++t) {
    b.push_back(uint8_t(e.precision[t] << 4 | t));
    for (int k = 0; k < 64; ++k) {
      // Divisors are held in natural order but the file wants zigzag order; dividing by 8 recovers
      // the value to write.
      const uint32_t v = e.divisors[t][ImgJpegZigzag[k]] / 8u;
      if (e.precision[t]) b.push_back(uint8_t(v >> 8));
      b.push_back(uint8_t(v));
    }
  }
  b.push_back(0xFF);
  // Baseline (C0) allows only 8-bit quantisation entries, so a 16-bit table makes the frame
  // extended sequential (C1).
  b.push_back(e.precision[0] || (tables == 2 && e.precision[1]) ? 0xC1 : 0xC0);
  PutBe16(b, uint32_t(8 + 3 * e.components));
  b.push_back(8);
  PutBe16(b, uint32_t(e.height));
  PutBe16(b, uint32_t(e.width));
  b.push_back(uint8_t(e.components));
  for (int c = 0; c < e.components; ++c) {
    b.push_back(uint8_t(c + 1));
    // Luma is sampled 2 x 2 against chroma, so a colour MCU holds four Y blocks, one Cb and one
    // Cr. EncodeImage must emit blocks in just that pattern.
    b.push_back(c == 0 && e.components == 3 ? 0x22 : 0x11);
    b.push_back(c == 0 ? 0 : 1);
  }
  WriteBytes(e, b);

  b = {0xFF, 0xC4};
  // Two length bytes plus 1 + 16 + 12 for a DC table and 1 + 16 + 162 for an AC table make 210; a
  // second pair adds 208.
  PutBe16(b, e.components == 1 ? 210 : 418);
  PutHuffmanTable(b, 0x00, e.tables[0]);
  PutHuffmanTable(b, 0x10, e.tables[1]);
  if (e.components == 3) {
    PutHuffmanTable(b, 0x01, e.tables[2]);
    PutHuffmanTable(b, 0x11, e.tables[3]);
  }
  WriteBytes(e, b);

  s.scan = {};
  s.scan.count = e.components;
  b = {0xFF, 0xDA};
  PutBe16(b, uint32_t(6 + 2 * e.components));
  b.push_back(uint8_t(e.components));
  for (int c = 0; c < e.components; ++c) {
    b.push_back(uint8_t(c + 1));
    b.push_back(c == 0 ? 0x00 : 0x11);
  }
  // Coefficients 0 to 63 with no successive approximation: the single scan carries whole blocks.
  b.push_back(0), b.push_back(63), b.push_back(0);
  WriteBytes(e, b);
}

// The zero test is needed because __builtin_clz(0) is undefined. 5 gives 3.
inline int32_t BitLength(uint32_t v) { return v ? 32 - __builtin_clz(v) : 0; }

// T.81 F.1.2: the DC difference, then the AC coefficients in zigzag order.
void EncodeBlock(Encoder& e, const int16_t* block, int32_t& prediction, const ImgJpegHuffTable& dc,
                 const ImgJpegHuffTable& ac) {
  int32_t diff = block[0] - prediction;
  prediction = block[0];
  int32_t size = BitLength(uint32_t(std::abs(diff)));
  e.PutBits(dc.code[size], dc.size[size]);
  // Negatives are sent as the low bits of diff - 1: for -5, size 3, the bits are 010, which
  // ImgJpegExtend turns back into 2 + 1 - 8 = -5.
  if (size) e.PutBits(uint32_t(diff < 0 ? diff - 1 : diff), size);
  int32_t run = 0;
  for (int k = 1; k < 64; ++k) {
    const int32_t v = block[ImgJpegZigzag[k]];
    if (!v) {
      ++run;
      continue;
    }
    // A symbol has room for a run of 15, so each 0xF0 stands for 16 zeros. After 20 zeros a 3 is
    // coded as 0xF0, then symbol 0x42 and two bits.
    for (; run > 15; run -= 16) e.PutBits(ac.code[0xF0], ac.size[0xF0]);
    size = BitLength(uint32_t(std::abs(v)));
    const int32_t symbol = run << 4 | size;
    e.PutBits(ac.code[symbol], ac.size[symbol]);
    e.PutBits(uint32_t(v < 0 ? v - 1 : v), size);
    run = 0;
  }
  // Trailing zeros of any number become one end-of-block code; when coefficient 63 is nonzero,
  // none is written.
  if (run) e.PutBits(ac.code[0], ac.size[0]);
}

// One MCU row of planes (Y, Cb, Cr at full resolution) from the descriptor, padded to whole MCUs by
// repeating each row's last sample, then the last row.
void FetchRows(const Encoder& e, const ImgDescriptor* d, int32_t y, int32_t mcuHeight, int32_t stride,
               uint8_t* const planes[3], std::vector<uint8_t>& bgr) {
  const ImgJpegKernels& k = ImgJpegKernelsForCpu();
  // The caller keeps y below the height, so there is at least one real row to repeat below.
  const int32_t rows = std::min(mcuHeight, e.height - y);
  for (int32_t r = 0; r < rows; ++r) {
    const uint8_t* in = ImgDescriptorRow(d, d->top + y + r);
    uint8_t* line[3] = {planes[0] + r * stride, planes[1] + r * stride, planes[2] + r * stride};
    if (e.s.pixelKind == 2) {
      std::memcpy(line[0], in + d->left, size_t(e.width));
    } else {
      const uint8_t* pixels = in + size_t(d->left) * 3;
      if (e.s.pixelKind == 1) {
        for (int32_t x = 0; x < e.width; ++x) std::memcpy(&bgr[size_t(3 * x)], d->palette + 4 * in[d->left + x], 3);
        pixels = bgr.data();
      }
      k.bgrToYcbcr(pixels, line[0], line[1], line[2], e.width);
    }
    for (int c = 0; c < e.components; ++c) std::memset(line[c] + e.width, line[c][e.width - 1], size_t(stride - e.width));
  }
  for (int32_t r = rows; r < mcuHeight; ++r)
    for (int c = 0; c < e.components; ++c) std::memcpy(planes[c] + r * stride, planes[c] + (rows - 1) * stride, size_t(stride));
}

// 2 x 2 average of a 16 x 16 area into 8 x 8 samples: (sum + 1) >> 2 in even columns, (sum + 2) >> 2 in odd.
void Downsample2x2(const uint8_t* in, int32_t stride, uint8_t* out) {
  // The alternating bias matters only for exact halves: a sum of 10 gives 2 in an even column and
  // 3 in an odd one, so the rounding does not lean one way.
  for (int r = 0; r < 8; ++r, in += 2 * stride, out += 8)
    for (int c = 0; c < 8; ++c)
      out[c] = uint8_t((in[2 * c] + in[2 * c + 1] + in[stride + 2 * c] + in[stride + 2 * c + 1] + 1 + (c & 1)) >> 2);
}

// Works through one MCU row at a time in reused planes, so memory grows with the width and not the
// height. Each component keeps its own DC prediction across the whole image, as no restart markers
// are written.
void EncodeImage(Encoder& e, const ImgDescriptor* d) {
  const ImgJpegKernels& k = ImgJpegKernelsForCpu();
  const int32_t mcuSize = e.components == 3 ? 16 : 8;
  // Rounds up: a colour width of 41 needs 3 MCUs and a stride of 48.
  const int32_t mcusAcross = (e.width + mcuSize - 1) / mcuSize;
  const int32_t stride = mcusAcross * mcuSize;
  std::vector<uint8_t> storage(size_t(stride) * size_t(mcuSize) * 3), bgr(size_t(e.width) * 3);
  uint8_t* planes[3] = {storage.data(), storage.data() + size_t(stride) * size_t(mcuSize),
                        storage.data() + size_t(stride) * size_t(mcuSize) * 2};
  int32_t prediction[3] = {0, 0, 0};
  alignas(16) int16_t block[64];
  alignas(16) uint8_t small[64];
  for (int32_t y = 0; y < e.height; y += mcuSize) {
    FetchRows(e, d, y, mcuSize, stride, planes, bgr);
    for (int32_t x = 0; x < stride; x += mcuSize) {
      for (int32_t by = 0; by < mcuSize; by += 8)
        for (int32_t bx = 0; bx < mcuSize; bx += 8) {
          k.fdctQuantize(planes[0] + by * stride + x + bx, stride, e.divisors[0], block);
          EncodeBlock(e, block, prediction[0], e.tables[0], e.tables[1]);
        }
      for (int c = 1; c < e.components; ++c) {
        Downsample2x2(planes[c] + x, stride, small);
        k.fdctQuantize(small, 8, e.divisors[1], block);
        EncodeBlock(e, block, prediction[c], e.tables[2], e.tables[3]);
      }
    }
  }
  // Fills the last partial byte with ones. With 3 bits pending, five ones complete the byte and
  // the other two are never written; with none pending, no byte is added.
  e.PutBits(0x7F, 7);
  // The buffer must be drained here, because the caller writes EOI directly to the target.
  e.WriteOut();
}

}  // namespace

// Arguments are checked before the codec state is reset or a target opened, so a rejected call
// leaves an existing file alone. After that, failures end in a code and pass through the common
// clean-up.
int32_t ImgJpegEncode(const ImgTarget& target, ImgDescriptor* d, int32_t quality, int32_t mode) {
  const int32_t kind = mode & ~0x10;
  if (kind == 1 || kind == 2) return IMG_UNSUPPORTED;  // optimised and progressive modes are not available
  if (int32_t code = ImgDescriptorCheckColour(d)) return code;
  if (!target.path && (!target.memoryOut || !target.memorySize)) return IMG_NULL_POINTER;
  const int32_t width = d->right - d->left + 1, height = d->bottom - d->top + 1;
  // The frame header stores each dimension in 16 bits.
  if (width > 65535 || height > 65535) return IMG_TOO_LARGE;
  ImgJpegState& s = ImgJpegThread();
  const uint32_t stripRows = s.stripRows;
  // The reset also empties the bit writer; stripRows alone is carried over.
  s = {};
  s.stripRows = stripRows;
  s.densityX = s.densityY = 1;
  int32_t slot = 0;
  if (target.path) {
    if (ImgFileCreate(target.path, &s.io) != IMG_OK) return IMG_CANNOT_CREATE;
  } else {
    if ((slot = ImgMemOpenTarget()) < 0) return IMG_CANNOT_CREATE;
    s.io = ImgMemTargetCallbacks(slot);
  }
  int32_t code = IMG_OK;
  try {
    Encoder e(s);
    e.width = width, e.height = height;
    const bool eightBit = d->header->bitCount == 8;
    // Grey descriptors are coded from their bytes directly, without the palette; other 8-bit ones
    // go through it and become three components.
    s.pixelKind = !eightBit ? 0 : (d->flags & IMG_DESCRIPTOR_GREY) ? 2 : 1;
    e.components = s.pixelKind == 2 ? 1 : 3;
    const int32_t q = std::min(quality, 100);
    // Quality 25 gives 200, 50 gives 100 (tables unchanged), 75 gives 50 and 100 gives 0. Zero and
    // below act like 1, which also keeps the division from meeting zero.
    const int32_t scale = quality <= 0 ? 5000 : q < 50 ? 5000 / q : 200 - 2 * q;
    ScaleQuant(e, 0, kLumaQuant, scale);
    ScaleQuant(e, 1, kChromaQuant, scale);
    InitHuffman(e);
    WriteHeaders(e);
    EncodeImage(e, d);
    WriteBytes(e, {0xFF, 0xD9});
  } catch (const ImgJpegFault& fault) {
    s.detail = fault.detail;
    code = IMG_WRITE_SHORT;
  } catch (const std::bad_alloc&) {
    code = IMG_NO_MEMORY;
  }
  if (target.path) {
    // Finishing runs after failures too and is told the outcome; an earlier error code is kept
    // over one from this step.
    if (!ImgFileFinish(&s.io, code == IMG_OK) && code == IMG_OK) code = IMG_WRITE_SHORT;
  } else {
    if (code == IMG_OK) code = ImgMemCollectTarget(slot, target.memoryOut, target.memorySize);
    // The slot is released whether or not its contents were collected.
    ImgMemCloseTarget(slot);
  }
  s.io = {};
  s.densityX = s.densityY = 1, s.densityUnits = 0;
  return code;
}

int32_t ImgJpegSave(const char* path, ImgDescriptor* descriptor, int32_t quality) {
  // ImgJpegEncode takes a null path to mean a memory target, so it is turned away here, ahead of
  // the descriptor checks.
  if (!path) return IMG_NULL_POINTER;
  return ImgJpegEncode({path, nullptr, nullptr}, descriptor, quality, 0);
}
