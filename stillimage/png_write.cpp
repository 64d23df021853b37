// The PNG writer: the whole filtered image is built in one buffer, compressed in one call into a
// zlib stream and written as IDAT chunks of at most 8 MiB. Files are written beside their name and
// put in place only when the save succeeds.
#include <libdeflate.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "stillimage/png.h"
#include "stillimage/png_internal.h"

namespace {

constexpr uint32_t kMaxIdatBytes = 8388608;
const uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};

// For memory from malloc or calloc; the CRC table is released this way too.
struct Free {
  void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Owned = std::unique_ptr<T, Free>;

// Where the pixels come from: 32-bit rows, or a descriptor's rectangle.
struct PixelSource {
  // Exactly one of the two is set; ImgPngSaveFrom turns away calls with both or neither.
  const ImgPngRows* rows;
  const ImgDescriptor* descriptor;
};

// Settled before output begins and read by the header, pass and row code alike, so the fields must
// agree: RGBA, for example, is colour type 6 with 8 bits per sample and 32 per pixel.
struct PngForm {
  uint32_t width, height;
  int32_t colourType;    // 0 grey, 2 RGB, 3 palette, 6 RGBA
  int32_t bitDepth;      // 1 or 8
  int32_t bitsPerPixel;  // 1, 8, 24, 32
  int32_t filter;        // -1 adaptive, else 0 to 4
  int32_t level;
  bool interlaced;
};

struct Writer {
  ImgIoCallbacks io = {};
  Owned<uint32_t> crcTable;
};

// Records the detail code for the caller of the library and passes the return code through, so a
// failure fits in one return statement.
int32_t Fail(int32_t detail, int32_t code) {
  ImgThread().lastError = detail;
  return code;
}

bool WriteAll(Writer& w, const void* data, uint32_t bytes) {
  uint32_t written = 0;
  // A callback that reports success but took fewer bytes counts as a failure.
  return w.io.write(w.io.handle, data, bytes, &written) && written == bytes;
}

}  // namespace

// Writes one chunk: length, type, data, CRC over type and data. IMG_WRITE_SHORT when a write is short.
static int32_t ImgPngWriteChunk(Writer& w, uint32_t length, const char* type, const uint8_t* data) {
  uint8_t header[8];
  ImgStoreBe32(header, length);
  std::memcpy(header + 4, type, 4);
  // The CRC starts from all ones, runs on from type into data, and is inverted when stored.
  uint32_t crc = ImgPngCrcUpdate(w.crcTable.get(), 0xFFFFFFFF, header + 4, 4);
  crc = ImgPngCrcUpdate(w.crcTable.get(), crc, data, length);
  uint8_t stored[4];
  ImgStoreBe32(stored, ~crc);
  // The first failing write stops the rest. A zero length skips the data write, as for IEND, whose
  // data is null.
  if (!WriteAll(w, header, 8) || (length && !WriteAll(w, data, length)) || !WriteAll(w, stored, 4))
    return IMG_WRITE_SHORT;
  return IMG_OK;
}

namespace {

// The filter type of the flags: -1 for the adaptive choice.
int32_t FilterOfFlags(int32_t flags) {
  // Low four bits from 12 to 15 mean no filtering.
  if ((flags & 15) >= 12) return 0;
  // Bit 0 is masked out because it selects interlacing. Fields 2, 4, 6, 8, 10 become filters 0 to
  // 4: flags of 5 give 5 & 14 = 4, hence filter 1, with interlacing on.
  int32_t field = flags & 14;
  return field == 0 ? -1 : field / 2 - 1;
}

// Writes what has to precede the pixel data; PNG wants PLTE before tRNS and both before IDAT. The
// descriptor is null for plain rows, which is fine because colour type 3 arises from descriptors
// alone.
int32_t WriteHeaders(Writer& w, const PngForm& form, const ImgDescriptor* descriptor, int32_t transparency,
                     const uint32_t* key) {
  if (!WriteAll(w, kSignature, 8)) return IMG_WRITE_SHORT;
  uint8_t ihdr[13];
  ImgStoreBe32(ihdr, form.width);
  ImgStoreBe32(ihdr + 4, form.height);
  ihdr[8] = static_cast<uint8_t>(form.bitDepth);
  ihdr[9] = static_cast<uint8_t>(form.colourType);
  ihdr[10] = ihdr[11] = 0;
  ihdr[12] = form.interlaced ? 1 : 0;
  int32_t code = ImgPngWriteChunk(w, 13, "IHDR", ihdr);
  if (code) return code;
  if (form.colourType == 3) {
    // PNG allows at most 256 entries, which is also what plte has room for.
    uint32_t count = static_cast<uint32_t>(descriptor->paletteCount < 256 ? descriptor->paletteCount : 256);
    uint8_t plte[768];
    for (uint32_t i = 0; i < count; ++i) {
      // Palette entries are 4 bytes in the order blue, green, red; the fourth is not stored.
      plte[3 * i] = descriptor->palette[4 * i + 2];
      plte[3 * i + 1] = descriptor->palette[4 * i + 1];
      plte[3 * i + 2] = descriptor->palette[4 * i];
    }
    if ((code = ImgPngWriteChunk(w, 3 * count, "PLTE", plte))) return code;
  }
  if (transparency == 1 && key) {
    uint8_t trns[256];
    uint32_t length = 0;
    if (form.colourType == 0) {
      // The grey key is stored as a 16-bit sample, taken from the low 16 bits of the key.
      trns[0] = static_cast<uint8_t>(*key >> 8), trns[1] = static_cast<uint8_t>(*key);
      length = 2;
    } else if (form.colourType == 3 && *key < 256) {
      // One alpha byte per entry up to the key; entries after it need none, as PNG treats them as
      // opaque. Key 2 gives 255, 255, 0. A key of 256 or more writes no chunk.
      length = *key + 1;
      std::memset(trns, 255, *key);
      trns[*key] = 0;
    } else if (form.colourType == 2 || form.colourType == 6) {
      // The key is laid out as 0xRRGGBB and each part becomes a 16-bit sample with a zero high
      // byte: 0x102030 gives 0, 16, 0, 32, 0, 48.
      for (int i = 0; i < 3; ++i) trns[2 * i] = 0, trns[2 * i + 1] = static_cast<uint8_t>(*key >> (16 - 8 * i));
      length = 6;
    }
    if (length && (code = ImgPngWriteChunk(w, length, "tRNS", trns))) return code;
  }
  const ImgThreadState& state = ImgThread();
  uint8_t phys[9];
  ImgStoreBe32(phys, static_cast<uint32_t>(state.pngResolutionX));
  ImgStoreBe32(phys + 4, static_cast<uint32_t>(state.pngResolutionY));
  phys[8] = static_cast<uint8_t>(state.pngResolutionUnit);
  return ImgPngWriteChunk(w, 9, "pHYs", phys);
}

// Fills `raw` with the pass row of image row y: pixels at columns first, first + step, ...
void FillRow(const PixelSource& source, const PngForm& form, const ImgPngKernels& k, const ImgPngPass& pass,
             uint32_t y, uint8_t* raw) {
  if (source.rows) {
    const ImgPngRows& r = *source.rows;
    // The row offset is computed in 64 bits, so tall images do not overflow and a negative pitch
    // steps backwards.
    const uint8_t* row = static_cast<const uint8_t*>(r.rows) + int64_t{y} * r.pitch + size_t{pass.firstColumn} * 4;
    bool alpha = form.colourType == 6;
    // With a step of 1 the pixels lie side by side and the kernels can convert the whole row;
    // other Adam7 passes have to gather pixels one at a time below.
    if (pass.columnStep == 1) return alpha ? k.swapRedBlue(raw, row, pass.width) : k.bgraToRgb(raw, row, pass.width);
    size_t stride = size_t{pass.columnStep} * 4;
    for (uint32_t i = 0; i < pass.width; ++i, row += stride) {
      *raw++ = row[2], *raw++ = row[1], *raw++ = row[0];
      if (alpha) *raw++ = row[3];
    }
    return;
  }
  const ImgDescriptor& d = *source.descriptor;
  // Row y counts from the top of the descriptor's rectangle, not from the top of its bitmap.
  const uint8_t* row = ImgDescriptorRow(&d, d.top + static_cast<int32_t>(y));
  uint32_t left = static_cast<uint32_t>(d.left);
  if (form.bitDepth == 1) {
    // Bits are only ever set below, and after the swaps in BuildFilteredImage this buffer still
    // holds an earlier row.
    std::memset(raw, 0, pass.rowBytes);
    for (uint32_t i = 0; i < pass.width; ++i) {
      // The rectangle need not start on a byte boundary. With left 3, step 1 and first column 0,
      // pixel 6 is bit 9: mask 0x40 of source byte 1, written to mask 0x02 of raw byte 0.
      uint32_t bit = left + pass.firstColumn + i * pass.columnStep;
      if (row[bit / 8] & (0x80 >> (bit % 8))) raw[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
    }
  } else if (form.bitsPerPixel == 8) {
    for (uint32_t i = 0; i < pass.width; ++i) raw[i] = row[left + pass.firstColumn + i * pass.columnStep];
  } else {
    for (uint32_t i = 0; i < pass.width; ++i, raw += 3) {
      // 24-bit pixels are stored blue first, while PNG wants red first.
      const uint8_t* p = row + 3 * (left + pass.firstColumn + i * pass.columnStep);
      raw[0] = p[2], raw[1] = p[1], raw[2] = p[0];
    }
  }
}

// Filters every row of every pass into `out` (filter byte and row each).
int32_t BuildFilteredImage(const PixelSource& source, const PngForm& form, const ImgPngPass* passes, int passCount,
                           uint8_t* out) {
  const ImgPngKernels& k = ImgPngKernelsForCpu();
  // Distance in bytes to the matching byte of the pixel on the left, rounded up so that 1-bit
  // images use 1; 24 bits give 3 and 32 give 4.
  size_t bpp = (static_cast<size_t>(form.bitsPerPixel) + 7) / 8;
  size_t rowBytes = passes[passCount - 1].rowBytes;  // the widest pass is the last
  // Two raw rows (current and previous) and, for the adaptive choice, one trial row per filter.
  int trials = form.filter < 0 ? 5 : 0;
  // One block holds every row buffer, rowBytes + 16 apart: 2 of them for a fixed filter, 7 for the
  // adaptive choice.
  Owned<uint8_t> buffers(static_cast<uint8_t*>(std::calloc(2 + trials, rowBytes + 16)));
  if (!buffers) return Fail(IMG_PNG_MEMORY, IMG_NO_MEMORY);
  uint8_t* raw = buffers.get();
  uint8_t* prev = raw + rowBytes + 16;
  uint8_t* trial = prev + rowBytes + 16;
  for (int p = 0; p < passCount; ++p) {
    const ImgPngPass& pass = passes[p];
    // PNG filters each pass as an image of its own, so the row above its first row counts as
    // zeros.
    std::memset(prev, 0, rowBytes);
    for (uint32_t r = 0; r < pass.rows; ++r) {
      FillRow(source, form, k, pass, pass.firstRow + r * pass.rowStep, raw);
      int32_t type = form.filter;
      if (type < 0) {
        // Tries the five filters on the row and keeps the cheapest; because the comparison is
        // strict, a tie goes to the lower filter number.
        uint64_t best = UINT64_MAX;
        for (int t = 0; t < 5; ++t) {
          uint8_t* candidate = trial + t * (rowBytes + 16);
          k.filter[t](candidate, raw, prev, pass.rowBytes, bpp);
          uint64_t cost = k.cost(candidate, pass.rowBytes);
          if (cost < best) best = cost, type = t;
        }
        std::memcpy(out + 1, trial + type * (rowBytes + 16), pass.rowBytes);
      } else {
        k.filter[type](out + 1, raw, prev, pass.rowBytes, bpp);
      }
      // The filter byte leads the row, so each row takes rowBytes + 1 in the output.
      out[0] = static_cast<uint8_t>(type);
      out += pass.rowBytes + 1;
      // Filters predict from unfiltered bytes, so the raw row, not the filtered one, becomes the
      // previous row. Swapping pointers saves a copy.
      std::swap(raw, prev);
    }
  }
  return IMG_OK;
}

int32_t Compress(const uint8_t* filtered, size_t size, int32_t level, Owned<uint8_t>& stream, size_t* streamSize) {
  libdeflate_compressor* compressor = libdeflate_alloc_compressor(level);
  if (!compressor) return Fail(IMG_PNG_MEMORY, IMG_NO_MEMORY);
  // The worst-case size for this input, so the stream fits in a single call.
  size_t bound = libdeflate_zlib_compress_bound(compressor, size);
  stream.reset(static_cast<uint8_t*>(std::malloc(bound)));
  *streamSize = stream ? libdeflate_zlib_compress(compressor, filtered, size, stream.get(), bound) : 0;
  // Released before either failure is tested, so no return below can leak it.
  libdeflate_free_compressor(compressor);
  if (!stream) return Fail(IMG_PNG_MEMORY, IMG_NO_MEMORY);
  // libdeflate reports failure as a size of 0.
  if (*streamSize == 0) return Fail(IMG_PNG_DEFLATE, IMG_PNG_DEFLATE_EMPTY);
  return IMG_OK;
}

int32_t Encode(Writer& w, const PixelSource& source, const PngForm& form, int32_t transparency, const uint32_t* key) {
  ImgPngPass passes[7];
  int passCount = ImgPngPasses(form.width, form.height, static_cast<uint32_t>(form.bitsPerPixel), form.interlaced, passes);
  uint64_t filteredSize = ImgPngFilteredSize(passes, passCount);
  int32_t code = WriteHeaders(w, form, source.descriptor, transparency, key);
  if (code) return code;
  // The size is held in 64 bits; the limit keeps it within size_t where that is narrower. A size
  // over the limit leaves the pointer null and ends as a memory failure.
  Owned<uint8_t> filtered(filteredSize <= SIZE_MAX / 2 ? static_cast<uint8_t*>(std::malloc(filteredSize)) : nullptr);
  if (!filtered) return Fail(IMG_PNG_MEMORY, IMG_NO_MEMORY);
  if ((code = BuildFilteredImage(source, form, passes, passCount, filtered.get()))) return code;
  Owned<uint8_t> stream;
  size_t streamSize = 0;
  code = Compress(filtered.get(), filteredSize, form.level, stream, &streamSize);
  // The filtered image is no longer needed once compressed, and can be large, so it goes before
  // the writing starts.
  filtered.reset();
  if (code) return code;
  for (size_t offset = 0; offset < streamSize;) {
    // A stream of 20,000,000 bytes is written as chunks of 8,388,608, 8,388,608 and 3,222,784
    // bytes.
    uint32_t n = static_cast<uint32_t>(streamSize - offset < kMaxIdatBytes ? streamSize - offset : kMaxIdatBytes);
    if (ImgPngWriteChunk(w, n, "IDAT", stream.get() + offset)) return Fail(IMG_PNG_WRITE, IMG_WRITE_SHORT);
    offset += n;
  }
  return ImgPngWriteChunk(w, 0, "IEND", nullptr);
}

// The PNG form of a descriptor: RGB for 24 bits, grey or palette for 8, palette for 1.
PngForm DescriptorForm(const ImgDescriptor& d, int32_t flags) {
  PngForm form = {};
  // The rectangle's right and bottom edges are inclusive: left 10 and right 19 make 10 columns.
  form.width = static_cast<uint32_t>(d.right - d.left + 1);
  form.height = static_cast<uint32_t>(d.bottom - d.top + 1);
  int32_t depth = d.header->bitCount;
  form.bitDepth = depth == 1 ? 1 : 8;
  form.bitsPerPixel = depth;
  // An 8-bit descriptor is grey only when flagged so; otherwise it is a palette image, as a 1-bit
  // one always is.
  form.colourType = depth == 24 ? 2 : depth == 8 && (d.flags & IMG_DESCRIPTOR_GREY) ? 0 : 3;
  form.filter = form.colourType == 3 || flags > 11 ? 0 : FilterOfFlags(flags);
  // Fixed for descriptors; plain rows take their level from the flags.
  form.level = 6;
  form.interlaced = flags & 1;
  return form;
}

}  // namespace

int32_t ImgPngSaveFrom(const ImgTarget& target, ImgDescriptor* descriptor, const ImgPngRows* rows, int32_t flags,
                       int32_t transparency, const uint32_t* key) {
  // True when both are given or both are missing; exactly one source is required.
  if (!descriptor == !rows) return IMG_NULL_POINTER;
  if (!target.path && (!target.memoryOut || !target.memorySize)) return IMG_NULL_POINTER;
  int32_t code = descriptor ? ImgDescriptorCheckBasic(descriptor) : ImgCheckRows(rows->rows, rows->pitch, rows->width, rows->height);
  if (code) return code;
  PngForm form;
  if (descriptor) {
    form = DescriptorForm(*descriptor, flags);
  } else {
    // Bits 4 to 7 of the flags are the level, with 0 standing for 6. Flags of 0x95 mean level 9,
    // filter 1 and interlacing.
    form = {static_cast<uint32_t>(rows->width), static_cast<uint32_t>(rows->height), rows->alpha ? 6 : 2, 8,
            rows->alpha ? 32 : 24, FilterOfFlags(flags), (flags >> 4 & 15) ? flags >> 4 & 15 : 6, (flags & 1) != 0};
  }

  ImgThreadState& state = ImgThread();
  Writer w;
  int32_t slot = 0;
  if (target.path) {
    if (ImgFileCreate(target.path, &w.io) != IMG_OK) return IMG_CANNOT_CREATE;
  } else {
    // A negative slot means that no memory target could be opened.
    if ((slot = ImgMemOpenTarget()) < 0) return IMG_NO_MEMORY;
    w.io = ImgMemTargetCallbacks(slot);
  }
  state.pngOutput = w.io;
  // Cleared so that the test for a write error further down sees the result of this save alone.
  state.lastError = 0;
  w.crcTable.reset(ImgPngCrcTable());
  code = w.crcTable ? Encode(w, {rows, descriptor}, form, transparency, key) : IMG_NO_MEMORY;

  if (target.path) {
    // The finish call runs after a failed encode too, which tells it not to keep the file. Its own
    // failure counts only if the encode succeeded, so an earlier error code is not replaced.
    if (!ImgFileFinish(&w.io, code == IMG_OK) && code == IMG_OK) code = Fail(IMG_PNG_WRITE, IMG_WRITE_SHORT);
  } else {
    // In a memory target a short write means the buffer could not grow, so both the detail and the
    // return code are turned into out-of-memory errors.
    if (state.lastError == IMG_PNG_WRITE) state.lastError = IMG_PNG_MEMORY;
    if (code == IMG_WRITE_SHORT) code = IMG_NO_MEMORY;
    if (code == IMG_OK) code = ImgMemCollectTarget(slot, target.memoryOut, target.memorySize);
    // Closed on success and failure alike, and after collecting, which still needs the slot.
    ImgMemCloseTarget(slot);
  }
  state.pngOutput = {};
  // A resolution set by the caller lasts for one successful save, then the defaults return; a
  // failed save keeps it for another try.
  if (code == IMG_OK) state.pngResolutionX = state.pngResolutionY = 11812, state.pngResolutionUnit = 1;
  return code;
}

int32_t ImgPngSaveBuffer(const char* path, const void* rows, int32_t pitch, int32_t width, int32_t height,
                         int32_t flags, int32_t alpha) {
  // Rows are checked before the path, so when both are bad the caller gets the code for the rows.
  int32_t code = ImgCheckRows(rows, pitch, width, height);
  if (code) return code;
  if (!path) return IMG_NULL_POINTER;
  ImgPngRows record{rows, pitch, width, height, alpha};
  // Transparency 0 and no key, so no tRNS chunk is written.
  return ImgPngSaveFrom({path, nullptr, nullptr}, nullptr, &record, flags, 0, nullptr);
}
