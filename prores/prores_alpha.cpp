// Alpha plane decoding: per slice, the full-resolution plane coded as steps of a difference code and
// a repeat code from the maximum value, turned into the alpha samples the output format needs (8-bit,
// video-range 8-bit, 16-bit or 32-bit float). One routine serves all eight decoders; only the code
// widths, the maximum and the sample conversion differ.
#include <algorithm>
#include <cstring>

#include "prores/prores_internal.h"

namespace {

// 16 + round(v x 219 / 255): 0 -> 16, 255 -> 235.
struct VideoRangeTable {
  uint8_t v[256];
  VideoRangeTable() {
    // Doubling both terms lets the half be added in integers: 128 gives (56064 + 255) / 510 = 110,
    // stored as 126.
    for (int i = 0; i < 256; ++i) v[i] = uint8_t(16 + (i * 219 * 2 + 255) / (2 * 255));
  }
};
const VideoRangeTable kVideoRange;

uint8_t To8From8(uint32_t v) { return uint8_t(v); }
// 65281 / 2^24 stands for 1 / 257, and adding 2^23 rounds to nearest. The largest input gives
// 4286578943, which still fits in 32 bits, and comes out as 255.
uint8_t To8From16(uint32_t v) { return uint8_t((v * 65281u + (1u << 23)) >> 24); }
uint8_t ToVideo8From8(uint32_t v) { return kVideoRange.v[v]; }
uint8_t ToVideo8From16(uint32_t v) { return uint8_t(((v * 56065u + (1u << 23)) >> 24) + 16); }
// Multiplying by 257 repeats the byte in both halves, so 255 reaches exactly 65535 and 128 becomes
// 32896.
uint16_t To16From8(uint32_t v) { return uint16_t(v * 257u); }
uint16_t To16From16(uint32_t v) { return uint16_t(v); }
float ToFloatFrom8(uint32_t v) { return float(v * (1.0 / 255)); }
float ToFloatFrom16(uint32_t v) { return float(v * (1.0 / 65535)); }

// Writes `count` copies of the sample from the position on, row by row; false once the plane is full.
template <class Sample>
struct PlaneWriter {
  uint8_t* row;
  // The column counts samples, not bytes, and stays below width between calls.
  int32_t rowBytes, width, column, rowsLeft;

  bool Write(Sample sample, uint32_t count) {
    while (count > 0 && rowsLeft > 0) {
      const uint32_t run = std::min<uint32_t>(count, uint32_t(width - column));
      std::fill_n(reinterpret_cast<Sample*>(row) + column, run, sample);
      column += int32_t(run);
      count -= run;
      // Moving on as soon as a row is full makes rowsLeft reach 0 with the plane's last sample, so
      // the caller stops without reading another code. What is left of a run past that point is
      // dropped.
      if (column == width) {
        column = 0;
        row += rowBytes;
        --rowsLeft;
      }
    }
    return rowsLeft > 0;
  }
};

// Returns whether every decoded value was the maximum. An empty plane counts as opaque and takes
// no bits.
template <bool Wide, class Sample, Sample (*Convert)(uint32_t)>
bool DecodeAlpha(ProResBitReader* reader, uint8_t* destination, int32_t rowBytes, int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) return true;
  constexpr uint32_t kMaximum = Wide ? 65535 : 255;
  constexpr int32_t kLongBits = Wide ? 16 : 8, kShortBits = Wide ? 7 : 4;
  ProResBits b = ProResBitsOf(*reader);
  PlaneWriter<Sample> out{destination, rowBytes, width, 0, height};
  // A plane whose rows follow each other is one long row.
  if (int64_t(rowBytes) == int64_t(width) * int64_t(sizeof(Sample)) && int64_t(width) * height <= INT32_MAX) {
    // Runs that cross row ends then become a single fill: a tightly packed 128 x 40 plane is one
    // row of 5120 samples. The INT32_MAX test above keeps this product in range.
    out.width = width * height;
    out.rowsLeft = 1;
  }
  uint32_t value = kMaximum, all = kMaximum;
  do {
    if (b.Take(1)) {
      // A long difference wraps, so it can reach any value: from 255, a step of 101 gives 100.
      value = (value + b.Take(kLongBits)) & kMaximum;
    } else {
      const uint32_t n = b.Take(kShortBits);
      // The low bit is the sign and the rest the size less one: n = 5 steps by -3. Four bits cover
      // 1 to 8 either way, seven bits 1 to 64; a step of 0 needs the long form.
      value = (n & 1 ? value - (n >> 1) - 1 : value + (n >> 1) + 1) & kMaximum;
    }
    // One value with a cleared bit clears it here for good.
    all &= value;
    uint32_t count = 1;
    if (!b.Take(1)) {
      const uint32_t n = b.Take(4);
      // Four bits give runs of 2 to 16; when they are 0, eleven more give 1 to 2048.
      count = n ? n + 1 : b.Take(11) + 1;
    }
    // A full plane is the only way out. It is always reached, since each round writes at least one
    // sample.
    if (!out.Write(Convert(value), count)) break;
  } while (true);
  return all == kMaximum;
}

}  // namespace

// These wrappers give each pairing of code width and sample type a plain function for the
// selection table.
bool ProResAlphaDecode8To8(ProResBitReader* r, uint8_t* d, int32_t rb, int32_t w, int32_t h) {
  return DecodeAlpha<false, uint8_t, To8From8>(r, d, rb, w, h);
}
bool ProResAlphaDecode16To8(ProResBitReader* r, uint8_t* d, int32_t rb, int32_t w, int32_t h) {
  return DecodeAlpha<true, uint8_t, To8From16>(r, d, rb, w, h);
}
bool ProResAlphaDecode8ToVideo8(ProResBitReader* r, uint8_t* d, int32_t rb, int32_t w, int32_t h) {
  return DecodeAlpha<false, uint8_t, ToVideo8From8>(r, d, rb, w, h);
}
bool ProResAlphaDecode16ToVideo8(ProResBitReader* r, uint8_t* d, int32_t rb, int32_t w, int32_t h) {
  return DecodeAlpha<true, uint8_t, ToVideo8From16>(r, d, rb, w, h);
}
bool ProResAlphaDecode8To16(ProResBitReader* r, uint8_t* d, int32_t rb, int32_t w, int32_t h) {
  return DecodeAlpha<false, uint16_t, To16From8>(r, d, rb, w, h);
}
bool ProResAlphaDecode16To16(ProResBitReader* r, uint8_t* d, int32_t rb, int32_t w, int32_t h) {
  return DecodeAlpha<true, uint16_t, To16From16>(r, d, rb, w, h);
}
bool ProResAlphaDecode8ToFloat(ProResBitReader* r, uint8_t* d, int32_t rb, int32_t w, int32_t h) {
  return DecodeAlpha<false, float, ToFloatFrom8>(r, d, rb, w, h);
}
bool ProResAlphaDecode16ToFloat(ProResBitReader* r, uint8_t* d, int32_t rb, int32_t w, int32_t h) {
  return DecodeAlpha<true, float, ToFloatFrom16>(r, d, rb, w, h);
}

void ProResSelectAlphaDecoder(ProResAlphaDecoder* decoder, int32_t alphaType, uint32_t pixelFormat, uint8_t discard) {
  *decoder = {alphaType, 0, nullptr};
  // Leaves no decoder and 0 bytes per sample, but the alpha type stays recorded; a format outside
  // the table ends the same way.
  if (discard) return;
  static const struct {
    uint32_t format;
    int32_t bytes;
    ProResAlphaDecodeFn from8, from16;
  } kFamilies[] = {
      {0x20, 1, ProResAlphaDecode8To8, ProResAlphaDecode16To8},
      {ProResFourCc("BGRA"), 1, ProResAlphaDecode8To8, ProResAlphaDecode16To8},
      {ProResFourCc("r408"), 1, ProResAlphaDecode8To8, ProResAlphaDecode16To8},
      {ProResFourCc("y408"), 1, ProResAlphaDecode8To8, ProResAlphaDecode16To8},
      {ProResFourCc("v408"), 1, ProResAlphaDecode8ToVideo8, ProResAlphaDecode16ToVideo8},
      {ProResFourCc("b64a"), 2, ProResAlphaDecode8To16, ProResAlphaDecode16To16},
      {ProResFourCc("b64v"), 2, ProResAlphaDecode8To16, ProResAlphaDecode16To16},
      {ProResFourCc("y416"), 2, ProResAlphaDecode8To16, ProResAlphaDecode16To16},
      {ProResFourCc("r4fl"), 4, ProResAlphaDecode8ToFloat, ProResAlphaDecode16ToFloat},
  };
  for (const auto& f : kFamilies)
    if (f.format == pixelFormat) {
      decoder->bytesPerSample = f.bytes;
      // An alpha type other than 1 or 2 gets a null decoder while bytesPerSample is still set, so
      // the two fields must be tested separately.
      decoder->decode = alphaType == 1 ? f.from8 : alphaType == 2 ? f.from16 : nullptr;
    }
}
