/*
 * Encodes pictures as ProRes frames and can wrap them in a QuickTime movie. ProResWriteTestFrame
 * writes a frame header and one picture, or two for interlaced modes; each slice's blocks are
 * transformed and quantised, or filled at random, then entropy coded. Beside the bytes, the
 * returned frame keeps the coefficients, alpha, sizes and offsets that went in, so a decoder can
 * be checked against them. The coders are adaptive: a codebook depends on the value coded before,
 * so coding order is part of the format. Sizes known late are written as zeros and patched
 * afterwards.
 */
#include "prores/testing/prores_test_writer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <stdexcept>

namespace {

using Bytes = std::vector<uint8_t>;

// Most significant bit first.
struct BitWriter {
  Bytes bytes;
  // Holds the bits of the unfinished byte; count is how many there are, 0 to 7 between calls.
  uint64_t pending = 0;
  int count = 0;

  // Writes the low `bits` bits of value and ignores higher ones; zero bits write nothing. The
  // width must not exceed 32.
  void Put(uint32_t value, int bits) {
    for (int i = bits - 1; i >= 0; --i) {
      pending = pending << 1 | ((value >> i) & 1);
      if (++count == 8) {
        bytes.push_back(uint8_t(pending));
        pending = 0;
        count = 0;
      }
    }
  }
  void Zeros(int bits) {
    for (int i = 0; i < bits; ++i) Put(0, 1);
  }
  // Pads the last byte with zero bits, so each coded part starts on a byte boundary: the bits 101
  // end as 0xA0.
  Bytes Finish() {
    if (count) Put(0, 8 - count);
    return bytes;
  }
};

// Widths above 8 give leading zero bytes, which makes this the zero filler for reserved fields
// too. The i < 8 test keeps the shift below 64, where it would be undefined.
void PutBe(Bytes& out, uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(i < 8 ? uint8_t(value >> (8 * i)) : 0);
}

void PutTag(Bytes& out, const char* tag) { out.insert(out.end(), tag, tag + 4); }

// The codeword of `value` under a codebook descriptor: the inverse of the decoder's rule.
void PutCodeword(BitWriter& w, uint32_t value, uint8_t descriptor) {
  // The descriptor packs s in bits 0-1, e in bits 2-4 and k in bits 5-7. For 0x28 they are s = 0,
  // e = 2, k = 1, so values below 2 take the short form: 0 is "10" and 1 is "11".
  const int s = descriptor & 3, e = (descriptor >> 2) & 7, k = descriptor >> 5;
  const uint32_t threshold = uint32_t(s + 1) << k;
  if (value < threshold) {
    w.Zeros(int(value >> k));
    w.Put(1, 1);
    if (k) w.Put(value & ((1u << k) - 1), k);
    return;
  }
  // Adding 2^e makes u nonzero, as clz needs, and at least e + 1 bits long. The zero prefix q is
  // then at least s + 1, longer than any short code's prefix, which tells the forms apart. Under
  // 0x28, value 2 gives u = 4, n = 3, q = 1: "0" then "100".
  const uint64_t u = uint64_t(value) - threshold + (uint64_t(1) << e);
  const int n = 64 - __builtin_clzll(u);
  const int q = n - e + s;
  if (q + n > 32) throw std::invalid_argument("codeword longer than 32 bits");
  w.Zeros(q);
  w.Put(uint32_t(u), n);
}

// Interleaves the signs so small magnitudes get small codes: 0, -1, 1, -2 become 0, 1, 2, 3.
uint32_t FoldSign(int32_t v) { return v >= 0 ? uint32_t(2 * v) : uint32_t(-2 * int64_t(v) - 1); }

// Larger preceding differences choose books with a larger k, which spend more bits on small values
// and fewer on large ones. The sign has no influence.
uint8_t DcBook(int32_t previousDifference) {
  const int32_t m = std::abs(previousDifference);
  return m == 0 ? 0x04 : m == 1 ? 0x28 : m == 2 ? 0x4D : 0x70;
}
// The argument is the run coded before this one, not the run about to be written.
uint8_t RunBook(int32_t r) {
  return r <= 1 ? 0x06 : r <= 3 ? 0x05 : r == 4 ? 0x04 : r <= 8 ? 0x29 : r <= 14 ? 0x28 : 0x4C;
}
// Takes the preceding absolute level, before the 1 is subtracted for coding.
uint8_t LevelBook(int32_t l) {
  return l <= 1 ? 0x0A : l == 2 ? 0x05 : l == 3 ? 0x06 : l == 4 ? 0x04 : l <= 8 ? 0x28 : 0x4C;
}

// Entry n is the raster index, 8 x row + column, of the coefficient coded nth. Both tables begin
// with 0, the DC, which EncodeComponent codes separately.
const int8_t kProgressiveScan[64] = {0,  1,  8,  9,  2,  3,  10, 11, 16, 17, 24, 25, 18, 19, 26, 27,
                                     4,  5,  12, 20, 13, 6,  7,  14, 21, 28, 29, 22, 15, 23, 30, 31,
                                     32, 33, 40, 48, 41, 34, 35, 42, 49, 56, 57, 50, 43, 36, 37, 44,
                                     51, 58, 59, 52, 45, 38, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
const int8_t kInterlacedScan[64] = {0,  8,  1,  9,  16, 24, 17, 25, 2,  10, 3,  11, 18, 26, 19, 27,
                                    32, 40, 33, 34, 41, 48, 56, 49, 42, 35, 43, 50, 57, 58, 51, 59,
                                    4,  12, 5,  6,  13, 20, 28, 21, 14, 7,  15, 22, 29, 36, 44, 37,
                                    30, 23, 31, 38, 45, 52, 60, 53, 46, 39, 47, 54, 61, 62, 55, 63};

// One component: blocks of 64 raster-order coefficients, their DCs as differences, then run/level
// pairs over positions that go coefficient by coefficient across the blocks.
Bytes EncodeComponent(const std::vector<const int16_t*>& blocks, const int8_t* scan) {
  BitWriter w;
  const int32_t count = int32_t(blocks.size());
  // The first DC has no predecessor, so it is coded whole with a book of its own. The list must
  // hold at least one block.
  PutCodeword(w, FoldSign(blocks[0][0]), 0xB8);
  // Start value that selects the book for the first difference; being positive, it leaves that
  // difference's sign alone.
  int32_t previousDifference = 3;
  for (int32_t k = 1; k < count; ++k) {
    // The difference wraps at 16 bits.
    const int32_t difference = int16_t(uint16_t(blocks[k][0]) - uint16_t(blocks[k - 1][0]));
    // The sign is coded relative to the previous difference's. DCs 10, 7, 5 give differences -3
    // and -2: the first is folded as -3 to 5, the second, following a negative one, as +2 to 4.
    PutCodeword(w, FoldSign(previousDifference < 0 ? -difference : difference), DcBook(previousDifference));
    previousDifference = difference;
  }
  int32_t run = 0, previousRun = 4, previousLevel = 2;
  // The first `count` positions are the DCs and are skipped. With 8 blocks, position 19 is block 3
  // at scan index 2, so one frequency is visited in all blocks before the next, and runs cross
  // block borders.
  for (int32_t position = count; position < 64 * count; ++position) {
    const int16_t value = blocks[position % count][scan[position / count]];
    if (value == 0) {
      ++run;
      continue;
    }
    const int32_t level = std::abs(int32_t(value));
    PutCodeword(w, uint32_t(run), RunBook(previousRun));
    // A coded level is never zero, so level - 1 is stored. A run still open when the loop ends is
    // not written: trailing zeros cost no bits.
    PutCodeword(w, uint32_t(level - 1), LevelBook(previousLevel));
    w.Put(value < 0, 1);
    previousRun = run;
    previousLevel = level;
    run = 0;
  }
  return w.Finish();
}

// Alpha as steps of a difference code and a repeat code, from the maximum.
Bytes EncodeAlpha(const std::vector<uint16_t>& values, int32_t alphaType) {
  BitWriter w;
  const bool wide = alphaType == 2;
  const int32_t maximum = wide ? 65535 : 255, modulus = maximum + 1, shortLimit = wide ? 64 : 8;
  const int diffBits = wide ? 16 : 8, shortBits = wide ? 7 : 4;
  // Prediction starts at full opacity, so an opaque slice begins with a zero difference.
  int32_t value = maximum;
  size_t i = 0;
  while (i < values.size()) {
    size_t run = 1;
    while (i + run < values.size() && values[i + run] == values[i]) ++run;
    i += run;
    const int32_t target = values[i - run];
    int32_t difference = target - value;
    // Differences are modular, and the shorter way round is taken: 65535 to 0 is -65535, which
    // becomes +1 and fits the short code.
    if (difference > maximum / 2) difference -= modulus;
    if (difference < -modulus / 2) difference += modulus;
    while (run > 0) {
      // The short code has no pattern for zero: 1, -1, 2, -2 map to 0, 1, 2, 3. A zero difference
      // therefore uses the full-width form.
      if (difference != 0 && std::abs(difference) <= shortLimit) {
        w.Put(0, 1);
        w.Put(uint32_t(difference > 0 ? 2 * (difference - 1) : 2 * (-difference - 1) + 1), shortBits);
      } else {
        w.Put(1, 1);
        w.Put(uint32_t((difference % modulus + modulus) % modulus), diffBits);
      }
      value = target;
      // A run beyond 2048 needs more steps. Their value is already reached, so each one sends a
      // zero difference followed by its own repeat count.
      difference = 0;
      const size_t step = std::min<size_t>(run, 2048);
      if (step == 1) {
        w.Put(1, 1);
      } else if (step <= 16) {
        w.Put(0, 1);
        w.Put(uint32_t(step - 1), 4);
      } else {
        // The 4-bit count above is never zero, so five zero bits can announce the 11-bit form. A
        // run of 300 is 00000 followed by 299.
        w.Put(0, 5);
        w.Put(uint32_t(step - 1), 11);
      }
      run -= step;
    }
  }
  return w.Finish();
}

// basis[k][n]: the weight of frequency k on sample n of an 8-point row (1 for k = 0, else
// sqrt(2) cos((2n + 1) k pi / 16)).
struct Basis {
  double w[8][8];
  // Each row's squares sum to 8, so every frequency has the same gain and ForwardBlock needs a
  // single divisor.
  Basis() {
    for (int k = 0; k < 8; ++k)
      for (int n = 0; n < 8; ++n) w[k][n] = k == 0 ? 1.0 : std::sqrt(2.0) * std::cos((2 * n + 1) * k * M_PI / 16.0);
  }
};
const Basis kBasis;

struct PlaneView {
  const std::vector<int32_t>* plane;
  int32_t width, height;  // of the plane
  int32_t rowStep, rowStart;  // lines of the picture: rowStart + rowStep * y
  int32_t pictureHeight;
  int32_t Level(int32_t x, int32_t y) const {
    x = std::clamp(x, 0, width - 1);
    y = std::clamp(y, 0, pictureHeight - 1);
    return (*plane)[size_t(rowStart + rowStep * y) * size_t(width) + size_t(x)];
  }
};

// Forward DCT of the 8 x 8 block at (x0, y0), quantised with q[] by rounding to the nearest.
void ForwardBlock(const PlaneView& view, int32_t x0, int32_t y0, const int32_t* q, int16_t* out) {
  double s[8][8], rows[8][8];
  for (int n = 0; n < 8; ++n)
    for (int m = 0; m < 8; ++m) s[n][m] = view.Level(x0 + m, y0 + n) - 4096;
  // Rows are transformed first, then the columns of that result, which equals the full
  // two-dimensional sum at far less work.
  for (int n = 0; n < 8; ++n)
    for (int v = 0; v < 8; ++v) {
      double sum = 0;
      for (int m = 0; m < 8; ++m) sum += s[n][m] * kBasis.w[v][m];
      rows[n][v] = sum;
    }
  for (int u = 0; u < 8; ++u)
    for (int v = 0; v < 8; ++v) {
      double sum = 0;
      for (int n = 0; n < 8; ++n) sum += rows[n][v] * kBasis.w[u][n];
      const double d = sum / 32.0;  // samples are D x 2^-1 at 13 bits per unit weight
      const int32_t quant = q[u * 8 + v];
      // Traced for a flat block 100 above 4096 with quant 4: sum is 6400, d is 200 and c is 100. A
      // quantiser that wrapped to zero or below yields a zero coefficient.
      int32_t c = quant > 0 ? int32_t(std::lround(2.0 * d / quant)) : 0;
      // The decoder's 16-bit dequantisation and the DC differences keep to these bounds.
      const int32_t limit = std::min(u == 0 && v == 0 ? 8191 : 16383, quant > 0 ? 32767 / quant : 0);
      out[u * 8 + v] = int16_t(std::clamp(c, -limit, limit));
    }
}

// Each AC position is filled with probability density / 64: one in sixteen of those at the largest
// magnitude, two in sixteen anywhere in range, the rest from 1 to 20. Draws depend on earlier
// outcomes, so adding or reordering one changes all later blocks for a given seed.
void RandomBlock(std::mt19937_64& rng, int32_t density, int16_t* out) {
  std::memset(out, 0, 64 * sizeof(int16_t));
  out[0] = int16_t(int32_t(rng() % 16383) - 8191);
  for (int i = 1; i < 64; ++i) {
    if (rng() % 64 >= uint64_t(density)) continue;
    const uint64_t kind = rng() % 16;
    const int32_t magnitude = kind == 0 ? 16383 : kind < 3 ? int32_t(1 + rng() % 16383) : int32_t(1 + rng() % 20);
    out[i] = int16_t(rng() & 1 ? -magnitude : magnitude);
  }
}

}  // namespace

int32_t ProResTestQscale(int32_t quantIndex) {
  const int32_t q = std::clamp(quantIndex, 1, 224);
  // Steps of 1 up to 128, then of 4: index 129 gives 132 and 224 gives 512.
  return q <= 128 ? q : 4 * q - 384;
}

ProResTestFrame ProResWriteTestFrame(const ProResTestImage& image, const ProResTestOptions& o) {
  ProResTestFrame frame;
  frame.options = o;
  frame.width = image.width;
  frame.height = image.height;
  const bool second = o.secondLayout;
  for (int i = 0; i < 64; ++i) {
    // Planes without a loaded matrix use a flat 4, but chroma without its own follows luma's, even
    // a loaded one. The second layout carries no matrices, so it ignores the options.
    frame.lumaMatrix[i] = !second && o.loadLuma ? o.lumaMatrix[i] : 4;
    frame.chromaMatrix[i] = !second && o.loadChroma ? o.chromaMatrix[i] : frame.lumaMatrix[i];
  }
  const int32_t alphaType = second ? 0 : o.alphaType;
  std::mt19937_64 rng(o.randomBlocksSeed);

  Bytes& out = frame.bytes;
  PutBe(out, 0, 4);  // the frame size, filled in at the end
  if (second) {
    out.push_back(0x01);
    out.push_back(0x12);
    PutBe(out, uint32_t(image.width), 2);
    PutBe(out, uint32_t(image.height), 2);
    PutBe(out, 0, 6);
    out.push_back(o.interlaceMode == 0 ? 0x00 : o.interlaceMode == 1 ? 0x41 : 0x4E);
    out.push_back(uint8_t(o.chromaFormat << 6));
    out.push_back(uint8_t(o.primaries));
    out.push_back(uint8_t(o.transfer));
    out.push_back(uint8_t(o.matrixCode));
    PutBe(out, 0, 3);
  } else {
    PutTag(out, "icpf");
    // Counted from this size field onward, leaving out the frame size and tag before it: 20 bytes,
    // or 148 with both matrices.
    const int32_t headerSize = 20 + 64 * o.loadLuma + 64 * o.loadChroma + o.frameHeaderPadding;
    PutBe(out, uint32_t(headerSize), 2);
    out.push_back(0);
    out.push_back(uint8_t(o.bitstreamVersion));
    PutTag(out, "zelt");
    PutBe(out, uint32_t(image.width), 2);
    PutBe(out, uint32_t(image.height), 2);
    // Chroma format sits in the top two bits and interlace mode in bits 2-3: 4:2:2 progressive
    // gives 0x80, 4:4:4 with mode 1 gives 0xC4.
    out.push_back(uint8_t(o.chromaFormat << 6 | o.interlaceMode << 2));
    out.push_back(0);
    out.push_back(uint8_t(o.primaries));
    out.push_back(uint8_t(o.transfer));
    out.push_back(uint8_t(o.matrixCode));
    out.push_back(uint8_t(alphaType));
    out.push_back(0);
    out.push_back(uint8_t(o.loadLuma << 1 | o.loadChroma));
    if (o.loadLuma) out.insert(out.end(), o.lumaMatrix, o.lumaMatrix + 64);
    if (o.loadChroma) out.insert(out.end(), o.chromaMatrix, o.chromaMatrix + 64);
    out.insert(out.end(), size_t(o.frameHeaderPadding), 0);
  }

  const bool interlaced = o.interlaceMode != 0;
  const int32_t pictureCount = interlaced ? 2 : 1;
  const int8_t* scan = interlaced ? kInterlacedScan : kProgressiveScan;
  const int32_t mbColumns = (image.width + 15) / 16;
  const int32_t chromaBlocksPerMb = o.chromaFormat == 3 ? 4 : 2;
  // Runs on across both fields, so the cycle of quantiser indexes does not restart with the second
  // picture.
  size_t sliceNumber = 0;
  for (int32_t p = 0; p < pictureCount; ++p) {
    ProResTestPicture picture;
    // Mode 1 stores the top field first, the other interlaced mode the bottom field first. The top
    // field gets the extra line of an odd height: 1081 splits into 541 and 540.
    picture.bottomField = interlaced && ((o.interlaceMode == 1) == (p == 1));
    picture.height = !interlaced ? image.height : picture.bottomField ? image.height / 2 : (image.height + 1) / 2;
    picture.mbColumns = mbColumns;
    picture.mbRows = (picture.height + 15) / 16;
    const int32_t rowStep = interlaced ? 2 : 1, rowStart = picture.bottomField ? 1 : 0;
    const PlaneView luma{&image.y, image.width, image.height, rowStep, rowStart, picture.height};
    const PlaneView cb{&image.cb, image.ChromaWidth(), image.height, rowStep, rowStart, picture.height};
    const PlaneView cr{&image.cr, image.ChromaWidth(), image.height, rowStep, rowStart, picture.height};
    std::vector<Bytes> bodies;

    for (int32_t mbY = 0; mbY < picture.mbRows; ++mbY) {
      // Slices start at full width and halve until they fit what remains of the row: 13 columns
      // with a width of 8 become 8, 4 and 1.
      int32_t mbLeft = mbColumns, size = 1 << o.log2SliceWidth, mbX = 0;
      while (mbLeft > 0) {
        while (mbLeft < size) size >>= 1;
        ProResTestSlice slice;
        slice.mbX = mbX;
        slice.mbY = mbY;
        slice.mbCount = size;
        slice.quantIndex = o.quantIndexes[sliceNumber++ % o.quantIndexes.size()];
        const int32_t qscale = ProResTestQscale(slice.quantIndex);
        int32_t lumaQ[64], chromaQ[64];
        for (int i = 0; i < 64; ++i) {
          // The product is cut to a signed 16-bit value: 512 x 63 stays 32256, while 512 x 64
          // becomes -32768, which ForwardBlock turns into zeros.
          lumaQ[i] = int16_t(uint16_t(qscale * frame.lumaMatrix[i]));
          chromaQ[i] = int16_t(uint16_t(qscale * frame.chromaMatrix[i]));
        }
        const int32_t lumaBlocks = 4 * size, chromaBlocks = chromaBlocksPerMb * size;
        // All luma blocks come first, then Cb and Cr blocks alternating. Eight 4:2:2 macroblocks
        // make 32 luma blocks and 16 of each chroma.
        slice.coefficients.assign(size_t(lumaBlocks + 2 * chromaBlocks) * 64, 0);
        int16_t* lumaOut = slice.coefficients.data();
        int16_t* chromaOut = lumaOut + lumaBlocks * 64;
        for (int32_t m = 0; m < size; ++m) {
          const int32_t x = (mbX + m) * 16, y = mbY * 16;
          for (int b = 0; b < 4; ++b) {
            int16_t* block = lumaOut + (4 * m + b) * 64;
            if (o.randomBlocksSeed) RandomBlock(rng, 1 + int32_t(slice.quantIndex % 24), block);
            else ForwardBlock(luma, x + 8 * (b & 1), y + 8 * (b >> 1), lumaQ, block);
          }
          for (int b = 0; b < chromaBlocksPerMb; ++b) {
            // 4:2:2: upper, lower halves at half width; 4:4:4: top-left, bottom-left, top-right, bottom-right.
            const int32_t cx = o.chromaFormat == 3 ? x + 8 * (b >> 1) : x / 2;
            const int32_t cy = y + 8 * (b & 1);
            for (int c = 0; c < 2; ++c) {
              int16_t* block = chromaOut + (2 * (chromaBlocksPerMb * m + b) + c) * 64;
              if (o.randomBlocksSeed) RandomBlock(rng, 1 + int32_t(slice.quantIndex % 24), block);
              else ForwardBlock(c ? cr : cb, cx, cy, chromaQ, block);
            }
          }
        }
        // The lists present each component as consecutive blocks without copying. They point into
        // slice.coefficients, so encoding has to finish before the slice is moved away.
        std::vector<const int16_t*> lumaList, cbList, crList;
        for (int32_t b = 0; b < lumaBlocks; ++b) lumaList.push_back(lumaOut + b * 64);
        for (int32_t b = 0; b < chromaBlocks; ++b) {
          cbList.push_back(chromaOut + (2 * b) * 64);
          crList.push_back(chromaOut + (2 * b + 1) * 64);
        }
        const Bytes lumaBytes = EncodeComponent(lumaList, scan);
        const Bytes cbBytes = EncodeComponent(cbList, scan);
        const Bytes crBytes = EncodeComponent(crList, scan);
        Bytes alphaBytes;
        if (alphaType) {
          const int32_t rows = std::min(16, picture.height - mbY * 16);
          for (int32_t r = 0; r < rows; ++r)
            for (int32_t c = 0; c < 16 * size; ++c) {
              const int32_t ix = std::min(mbX * 16 + c, image.width - 1);
              const int32_t iy = rowStart + rowStep * (mbY * 16 + r);
              slice.alpha.push_back(image.alpha.empty() ? uint16_t(alphaType == 2 ? 65535 : 255)
                                                        : image.alpha[size_t(iy) * size_t(image.width) + size_t(ix)]);
            }
          alphaBytes = EncodeAlpha(slice.alpha, alphaType);
        }
        slice.lumaSize = lumaBytes.size();
        slice.cbSize = cbBytes.size();
        slice.crSize = crBytes.size();
        slice.alphaSize = alphaBytes.size();
        const int32_t headerSize = o.sliceHeader7F || alphaType ? 8 : 6;
        slice.size = size_t(headerSize) + slice.lumaSize + slice.cbSize + slice.crSize + slice.alphaSize;
        // The slice index and the component sizes are 16-bit fields, so a larger slice cannot be
        // described.
        if (slice.size > 65535) throw std::invalid_argument("slice larger than 65535 bytes");
        Bytes body;
        body.push_back(o.sliceHeader7F ? 0x7F : uint8_t(headerSize << 3));
        body.push_back(uint8_t(slice.quantIndex));
        PutBe(body, slice.lumaSize, 2);
        PutBe(body, slice.cbSize, 2);
        // The 6-byte header has no Cr size; Cr is what remains after the header, luma and Cb. With
        // alpha present the remainder is alpha's, so the Cr size must be stated.
        if (headerSize == 8) PutBe(body, alphaType ? slice.crSize : 0, 2);
        for (const Bytes* part : std::initializer_list<const Bytes*>{&lumaBytes, &cbBytes, &crBytes, &alphaBytes}) body.insert(body.end(), part->begin(), part->end());
        slice.lumaOffset = size_t(headerSize);  // from the slice's start until the slice is placed
        slice.cbOffset = slice.lumaOffset + slice.lumaSize;
        slice.crOffset = slice.cbOffset + slice.cbSize;
        slice.alphaOffset = slice.crOffset + slice.crSize;
        picture.slices.push_back(std::move(slice));
        bodies.push_back(std::move(body));
        mbLeft -= size;
        mbX += size;
      }
    }

    // Picture header, slice index, slice data.
    picture.offset = out.size();
    const size_t sliceCount = picture.slices.size();
    out.push_back(8 << 3);
    PutBe(out, 0, 4);  // the picture size, filled in below
    // A count that does not fit 16 bits is written as 0.
    PutBe(out, sliceCount < 65536 ? sliceCount : 0, 2);
    out.push_back(uint8_t(o.log2SliceWidth << 4));
    // The index of slice sizes precedes all slice data, which is why bodies are collected first.
    // It must stay in the same order as picture.slices.
    for (const Bytes& body : bodies) PutBe(out, body.size(), 2);
    for (size_t i = 0; i < sliceCount; ++i) {
      ProResTestSlice& slice = picture.slices[i];
      slice.offset = out.size();
      // Turns offsets within the slice into offsets within the frame's bytes.
      for (size_t* at : {&slice.lumaOffset, &slice.cbOffset, &slice.crOffset, &slice.alphaOffset}) *at += slice.offset;
      out.insert(out.end(), bodies[i].begin(), bodies[i].end());
    }
    picture.size = out.size() - picture.offset;
    // The picture size counts its own 8-byte header and the index as well as the slices.
    for (int i = 0; i < 4; ++i) out[picture.offset + 1 + size_t(i)] = uint8_t(picture.size >> (24 - 8 * i));
    frame.pictures.push_back(std::move(picture));
  }
  // The total includes these four bytes themselves, so it can only be patched once everything has
  // been appended.
  for (int i = 0; i < 4; ++i) out[size_t(i)] = uint8_t(out.size() >> (24 - 8 * i));
  return frame;
}

ProResTestImage ProResTestImageFromRgb16(const uint16_t* rgb, int32_t width, int32_t height, int32_t matrixCode,
                                         int32_t chromaFormat) {
  // Luma weights of BT.709 for code 1 and BT.2020 for code 9; other codes get those of BT.601.
  const double kr = matrixCode == 1 ? 0.2126 : matrixCode == 9 ? 0.2627 : 0.299;
  const double kb = matrixCode == 1 ? 0.0722 : matrixCode == 9 ? 0.0593 : 0.114;
  const double kg = 1.0 - kr - kb;
  ProResTestImage image;
  image.width = width;
  image.height = height;
  image.chromaFormat = chromaFormat;
  const size_t pixels = size_t(width) * size_t(height);
  image.y.resize(pixels);
  // Chroma is kept at full resolution in floating point, so pairs are averaged before the one
  // rounding to 13 bits.
  std::vector<double> cb(pixels), cr(pixels);
  for (size_t i = 0; i < pixels; ++i) {
    const double r = rgb[3 * i] / 65535.0, g = rgb[3 * i + 1] / 65535.0, b = rgb[3 * i + 2] / 65535.0;
    const double y = kr * r + kg * g + kb * b;
    // Video range at 13 bits: black is 512 and white 7520. Chroma below spans 512 to 7680 around
    // 4096.
    image.y[i] = std::clamp(int32_t(std::lround(512 + 7008 * y)), 0, 8191);
    cb[i] = (b - y) / (2 * (1 - kb));
    cr[i] = (r - y) / (2 * (1 - kr));
  }
  const int32_t cw = image.ChromaWidth();
  image.cb.resize(size_t(cw) * size_t(height));
  image.cr.resize(image.cb.size());
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < cw; ++x) {
      double sb, sr;
      if (chromaFormat == 3) {
        sb = cb[size_t(y) * size_t(width) + size_t(x)];
        sr = cr[size_t(y) * size_t(width) + size_t(x)];
      } else {
        // Averages two neighbours; when 2x is the last column of an odd width, it is paired with
        // itself rather than with the next row's first pixel.
        const size_t a = size_t(y) * size_t(width) + size_t(2 * x), b = std::min<size_t>(a + 1, size_t(y) * size_t(width) + size_t(width - 1));
        sb = (cb[a] + cb[b]) / 2;
        sr = (cr[a] + cr[b]) / 2;
      }
      image.cb[size_t(y) * size_t(cw) + size_t(x)] = std::clamp(int32_t(std::lround(4096 + 7168 * sb)), 0, 8191);
      image.cr[size_t(y) * size_t(cw) + size_t(x)] = std::clamp(int32_t(std::lround(4096 + 7168 * sr)), 0, 8191);
    }
  return image;
}

std::vector<uint8_t> ProResTestRawStream(const std::vector<ProResTestFrame>& frames) {
  Bytes out;
  for (const ProResTestFrame& f : frames) out.insert(out.end(), f.bytes.begin(), f.bytes.end());
  return out;
}

namespace {

// An atom: its size, its type, its payload.
Bytes Atom(const char* type, const Bytes& payload) {
  Bytes out;
  // The stored size includes the 8 bytes of size and type, so an empty payload gives 8.
  PutBe(out, payload.size() + 8, 4);
  PutTag(out, type);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

void PutMatrix(Bytes& out) {
  // The identity transform: 1.0 is 0x00010000 in 16.16 fixed point, but 0x40000000 in the last
  // column, which is 2.30.
  for (uint32_t v : {0x00010000u, 0u, 0u, 0u, 0x00010000u, 0u, 0u, 0u, 0x40000000u}) PutBe(out, v, 4);
}

}  // namespace

std::vector<uint8_t> ProResTestMovie(const std::vector<ProResTestFrame>& frames, const std::string& codec) {
  // The first frame's size and options describe the whole track, so the frames should share them.
  // An empty list throws here.
  const ProResTestFrame& first = frames.at(0);
  const ProResTestOptions& o = first.options;
  // 100 units at 2500 per second is 25 frames per second. Movie and media headers use the same
  // timescale, so one duration serves both.
  const uint32_t timescale = 2500, frameDuration = 100, duration = frameDuration * uint32_t(frames.size());

  Bytes ftypPayload;
  PutTag(ftypPayload, "qt  ");
  PutBe(ftypPayload, 0x20050300, 4);
  PutTag(ftypPayload, "qt  ");
  const Bytes ftyp = Atom("ftyp", ftypPayload);
  const Bytes mdat = Atom("mdat", ProResTestRawStream(frames));
  // Placing mdat before moov fixes the data position before the index is built: the 20 bytes of
  // ftyp plus mdat's 8-byte header give 28.
  const uint32_t dataOffset = uint32_t(ftyp.size() + 8);

  Bytes mvhd;
  PutBe(mvhd, 0, 12);
  PutBe(mvhd, timescale, 4);
  PutBe(mvhd, duration, 4);
  PutBe(mvhd, 0x00010000, 4);
  PutBe(mvhd, 0x0100, 2);
  PutBe(mvhd, 0, 10);
  PutMatrix(mvhd);
  PutBe(mvhd, 0, 24);
  // Next free track ID; the single track below uses 1.
  PutBe(mvhd, 2, 4);

  Bytes tkhd;
  PutBe(tkhd, 0x00000003, 4);
  PutBe(tkhd, 0, 8);
  PutBe(tkhd, 1, 4);
  PutBe(tkhd, 0, 4);
  PutBe(tkhd, duration, 4);
  PutBe(tkhd, 0, 16);
  PutMatrix(tkhd);
  PutBe(tkhd, uint32_t(first.width) << 16, 4);
  PutBe(tkhd, uint32_t(first.height) << 16, 4);

  Bytes mdhd;
  PutBe(mdhd, 0, 12);
  PutBe(mdhd, timescale, 4);
  PutBe(mdhd, duration, 4);
  PutBe(mdhd, 0, 4);

  const auto handler = [](const char* kind, const char* subtype, const char* name) {
    Bytes h;
    PutBe(h, 0, 4);
    PutTag(h, kind);
    PutTag(h, subtype);
    PutBe(h, 0, 12);
    // The name is a counted string: a length byte, then the text without a terminator.
    h.push_back(uint8_t(std::strlen(name)));
    h.insert(h.end(), name, name + std::strlen(name));
    return Atom("hdlr", h);
  };

  Bytes vmhd;
  PutBe(vmhd, 1, 4);
  PutBe(vmhd, 0, 8);
  Bytes alis;
  // Flag 1 marks the media as being in this same file, so no alias data follows.
  PutBe(alis, 1, 4);
  Bytes dref;
  PutBe(dref, 0, 4);
  PutBe(dref, 1, 4);
  dref = Join({dref, Atom("alis", alis)});

  // The entry is built without its size and format code; stsd adds them below, with the code taken
  // from the codec argument.
  Bytes entry;
  PutBe(entry, 0, 6);
  PutBe(entry, 1, 2);
  PutBe(entry, 0, 4);
  PutTag(entry, "zelt");
  PutBe(entry, 0, 4);
  PutBe(entry, 1024, 4);
  PutBe(entry, uint32_t(first.width), 2);
  PutBe(entry, uint32_t(first.height), 2);
  PutBe(entry, 72u << 16, 4);
  PutBe(entry, 72u << 16, 4);
  PutBe(entry, 0, 4);
  PutBe(entry, 1, 2);
  const char* name = "ZEL ProRes test writer";
  entry.push_back(uint8_t(std::strlen(name)));
  entry.insert(entry.end(), name, name + std::strlen(name));
  // The name field is 32 bytes in all: a length byte, 22 characters here and 9 zeros.
  entry.insert(entry.end(), 31 - std::strlen(name), 0);
  PutBe(entry, o.alphaType ? 32 : 24, 2);
  PutBe(entry, 0xFFFF, 2);
  const Bytes fiel = Bytes{uint8_t(o.interlaceMode ? 2 : 1), uint8_t(o.interlaceMode == 1 ? 9 : o.interlaceMode == 2 ? 14 : 0)};
  Bytes colr;
  PutTag(colr, "nclc");
  PutBe(colr, uint32_t(o.primaries), 2);
  PutBe(colr, uint32_t(o.transfer), 2);
  PutBe(colr, uint32_t(o.matrixCode), 2);
  entry = Join({entry, Atom("fiel", fiel), Atom("colr", colr)});
  Bytes stsd;
  PutBe(stsd, 0, 4);
  PutBe(stsd, 1, 4);
  PutBe(stsd, entry.size() + 8, 4);
  // Takes exactly four characters, so codec must have at least that many.
  stsd.insert(stsd.end(), codec.begin(), codec.begin() + 4);
  stsd.insert(stsd.end(), entry.begin(), entry.end());

  Bytes stts;
  PutBe(stts, 0, 4);
  PutBe(stts, 1, 4);
  PutBe(stts, frames.size(), 4);
  PutBe(stts, frameDuration, 4);
  Bytes stsc;
  PutBe(stsc, 0, 4);
  PutBe(stsc, 1, 4);
  // A single chunk holds all the frames, which is why stco needs one offset and stsz gives each
  // frame's length.
  PutBe(stsc, 1, 4);
  PutBe(stsc, frames.size(), 4);
  PutBe(stsc, 1, 4);
  Bytes stsz;
  // Version and flags, then a common sample size of 0, which says that a table of individual sizes
  // follows.
  PutBe(stsz, 0, 8);
  PutBe(stsz, frames.size(), 4);
  for (const ProResTestFrame& f : frames) PutBe(stsz, f.bytes.size(), 4);
  Bytes stco;
  PutBe(stco, 0, 4);
  PutBe(stco, 1, 4);
  PutBe(stco, dataOffset, 4);

  const Bytes stbl = Atom("stbl", Join({Atom("stsd", stsd), Atom("stts", stts), Atom("stsc", stsc), Atom("stsz", stsz),
                                        Atom("stco", stco)}));
  const Bytes minf = Atom("minf", Join({Atom("vmhd", vmhd), handler("dhlr", "alis", "DataHandler"),
                                        Atom("dinf", Atom("dref", dref)), stbl}));
  const Bytes mdia = Atom("mdia", Join({Atom("mdhd", mdhd), handler("mhlr", "vide", "VideoHandler"), minf}));
  const Bytes trak = Atom("trak", Join({Atom("tkhd", tkhd), mdia}));
  const Bytes moov = Atom("moov", Join({Atom("mvhd", mvhd), trak}));
  // The order must match dataOffset: anything inserted before mdat's payload would shift the
  // frames away from the offset in stco.
  return Join({ftyp, mdat, moov});
}
