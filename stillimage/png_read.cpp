// The PNG reader: the chunk scan behind information and palette, and the full load, which gathers
// all IDAT data, inflates it in one call into a buffer of exactly the expected size, then unfilters
// and converts the rows in memory. Every length from the file is checked against the file's size
// before it is used, and the decoded size against a budget before anything is allocated.
#include <libdeflate.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "stillimage/png.h"
#include "stillimage/png_internal.h"

namespace {

const uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
// Size of PngSource::skip and so the largest piece ReadThrough hands to a sink.
constexpr uint32_t kSkipBufferBytes = 8192;
// A DEFLATE stream yields at most 1032 bytes per input byte (258-byte matches of one or two bits each).
constexpr uint64_t kMaxInflateRatio = 1032;

// Memory here comes from malloc, calloc and realloc, so it must go back through free, not delete.
struct Free {
  void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Owned = std::unique_ptr<T, Free>;

// An open source with the CRC state of the chunk being read.
struct PngSource {
  ImgIoCallbacks io = {};
  // Upper limit for each read and seek; Remaining measures against it.
  uint32_t size = 0;      // bytes of the whole source
  uint32_t position = 0;  // of the next byte to read
  // Running value without the final inversion; ScanOpen restarts it for each chunk and inverts it
  // when comparing.
  uint32_t crc = 0;
  Owned<uint32_t> crcTable;
  Owned<uint8_t> skip;

  // Closes the source on every return path of the entry points. If opening never filled in io,
  // close is null and nothing happens.
  ~PngSource() {
    if (io.close) io.close(io.handle);
  }
};

// Callers get the one code IMG_PNG_FAULT, and the specific reason is left in lastError.
int32_t Fault(int32_t detail) {
  ImgThread().lastError = detail;
  return IMG_PNG_FAULT;
}

// Gives 0 instead of a wrapped unsigned difference when position is at or past the end.
uint32_t Remaining(const PngSource& s) { return s.position < s.size ? s.size - s.position : 0; }

// Reads exactly `bytes` or fails; with `crc` the bytes enter the running CRC.
bool ReadExact(PngSource& s, void* buffer, uint32_t bytes, bool crc = true) {
  uint32_t got = 0;
  // The length is compared with what is left before the callback runs, so an oversized request
  // never reaches it. On failure neither position nor crc moves.
  if (bytes > Remaining(s) || !s.io.read(s.io.handle, buffer, bytes, &got) || got != bytes) return false;
  s.position += bytes;
  if (crc) s.crc = ImgPngCrcUpdate(s.crcTable.get(), s.crc, static_cast<uint8_t*>(buffer), bytes);
  return true;
}

// Does not touch the running CRC, so bytes jumped over are not part of it.
bool SeekTo(PngSource& s, uint32_t position) {
  if (position > s.size || s.io.seek(s.io.handle, static_cast<int32_t>(position), 0) != position) return false;
  s.position = position;
  return true;
}

// Reads `bytes` through the CRC in bounded pieces, handing each piece to `sink`.
template <typename Sink>
bool ReadThrough(PngSource& s, uint32_t bytes, Sink sink) {
  // Counts from the start of this call, so a sink can tell where its piece lies within the chunk
  // data. With 0 bytes the sink is not called and the result is true.
  uint32_t offset = 0;
  while (offset < bytes) {
    uint32_t n = bytes - offset < kSkipBufferBytes ? bytes - offset : kSkipBufferBytes;
    if (!ReadExact(s, s.skip.get(), n)) return false;
    sink(s.skip.get(), offset, n);
    offset += n;
  }
  return true;
}

// Reads the bytes instead of seeking past them, because the chunk's CRC can only be checked if
// they all went through it.
bool Skip(PngSource& s, uint32_t bytes) {
  return ReadThrough(s, bytes, [](const uint8_t*, uint32_t, uint32_t) {});
}

struct LayoutEntry {
  int32_t colourType, bitDepth, descriptorDepth;
};
// The index of an entry becomes info->layout, which ConvertRow compares with the IMG_PNG_ layout
// constants, so the order must match them. The third value leaves alpha out: RGBA at 8 bits gives
// 24.
const LayoutEntry kLayouts[15] = {
    {0, 1, 1}, {0, 2, 8}, {0, 4, 8}, {0, 8, 8}, {0, 16, 8}, {2, 8, 24},  {2, 16, 24}, {3, 1, 1},
    {3, 2, 8}, {3, 4, 8}, {3, 8, 8}, {4, 8, 8}, {4, 16, 8}, {6, 8, 24}, {6, 16, 24},
};

// Samples per pixel. Palette images fall under the default, since a pixel is a single index.
int32_t Channels(int32_t colourType) {
  switch (colourType) {
    case 2: return 3;
    case 4: return 2;
    case 6: return 4;
    default: return 1;
  }
}

// Checks the fields one by one and stores them in info only after all have passed. The order of
// the checks decides which detail is reported when several fields are bad.
int32_t ReadIhdr(PngSource& s, uint32_t length, ImgPngInfo* info) {
  if (length != 13) return Fault(IMG_PNG_IHDR_LENGTH);
  uint8_t h[13];
  if (!ReadExact(s, h, 13)) return Fault(IMG_PNG_READ);
  uint32_t width = ImgLoadBe32(h), height = ImgLoadBe32(h + 4);
  int32_t depth = h[8], type = h[9];
  if (width == 0 || height == 0) return Fault(IMG_PNG_ZERO_SIZE);
  if (depth != 1 && depth != 2 && depth != 4 && depth != 8 && depth != 16) return Fault(IMG_PNG_BIT_DEPTH);
  if (type != 0 && type != 2 && type != 3 && type != 4 && type != 6) return Fault(IMG_PNG_COLOUR_TYPE);
  // Depth and type can each be legal while the pair is not, such as type 2 with depth 4, which
  // finds no entry and is refused.
  int32_t layout = -1;
  for (int32_t i = 0; i < 15; ++i)
    if (kLayouts[i].colourType == type && kLayouts[i].bitDepth == depth) layout = i;
  if (layout < 0) return Fault(IMG_PNG_DEPTH_FOR_TYPE);
  if (h[12] > 1) return Fault(IMG_PNG_INTERLACE);
  if (h[10] != 0) return Fault(IMG_PNG_COMPRESSION);
  if (h[11] != 0) return Fault(IMG_PNG_FILTER_METHOD);
  // The API speaks int32: larger sizes than 2^31 - 1 (which PNG forbids too) are refused.
  if (width > INT32_MAX || height > INT32_MAX) return Fault(IMG_PNG_MEMORY);
  info->width = static_cast<int32_t>(width);
  info->height = static_cast<int32_t>(height);
  info->bitDepth = depth;
  info->descriptorDepth = kLayouts[layout].descriptorDepth;
  info->colourType = type;
  info->interlaced = h[12];
  info->layout = layout;
  info->channels = Channels(type);
  info->bitsPerPixel = info->channels * depth;
  // Rounds up to whole bytes in 64 bits: 10 pixels of 1 bit need (10 + 7) / 8 = 2 bytes.
  uint64_t rowBytes = (uint64_t{width} * static_cast<uint32_t>(info->bitsPerPixel) + 7) / 8;
  // The reported value saturates at INT32_MAX. Loading does not depend on it, as ImgPngPasses
  // computes its own 64-bit row sizes.
  info->rowBytes = rowBytes > INT32_MAX ? INT32_MAX : static_cast<int32_t>(rowBytes);
  return IMG_OK;
}

int32_t ReadTrns(PngSource& s, uint32_t length, ImgPngInfo* info, ImgPngScanRecord* scan) {
  // The first tRNS that fits wins. Later or longer ones are read for their CRC and otherwise
  // ignored, and the limit of 256 keeps the read inside the local buffer.
  if (info->trnsPresent || length > 256) return Skip(s, length) ? IMG_OK : Fault(IMG_PNG_READ);
  uint8_t bytes[256];
  if (!ReadExact(s, bytes, length)) return Fault(IMG_PNG_READ);
  info->trnsPresent = 1;
  // The meaning of the data depends on the colour type, so IHDR has to be parsed before this
  // chunk.
  if (info->colourType == 3) {
    std::memcpy(scan->paletteTrns, bytes, length);
    scan->paletteTrnsCount = length;
    // Finds the index of the most transparent entry. The strict comparison keeps the first of
    // equals: alphas 255, 0, 0 give index 1.
    uint32_t lowest = 0;
    for (uint32_t i = 1; i < length; ++i)
      if (bytes[i] < bytes[lowest]) lowest = i;
    info->trnsValues[0] = static_cast<uint16_t>(lowest);
    info->trnsCount = 1;
  } else {
    uint32_t kept = length < 6 ? length : 6;
    // Joins big-endian pairs and drops an odd last byte: 6 bytes give three values, 5 bytes give
    // two.
    for (uint32_t i = 0; i + 1 < kept; i += 2) info->trnsValues[i / 2] = static_cast<uint16_t>(bytes[i] << 8 | bytes[i + 1]);
    // Here the count is in bytes, not values; PrepareConverter relies on that when it tests for at
    // least 6.
    info->trnsCount = static_cast<int32_t>(kept);
  }
  return IMG_OK;
}

// tEXt: read in pieces; record the value of the chunk whose keyword (and its terminating zero)
// matches the scan record's.
int32_t ReadText(PngSource& s, uint32_t length, ImgPngScanRecord* scan) {
  // Taken before reading, because ReadThrough moves position and the value's offset is relative to
  // the start of the data.
  uint32_t start = s.position;
  const char* keyword = scan->textKeyword;
  uint32_t keyLength = keyword ? static_cast<uint32_t>(std::strlen(keyword)) : 0;
  // Requires room for the keyword and its zero, which also keeps the subtraction for textLength
  // from wrapping. A null keyword matches nothing, but the chunk is still read for its CRC.
  bool matches = keyword && keyLength + 1 <= length;
  bool ok = ReadThrough(s, length, [&](const uint8_t* piece, uint32_t offset, uint32_t n) {
    // The keyword may straddle two pieces, so positions are counted from the chunk start and
    // matches carries over between calls. The <= includes the terminating zero, so a longer
    // keyword with the same beginning does not match.
    for (uint32_t i = 0; i < n && matches && offset + i <= keyLength; ++i) {
      uint8_t expected = offset + i < keyLength ? static_cast<uint8_t>(keyword[offset + i]) : 0;
      matches = piece[i] == expected;
    }
  });
  if (!ok) return Fault(IMG_PNG_READ);
  if (matches) {
    // For a 5-letter keyword the value starts 6 bytes into the data and is length - 6 long. A
    // later matching chunk overwrites an earlier one.
    scan->textOffset = start + keyLength + 1;
    scan->textLength = length - keyLength - 1;
  }
  return IMG_OK;
}

// Reads `count` bytes (a fixed field size) into `out`.
int32_t ReadField(PngSource& s, void* out, uint32_t count) {
  // Success is 0, which lets ScanOpen write `if (!(code = ReadField(...)))` and store values only
  // after a complete read.
  return ReadExact(s, out, count) ? IMG_OK : Fault(IMG_PNG_READ);
}

bool IsType(const uint8_t* type, const char* name) { return std::memcmp(type, name, 4) == 0; }

// The chunk walk over an open source positioned at its start.
int32_t ScanOpen(PngSource& s, ImgPngInfo* info, ImgPngScanRecord* scan) {
  uint8_t signature[8];
  // A source shorter than 8 bytes is reported as a bad signature too, not as a read error.
  if (!ReadExact(s, signature, 8, false) || std::memcmp(signature, kSignature, 8) != 0) return Fault(IMG_PNG_SIGNATURE);
  bool seenIdat = false, seenPlte = false;
  for (;;) {
    uint8_t header[8];
    // The file must end with IEND: running out of chunks is a fault.
    if (!ReadExact(s, header, 8, false)) return Fault(IMG_PNG_READ);
    uint32_t length = ImgLoadBe32(header);
    const uint8_t* type = header + 4;
    // A chunk's CRC covers its type and data but not its length, so it starts from all ones with
    // the type.
    s.crc = ImgPngCrcUpdate(s.crcTable.get(), 0xFFFFFFFF, type, 4);
    int32_t code = IMG_OK;
    // Ends the walk at once: whatever follows the IEND header is not read.
    if (IsType(type, "IEND")) {
      // An image needs its header; a file without IHDR has no size.
      return info->width ? IMG_OK : Fault(IMG_PNG_ZERO_SIZE);
    } else if (IsType(type, "IHDR")) {
      code = ReadIhdr(s, length, info);
    } else if (IsType(type, "PLTE")) {
      // Only the first PLTE's place is noted; ReadPalette fetches the entries later. Chunk data
      // always lies after the signature, so an offset of 0 can mean that there was none.
      if (!seenPlte) scan->plteOffset = s.position, scan->plteLength = length;
      seenPlte = true;
      code = Skip(s, length) ? IMG_OK : Fault(IMG_PNG_READ);
    } else if (IsType(type, "tRNS")) {
      code = ReadTrns(s, length, info, scan);
    } else if (IsType(type, "bKGD")) {
      // Keeps the first bKGD of at most 6 bytes, as raw bytes in file order. Others are skipped
      // but still go through the CRC.
      if (info->bkgdPresent || length > 6) {
        code = Skip(s, length) ? IMG_OK : Fault(IMG_PNG_READ);
      } else {
        code = ReadField(s, info->bkgd, length);
        info->bkgdPresent = 1;
        info->bkgdLength = static_cast<int32_t>(length);
      }
    } else if (IsType(type, "gAMA")) {
      uint8_t v[4];
      if (!(code = ReadField(s, v, 4))) info->gamma = ImgLoadBe32(v);
    } else if (IsType(type, "tEXt")) {
      code = ReadText(s, length, scan);
    } else if (IsType(type, "oFFs")) {
      uint8_t v[9];
      if (!(code = ReadField(s, v, 9))) {
        info->offsX = static_cast<int32_t>(ImgLoadBe32(v));
        info->offsY = static_cast<int32_t>(ImgLoadBe32(v + 4));
        info->offsUnit = v[8];
      }
    } else if (IsType(type, "pHYs")) {
      uint8_t v[9];
      if (!(code = ReadField(s, v, 9))) {
        info->physX = ImgLoadBe32(v);
        info->physY = ImgLoadBe32(v + 4);
        info->physUnit = v[8];
      }
    } else if (IsType(type, "sBIT")) {
      // Palette images give significant bits for red, green and blue although their pixels have
      // one channel; other types give one byte per channel.
      uint32_t n = info->colourType == 3 ? 3 : static_cast<uint32_t>(info->channels);
      code = ReadField(s, info->sbit, n);
    } else if (IsType(type, "IDAT")) {
      // Only the first IDAT is recorded; GatherIdat starts there and finds the following ones
      // itself.
      if (!seenIdat) scan->idatOffset = s.position, scan->idatLength = length;
      seenIdat = true;
      // The length is tested before the addition, so position + length cannot wrap. The data is
      // jumped over, which keeps a scan cheap for large images.
      if (length > Remaining(s) || !SeekTo(s, s.position + length)) code = Fault(IMG_PNG_READ);
    } else if (type[0] & 0x20) {
      code = Skip(s, length) ? IMG_OK : Fault(IMG_PNG_READ);  // unknown ancillary chunk
    } else {
      code = Fault(IMG_PNG_UNKNOWN_CRITICAL);
    }
    if (code) return code;
    uint8_t stored[4];
    if (!ReadExact(s, stored, 4, false)) return Fault(IMG_PNG_READ);
    // The stored CRC is the inverted running value. IDAT is exempt because its data was seeked
    // over and never entered s.crc.
    if (!IsType(type, "IDAT") && ImgLoadBe32(stored) != ~s.crc) return Fault(IMG_PNG_CRC);
  }
}

// Opens the source, makes the buffers and scans; on success the source stays open.
int32_t OpenAndScan(const ImgSource& source, PngSource& s, ImgPngInfo* info, ImgPngScanRecord* scan) {
  *info = {};
  // textKeyword is an input inside an otherwise output-only record, so it has to survive the
  // reset.
  const char* keyword = scan->textKeyword;
  *scan = {};
  scan->textKeyword = keyword;
  // Clears the detail of an earlier call, so that a failure which sets none does not show a stale
  // one.
  ImgThread().lastError = 0;
  if (ImgOpenSource(source, &s.io) != IMG_OK) return IMG_CANNOT_OPEN;
  s.size = ImgSourceSize(s.io);
  if (s.size == IMG_SEEK_FAILED) return Fault(IMG_PNG_READ);
  s.skip.reset(static_cast<uint8_t*>(std::malloc(kSkipBufferBytes)));
  s.crcTable.reset(ImgPngCrcTable());
  if (!s.skip || !s.crcTable) return IMG_NO_MEMORY;
  return ScanOpen(s, info, scan);
}

// Reads the palette as blue, green, red, 0 entries; the count stored or a code.
int32_t ReadPalette(PngSource& s, const ImgPngScanRecord& scan, uint8_t* palette) {
  // No PLTE counts as an empty palette, not an error.
  if (!scan.plteOffset) return 0;
  // A trailing partial entry is dropped, so 10 bytes give 3 entries. The cap of 256 keeps the read
  // within rgb.
  uint32_t count = scan.plteLength / 3 < 256 ? scan.plteLength / 3 : 256;
  uint8_t rgb[768];
  // The CRC is left out because the scan has already checked this chunk.
  if (!SeekTo(s, scan.plteOffset) || !ReadExact(s, rgb, count * 3, false)) return Fault(IMG_PNG_READ);
  for (uint32_t i = 0; i < count; ++i) {
    palette[4 * i] = rgb[3 * i + 2];
    palette[4 * i + 1] = rgb[3 * i + 1];
    palette[4 * i + 2] = rgb[3 * i];
    palette[4 * i + 3] = 0;
  }
  return static_cast<int32_t>(count);
}

// Gathers the first run of consecutive IDAT chunks. The run can never hold more than the source.
int32_t GatherIdat(PngSource& s, const ImgPngScanRecord& scan, Owned<uint8_t>& data, uint32_t* gathered) {
  *gathered = 0;
  if (!scan.idatOffset) return IMG_OK;
  if (!SeekTo(s, scan.idatOffset)) return Fault(IMG_PNG_READ);
  uint32_t length = scan.idatLength, capacity = 0;
  for (;;) {
    // Ensures that gathered + length stays within the source size, so the 32-bit sums below cannot
    // wrap.
    if (length > Remaining(s)) return Fault(IMG_PNG_READ);
    if (*gathered + length > capacity) {
      // Doubling keeps many small chunks from causing a reallocation each. With 8192 bytes
      // gathered and 8192 to come, 32768 are wanted, unless less than that is left in the source.
      uint64_t wanted = 2 * (uint64_t{*gathered} + length);
      uint32_t bound = *gathered + Remaining(s);  // nothing can come beyond the end of the source
      capacity = static_cast<uint32_t>(wanted < bound ? wanted : bound);
      auto* grown = static_cast<uint8_t*>(std::realloc(data.get(), capacity ? capacity : 1));
      // A failed realloc leaves the old block intact, and data still owns it.
      if (!grown) return ImgThread().lastError = IMG_PNG_MEMORY, IMG_NO_MEMORY;
      // realloc has already disposed of the old block, so ownership is dropped first; reset alone
      // would free it a second time.
      data.release();
      data.reset(grown);
    }
    if (!ReadExact(s, data.get() + *gathered, length, false)) return Fault(IMG_PNG_READ);
    *gathered += length;
    uint8_t crcAndHeader[12];
    // Reads this chunk's 4 CRC bytes with the next chunk's length and type. Another type or the
    // end of the source finishes the run successfully; whether the data suffices is decided by the
    // inflate step.
    if (!ReadExact(s, crcAndHeader, 12, false) || !IsType(crcAndHeader + 8, "IDAT")) return IMG_OK;
    length = ImgLoadBe32(crcAndHeader + 4);
  }
}

// Per-load conversion state: lookup tables for indexed and low-depth grey samples, and the colour key.
struct Converter {
  int32_t layout;
  bool keyActive;
  // Holds raw sample values as in the file, compared before any scaling to 8 bits.
  uint16_t key[3];  // grey or red, green, blue
  uint32_t lookup[256];  // BGRA of each sample value for palette and grey 1 to 8 bits
};

// Blue sits in the lowest byte, so on a little-endian processor the value lies in memory as blue,
// green, red, alpha.
uint32_t Bgra(uint32_t r, uint32_t g, uint32_t b, uint32_t a) { return b | g << 8 | r << 16 | a << 24; }

void PrepareConverter(Converter& c, const ImgPngInfo& info, const ImgPngScanRecord& scan, const uint8_t* palette) {
  c.layout = info.layout;
  // Palette transparency goes into the lookup table instead, and types with their own alpha
  // channel ignore tRNS.
  c.keyActive = info.trnsPresent && (info.colourType == 0 || info.colourType == 2);
  // Grey uses only key[0]. RGB gets three separate values when tRNS held all 6 bytes.
  c.key[0] = c.key[1] = c.key[2] = info.trnsValues[0];
  if (info.colourType == 2 && info.trnsCount >= 6) c.key[1] = info.trnsValues[1], c.key[2] = info.trnsValues[2];
  if (info.colourType == 3) {
    for (uint32_t i = 0; i < 256; ++i) {
      const uint8_t* e = palette + 4 * i;
      // Entries beyond the end of tRNS are opaque, so a short tRNS is enough for a few transparent
      // colours.
      uint32_t alpha = i < scan.paletteTrnsCount ? scan.paletteTrns[i] : 255;
      c.lookup[i] = Bgra(e[2], e[1], e[0], alpha);
    }
  } else if (info.colourType == 0 && info.bitDepth <= 8) {
    // Stretches the sample range to 0..255: the factor is 255, 85, 17 or 1 for 1, 2, 4 or 8 bits,
    // so a 2-bit sample of 2 becomes 170.
    uint32_t scale = 255 / ((1u << info.bitDepth) - 1);
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t v = (i * scale) & 0xFF;
      // The key is compared with the unscaled sample i, as tRNS stores it at the image's own
      // depth. Indexes above the sample range are filled but not looked up, because ConvertRow
      // masks the sample.
      c.lookup[i] = Bgra(v, v, v, c.keyActive && i == c.key[0] ? 0 : 255);
    }
  }
}

// memcpy makes the store valid for any alignment of out.
inline void Put(uint8_t* out, uint32_t pixel) { std::memcpy(out, &pixel, 4); }
inline uint32_t Be16(const uint8_t* p) { return uint32_t{p[0]} << 8 | p[1]; }

// Converts `count` pixels of an unfiltered row to BGRA at out, out + step * 4, ...
void ConvertRow(const Converter& c, const ImgPngKernels& k, const uint8_t* in, uint8_t* out, uint32_t count,
                uint32_t step, int32_t bitDepth) {
  size_t stride = size_t{step} * 4;
  switch (c.layout) {
    case IMG_PNG_GREY1: case IMG_PNG_GREY2: case IMG_PNG_GREY4: case IMG_PNG_GREY8:
    case IMG_PNG_PALETTE1: case IMG_PNG_PALETTE2: case IMG_PNG_PALETTE4: case IMG_PNG_PALETTE8: {
      uint32_t perByte = 8 / static_cast<uint32_t>(bitDepth), mask = (1u << bitDepth) - 1;
      for (uint32_t i = 0; i < count; ++i, out += stride) {
        // Samples are packed from the high bits down. At 2 bits, pixel 5 lies in byte 1 with shift
        // 8 - 2 * (1 + 1) = 4. At 8 bits the shift is 0 and the mask 255.
        uint32_t shift = 8 - static_cast<uint32_t>(bitDepth) * (i % perByte + 1);
        Put(out, c.lookup[(in[i / perByte] >> shift) & mask]);
      }
      return;
    }
    // Only the high byte of each 16-bit sample is shown, but the key must match all 16 bits:
    // 0x1234 and 0x1235 look alike, yet only one can be transparent.
    case IMG_PNG_GREY16:
      for (uint32_t i = 0; i < count; ++i, in += 2, out += stride)
        Put(out, Bgra(in[0], in[0], in[0], c.keyActive && Be16(in) == c.key[0] ? 0 : 255));
      return;
    case IMG_PNG_RGB8:
      // The kernel writes adjacent pixels with alpha 255, so it fits neither interlaced passes
      // with gaps nor a colour key.
      if (step == 1 && !c.keyActive) return k.rgbToBgra(out, in, count);
      for (uint32_t i = 0; i < count; ++i, in += 3, out += stride) {
        bool keyed = c.keyActive && in[0] == c.key[0] && in[1] == c.key[1] && in[2] == c.key[2];
        Put(out, Bgra(in[0], in[1], in[2], keyed ? 0 : 255));
      }
      return;
    case IMG_PNG_RGB16:
      for (uint32_t i = 0; i < count; ++i, in += 6, out += stride) {
        // Compares full 16-bit samples, while the pixel below takes just their high bytes at
        // offsets 0, 2 and 4.
        bool keyed = c.keyActive && Be16(in) == c.key[0] && Be16(in + 2) == c.key[1] && Be16(in + 4) == c.key[2];
        Put(out, Bgra(in[0], in[2], in[4], keyed ? 0 : 255));
      }
      return;
    case IMG_PNG_GREY_ALPHA8:
      for (uint32_t i = 0; i < count; ++i, in += 2, out += stride) Put(out, Bgra(in[0], in[0], in[0], in[1]));
      return;
    case IMG_PNG_GREY_ALPHA16:
      for (uint32_t i = 0; i < count; ++i, in += 4, out += stride) Put(out, Bgra(in[0], in[0], in[0], in[2]));
      return;
    case IMG_PNG_RGBA8:
      // Only adjacent output pixels can use the kernel; wider column steps take the loop.
      if (step == 1) return k.swapRedBlue(out, in, count);
      for (uint32_t i = 0; i < count; ++i, in += 4, out += stride) Put(out, Bgra(in[0], in[1], in[2], in[3]));
      return;
    case IMG_PNG_RGBA16:
      for (uint32_t i = 0; i < count; ++i, in += 8, out += stride) Put(out, Bgra(in[0], in[2], in[4], in[6]));
      return;
  }
}

}  // namespace

// Builds the table for ImgPngCrcUpdate, which handles one byte per lookup. The caller owns the
// memory and must release it with free; null means that allocation failed.
uint32_t* ImgPngCrcTable() {
  auto* table = static_cast<uint32_t*>(std::malloc(256 * sizeof(uint32_t)));
  if (!table) return nullptr;
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    // Works from the low bit up with the reflected polynomial, matching the right shift in
    // ImgPngCrcUpdate.
    for (int bit = 0; bit < 8; ++bit) c = c & 1 ? 0xEDB88320 ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}

int ImgPngPasses(uint32_t width, uint32_t height, uint32_t bitsPerPixel, bool interlaced, ImgPngPass passes[7]) {
  // Each entry is first row, row step, first column, column step, the order in which the loop
  // below unpacks it.
  static const uint32_t adam7[7][4] = {{0, 8, 0, 8}, {0, 8, 4, 8}, {4, 8, 0, 4}, {0, 4, 2, 4},
                                       {2, 4, 0, 2}, {0, 2, 1, 2}, {1, 2, 0, 1}};
  static const uint32_t whole[1][4] = {{0, 1, 0, 1}};
  const uint32_t(*table)[4] = interlaced ? adam7 : whole;
  int count = interlaced ? 7 : 1;
  for (int p = 0; p < count; ++p) {
    ImgPngPass& pass = passes[p];
    pass.firstRow = table[p][0], pass.rowStep = table[p][1], pass.firstColumn = table[p][2], pass.columnStep = table[p][3];
    // Counts columns rounding up. In the second pass (first column 4, step 8) a width of 5 gives
    // (1 + 7) / 8 = 1. The comparison stops the unsigned subtraction from wrapping, so a width of
    // 4 gives 0.
    pass.width = width > pass.firstColumn ? (width - pass.firstColumn + pass.columnStep - 1) / pass.columnStep : 0;
    // A pass without columns also gets no rows, because the stream holds not even filter bytes for
    // it.
    pass.rows = pass.width && height > pass.firstRow ? (height - pass.firstRow + pass.rowStep - 1) / pass.rowStep : 0;
    pass.rowBytes = (uint64_t{pass.width} * bitsPerPixel + 7) / 8;
  }
  return count;
}

uint64_t ImgPngFilteredSize(const ImgPngPass* passes, int count) {
  uint64_t total = 0;
  // The 1 is the filter byte before each row: a 10 x 2 image at 24 bits takes 2 * (30 + 1) = 62
  // bytes.
  for (int p = 0; p < count; ++p) total += uint64_t{passes[p].rows} * (passes[p].rowBytes + 1);
  return total;
}

int32_t ImgPngScan(const ImgSource& source, ImgPngInfo* info, ImgPngScanRecord* scan) {
  ImgPngScanRecord own = {};
  PngSource s;
  // Without a caller's record the scan fills a local one, which has no keyword and so matches no
  // text.
  return OpenAndScan(source, s, info, scan ? scan : &own);
}

// Returns the number of entries written, 0 without a palette, or a code. The buffer needs room for
// 256 entries of 4 bytes; those past the count are left untouched.
int32_t ImgPngPaletteFrom(const ImgSource& source, uint8_t* palette) {
  if (!palette) return IMG_NULL_POINTER;
  ImgPngInfo info;
  ImgPngScanRecord scan = {};
  PngSource s;
  int32_t code = OpenAndScan(source, s, &info, &scan);
  return code ? code : ReadPalette(s, scan, palette);
}

// Decodes the whole image but writes only the part that fits both the image and the given width
// and height. Any destination area beyond the image stays as it was.
int32_t ImgPngLoadFrom(const ImgSource& source, void* destination, int32_t pitch, int32_t width, int32_t height) {
  int32_t code = ImgCheckRows(destination, pitch, width, height);
  if (code) return code;
  ImgPngInfo info;
  ImgPngScanRecord scan = {};
  PngSource s;
  if ((code = OpenAndScan(source, s, &info, &scan))) return code;

  ImgPngPass passes[7];
  int passCount = ImgPngPasses(static_cast<uint32_t>(info.width), static_cast<uint32_t>(info.height),
                               static_cast<uint32_t>(info.bitsPerPixel), info.interlaced, passes);
  uint64_t expected = ImgPngFilteredSize(passes, passCount);
  if (expected > IMG_PNG_MAX_IMAGE_BYTES) return ImgThread().lastError = IMG_PNG_MEMORY, IMG_NO_MEMORY;

  // Zeroed because the file may define fewer than 256 colours; an index past its palette then
  // comes out black.
  uint8_t palette[1024] = {};
  // A result of 0 or more is the entry count, not an error, hence the test for negative codes.
  if (info.colourType == 3 && (code = ReadPalette(s, scan, palette)) < 0) return code;

  Owned<uint8_t> compressed;
  uint32_t gathered = 0;
  if ((code = GatherIdat(s, scan, compressed, &gathered))) return code;
  // Too little data to inflate to the image's size: refused before the image is allocated.
  if (expected > gathered * kMaxInflateRatio) return Fault(IMG_PNG_INFLATE);
  Owned<uint8_t> image(static_cast<uint8_t*>(std::malloc(expected)));
  if (!image) return ImgThread().lastError = IMG_PNG_MEMORY, IMG_NO_MEMORY;
  libdeflate_decompressor* inflater = libdeflate_alloc_decompressor();
  if (!inflater) return ImgThread().lastError = IMG_PNG_MEMORY, IMG_NO_MEMORY;
  size_t produced = 0;
  // Passing &produced lets a stream that ends early count as success, so the exact size is
  // compared below.
  libdeflate_result result = libdeflate_zlib_decompress(inflater, compressed.get(), gathered, image.get(), expected, &produced);
  libdeflate_free_decompressor(inflater);
  // The compressed data is no longer needed, so it is released before the rows are converted.
  compressed.reset();
  if (result != LIBDEFLATE_SUCCESS || produced != expected) return Fault(IMG_PNG_INFLATE);

  Converter converter;
  PrepareConverter(converter, info, scan, palette);
  const ImgPngKernels& kernels = ImgPngKernelsForCpu();
  uint32_t rowLimit = static_cast<uint32_t>(height < info.height ? height : info.height);
  uint32_t columnLimit = static_cast<uint32_t>(width < info.width ? width : info.width);
  // Filters work on whole bytes, so depths below 8 bits round up to 1; 16-bit RGBA gives 8.
  size_t bpp = (static_cast<size_t>(info.bitsPerPixel) + 7) / 8;
  // Stands in for the row above the first row of each pass. The last pass has the longest rows,
  // being the whole image or the Adam7 pass that takes every column, so one buffer serves all.
  Owned<uint8_t> zeros(static_cast<uint8_t*>(std::calloc(passes[passCount - 1].rowBytes + 1, 1)));
  if (!zeros) return ImgThread().lastError = IMG_PNG_MEMORY, IMG_NO_MEMORY;

  // Rows are unfiltered in place: the previous row of a pass is the one just before it in memory.
  uint8_t* row = image.get();
  for (int p = 0; p < passCount; ++p) {
    const ImgPngPass& pass = passes[p];
    const uint8_t* prev = zeros.get();
    for (uint32_t r = 0; r < pass.rows; ++r, row += pass.rowBytes + 1) {
      uint32_t y = pass.firstRow + r * pass.rowStep;
      // row still advances in the loop header, which keeps it in step with the stream. Later rows
      // of the pass lie lower still, so prev is not needed again.
      if (y >= rowLimit) continue;  // read and dropped
      uint8_t* data = row + 1;
      // Must run in row order, since each row is predicted from the restored one above it. Filter
      // bytes outside 1 to 4 leave the row unchanged.
      if (row[0] >= 1 && row[0] <= 4) kernels.unfilter[row[0]](data, prev, pass.rowBytes, bpp);
      prev = data;
      if (pass.firstColumn >= columnLimit) continue;
      // Limits the pass to columns inside the destination: with a limit of 10, first column 4 and
      // step 8, (6 + 7) / 8 = 1 pixel, at column 4.
      uint32_t count = (columnLimit - pass.firstColumn + pass.columnStep - 1) / pass.columnStep;
      // The offset is computed in 64 bits, since y * pitch can exceed the int32 range.
      uint8_t* out = static_cast<uint8_t*>(destination) + int64_t{y} * pitch + int64_t{pass.firstColumn} * 4;
      ConvertRow(converter, kernels, data, out, count, pass.columnStep, info.bitDepth);
    }
  }
  return IMG_OK;
}

// Scans through to IEND, so damage in a later chunk makes this fail even when the header was fine.
int32_t ImgPngGetInfo(const char* path, ImgPngInfo* info) {
  if (!path || !info) return IMG_NULL_POINTER;
  return ImgPngScan({path, nullptr, 0}, info, nullptr);
}

// Checks just the path here; ImgPngPaletteFrom rejects a null palette.
int32_t ImgPngGetPalette(const char* path, uint8_t* palette) {
  if (!path) return IMG_NULL_POINTER;
  return ImgPngPaletteFrom({path, nullptr, 0}, palette);
}

// The destination and its dimensions go to ImgCheckRows inside ImgPngLoadFrom, before the file is
// opened.
int32_t ImgPngLoad(const char* path, void* destination, int32_t pitch, int32_t width, int32_t height) {
  if (!path) return IMG_NULL_POINTER;
  return ImgPngLoadFrom({path, nullptr, 0}, destination, pitch, width, height);
}
