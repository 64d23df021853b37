// The BMP reader streams the pixel data through a work buffer of at least 96 KiB and decodes row by
// row; a row whose bytes are not all in the file ends decoding with success, leaving later rows as
// they were. Sizes from the header are checked in 64 bits against a budget before anything is
// allocated. The writer gathers rows in a buffer of the same size, writes the headers last and, for
// a file, puts it in place only when every write succeeded.
#include "stillimage/bmp.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

constexpr uint32_t kWorkBytes = 0x18000;
constexpr uint32_t kFileHeaderBytes = 14;
constexpr uint32_t kHeadersBytes = 54;  // file header and 40-byte info header
constexpr uint32_t kMaskOffset = 54;    // bit fields: header bytes 40-51, or just after a 40-byte header

enum Kind : int32_t { kBits1, kBits4, kRle4, kBits8, kRle8, kFields16, kBits24, kFields32 };

struct Free {
  void operator()(void* p) const { std::free(p); }
};
using Owned = std::unique_ptr<uint8_t, Free>;

uint32_t Le16(const uint8_t* p) { return uint32_t{p[0]} | uint32_t{p[1]} << 8; }
uint32_t Le32(const uint8_t* p) { return Le16(p) | Le16(p + 2) << 16; }
void PutLe16(uint8_t* p, uint32_t v) { p[0] = static_cast<uint8_t>(v), p[1] = static_cast<uint8_t>(v >> 8); }
void PutLe32(uint8_t* p, uint32_t v) { PutLe16(p, v), PutLe16(p + 2, v >> 16); }

// The decode kind of a (compression, bit count) pair, or -1.
int32_t KindOf(uint32_t compression, uint32_t bitCount) {
  switch (bitCount) {
    case 1: return compression <= 3 ? kBits1 : -1;
    case 4: return compression == 0 ? kBits4 : compression == 2 ? kRle4 : -1;
    case 8: return compression == 0 ? kBits8 : compression == 1 ? kRle8 : -1;
    case 16: return compression == 0 || compression == 3 ? kFields16 : -1;
    case 24: return compression <= 3 ? kBits24 : -1;
    case 32: return compression == 0 || compression == 3 ? kFields32 : -1;
    default: return -1;
  }
}

bool IsRle(int32_t kind) { return kind == kRle4 || kind == kRle8; }

// Padded bytes of a file row.
uint64_t FileRowBytes(uint64_t width, uint32_t bitCount) { return ((width * bitCount + 31) / 8) & ~uint64_t{3}; }

// Reads up to `bytes` at `position`, zero-filling what the source does not hold.
void ReadAt(const ImgIoCallbacks& io, uint64_t position, uint8_t* buffer, uint32_t bytes) {
  uint32_t got = 0;
  if (position > INT32_MAX || io.seek(io.handle, static_cast<int32_t>(position), 0) != position ||
      !io.read(io.handle, buffer, bytes, &got))
    got = 0;
  std::memset(buffer + got, 0, bytes - got);
}

// Closes the thread's BMP binding when it goes out of scope.
struct BoundSource {
  ImgIoCallbacks& io;
  ~BoundSource() {
    if (io.close) io.close(io.handle);
    io = {};
  }
};

// Reads and normalises the headers of the open source bound in the thread's state.
int32_t ReadHeaderOpen(ImgBmpState& s, ImgBmpInfo* info) {
  uint8_t h[kFileHeaderBytes + 40];
  uint32_t got = 0;
  if (!s.io.read(s.io.handle, h, sizeof h, &got) || got < sizeof h || h[0] != 'B' || h[1] != 'M') return IMG_NOT_BMP;
  s.pixelOffset = Le32(h + 10);
  const uint8_t* ih = h + kFileHeaderBytes;
  uint32_t headerSize = Le32(ih);
  ImgBmpInfo n = {};
  n.size = 40;
  s.longHeader = headerSize >= 13;
  if (!s.longHeader) {
    n.width = static_cast<int32_t>(Le16(ih + 4));
    n.height = static_cast<int32_t>(Le16(ih + 6));
    n.planes = static_cast<uint16_t>(Le16(ih + 8));
    n.bitCount = static_cast<uint16_t>(Le16(ih + 10));
  } else {
    n.width = static_cast<int32_t>(Le32(ih + 4));
    n.height = static_cast<int32_t>(Le32(ih + 8));
    n.planes = static_cast<uint16_t>(Le16(ih + 12));
    n.bitCount = static_cast<uint16_t>(Le16(ih + 14));
    n.compression = Le32(ih + 16);
    n.sizeImage = Le32(ih + 20);
    n.xPelsPerMeter = static_cast<int32_t>(Le32(ih + 24));
    n.yPelsPerMeter = static_cast<int32_t>(Le32(ih + 28));
    n.clrUsed = Le32(ih + 32);
    n.clrImportant = Le32(ih + 36);
  }
  // A negative width, no rows, or a height that has no positive counterpart.
  if (n.width <= 0 || n.height == 0 || n.height == INT32_MIN) return IMG_BAD_SIZE;
  s.topDown = n.height < 0;
  if (s.topDown) n.height = -n.height;
  uint64_t imageBytes = FileRowBytes(static_cast<uint64_t>(n.width), n.bitCount) * static_cast<uint64_t>(n.height);
  if (imageBytes > IMG_BMP_MAX_IMAGE_BYTES) return IMG_NO_MEMORY;
  if (n.sizeImage == 0) n.sizeImage = static_cast<uint32_t>(imageBytes);
  if (n.clrUsed == 0 && n.bitCount < 16) n.clrUsed = 1u << n.bitCount;
  if (n.clrImportant == 0) n.clrImportant = n.clrUsed;
  s.paletteOffset = uint64_t{headerSize} + kFileHeaderBytes;
  s.paletteCount = n.clrUsed;
  if (n.bitCount == 16 || n.bitCount == 32) {
    if (n.compression == 3) {
      uint8_t m[12];
      ReadAt(s.io, kMaskOffset, m, sizeof m);
      for (int i = 0; i < 3; ++i) s.masks[i] = Le32(m + 4 * i);
    } else if (n.bitCount == 16) {
      s.masks[0] = 0x7C00, s.masks[1] = 0x03E0, s.masks[2] = 0x001F;
    } else {
      s.masks[0] = 0xFF0000, s.masks[1] = 0xFF00, s.masks[2] = 0xFF;
    }
  }
  *info = n;
  return IMG_OK;
}

// Reads min(biClrUsed, 256, room) entries at the palette offset; entries past the end are zero.
uint32_t ReadPaletteOpen(const ImgBmpState& s, const ImgBmpInfo& info, uint8_t* palette, uint32_t room) {
  if (info.bitCount >= 16) return 0;
  uint32_t count = std::min({s.paletteCount, 256u, room});
  uint32_t stride = s.longHeader ? 4 : 3;
  uint8_t entries[256 * 4];
  ReadAt(s.io, s.paletteOffset, entries, count * stride);
  for (uint32_t i = 0; i < count; ++i) {
    std::memcpy(palette + 4 * i, entries + i * stride, 3);
    palette[4 * i + 3] = 0;
  }
  return count;
}

int32_t OpenBound(const ImgSource& source, ImgBmpState& s) {
  if (!source.path && !source.memory) return IMG_MEM_UNREADABLE;
  s = {};
  return ImgOpenSource(source, &s.io) == IMG_OK ? IMG_OK : IMG_CANNOT_OPEN;
}

// A bit field to 8 bits: shifted down to bit 0; wider than 8 bits keeps its top 8, narrower repeats
// its bits to fill 8, an empty mask gives 0.
struct Field {
  uint32_t mask, shift, drop;
  uint8_t value[256];

  explicit Field(uint32_t m) : mask(m), shift(m ? static_cast<uint32_t>(__builtin_ctz(m)) : 0), drop(0), value() {
    uint32_t bits = m ? 32 - static_cast<uint32_t>(__builtin_clz(m >> shift)) : 0;
    if (bits >= 8) {
      drop = bits - 8;
      for (uint32_t c = 0; c < 256; ++c) value[c] = static_cast<uint8_t>(c);
    } else if (bits > 0) {
      int32_t n = static_cast<int32_t>(bits);
      for (uint32_t c = 0; c < (1u << bits); ++c) {
        uint32_t v = 0;
        for (int32_t at = 8 - n; at > -n; at -= n) v |= at >= 0 ? c << at : c >> -at;
        value[c] = static_cast<uint8_t>(v);
      }
    }
  }
  uint8_t operator()(uint32_t pixel) const { return value[((pixel & mask) >> shift) >> drop]; }
};

// What decoding one RLE row ends in.
enum RleEnd { kRowDone, kBitmapDone, kNeedBytes, kBadCode };

// Decodes one RLE8 (nibbles false) or RLE4 row of `width` pixels from in[0, available), storing one
// index per byte of the first `stored` pixels in out; *used receives the bytes consumed.
RleEnd DecodeRleRow(const uint8_t* in, uint32_t available, uint8_t* out, uint32_t stored, uint32_t width, bool nibbles,
                    uint32_t* used) {
  uint32_t at = 0, x = 0;
  for (;;) {
    if (available - at < 2) return kNeedBytes;
    uint32_t first = in[at], second = in[at + 1];
    at += 2;
    if (first) {
      if (first > width - x) return kBadCode;
      uint32_t n = x < stored ? std::min(first, stored - x) : 0;
      if (nibbles) {
        uint8_t pair[2] = {static_cast<uint8_t>(second >> 4), static_cast<uint8_t>(second & 15)};
        for (uint32_t i = 0; i < n; ++i) out[x + i] = pair[i & 1];
      } else {
        std::memset(out + x, static_cast<int>(second), n);
      }
      x += first;
      continue;
    }
    if (second == 0 || second == 1) {
      *used = at;
      return second == 0 ? kRowDone : kBitmapDone;
    }
    if (second == 2) {
      if (nibbles) return kBadCode;
      if (available - at < 2) return kNeedBytes;
      uint32_t dx = in[at], dy = in[at + 1];
      at += 2;
      if (dy != 0 || dx > width - x) return kBadCode;
      x += dx;
      continue;
    }
    uint32_t bytes = nibbles ? (second + 1) / 2 : second;
    bytes += bytes & 1;
    if (second > width - x) return kBadCode;
    if (available - at < bytes) return kNeedBytes;
    uint32_t n = x < stored ? std::min(second, stored - x) : 0;
    if (nibbles) {
      for (uint32_t i = 0; i < n; ++i) out[x + i] = static_cast<uint8_t>(i & 1 ? in[at + i / 2] & 15 : in[at + i / 2] >> 4);
    } else {
      std::memcpy(out + x, in + at, n);
    }
    x += second;
    at += bytes;
  }
}

// Stores one decoded plain row (file layout) into a descriptor row.
void StoreRow(int32_t kind, const uint8_t* in, uint8_t* row, const ImgDescriptor& d, uint32_t width, const Field* fields) {
  uint32_t left = static_cast<uint32_t>(d.left);
  switch (kind) {
    case kBits1:
      ImgBitsWrite(row, in, left, width);
      break;
    case kBits4:
      for (uint32_t x = 0; x < width; ++x) row[left + x] = static_cast<uint8_t>(x & 1 ? in[x / 2] & 15 : in[x / 2] >> 4);
      break;
    case kBits8:
      std::memcpy(row + left, in, width);
      break;
    case kBits24:
      std::memcpy(row + 3 * left, in, size_t{width} * 3);
      break;
    default: {
      uint8_t* out = row + 3 * left;
      uint32_t bytes = kind == kFields16 ? 2 : 4;
      for (uint32_t x = 0; x < width; ++x, in += bytes, out += 3) {
        uint32_t v = bytes == 2 ? Le16(in) : Le32(in);
        out[0] = fields[2](v), out[1] = fields[1](v), out[2] = fields[0](v);
      }
    }
  }
}

// Moves the unread bytes to the front of the work buffer and reads to fill it; false when nothing
// more could be read.
bool Refill(ImgBmpState& s, uint32_t reserve) {
  uint32_t unread = s.fill - s.cursor;
  std::memmove(s.work, s.work + s.cursor, unread);
  uint32_t got = 0;
  if (!s.io.read(s.io.handle, s.work + unread, s.capacity - unread, &got)) got = 0;
  s.cursor = 0;
  s.fill = unread + got;
  s.threshold = s.fill > reserve ? s.fill - reserve : 0;
  return got > 0;
}

}  // namespace

int32_t ImgBmpReadPixels(const ImgBmpInfo& info, ImgDescriptor* d) {
  ImgBmpState& s = ImgThread().bmp;
  uint32_t imageWidth = static_cast<uint32_t>(info.width);
  uint32_t rowBytes = static_cast<uint32_t>(FileRowBytes(imageWidth, info.bitCount));
  uint32_t rowDataBytes = static_cast<uint32_t>((uint64_t{imageWidth} * info.bitCount + 7) / 8);
  bool rle = IsRle(s.kind);
  uint32_t reserve = rle ? 2 * rowBytes : rowBytes;
  // The buffer need not hold more than the source has left: a row longer than that is missing data.
  uint32_t here = s.io.seek(s.io.handle, 0, 1), end = ImgSourceSize(s.io);
  uint32_t remaining = here != IMG_SEEK_FAILED && end != IMG_SEEK_FAILED && end > here ? end - here : 0;
  s.capacity = std::max(std::min(reserve, remaining), kWorkBytes);
  // RLE rows run to the end of the padded row (writers encode the padding too); the row buffer
  // holds the pixels that are stored.
  uint32_t rlePixels = s.kind == kRle4 ? 2 * rowBytes : rowBytes;
  Owned work(static_cast<uint8_t*>(std::malloc(size_t{s.capacity} + (rle ? static_cast<uint32_t>(s.width) : 0))));
  if (!work) return IMG_NO_MEMORY;
  s.work = work.get();
  uint8_t* rleRow = s.work + s.capacity;  // one index per byte
  s.cursor = s.fill = s.threshold = 0;
  const Field fields[3] = {Field(s.masks[0]), Field(s.masks[1]), Field(s.masks[2])};
  int32_t height = info.height;
  int32_t code = IMG_OK;
  bool more = true;
  for (int32_t i = 0; i < height; ++i) {
    // File row i holds picture row i (top-down files) or height - 1 - i; the rectangle takes the
    // picture's top `rows` rows.
    int32_t pictureRow = s.topDown ? i : height - 1 - i;
    if (s.topDown && pictureRow >= s.rows) break;
    uint8_t* row = pictureRow < s.rows ? ImgDescriptorRow(d, d->top + pictureRow) : nullptr;
    if (more && s.cursor >= s.threshold) more = Refill(s, reserve);
    if (!rle) {
      uint32_t unread = s.fill - s.cursor;
      if (unread < rowDataBytes) break;
      if (row) StoreRow(s.kind, s.work + s.cursor, row, *d, static_cast<uint32_t>(s.width), fields);
      s.cursor += std::min(rowBytes, unread);
      continue;
    }
    uint32_t left = static_cast<uint32_t>(d->left);
    if (row) std::memcpy(rleRow, row + left, static_cast<size_t>(s.width));
    uint32_t used = 0;
    RleEnd end;
    while ((end = DecodeRleRow(s.work + s.cursor, s.fill - s.cursor, rleRow, static_cast<uint32_t>(s.width), rlePixels, s.kind == kRle4, &used)) == kNeedBytes &&
           more && s.fill - s.cursor < s.capacity)
      more = Refill(s, reserve);
    if (end == kBadCode) {
      code = IMG_UNSUPPORTED;
      break;
    }
    if (end == kNeedBytes) break;
    if (row) std::memcpy(row + left, rleRow, static_cast<size_t>(s.width));
    s.cursor += used;
    if (end == kBitmapDone) break;
  }
  s.work = nullptr;
  s.capacity = s.cursor = s.fill = s.threshold = 0;
  return code;
}

int32_t ImgBmpReadHeader(const ImgSource& source, ImgBmpInfo* info) {
  if (!info) return IMG_NULL_POINTER;
  ImgBmpState& s = ImgThread().bmp;
  int32_t code = OpenBound(source, s);
  if (code) return code;
  BoundSource bound{s.io};
  return ReadHeaderOpen(s, info);
}

int32_t ImgBmpPaletteFrom(const ImgSource& source, uint8_t* palette) {
  if (!palette) return IMG_NULL_POINTER;
  ImgBmpState& s = ImgThread().bmp;
  int32_t code = OpenBound(source, s);
  if (code) return code;
  BoundSource bound{s.io};
  ImgBmpInfo info;
  if ((code = ReadHeaderOpen(s, &info))) return code;
  return static_cast<int32_t>(ReadPaletteOpen(s, info, palette, 256));
}

int32_t ImgBmpLoadFrom(const ImgSource& source, ImgDescriptor* d) {
  int32_t code = ImgDescriptorCheckBasic(d);
  if (code) return code;
  ImgBmpState& s = ImgThread().bmp;
  if ((code = OpenBound(source, s))) return code;
  BoundSource bound{s.io};
  ImgBmpInfo info;
  if ((code = ReadHeaderOpen(s, &info))) return code;
  s.width = std::min(info.width, d->right - d->left + 1);
  s.rows = std::min(info.height, d->bottom - d->top + 1);
  int32_t depth = d->header->bitCount;
  uint32_t bits = info.bitCount;
  // Each file depth goes only into the descriptor depth that holds its rows.
  bool fits = depth == static_cast<int32_t>(bits) || (depth == 8 && bits == 4) || (depth == 24 && (bits == 16 || bits == 32));
  if (!fits) return IMG_BAD_DEPTH;
  if ((s.kind = KindOf(info.compression, bits)) < 0) return IMG_UNSUPPORTED;
  // Pixel data beyond the source decodes as no rows.
  if (s.pixelOffset <= INT32_MAX && s.io.seek(s.io.handle, static_cast<int32_t>(s.pixelOffset), 0) == s.pixelOffset) {
    if ((code = ImgBmpReadPixels(info, d))) return code;
  }
  if (d->paletteCount > 0) {
    uint32_t room = static_cast<uint32_t>(ImgDescriptorColoursUsed(d->header));
    d->paletteCount = static_cast<int32_t>(ReadPaletteOpen(s, info, d->palette, room));
    d->flags = ImgDescriptorIsGrey(d) ? d->flags | IMG_DESCRIPTOR_GREY : d->flags & ~IMG_DESCRIPTOR_GREY;
  }
  return IMG_OK;
}

int32_t ImgBmpGetInfo(const char* path, ImgBmpInfo* info) {
  if (!path) return IMG_NULL_POINTER;
  return ImgBmpReadHeader({path, nullptr, 0}, info);
}

int32_t ImgBmpGetPalette(const char* path, uint8_t* palette) {
  if (!path) return IMG_NULL_POINTER;
  return ImgBmpPaletteFrom({path, nullptr, 0}, palette);
}

int32_t ImgBmpLoad(const char* path, ImgDescriptor* descriptor) {
  if (!path) return IMG_NULL_POINTER;
  return ImgBmpLoadFrom({path, nullptr, 0}, descriptor);
}

// ---- Writer ----

uint32_t ImgBmpLiteralRun(uint32_t count, uint8_t* output, const uint8_t* bytes) {
  if (count >= 3) {
    output[0] = 0;
    output[1] = static_cast<uint8_t>(count);
    std::memcpy(output + 2, bytes, count);
    uint32_t written = 2 + count;
    if (count & 1) output[written++] = 0;
    return written;
  }
  for (uint32_t i = 0; i < count; ++i) output[2 * i] = 1, output[2 * i + 1] = bytes[i];
  return 2 * count;
}

uint32_t ImgBmpRle8Row(uint8_t* output, const uint8_t* row, uint32_t count) {
  uint8_t* out = output;
  uint32_t runs[255];
  for (uint32_t chunk = 0; chunk < count; chunk += 255) {
    uint32_t n = std::min(count - chunk, 255u);
    const uint8_t* p = row + chunk;
    uint32_t runCount = 0;
    for (uint32_t i = 0; i < n;) {
      uint32_t j = i + 1;
      while (j < n && p[j] == p[i]) ++j;
      runs[runCount++] = j - i;
      i = j;
    }
    const uint8_t* at = p;
    const uint8_t* pending = p;
    uint32_t pendingCount = 0;
    for (uint32_t r = 0; r < runCount;) {
      uint32_t run = runs[r];
      if (!pendingCount) pending = at;
      if (run >= 2) {
        out += ImgBmpLiteralRun(pendingCount, out, pending);
        pendingCount = 0;
        *out++ = static_cast<uint8_t>(run);
        *out++ = *at;
        at += run;
        r += 1;
      } else if (r + 1 < runCount && runs[r + 1] == 1) {
        pendingCount += 2;
        at += 2;
        r += 2;
      } else {
        out += ImgBmpLiteralRun(pendingCount + 1, out, pending);
        pendingCount = 0;
        at += 1;
        r += 1;
      }
    }
    out += ImgBmpLiteralRun(pendingCount, out, pending);
  }
  *out++ = 0;
  *out++ = 0;
  return static_cast<uint32_t>(out - output);
}

namespace {

bool Write(const ImgIoCallbacks& io, const void* data, uint32_t bytes) {
  uint32_t written = 0;
  return io.write(io.handle, data, bytes, &written) && written == bytes;
}

}  // namespace

int32_t ImgBmpWriteRows(ImgDescriptor* d, int32_t rle) {
  const ImgIoCallbacks& io = ImgThread().bmp.io;
  uint32_t depth = d->header->bitCount;
  uint32_t width = static_cast<uint32_t>(d->right - d->left + 1);
  uint32_t rowBytes = static_cast<uint32_t>(FileRowBytes(width, depth));
  uint32_t rowBound = rle ? 2 * width + 2 * (width / 255 + 1) + 4 : rowBytes;
  Owned buffer(static_cast<uint8_t*>(std::malloc(size_t{kWorkBytes} + rowBound + rowBytes)));
  if (!buffer) return IMG_NO_MEMORY;
  uint8_t* plain = buffer.get() + kWorkBytes + rowBound;
  uint32_t fill = 0;
  uint32_t left = static_cast<uint32_t>(d->left);
  for (int32_t y = d->bottom; y >= d->top; --y) {
    if (fill + rowBound > kWorkBytes) {
      if (!Write(io, buffer.get(), fill)) return IMG_WRITE_SHORT;
      fill = 0;
    }
    const uint8_t* row = ImgDescriptorRow(d, y);
    uint8_t* out = rle ? plain : buffer.get() + fill;
    std::memset(out, 0, rowBytes);
    if (depth == 1) {
      ImgBitsRead(out, row, left, width);
    } else {
      std::memcpy(out, row + left * (depth / 8), size_t{width} * (depth / 8));
    }
    fill += rle ? ImgBmpRle8Row(buffer.get() + fill, plain, width) : rowBytes;
  }
  if (rle) {
    buffer.get()[fill++] = 0;
    buffer.get()[fill++] = 1;
  }
  return Write(io, buffer.get(), fill) ? IMG_OK : IMG_WRITE_SHORT;
}

namespace {

// Palette, rows, then the headers at the start.
int32_t WriteBmp(ImgBmpState& s, ImgDescriptor* d, int32_t rle) {
  const ImgIoCallbacks& io = s.io;
  if (io.seek(io.handle, kHeadersBytes, 0) != kHeadersBytes) return IMG_WRITE_SHORT;
  int32_t colours = std::min({ImgDescriptorColoursUsed(d->header), d->paletteCount, 256});
  uint32_t paletteBytes = 4 * static_cast<uint32_t>(std::max(colours, 0));
  if (paletteBytes && !Write(io, d->palette, paletteBytes)) return IMG_WRITE_SHORT;
  int32_t code = ImgBmpWriteRows(d, rle);
  if (code) return code;
  uint32_t fileSize = io.seek(io.handle, 0, 1);
  if (fileSize == IMG_SEEK_FAILED || io.seek(io.handle, 0, 0) != 0) return IMG_WRITE_SHORT;
  uint8_t h[kHeadersBytes] = {'B', 'M'};
  uint32_t offBits = kHeadersBytes + paletteBytes;
  PutLe32(h + 2, fileSize);
  PutLe32(h + 10, offBits);
  PutLe32(h + 14, 40);
  PutLe32(h + 18, static_cast<uint32_t>(d->right - d->left + 1));
  PutLe32(h + 22, static_cast<uint32_t>(d->bottom - d->top + 1));
  PutLe16(h + 26, 1);
  PutLe16(h + 28, d->header->bitCount);
  PutLe32(h + 30, rle ? 1 : 0);
  PutLe32(h + 34, fileSize - offBits);
  PutLe32(h + 38, static_cast<uint32_t>(d->header->xPelsPerMeter));
  PutLe32(h + 42, static_cast<uint32_t>(d->header->yPelsPerMeter));
  PutLe32(h + 46, paletteBytes / 4);
  PutLe32(h + 50, paletteBytes / 4);
  return Write(io, h, kHeadersBytes) ? IMG_OK : IMG_WRITE_SHORT;
}

}  // namespace

int32_t ImgBmpSaveFrom(const ImgTarget& target, ImgDescriptor* d, int32_t rle) {
  int32_t code = ImgDescriptorCheckBasic(d);
  if (code) return code;
  if (!target.path && (!target.memoryOut || !target.memorySize)) return IMG_NULL_POINTER;
  if (rle && d->header->bitCount != 8) return IMG_UNSUPPORTED;
  ImgBmpState& s = ImgThread().bmp;
  s = {};
  int32_t slot = 0;
  if (target.path) {
    if (ImgFileCreate(target.path, &s.io) != IMG_OK) return IMG_CANNOT_CREATE;
  } else {
    if ((slot = ImgMemOpenTarget()) < 0) return IMG_NO_MEMORY;
    s.io = ImgMemTargetCallbacks(slot);
  }
  code = WriteBmp(s, d, rle);
  if (target.path) {
    if (!ImgFileFinish(&s.io, code == IMG_OK) && code == IMG_OK) code = IMG_WRITE_SHORT;
  } else {
    if (code == IMG_WRITE_SHORT) code = IMG_NO_MEMORY;
    if (code == IMG_OK) code = ImgMemCollectTarget(slot, target.memoryOut, target.memorySize);
    ImgMemCloseTarget(slot);
  }
  s = {};
  return code;
}

int32_t ImgBmpSave(const char* path, ImgDescriptor* descriptor, int32_t rle) {
  if (!path) return IMG_NULL_POINTER;
  return ImgBmpSaveFrom({path, nullptr, nullptr}, descriptor, rle);
}
