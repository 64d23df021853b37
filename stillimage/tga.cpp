// The TGA reader reads all pixel data in one read into a buffer padded with zeros, so rows of a file
// cut short decode from zeros and a run-length decoder bounded by the padded end never reads past it.
// The writer gathers encoded rows in a block of about 128 KiB and writes the file beside its name,
// putting it in place only when every write succeeded.
#include "stillimage/tga.h"

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

constexpr uint32_t kHeaderBytes = 18;
constexpr uint32_t kIdBytes = 46;
constexpr uint32_t kFlushBytes = 0x20000;
const char kImageId[] = "Palmet Image";
const char kFooterSignature[] = "TRUEVISION-XFILE.";  // with its zero byte: 18 bytes

struct Free {
  void operator()(void* p) const { std::free(p); }
};
using Owned = std::unique_ptr<uint8_t, Free>;

// Closes a source when it goes out of scope.
struct OpenFile {
  ImgIoCallbacks io = {};
  ~OpenFile() {
    if (io.close) io.close(io.handle);
  }
};

bool ReadExact(const ImgIoCallbacks& io, void* buffer, uint32_t bytes) {
  uint32_t got = 0;
  return io.read(io.handle, buffer, bytes, &got) && got == bytes;
}

uint32_t Le16(const uint8_t* p) { return uint32_t{p[0]} | uint32_t{p[1]} << 8; }

void PutLe16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

// The low three bits give the kind and bit 3 marks run-length coding, so types 1 and 9 both pass.
bool IsColourMapped(const ImgTgaInfo& info) { return (info.imageType & 7) == 1; }

// A colour-map entry of 15 or 16 bits: five bits per component in the top of each byte.
void MapEntry16(uint8_t* out, uint32_t v) {
  // The low three bits of each byte stay zero: v = 0x7FFF gives 248, 248, 248, and v = 0x001F
  // gives 248, 0, 0. ConvertRow, in contrast, stretches 16-bit pixels to 255.
  out[0] = static_cast<uint8_t>((v << 3) & 0xF8);
  out[1] = static_cast<uint8_t>((v >> 2) & 0xF8);
  out[2] = static_cast<uint8_t>((v >> 7) & 0xF8);
  out[3] = 0;
}

// Checks that the loader takes the header: IMG_OK or IMG_TGA_BAD.
int32_t CheckLoadable(const ImgTgaInfo& info) {
  // After the header reader's limit of 1 to 11, the types that pass are 1, 2, 3 and their
  // run-length forms 9, 10, 11: type 8 has kind 0, and 4 to 7 have bit 2 set.
  int32_t kind = info.imageType & 7;
  if (kind == 0 || (info.imageType & 4) || info.interleave || info.width == 0 || info.height == 0) return IMG_TGA_BAD;
  int32_t depth = info.pixelDepth;
  if (depth != 8 && depth != 16 && depth != 24 && depth != 32) return IMG_TGA_BAD;
  // True colour needs 16, 24 or 32 bits. Colour-mapped and grey pixels must be one byte, which
  // also keeps a map index within the 256 palette entries.
  if (kind == 2 ? depth == 8 : depth > 8) return IMG_TGA_BAD;
  if (kind == 1 && info.colourMapType == 0) return IMG_TGA_BAD;
  return IMG_OK;
}

// One row of the file's pixels to blue, green, red, alpha.
void ConvertRow(uint8_t* out, const uint8_t* in, uint32_t pixels, uint32_t bytesPerPixel, const ImgTgaInfo& info,
                const uint8_t* palette) {
  switch (bytesPerPixel) {
    case 1:
      if (IsColourMapped(info)) {
        for (uint32_t i = 0; i < pixels; ++i, out += 4) {
          std::memcpy(out, palette + 4 * in[i], 3);
          out[3] = 255;
        }
      } else {
        for (uint32_t i = 0; i < pixels; ++i, out += 4) out[0] = out[1] = out[2] = in[i], out[3] = 255;
      }
      break;
    case 2:
      for (uint32_t i = 0; i < pixels; ++i, out += 4, in += 2) {
        uint32_t v = Le16(in);
        // The top three of the five bits are repeated below them, so 31 becomes 255, 0 stays 0 and
        // 16 becomes 128 + 4 = 132. The casts cut off the bits of higher components, and bit 15 is
        // not used.
        out[0] = static_cast<uint8_t>((v << 3) | ((v >> 2) & 7));
        out[1] = static_cast<uint8_t>(((v >> 5) << 3) | ((v >> 7) & 7));
        out[2] = static_cast<uint8_t>(((v >> 10) << 3) | ((v >> 12) & 7));
        out[3] = 255;
      }
      break;
    case 3:
      for (uint32_t i = 0; i < pixels; ++i, out += 4, in += 3) {
        out[0] = in[0], out[1] = in[1], out[2] = in[2], out[3] = 255;
      }
      break;
    default:
      if (info.alphaBits) {
        std::memcpy(out, in, size_t{pixels} * 4);
      } else {
        for (uint32_t i = 0; i < pixels; ++i, out += 4, in += 4) out[0] = in[0], out[1] = in[1], out[2] = in[2], out[3] = 255;
      }
      break;
  }
}

}  // namespace

// Parses the header without deciding whether the loader can use it, which is left to
// CheckLoadable, so more files can be described than loaded. layout may be null. info is written
// only once the header is read and its type is within 1 to 11.
int32_t ImgTgaReadHeader(const char* path, ImgTgaInfo* info, ImgTgaLayout* layout) {
  if (!path || !info) return IMG_NULL_POINTER;
  OpenFile file;
  if (ImgFileOpenRead(path, &file.io) != IMG_OK) return IMG_CANNOT_OPEN;
  uint8_t h[kHeaderBytes];
  if (!ReadExact(file.io, h, kHeaderBytes)) return IMG_TGA_BAD;
  if (h[2] == 0 || h[2] > 11) return IMG_TGA_BAD;
  *info = {};
  info->idLength = h[0];
  info->colourMapType = h[1];
  info->imageType = h[2];
  info->colourMapBits = h[7];
  info->xOrigin = static_cast<int32_t>(Le16(h + 8));
  info->yOrigin = static_cast<int32_t>(Le16(h + 10));
  info->width = static_cast<int32_t>(Le16(h + 12));
  info->height = static_cast<int32_t>(Le16(h + 14));
  info->pixelDepth = h[16];
  info->alphaBits = h[17] & 15;
  info->descriptorHigh = h[17] >> 4;
  info->interleave = h[17] & 0xC0;
  info->descriptorDepth = h[16] == 8 ? 8 : 24;
  if (layout) {
    bool hasMap = h[1] != 0;
    int32_t mapLength = static_cast<int32_t>(Le16(h + 5));
    *layout = {mapLength, h[7], static_cast<int32_t>(kHeaderBytes) + h[0], hasMap ? static_cast<int32_t>(kHeaderBytes) + h[0] : 0};
    // Entry sizes round up to whole bytes: with no id, 256 entries of 15 bits take 2 * 256 = 512
    // bytes, so the pixels start at 18 + 512 = 530. A map is skipped even when the pixels do not
    // use it.
    if (hasMap) layout->pixelOffset += (h[7] + 7) / 8 * mapLength;
  }
  return IMG_OK;
}

// Returns the number of entries written, 0 when the pixels use no map, or an error code, which
// ImgTgaLoad recognises by its being negative. The palette needs 4 bytes per entry, up to 1024.
int32_t ImgTgaReadPalette(const char* path, const ImgTgaInfo& info, const ImgTgaLayout& layout, uint8_t* palette) {
  if (!IsColourMapped(info) || info.colourMapType == 0) return 0;
  int32_t bits = layout.colourMapBits;
  // Other entry sizes would be read at a stride that does not match their conversion.
  if (bits != 15 && bits != 16 && bits != 24 && bits != 32) return IMG_TGA_BAD;
  // A longer map is cut at 256 entries, all that a one-byte index can reach, which also keeps the
  // read within map.
  uint32_t count = static_cast<uint32_t>(layout.colourMapLength < 256 ? layout.colourMapLength : 256);
  uint32_t stride = static_cast<uint32_t>(bits + 7) / 8;
  OpenFile file;
  if (ImgFileOpenRead(path, &file.io) != IMG_OK) return IMG_CANNOT_OPEN;
  uint8_t map[256 * 4];
  if (file.io.seek(file.io.handle, layout.colourMapOffset, 0) != static_cast<uint32_t>(layout.colourMapOffset) ||
      !ReadExact(file.io, map, count * stride))
    return IMG_TGA_BAD;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* e = map + i * stride;
    uint8_t* out = palette + 4 * i;
    if (stride == 2) {
      MapEntry16(out, Le16(e));
    } else {
      out[0] = e[0], out[1] = e[1], out[2] = e[2], out[3] = 0;
    }
  }
  return static_cast<int32_t>(count);
}

int32_t ImgTgaGetInfo(const char* path, ImgTgaInfo* info) { return ImgTgaReadHeader(path, info, nullptr); }

int32_t ImgTgaGetPalette(const char* path, uint8_t* palette) {
  if (!palette) return IMG_NULL_POINTER;
  ImgTgaInfo info;
  ImgTgaLayout layout;
  int32_t code = ImgTgaReadHeader(path, &info, &layout);
  return code ? code : ImgTgaReadPalette(path, info, layout, palette);
}

// Decodes one row and returns how many input bytes it used, or -1 when a packet would reach past
// available. A packet may run on into the next row; the input is then changed, with a header for
// the remaining pixels written where the next call starts. Rows must therefore be decoded in
// order, from a buffer that may be modified.
int64_t ImgTgaUnRleRow(uint8_t* output, uint8_t* input, uint64_t available, uint32_t count, uint32_t bytesPerPixel) {
  uint64_t at = 0;
  uint32_t done = 0;
  while (done < count) {
    if (at >= available) return -1;
    uint32_t header = input[at];
    uint32_t packet = (header & 127) + 1;
    uint32_t fits = packet < count - done ? packet : count - done;
    if (header & 128) {
      if (at + 1 + bytesPerPixel > available) return -1;
      const uint8_t* pixel = input + at + 1;
      for (uint32_t i = 0; i < fits; ++i, output += bytesPerPixel) std::memcpy(output, pixel, bytesPerPixel);
      done += fits;
      // Taking 10 pixels from a run of 16 leaves the header 128 | 5 = 133 for the other 6, in
      // front of the same pixel value.
      if (fits < packet) {
        // The rest of the run opens the next row: its header stays where it is.
        input[at] = static_cast<uint8_t>(128 | (packet - fits - 1));
        return static_cast<int64_t>(at);
      }
      at += 1 + bytesPerPixel;
    } else {
      uint64_t bytes = uint64_t{fits} * bytesPerPixel;
      if (at + 1 + bytes > available) return -1;
      std::memcpy(output, input + at + 1, bytes);
      output += bytes;
      done += fits;
      // With 10 of 16 literal pixels of 3 bytes taken, bytes is 30: the 30th byte after the
      // header, already copied, is overwritten with 5 to announce the 6 pixels behind it.
      if (fits < packet) {
        // The byte before the pixels not yet copied becomes the header of the rest.
        at += bytes;
        input[at] = static_cast<uint8_t>(packet - fits - 1);
        return static_cast<int64_t>(at);
      }
      at += 1 + bytes;
    }
  }
  return static_cast<int64_t>(at);
}

int32_t ImgTgaLoad(const char* path, void* destination, int32_t pitch, int32_t width, int32_t height) {
  int32_t code = ImgCheckRows(destination, pitch, width, height);
  if (code) return code;
  if (!path) return IMG_NULL_POINTER;
  ImgTgaInfo info;
  ImgTgaLayout layout;
  if ((code = ImgTgaReadHeader(path, &info, &layout))) return code;
  if ((code = CheckLoadable(info))) return code;
  // Entries beyond a short map stay zero, so an index past its end shows as black.
  uint8_t palette[256 * 4] = {};
  if (IsColourMapped(info) && (code = ImgTgaReadPalette(path, info, layout, palette)) < 0) return code;

  OpenFile file;
  if (ImgFileOpenRead(path, &file.io) != IMG_OK) return IMG_CANNOT_OPEN;
  uint32_t fileSize = ImgSourceSize(file.io);
  uint32_t offset = static_cast<uint32_t>(layout.pixelOffset);
  if (fileSize == IMG_SEEK_FAILED || fileSize <= offset) return IMG_TGA_BAD;
  uint32_t dataBytes = fileSize - offset;
  uint32_t imageWidth = static_cast<uint32_t>(info.width);
  // Zeros for one row at the widest pixel size, and four bytes more. A zero byte is also the
  // header of a one-pixel literal, so a run-length stream cut short goes on as zero pixels.
  uint64_t padding = uint64_t{imageWidth} * 4 + 4;
  uint64_t padded = uint64_t{dataBytes} + padding;
  Owned data(padded <= SIZE_MAX ? static_cast<uint8_t*>(std::malloc(padded)) : nullptr);
  Owned rowBuffer(static_cast<uint8_t*>(std::malloc(padding)));
  if (!data || !rowBuffer) return IMG_NO_MEMORY;
  std::memset(data.get() + dataBytes, 0, padding);
  if (file.io.seek(file.io.handle, static_cast<int32_t>(offset), 0) != offset || !ReadExact(file.io, data.get(), dataBytes))
    return IMG_TGA_BAD;

  uint32_t bytesPerPixel = static_cast<uint32_t>(info.pixelDepth) / 8;
  uint64_t rowBytes = uint64_t{imageWidth} * bytesPerPixel;
  bool rle = info.imageType & 8;
  bool topLeft = info.descriptorHigh & 2;
  // Only the part common to image and destination is written. A bottom-up file stores its bottom
  // row first, so a destination of 4 rows gets the bottom 4 of a 10-row image, with file row 0 at
  // destination row 3.
  int32_t rows = height < info.height ? height : info.height;
  uint32_t columns = static_cast<uint32_t>(width < info.width ? width : info.width);
  uint64_t limit = dataBytes + uint64_t{imageWidth} * 4;  // rows ending beyond are missing
  uint64_t at = 0;
  for (int32_t k = 0; k < rows; ++k) {
    const uint8_t* source;
    if (rle) {
      int64_t used = ImgTgaUnRleRow(rowBuffer.get(), data.get() + at, padded - at, imageWidth, bytesPerPixel);
      if (used < 0) break;
      at += static_cast<uint64_t>(used);
      source = rowBuffer.get();
    } else {
      source = data.get() + at;
      at += rowBytes;
    }
    // Checked before the row is used: from the first row ending past limit, the destination stays
    // as it was, and the call still returns IMG_OK.
    if (at > limit) break;
    int32_t y = topLeft ? k : rows - 1 - k;
    ConvertRow(static_cast<uint8_t*>(destination) + int64_t{y} * pitch, source, columns, bytesPerPixel, info, palette);
  }
  return IMG_OK;
}

// Codes one row in chunks of 128 pixels, the most a packet can count, and returns the bytes
// written. Each chunk is split into runs of equal pixels, which then become run packets or gather
// as literals. With 3-byte pixels, runs of 1, 1, 1, 5 give header 2 with 9 bytes, then header 132
// with 3: 14 bytes in all.
uint32_t ImgTgaRleRow(uint8_t* output, const uint8_t* pixels, uint32_t count, uint32_t bytesPerPixel) {
  uint8_t* out = output;
  uint32_t runs[128];
  for (uint32_t chunk = 0; chunk < count; chunk += 128) {
    uint32_t n = count - chunk < 128 ? count - chunk : 128;
    const uint8_t* p = pixels + size_t{chunk} * bytesPerPixel;
    uint32_t runCount = 0;
    for (uint32_t i = 0; i < n;) {
      uint32_t j = i + 1;
      while (j < n && std::memcmp(p + size_t{j} * bytesPerPixel, p + size_t{i} * bytesPerPixel, bytesPerPixel) == 0) ++j;
      runs[runCount++] = j - i;
      i = j;
    }
    const uint8_t* pending = p;  // first pending literal pixel
    uint32_t pendingCount = 0;
    auto emitLiteral = [&](uint32_t pixelCount) {
      *out++ = static_cast<uint8_t>(pixelCount - 1);
      std::memcpy(out, pending, size_t{pixelCount} * bytesPerPixel);
      out += size_t{pixelCount} * bytesPerPixel;
      pendingCount = 0;
    };
    const uint8_t* at = p;
    for (uint32_t r = 0; r < runCount;) {
      uint32_t run = runs[r];
      if (!pendingCount) pending = at;
      if (run >= 2) {
        if (pendingCount) emitLiteral(pendingCount);
        *out++ = static_cast<uint8_t>(128 + run - 1);
        std::memcpy(out, at, bytesPerPixel);
        out += bytesPerPixel;
        at += size_t{run} * bytesPerPixel;
        r += 1;
      } else if (r + 1 < runCount && runs[r + 1] == 1) {
        pendingCount += 2;
        at += size_t{2} * bytesPerPixel;
        r += 2;
      } else if (r + 2 < runCount && runs[r + 1] == 2 && runs[r + 2] == 1) {
        // A two-pixel run between single pixels costs less inside the literal packet.
        pendingCount += 4;
        at += size_t{4} * bytesPerPixel;
        r += 3;
      } else {
        at += bytesPerPixel;
        // This single pixel stands before a run or at the chunk's end, so it closes the literal
        // packet; the + 1 counts it in.
        emitLiteral(pendingCount + 1);
        r += 1;
      }
    }
    if (pendingCount) emitLiteral(pendingCount);
  }
  return static_cast<uint32_t>(out - output);
}

int32_t ImgTgaSaveBuffer(const char* path, const void* rows, int32_t pitch, int32_t width, int32_t height,
                         int32_t rle, int32_t alpha) {
  int32_t code = ImgCheckRows(rows, pitch, width, height);
  if (code) return code;
  if (width > 65535 || height > 65535) return IMG_TOO_LARGE;
  if (!path) return IMG_NULL_POINTER;
  uint32_t bytesPerPixel = alpha ? 4 : 3;
  size_t rowBytes = size_t{static_cast<uint32_t>(width)} * bytesPerPixel;
  size_t rowBound = rowBytes + rowBytes / 64 + 16;  // worst encoded row, below rowBytes * 4 / 3 + 16
  // Holds the block, room for a row that overshoots it, and the converted row at the end. One row
  // can exceed the block: 65535 pixels of 4 bytes are 262140 bytes against 131072.
  Owned buffer(static_cast<uint8_t*>(std::malloc(kFlushBytes + 2 * rowBound + rowBytes)));
  if (!buffer) return IMG_NO_MEMORY;
  uint8_t* converted = buffer.get() + kFlushBytes + 2 * rowBound;
  ImgIoCallbacks io;
  // Created only once the buffer is there, so running out of memory leaves no file begun. From
  // here on every path reaches ImgFileFinish.
  if (ImgFileCreate(path, &io) != IMG_OK) return IMG_CANNOT_CREATE;

  uint8_t* out = buffer.get();
  std::memset(out, 0, kHeaderBytes + kIdBytes);
  out[0] = kIdBytes;
  out[2] = rle ? 10 : 2;
  PutLe16(out + 12, static_cast<uint32_t>(width));
  PutLe16(out + 14, static_cast<uint32_t>(height));
  out[16] = alpha ? 32 : 24;
  out[17] = alpha ? 8 : 0;
  std::memcpy(out + kHeaderBytes, kImageId, sizeof kImageId - 1);
  size_t fill = kHeaderBytes + kIdBytes;
  bool ok = true;
  auto flush = [&] {
    uint32_t written = 0;
    ok = ok && io.write(io.handle, buffer.get(), static_cast<uint32_t>(fill), &written) && written == fill;
    fill = 0;
  };
  // Rows go out last to first because the descriptor byte written above leaves bit 5 clear, which
  // ImgTgaLoad reads as bottom-up.
  for (int32_t y = height - 1; y >= 0 && ok; --y) {
    const uint8_t* row = static_cast<const uint8_t*>(rows) + int64_t{y} * pitch;
    if (!alpha) {
      // Dropping the fourth byte before coding also lets pixels that differ only there form a run.
      for (int32_t i = 0; i < width; ++i) std::memcpy(converted + 3 * i, row + 4 * i, 3);
      row = converted;
    }
    // Flushing comes before the row is added, so a row larger than the block starts at the front
    // of the buffer and spills into the extra room behind it.
    if (fill + rowBound > kFlushBytes) flush();
    if (rle) {
      fill += ImgTgaRleRow(buffer.get() + fill, row, static_cast<uint32_t>(width), bytesPerPixel);
    } else {
      std::memcpy(buffer.get() + fill, row, rowBytes);
      fill += rowBytes;
    }
  }
  // The footer takes 8 + 18 = 26 bytes, which always fit: rowBound is at least 16, so the extra
  // room is at least 32.
  uint8_t* footer = buffer.get() + fill;
  std::memset(footer, 0, 8);
  std::memcpy(footer + 8, kFooterSignature, sizeof kFooterSignature);
  fill += 8 + sizeof kFooterSignature;
  flush();
  // Called after failed writes too, with ok telling it whether the file is complete.
  if (!ImgFileFinish(&io, ok)) return IMG_WRITE_SHORT;
  return IMG_OK;
}
