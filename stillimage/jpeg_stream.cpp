// The JPEG stream layer: per-thread codec state, the 64 KiB byte buffer over a file or memory source,
// the marker walk (a header pass, and again while decoding, once per scan), recording and lazy loading
// of quantisation and Huffman tables, Huffman table construction (shared with the encoder), the bit
// reader with byte unstuffing and zero padding, restarts, the information call and the TIFF hooks.
//
// Every read of the buffer is bounds-checked against the bytes it holds; segments the codec does not
// read are skipped by seeking, whatever their length.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "stillimage/jpeg_internal.h"
#include "stillimage/tiff.h"

const uint8_t ImgJpegZigzag[80] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13,
    6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51, 58, 59, 52, 45, 38, 31,
    39, 46, 53, 60, 61, 54, 47, 55, 62, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63};

const uint8_t ImgJpegLumaDcCodes[16 + 12] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0,
                                            0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
const uint8_t ImgJpegChromaDcCodes[16 + 12] = {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0,
                                              0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
const uint8_t ImgJpegLumaAcCodes[16 + 162] = {
    0,    2,    1,    3,    3,    2,    4,    3,    5,    5,    4,    4,    0,    0,    1,    0x7d, 0x01, 0x02, 0x03,
    0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07, 0x22, 0x71, 0x14, 0x32, 0x81, 0x91,
    0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72, 0x82, 0x09, 0x0a, 0x16, 0x17,
    0x18, 0x19, 0x1a, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45,
    0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68,
    0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92,
    0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3,
    0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4,
    0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf1, 0xf2, 0xf3,
    0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};
const uint8_t ImgJpegChromaAcCodes[16 + 162] = {
    0,    2,    1,    2,    4,    4,    3,    4,    7,    5,    4,    4,    0,    1,    2,    0x77, 0x00, 0x01, 0x02,
    0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71, 0x13, 0x22, 0x32, 0x81, 0x08, 0x14,
    0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33, 0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1, 0x0a, 0x16, 0x24, 0x34, 0xe1,
    0x25, 0xf1, 0x17, 0x18, 0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44,
    0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67,
    0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89,
    0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa,
    0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2,
    0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf2, 0xf3,
    0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};

void ImgJpegRaise(int32_t detail) { throw ImgJpegFault{detail}; }

ImgJpegState& ImgJpegThread() {
  thread_local ImgJpegState state;
  return state;
}

int32_t ImgJpegLastDetail() { return ImgJpegThread().detail; }

// ---- Huffman tables ----

void ImgJpegClearHuffman(ImgJpegHuffTable* t) {
  std::memset(t->lookLength, 0, sizeof t->lookLength);
  std::memset(t->fastAc, 0, sizeof t->fastAc);
  std::fill(std::begin(t->maxcode), std::end(t->maxcode), -1);
  t->maxcode[17] = 0xFFFFF;
}

int32_t ImgJpegBuildHuffman(ImgJpegHuffTable* t, bool decoding) {
  int32_t total = 0;
  for (uint8_t c : t->counts) total += c;
  t->valueCount = total;
  int32_t code = 0, k = 0;
  bool fits = total <= 256;
  // Canonical codes: a code of length l must stay below 2^l, or the counts over-fill the code space.
  for (int32_t l = 1; l <= 16 && fits; ++l, code <<= 1) {
    t->valueIndex[l] = k;
    t->mincode[l] = code;
    for (int32_t i = 0; i < t->counts[l - 1]; ++i, ++k, ++code) {
      if (code >= (1 << l)) fits = false;
      if (!decoding && fits) t->code[t->values[k]] = static_cast<uint16_t>(code), t->size[t->values[k]] = uint8_t(l);
    }
    t->maxcode[l] = t->counts[l - 1] ? code - 1 : -1;
  }
  if (!fits) {
    ImgJpegClearHuffman(t);
    ImgJpegThread().detail = IMG_JPEG_HUFFMAN;
    return IMG_BAD_DATA;
  }
  t->maxcode[17] = 0xFFFFF;
  if (decoding) {
    std::memset(t->lookLength, 0, sizeof t->lookLength);
    for (int32_t l = 1, k2 = 0; l <= 8; ++l) {
      for (int32_t i = 0; i < t->counts[l - 1]; ++i, ++k2) {
        int32_t c = t->mincode[l] + i, shift = 8 - l;
        for (int32_t j = 0; j < (1 << shift); ++j) {
          t->lookLength[(c << shift) + j] = static_cast<uint8_t>(l);
          t->lookSymbol[(c << shift) + j] = t->values[k2];
        }
      }
    }
    std::memset(t->fastAc, 0, sizeof t->fastAc);
    for (int32_t prefix = 0; prefix < 512; ++prefix) {
      const int32_t length = t->lookLength[prefix >> 1];
      const int32_t symbol = t->lookSymbol[prefix >> 1], size = symbol & 15;
      if (!length || !size || length + size > 9) continue;
      const uint32_t bits = uint32_t(prefix >> (9 - length - size)) & ((1u << size) - 1);
      t->fastAc[prefix] = int16_t(ImgJpegExtend(bits, size) * 256 + (symbol >> 4) * 16 + length + size);
    }
  }
  return IMG_OK;
}

// ---- Byte buffer and bit reader ----

namespace {

// Reads `bytes` at a file offset into `out`, zero-filling what the source does not hold, and puts the
// source back where the buffer expects it.
void ReadAt(ImgJpegState& s, int64_t offset, uint8_t* out, uint32_t bytes) {
  uint32_t got = 0;
  if (offset >= 0 && offset <= INT32_MAX && s.io.seek(s.io.handle, static_cast<int32_t>(offset), 0) != IMG_SEEK_FAILED)
    if (!s.io.read(s.io.handle, out, bytes, &got)) got = 0;
  std::memset(out + got, 0, bytes - got);
  int64_t back = s.bufferOffset + s.held;
  if (back <= INT32_MAX) s.io.seek(s.io.handle, static_cast<int32_t>(back), 0);
}

uint32_t Be16(const uint8_t* p) { return uint32_t{p[0]} << 8 | p[1]; }

// Makes `bytes` from the position readable in the buffer; false when the data ends first.
bool Hold(ImgJpegState& s, int32_t bytes) {
  if (s.position + bytes <= s.held) return true;
  ImgJpegRefill(s);
  return s.position + bytes <= s.held;
}

}  // namespace

void ImgJpegRefill(ImgJpegState& s) {
  int64_t at = s.bufferOffset + s.position;
  uint32_t got = 0;
  if (at > INT32_MAX) {
    got = 0;  // beyond what 32-bit positions reach: the data has ended
  } else if (s.io.seek(s.io.handle, static_cast<int32_t>(at), 0) == IMG_SEEK_FAILED ||
             !s.io.read(s.io.handle, s.buffer, IMG_JPEG_BUFFER_BYTES, &got)) {
    ImgJpegRaise(IMG_JPEG_READ);
  }
  s.bufferOffset = at;
  s.held = static_cast<int32_t>(got);
  s.threshold = s.held > 32 ? s.held - 32 : s.held;
  s.position = 0;
}

void ImgJpegFillBits(ImgJpegState& s, int32_t need) {
  if (s.position >= s.threshold) ImgJpegRefill(s);
  const uint8_t* b = s.buffer;
  int32_t pos = s.position;
  const int32_t held = s.held;
  uint64_t acc = s.bitAccumulator;
  int32_t count = s.bitCount;
  while (count <= 56 && pos < held) {
    uint32_t byte = b[pos++];
    if (byte == 0xFF && pos < held && b[pos] == 0) ++pos;
    acc = acc << 8 | byte;
    count += 8;
  }
  s.position = pos;
  // Beyond the data: zero bytes, at most 4,096 in one decode. A progressive image cut inside its
  // first scan has nothing to show.
  while (count < need) {
    if (s.progressive && s.scansDecoded == 0) ImgJpegRaise(IMG_JPEG_END);
    if (++s.zeroFill > 4096) ImgJpegRaise(IMG_JPEG_END);
    acc <<= 8;
    count += 8;
  }
  s.bitAccumulator = acc;
  s.bitCount = count;
}

void ImgJpegReturnBytes(ImgJpegState& s) {
  s.position -= s.bitCount / 8;
  s.bitCount = 0;
  s.bitAccumulator = 0;
  if (s.position < 0) {
    if (s.bufferOffset + s.position < 0) s.position = static_cast<int32_t>(-s.bufferOffset);
    ImgJpegRefill(s);
  }
}

void ImgJpegRestart(ImgJpegState& s) {
  s.bitCount -= s.bitCount % 8;
  for (;;) {
    uint32_t byte = ImgJpegGetBits(s, 8);
    if (byte != 0xFF) continue;
    do byte = ImgJpegGetBits(s, 8);
    while (byte == 0xFF);
    if (byte != 0) break;
  }
  for (ImgJpegComponent& c : s.components) c.dcPrediction = 0;
  s.eobRun = 0;
  s.restartCountdown = s.restartInterval;
}

// ---- Tables ----

// In the TIFF reader's tables mode, a slot the stream leaves undefined takes the definition the TIFF
// reader recorded from its JPEGTables field, read from the TIFF file.
namespace {

const ImgJpegTableSlot* TiffSlot(const ImgJpegTableSlot& own, const ImgJpegTableSlot& tiff) {
  return !own.offset && ImgThread().tiff.tablesMode && tiff.offset ? &tiff : nullptr;
}

}  // namespace

void ImgJpegLoadQuantTables(ImgJpegState& s) {
  for (int i = 0; i < 4; ++i) {
    const ImgJpegTableSlot* fromTiff = TiffSlot(s.quantSlots[i], ImgThread().tiff.quantSlots[i]);
    const ImgJpegTableSlot& slot = fromTiff ? *fromTiff : s.quantSlots[i];
    if (!slot.offset) continue;
    if (!s.quantTables[i] && !(s.quantTables[i] = static_cast<uint16_t*>(std::calloc(64, sizeof(uint16_t)))))
      ImgJpegRaise(IMG_NO_MEMORY);
    uint8_t raw[128];
    if (fromTiff) ImgTiffReadRecorded(fromTiff, raw, sizeof raw);
    else ReadAt(s, slot.offset, raw, sizeof raw);
    for (int k = 0; k < 64; ++k) {
      uint32_t v = slot.count ? Be16(raw + 2 * k) : raw[k];
      s.quantTables[i][ImgJpegZigzag[k]] = static_cast<uint16_t>(v ? v : 1);
    }
  }
}

void ImgJpegLoadHuffmanTables(ImgJpegState& s) {
  const ImgTiffState& tiff = ImgThread().tiff;
  for (int i = 0; i < 4; ++i) {
    for (int ac = 0; ac < 2; ++ac) {
      const ImgJpegTableSlot& own = ac ? s.acSlots[i] : s.dcSlots[i];
      const ImgJpegTableSlot* fromTiff = TiffSlot(own, ac ? tiff.acSlots[i] : tiff.dcSlots[i]);
      const ImgJpegTableSlot& slot = fromTiff ? *fromTiff : own;
      ImgJpegHuffTable*& t = ac ? s.acTables[i] : s.dcTables[i];
      if (!t) {
        if (!(t = static_cast<ImgJpegHuffTable*>(std::calloc(1, sizeof(ImgJpegHuffTable))))) ImgJpegRaise(IMG_NO_MEMORY);
        ImgJpegClearHuffman(t);
      }
      // A definition from the TIFF file is remembered by its negated offset, apart from the stream's.
      const int32_t source = fromTiff ? -slot.offset : slot.offset;
      if (slot.offset && source != t->loadedOffset) {
        uint8_t raw[16 + 256];
        if (fromTiff) ImgTiffReadRecorded(fromTiff, raw, sizeof raw);
        else ReadAt(s, slot.offset, raw, sizeof raw);
        std::memcpy(t->counts, raw, 16);
        std::memcpy(t->values, raw + 16, 256);
        t->loadedOffset = source;
        ImgJpegBuildHuffman(t, true);  // a table that fails stays empty: its first symbol fails
      }
      for (int c = 0; c < s.componentCount; ++c) {
        ImgJpegComponent& comp = s.components[c];
        if (ac ? comp.ta == i : comp.td == i) (ac ? comp.ac : comp.dc) = t;
      }
    }
  }
}

namespace {

// The tables of a DHT segment whose bytes (after the length) are [from, end), recorded with file
// offsets from `base`. A table running past the segment, of more than 256 values, with counts that
// over-fill the code space or a class-and-index byte with bits 2-3 set is not recorded.
void RecordHuffman(const uint8_t* bytes, int32_t from, int32_t end, int64_t base, ImgJpegTableSlot* dc,
                   ImgJpegTableSlot* ac) {
  for (int32_t off = from; off + 17 <= end;) {
    const uint32_t m = bytes[off];
    int32_t n = 0, room = 1;
    bool overfull = false;
    for (int l = 0; l < 16; ++l) {
      n += bytes[off + 1 + l];
      room = room * 2 - bytes[off + 1 + l];
      if (room < 0) overfull = true;
      room = std::min(room, 1 << 17);
    }
    if (off + 17 + n > end) break;
    const int64_t at = base + off + 1;
    if (!(m & 0x0C) && n <= 256 && !overfull && at <= INT32_MAX) {
      ImgJpegTableSlot& slot = m < 16 ? dc[m & 3] : ac[m & 3];
      slot.offset = static_cast<int32_t>(at);
      slot.count = static_cast<uint16_t>(n);
    }
    off += 17 + n;
  }
}

void RecordQuant(const uint8_t* bytes, int32_t from, int32_t end, int64_t base, ImgJpegTableSlot* quant) {
  for (int32_t off = from; off < end;) {
    const uint32_t p = bytes[off];
    const int32_t size = 65 + 64 * static_cast<int32_t>(p >> 4);
    if (off + size > end) break;
    const int64_t at = base + off + 1;
    if (!(p & 0x0C) && at <= INT32_MAX) {
      quant[p & 3].offset = static_cast<int32_t>(at);
      quant[p & 3].count = static_cast<uint16_t>(p >> 4);
    }
    off += size;
  }
}

int32_t Fail(ImgJpegState& s, int32_t detail) {
  s.detail = detail;
  return IMG_BAD_DATA;
}

// The frame header at the position (held whole, `length` after the marker).
int32_t ReadFrameHeader(ImgJpegState& s, const uint8_t* p, int32_t length) {
  ImgJpegInfo& info = s.info;
  const int32_t components = p[9];
  if (components > 4) return Fail(s, IMG_JPEG_LAYOUT);
  if (length < 8 + 3 * components) return Fail(s, IMG_JPEG_LAYOUT);
  info.frameType = p[1] - 0xC0;
  info.precision = p[4];
  info.height = static_cast<int32_t>(Be16(p + 5));
  info.width = static_cast<int32_t>(Be16(p + 7));
  info.components = components;
  info.bitsPerPixel = components == 1 ? 8 : 24;
  s.componentCount = components;
  for (int i = 0; i < components; ++i) {
    const uint8_t* c = p + 10 + 3 * i;
    info.sampling[i] = c[1];
    ImgJpegComponent& comp = s.components[i];
    comp.id = c[0];
    comp.h = c[1] >> 4;
    comp.v = c[1] & 15;
    comp.tq = c[2];
  }
  s.progressive = info.frameType == 2;
  s.frameSeen = 1;
  return IMG_OK;
}

int32_t ReadScanHeader(ImgJpegState& s, const uint8_t* p, int32_t length) {
  const int32_t ns = std::min<int32_t>(p[4], 4);
  if (ns == 0 || length < 6 + 2 * ns) return Fail(s, IMG_JPEG_LAYOUT);
  s.multiScan = !s.progressive && s.componentCount > ns;
  s.scan.count = ns;
  for (int i = 0; i < ns; ++i) {
    const uint32_t id = p[5 + 2 * i], selectors = p[6 + 2 * i];
    int c = s.componentCount - 1;
    while (c > 0 && s.components[c].id != id) --c;
    ImgJpegComponent& comp = s.components[std::max(c, 0)];
    comp.td = static_cast<uint16_t>(selectors >> 4);
    comp.ta = static_cast<uint16_t>(selectors & 15);
    if (comp.td > 3 || comp.ta > 3) return Fail(s, IMG_JPEG_LAYOUT);
    s.scan.ids[i] = comp.id;
    s.scan.components[i] = std::max(c, 0);
  }
  const uint8_t* tail = p + 2 + length - 3;
  s.scan.ss = tail[0];
  s.scan.se = tail[1];
  s.scan.ah = tail[2] >> 4;
  s.scan.al = tail[2] & 15;
  return IMG_OK;
}

}  // namespace

int32_t ImgJpegReadMarkers(ImgJpegState& s, bool header) {
  bool first = header;
  for (;;) {
    if (s.position >= s.threshold) {
      ImgJpegRefill(s);
      if (s.held == 0) {
        s.detail = IMG_JPEG_END;
        return !header && s.progressive && s.scansDecoded > 0 ? IMG_JPEG_EOI : IMG_BAD_DATA;
      }
    }
    const uint8_t* b = s.buffer + s.position;
    if (b[0] != 0xFF || s.position + 1 >= s.held) {
      ++s.position;  // stray bytes between segments
      continue;
    }
    const uint32_t marker = b[1];
    if (first) {
      if (marker != 0xD8) return IMG_BAD_DATA;
      first = false;
      s.position += 2;
      continue;
    }
    if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
      s.position += 2;
      continue;
    }
    if (marker == 0xFF) {
      s.position += 1;
      continue;
    }
    if (marker == 0xD9) return header ? IMG_BAD_DATA : IMG_JPEG_EOI;
    if (!Hold(s, 4)) return Fail(s, IMG_JPEG_END);
    b = s.buffer + s.position;
    const int32_t length = static_cast<int32_t>(Be16(b + 2));
    const bool frame = marker == 0xC0 || marker == 0xC1 || marker == 0xC2 || marker == 0xC3 ||
                       (marker >= 0xC9 && marker <= 0xCB);
    const bool read = frame || marker == 0xDA || marker == 0xEE || marker == 0xC4 || marker == 0xDB ||
                      marker == 0xDD;
    if (!read || (frame && !header && !s.scanSeen)) {
      // A segment the codec does not read, or the frame header the header pass has read already.
      s.position += length + 2;
      continue;
    }
    if (frame && !header) return Fail(s, IMG_JPEG_LAYOUT);  // a second frame after a scan
    if (marker == 0xDA && header) return IMG_OK;
    if (marker == 0xDD && length != 4) {
      s.position += 2;  // taken as a bare marker; what follows is skipped as stray bytes
      continue;
    }
    // An Adobe segment is read only as far as its transform byte.
    if (length < 2 || !Hold(s, marker == 0xEE ? std::min(length + 2, 16) : length + 2)) return Fail(s, IMG_JPEG_END);
    b = s.buffer + s.position;
    const int64_t base = s.bufferOffset + s.position;
    int32_t code = IMG_OK;
    if (frame) {
      code = ReadFrameHeader(s, b, length);
    } else if (marker == 0xDA) {
      code = ReadScanHeader(s, b, length);
      if (code == IMG_OK) {
        s.scanSeen = 1;
        s.position += length + 2;
        return IMG_OK;
      }
    } else if (marker == 0xEE) {
      bool adobe = length >= 14;
      for (int i = 0; i < 5 && adobe; ++i) adobe = (b[4 + i] | 0x20) == "adobe"[i];
      if (adobe && ((b[10] >= 100 && b[10] <= 127) || (b[9] == 0 && b[10] == 0x80))) s.adobeTransform = b[15];
    } else if (marker == 0xC4) {
      RecordHuffman(b, 4, length + 2, base, s.dcSlots, s.acSlots);
    } else if (marker == 0xDB) {
      RecordQuant(b, 4, length + 2, base, s.quantSlots);
    } else {
      s.restartInterval = s.restartCountdown = static_cast<uint16_t>(Be16(b + 4));
    }
    if (code != IMG_OK) return code;
    s.position += length + 2;
  }
}

// ---- Sources and the information call ----

int32_t ImgJpegOpen(ImgJpegState& s, const ImgSource& source) {
  const uint32_t stripRows = s.stripRows;
  s = {};
  s.stripRows = stripRows;
  s.adobeTransform = 1;
  s.info.frameType = -1;
  if (ImgOpenSource(source, &s.io) != IMG_OK) return IMG_CANNOT_OPEN;
  if (!(s.buffer = static_cast<uint8_t*>(std::malloc(IMG_JPEG_BUFFER_BYTES)))) {
    s.io.close(s.io.handle);
    s.io = {};
    return IMG_NO_MEMORY;
  }
  return IMG_OK;
}

void ImgJpegFreeState(ImgJpegState& s) {
  for (int i = 0; i < 4; ++i) {
    std::free(s.dcTables[i]);
    std::free(s.acTables[i]);
    std::free(s.quantTables[i]);
    std::free(s.components[i].coefficients);
    s.dcTables[i] = s.acTables[i] = nullptr;
    s.quantTables[i] = nullptr;
    s.components[i].coefficients = nullptr;
  }
  std::free(s.buffer);
  s.buffer = nullptr;
  if (s.io.close) s.io.close(s.io.handle);
  s.io = {};
}

int32_t ImgJpegReadInfo(const ImgSource& source, ImgJpegInfo* info) {
  if (!source.path && !source.memory) return IMG_MEM_UNREADABLE;
  ImgJpegState& s = ImgJpegThread();
  int32_t code = ImgJpegOpen(s, source);
  if (code == IMG_OK) {
    try {
      code = ImgJpegReadMarkers(s, true);
    } catch (const ImgJpegFault& fault) {
      s.detail = fault.detail;
      code = fault.detail == IMG_NO_MEMORY ? IMG_NO_MEMORY : IMG_BAD_DATA;
    }
  }
  if (info) *info = s.info;
  // The recorded tables, restart interval and Adobe transform stay for a decode that follows.
  std::free(s.buffer);
  s.buffer = nullptr;
  if (s.io.close) s.io.close(s.io.handle);
  s.io = {};
  return code;
}

int32_t ImgJpegGetInfo(const char* path, ImgJpegInfo* info) {
  if (!path) return IMG_NULL_POINTER;
  return ImgJpegReadInfo({path, nullptr, 0}, info);
}

// ---- TIFF hooks ----

void ImgJpegSetStripRows(uint32_t rows) { ImgJpegThread().stripRows = rows; }

namespace {

// The segment's length when `segment` starts with FF and the given marker and holds the whole segment.
int32_t SegmentLength(const uint8_t* segment, uint32_t size, uint8_t marker) {
  if (!segment || size < 4 || segment[0] != 0xFF || segment[1] != marker) return 0;
  const int32_t length = static_cast<int32_t>(Be16(segment + 2));
  return length >= 2 && uint32_t(length) + 2 <= size ? length : 0;
}

}  // namespace

int32_t ImgJpegRecordHuffmanTables(const uint8_t* segment, uint32_t size, int32_t fileOffset, ImgJpegTableSlot dc[4],
                                   ImgJpegTableSlot ac[4]) {
  const int32_t length = SegmentLength(segment, size, 0xC4);
  if (!length) return 0;
  RecordHuffman(segment, 4, length + 2, fileOffset, dc, ac);
  return length + 2;
}

int32_t ImgJpegRecordQuantTables(const uint8_t* segment, uint32_t size, int32_t fileOffset, ImgJpegTableSlot quant[4]) {
  const int32_t length = SegmentLength(segment, size, 0xDB);
  if (!length) return 0;
  RecordQuant(segment, 4, length + 2, fileOffset, quant);
  return length + 2;
}
