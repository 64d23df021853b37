/*
 * Reads an EXR image from a file or from memory into rows of B, G, R, A floats. ExrReadImage loads
 * the file whole and hands it to ExrLoadFromMemory, which parses the header, picks a channel for
 * each output slot, finds the chunk offsets and decodes chunk by chunk. One ReadContext carries
 * the scratch buffers, the channel layout and the per-row flags through these steps. All-HALF
 * scan-line images are converted straight from the decoded chunk; others are gathered into planes
 * and interleaved at the end. A chunk that fails does not fail the read: its rows become zeros and
 * are counted.
 */
#include <libdeflate.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "media/exr_image.h"
#include "media/exr_internal.h"
#include "media/exr_kernels.h"

namespace {

// An image with more channels goes through the planes even when all of them are HALF.
constexpr int32_t kMaxDirectChannels = 16;

// Stores the pointer, not a copy, so the text must outlive the call; string literals do.
void Say(const char** message, const char* text) {
  if (message) *message = text;
}

// FLOAT and UINT samples both take 4 bytes.
size_t SampleSize(int32_t pixelType) { return pixelType == EXR_PIXEL_HALF ? 2 : 4; }

// Owns the libdeflate state, which the first ZIP chunk allocates and later ones reuse.
struct Decompressor {
  libdeflate_decompressor* d = nullptr;
  ~Decompressor() {
    if (d) libdeflate_free_decompressor(d);
  }
};

// Everything one read keeps while it decodes its chunks.
struct ReadContext {
  // Borrowed: the header must stay alive as long as the context is used.
  const ExrHeader* header;
  ExrKernelTable kernels;
  int32_t width, height;
  size_t bytesPerPixel = 0;  // of one pixel over every channel
  // A line holds all samples of channel 0, then all of channel 1, and so on. With HALF, FLOAT,
  // HALF channels the entries are 0, 2 and 6, so at width 100 the third channel starts at byte 600
  // of the line.
  std::vector<size_t> channelAt;  // a channel's samples start at width x this within a line
  // Indexed in output order B, G, R, A; -1 means that no channel feeds the slot.
  int32_t slotChannel[4] = {-1, -1, -1, -1};
  uint32_t slotCount = 3;
  bool direct = false;
  float* out;
  std::vector<std::unique_ptr<uint8_t[]>> planes;  // per channel that feeds a slot (planes mode)
  // Set to 1 once a row has been placed. Rows still 0 after the last chunk are zeroed in the
  // output and counted as bad.
  std::vector<uint8_t> rowDone;
  std::vector<uint8_t> raw, work;  // scratch: raw pixel data, intermediate bytes
  ExrPizScratch piz;
  Decompressor inflater;
};

// The predictor and merge that follow RLE and ZIP decoding, from ctx->work into ctx->raw.
const uint8_t* Reorder(ReadContext* ctx, size_t expected) {
  // The order matters: the predictor's differences run over the bytes while the two halves are
  // still apart, so they are undone in place before the merge weaves the halves together.
  ctx->kernels.unpredict(ctx->work.data(), expected);
  ctx->kernels.merge(ctx->work.data(), ctx->raw.data(), expected);
  return ctx->raw.data();
}

// Expands count-prefixed groups: FE 41 42 copies the two bytes 41 42, and 02 07 writes 07 three
// times. Fails when a group runs past the input or the output, or when the total is not exactly
// `expected`.
bool RleDecode(const uint8_t* in, size_t size, uint8_t* out, size_t expected) {
  size_t produced = 0;
  while (size) {
    const int8_t c = int8_t(*in++);
    --size;
    if (c < 0) {
      // Widened before the negation, so a count byte of -128 gives 128 literals.
      const size_t n = size_t(-int32_t(c));
      if (n > size || n > expected - produced) return false;
      std::memcpy(out + produced, in, n);
      in += n;
      size -= n;
      produced += n;
    } else {
      const size_t n = size_t(c) + 1;
      // A run needs one more input byte, so a count at the very end of the data fails.
      if (!size || n > expected - produced) return false;
      std::memset(out + produced, *in++, n);
      --size;
      produced += n;
    }
  }
  return produced == expected;
}

// The stored bytes as the chunk's raw pixel data (copied when they are not 4-byte aligned).
const uint8_t* Stored(ReadContext* ctx, const uint8_t* data, size_t expected) {
  // The result may point into the file's own bytes. The alignment is needed because the lines are
  // later read as 16-bit samples. Callers must have checked that at least `expected` bytes are
  // there.
  if (!(reinterpret_cast<uintptr_t>(data) & 3)) return data;
  std::memcpy(ctx->raw.data(), data, expected);
  return ctx->raw.data();
}

// The chunk's raw pixel data, or null when it does not decode. A compressed chunk whose data are
// not smaller than its raw size holds them uncompressed, as OpenEXR's writer stores them; a ZIP
// chunk is inflated first all the same, which is how this suite's writer always stores them.
const uint8_t* Decompress(ReadContext* ctx, const uint8_t* data, size_t size, size_t expected, int32_t lines) {
  // Grown before the branches, because the decoders and Stored write `expected` bytes into it
  // without checking its size. It never shrinks, so a short last chunk uses only its start.
  if (ctx->raw.size() < expected) ctx->raw.resize(expected);
  const int32_t compression = ctx->header->compression;
  if (compression == EXR_COMPRESSION_NONE) return size >= expected ? Stored(ctx, data, expected) : nullptr;
  if (compression == EXR_COMPRESSION_ZIP || compression == EXR_COMPRESSION_ZIPS) {
    if (ctx->work.size() < expected) ctx->work.resize(expected);
    if (!ctx->inflater.d) ctx->inflater.d = libdeflate_alloc_decompressor();
    size_t produced = 0;
    // Given a place for the produced size, libdeflate reports success for short output too, hence
    // the separate comparison with `expected`.
    if (ctx->inflater.d && libdeflate_zlib_decompress(ctx->inflater.d, data, size, ctx->work.data(), expected,
                                                      &produced) == LIBDEFLATE_SUCCESS &&
        produced == expected)
      return Reorder(ctx, expected);
    return size >= expected ? Stored(ctx, data, expected) : nullptr;
  }
  // Must come before the RLE and PIZ decoders, which would take plain pixels for coded data.
  if (size >= expected) return Stored(ctx, data, expected);
  if (compression == EXR_COMPRESSION_RLE) {
    if (ctx->work.size() < expected) ctx->work.resize(expected);
    return RleDecode(data, size, ctx->work.data(), expected) ? Reorder(ctx, expected) : nullptr;
  }
  if (compression == EXR_COMPRESSION_PIZ)
    return ExrDecodePiz(data, size, expected, ctx->header->pixelTypes, ctx->header->channelCount, ctx->width, lines,
                        ctx->raw.data(), &ctx->piz)
               ? ctx->raw.data()
               : nullptr;
  // Any other compression decodes to nothing, so its rows end up as zeros.
  return nullptr;
}

// Decompresses one chunk of `lines` lines whose first line is image row `row` and places its lines:
// converted into the output rows in direct mode, else into the planes.
void ExrDecodeChunk(const uint8_t* data, size_t size, int32_t row, int32_t lines, ReadContext* ctx) {
  const size_t width = size_t(ctx->width);
  // For example, 16 lines of 100 pixels with four HALF channels are 100 * 16 * 8 = 12800 bytes.
  const size_t expected = width * size_t(lines) * ctx->bytesPerPixel;
  const uint8_t* raw = Decompress(ctx, data, size, expected, lines);
  // The rows keep their 0 in rowDone, so another chunk may still supply them.
  if (!raw) return;
  for (int32_t j = 0; j < lines; ++j) {
    const uint8_t* line = raw + width * size_t(j) * ctx->bytesPerPixel;
    if (ctx->direct) {
      // The fourth slot stays null when there is no alpha; slotCount tells the kernel so.
      const uint16_t* slots[4] = {};
      for (uint32_t s = 0; s < ctx->slotCount; ++s)
        slots[s] = reinterpret_cast<const uint16_t*>(line + width * ctx->channelAt[size_t(ctx->slotChannel[s])]);
      ctx->kernels.interleaveHalf(slots, ctx->out + size_t(row + j) * width * 4, ctx->width, ctx->slotCount);
    } else {
      for (int32_t c = 0; c < ctx->header->channelCount; ++c) {
        uint8_t* plane = ctx->planes[size_t(c)].get();
        // Channels that feed no slot have no plane and are skipped.
        if (!plane) continue;
        const size_t bytes = width * SampleSize(ctx->header->pixelTypes[c]);
        std::memcpy(plane + size_t(row + j) * bytes, line + width * ctx->channelAt[size_t(c)], bytes);
      }
    }
    ctx->rowDone[size_t(row + j)] = 1;
  }
}

// Gives every slot its channel by the order string; false when B, G or R has none.
bool PickChannels(ReadContext* ctx, const char* order) {
  // An order that starts with a digit lists channel indexes, otherwise names separated by
  // semicolons. In both forms a channel fills at most one slot, and entries after the fourth are
  // ignored.
  const ExrHeader* h = ctx->header;
  if (order[0] >= '0' && order[0] <= '9') {
    const size_t length = std::strlen(order);
    std::vector<int32_t> slotOf(size_t(h->channelCount), -1);
    for (int32_t k = 0; k < 4 && size_t(2 * k) < length; ++k) {
      // Digits are taken from every second character, so each index is a single digit. For
      // "1;2;3;0", slot 0 takes channel 1 and slot 3 takes channel 0.
      const char digit = order[2 * k];
      if (digit < '0' || digit > '9' || digit - '0' >= h->channelCount) continue;
      slotOf[size_t(digit - '0')] = k;  // the last slot that names a channel wins
    }
    // Turns the map around, from slot per channel to channel per slot.
    for (int32_t c = 0; c < h->channelCount; ++c)
      if (slotOf[size_t(c)] >= 0) ctx->slotChannel[slotOf[size_t(c)]] = c;
  } else {
    std::vector<std::string> names;
    for (const char* p = order;;) {
      const char* end = std::strchr(p, ';');
      names.emplace_back(p, end ? size_t(end - p) : std::strlen(p));
      if (!end) break;
      p = end + 1;
    }
    for (int32_t c = 0; c < h->channelCount; ++c)
      for (size_t k = 0; k < names.size() && k < 4; ++k)
        if (names[k] == h->channels[c].name) {
          ctx->slotChannel[k] = c;  // the last channel of the name wins
          break;
        }
  }
  // Alpha is optional: without it three slots are interleaved.
  ctx->slotCount = ctx->slotChannel[3] >= 0 ? 4 : 3;
  return ctx->slotChannel[0] >= 0 && ctx->slotChannel[1] >= 0 && ctx->slotChannel[2] >= 0;
}

// The chunks' file offsets: from the table, or rebuilt from the chunks when an entry is 0.
ExrStatus ReadOffsets(const uint8_t* bytes, size_t count, const ExrHeader* h, int64_t chunkCount,
                      std::vector<uint64_t>* offsets, const char** message) {
  // The table follows the 8 bytes of magic, version and flags and the header itself.
  const uint64_t tableAt = 8 + uint64_t(h->headerLength);
  if (chunkCount < 1 || tableAt + 8 * uint64_t(chunkCount) > count) return EXR_ERR_DATA;
  offsets->resize(size_t(chunkCount));
  bool rebuild = false;
  for (size_t i = 0; i < offsets->size(); ++i) {
    const uint64_t offset = ExrLoadU64(bytes + tableAt + 8 * i);
    // Keeps each accepted offset below `count`, so that `count - offset` in the chunk loop cannot
    // wrap.
    if (offset >= count) {
      Say(message, "Invalid offset value.");
      return EXR_ERR_DATA;
    }
    // A single zero entry makes all offsets be rebuilt, the nonzero ones included.
    rebuild = rebuild || offset == 0;
    (*offsets)[i] = offset;
  }
  if (!rebuild) return EXR_OK;
  // Walks the chunks in file order from the end of the table. Each has an 8-byte header, the row
  // and then the data size, so a chunk at 1000 with 100 bytes of data puts the next one at 1108.
  uint64_t p = tableAt + 8 * uint64_t(chunkCount);
  for (uint64_t& offset : *offsets) {
    const int32_t size = p + 8 < count ? ExrLoadI32(bytes + p + 4) : -1;
    // A size of 0 or more implies that p + 8 is below `count`, so the subtraction cannot wrap.
    if (size < 0 || uint64_t(size) > count - p - 8) {
      Say(message, "Cannot reconstruct lineOffset table.");
      return EXR_ERR_DATA;
    }
    offset = p;
    p += 8 + uint64_t(size);
  }
  return EXR_OK;
}

// Writes the picked planes of one row as B, G, R, A floats, each plane converted by its own type.
void InterleaveRow(ReadContext* ctx, size_t row, std::vector<float>* convert) {
  // All-HALF rows go to the half kernel directly. Otherwise each slot is brought to float first,
  // and FLOAT planes are used where they lie. `convert` must hold four rows' worth of floats.
  const ExrHeader* h = ctx->header;
  const size_t width = size_t(ctx->width);
  float* out = ctx->out + row * width * 4;
  const void* sources[4] = {};
  bool allHalf = true, allFloat = true;
  for (uint32_t s = 0; s < ctx->slotCount; ++s) {
    const int32_t c = ctx->slotChannel[s];
    sources[s] = ctx->planes[size_t(c)].get() + row * width * SampleSize(h->pixelTypes[c]);
    allHalf = allHalf && h->pixelTypes[c] == EXR_PIXEL_HALF;
    allFloat = allFloat && h->pixelTypes[c] == EXR_PIXEL_FLOAT;
  }
  if (allHalf) {
    const uint16_t* slots[4] = {static_cast<const uint16_t*>(sources[0]), static_cast<const uint16_t*>(sources[1]),
                                static_cast<const uint16_t*>(sources[2]), static_cast<const uint16_t*>(sources[3])};
    ctx->kernels.interleaveHalf(slots, out, ctx->width, ctx->slotCount);
    return;
  }
  const float* slots[4] = {};
  for (uint32_t s = 0; s < ctx->slotCount; ++s) {
    const int32_t type = h->pixelTypes[ctx->slotChannel[s]];
    // Each slot has its own stretch of `width` floats, so conversions do not overwrite each other.
    float* converted = convert->data() + s * width;
    if (allFloat || type == EXR_PIXEL_FLOAT) {
      slots[s] = static_cast<const float*>(sources[s]);
    } else if (type == EXR_PIXEL_HALF) {
      ctx->kernels.halfToFloat(static_cast<const uint16_t*>(sources[s]), converted, width);
      slots[s] = converted;
    } else {  // UINT samples become their numbers
      const uint32_t* u = static_cast<const uint32_t*>(sources[s]);
      // The value is not scaled: 3 becomes 3.0. Numbers above 2^24 may be rounded.
      for (size_t x = 0; x < width; ++x) converted[x] = float(u[x]);
      slots[s] = converted;
    }
  }
  ctx->kernels.interleaveFloat(slots, out, ctx->width, ctx->slotCount);
}

}  // namespace

// `out` must hold width * height * 4 floats. EXR_OK does not mean that every row was decoded;
// `badLines` tells how many were not.
ExrStatus ExrLoadFromMemory(float* out, int32_t width, int32_t height, const uint8_t* bytes, size_t count,
                            const char* order, const char** message, uint32_t* badLines) {
  // Set first, so that an early error return reports all rows as bad.
  if (badLines) *badLines = uint32_t(std::max(height, 0));
  if (!out || !bytes || !order) {
    Say(message, "Invalid argument.\n");
    return EXR_ERR_ARGUMENT;
  }
  if (count < 8) return EXR_ERR_DATA;
  if (ExrLoadI32(bytes) != int32_t(EXR_MAGIC)) return EXR_ERR_MAGIC;
  if (bytes[4] != 2) return EXR_ERR_VERSION;
  std::unique_ptr<ExrHeader> header(new (std::nothrow) ExrHeader);
  if (!header) {
    Say(message, "exr_malloc failed.");
    return EXR_ERR_ALLOC;
  }
  ExrHeader* h = header.get();
  ExrStatus status = ExrParseHeader(h, bytes[5], bytes + 8, count - 8, message);
  if (status != EXR_OK) return status;
  h->tiled = (bytes[5] & EXR_FLAG_TILED) ? 1 : 0;
  // Declared after `header`, so it is destroyed earlier and frees the header's contents while the
  // struct still exists.
  struct Release {
    ExrHeader* h;
    ~Release() { ExrFreeHeader(h); }
  } release{h};
  // The caller's buffer is sized from the header it read before; a file that changed since fails.
  if (ExrDataWidth(h) != width || ExrDataHeight(h) != height) return EXR_ERR_DATA;

  ReadContext ctx;
  ctx.header = h;
  ctx.kernels = ExrKernels();
  ctx.width = width;
  ctx.height = height;
  ctx.out = out;
  ctx.channelAt.resize(size_t(h->channelCount));
  for (int32_t c = 0; c < h->channelCount; ++c) {
    ctx.channelAt[size_t(c)] = ctx.bytesPerPixel;
    ctx.bytesPerPixel += SampleSize(h->pixelTypes[c]);
  }
  // The result is reported only further down, so a bad offset table or tile layout is reported in
  // preference to missing channels.
  const bool picked = PickChannels(&ctx, order);
  bool allHalf = true;
  for (int32_t c = 0; c < h->channelCount; ++c) allHalf = allHalf && h->pixelTypes[c] == EXR_PIXEL_HALF;
  ctx.direct = !h->tiled && h->channelCount >= 3 && h->channelCount <= kMaxDirectChannels && allHalf && picked;

  const int32_t linesPerChunk = h->compression == EXR_COMPRESSION_ZIP   ? 16
                                : h->compression == EXR_COMPRESSION_PIZ ? 32
                                                                        : 1;
  int64_t chunkCount = h->chunkCount;
  // Without a stored count it is computed, rounding up: 100 lines in ZIP chunks of 16 give (100 +
  // 15) / 16 = 7.
  if (chunkCount <= 0)
    chunkCount = h->tiled ? ((width + int64_t(h->tileWidth) - 1) / h->tileWidth) *
                                ((height + int64_t(h->tileHeight) - 1) / h->tileHeight)
                          : (height + linesPerChunk - 1) / linesPerChunk;
  std::vector<uint64_t> offsets;
  status = ReadOffsets(bytes, count, h, chunkCount, &offsets, message);
  if (status != EXR_OK) return status;
  // Of tiled images only those with one tile covering the whole data window are read.
  if (h->tiled && (chunkCount != 1 || h->tileWidth != width || h->tileHeight != height)) {
    Say(message, "Image is an unsupported tile format\n");
    return EXR_ERR_DATA;
  }
  if (!picked) {
    Say(message, "Three initial channels not found\n");
    return EXR_ERR_DATA;
  }

  try {
    ctx.rowDone.assign(size_t(height), 0);
    if (!ctx.direct) {
      ctx.planes.resize(size_t(h->channelCount));
      // Only picked channels get a plane. The planes are left uninitialised, so a row may be read
      // from them only when its rowDone flag is set.
      for (uint32_t s = 0; s < ctx.slotCount; ++s) {
        const int32_t c = ctx.slotChannel[s];
        if (!ctx.planes[size_t(c)])
          ctx.planes[size_t(c)].reset(new uint8_t[size_t(width) * size_t(height) * SampleSize(h->pixelTypes[c])]);
      }
    }
    // A tile chunk starts with four coordinates and a size, a scan-line chunk with a row and a
    // size. In both the size is the last 4 bytes.
    const size_t headerBytes = h->tiled ? 20 : 8;
    for (uint64_t offset : offsets) {
      // A chunk that does not fit in the file is skipped, and the remaining ones are still
      // decoded.
      if (count - offset < headerBytes) continue;
      const uint8_t* chunk = bytes + offset;
      const int32_t size = ExrLoadI32(chunk + headerBytes - 4);
      if (size < 0 || uint64_t(size) > count - offset - headerBytes) continue;
      // An offset table may name one chunk many times: rows already decoded are not decoded again.
      if (h->tiled) {
        // The single tile of the data window.
        if (ExrLoadI32(chunk) != 0 || ExrLoadI32(chunk + 4) != 0 || ctx.rowDone[0]) continue;
        ExrDecodeChunk(chunk + headerBytes, size_t(size), 0, height, &ctx);
        continue;
      }
      // Row numbers in the file count in data window coordinates, which may start below 0: with a
      // window from -10, y = -10 is output row 0. The 64-bit type keeps the sums below from
      // overflowing.
      const int64_t y = ExrLoadI32(chunk);
      if (y < h->dataWindow[1] || y > h->dataWindow[3]) continue;
      // The last chunk may be short: in a window of rows 0 to 99, a ZIP chunk at 96 has 4 lines,
      // not 16.
      const int64_t last = std::min<int64_t>(y + linesPerChunk - 1, h->dataWindow[3]);
      // One row still open is enough to decode the whole chunk, which then writes its finished
      // rows again.
      if (std::all_of(ctx.rowDone.begin() + (y - h->dataWindow[1]), ctx.rowDone.begin() + (last - h->dataWindow[1] + 1),
                      [](auto done) { return done != 0; }))
        continue;
      ExrDecodeChunk(chunk + headerBytes, size_t(size), int32_t(y - h->dataWindow[1]), int32_t(last - y + 1), &ctx);
    }
    std::vector<float> convert(ctx.direct ? 0 : size_t(width) * 4);
    uint32_t missing = 0;
    for (size_t row = 0; row < size_t(height); ++row) {
      if (!ctx.rowDone[row]) {
        // 16 bytes are the four floats of a pixel, so alpha becomes 0 as well.
        std::memset(out + row * size_t(width) * 4, 0, size_t(width) * 16);
        ++missing;
      } else if (!ctx.direct) {
        InterleaveRow(&ctx, row, &convert);
      }
    }
    if (badLines) *badLines = missing;
  } catch (const std::bad_alloc&) {
    Say(message, "exr_malloc failed.");
    return EXR_ERR_ALLOC;
  }
  return EXR_OK;
}

// The buffer must already have the size of the file's data window; a different width or height
// fails in ExrLoadFromMemory.
ExrStatus ExrReadImage(float* out, int32_t width, int32_t height, const char* name, const char** message,
                       uint32_t* badLines) {
  if (badLines) *badLines = uint32_t(std::max(height, 0));
  if (!name) {
    Say(message, "Invalid argument.\n");
    return EXR_ERR_ARGUMENT;
  }
  std::FILE* file = ExrOpenForReading(name);
  if (!file) {
    Say(message, "Cannot open file.");
    return EXR_ERR_OPEN;
  }
  const int64_t size = std::fseek(file, 0, SEEK_END) == 0 ? ftello(file) : -1;
  if (size == 0) {
    std::fclose(file);
    Say(message, "File size is zero.");
    return EXR_ERR_FILE;
  }
  // The file is taken whole into memory; one of 2 GiB or more does not fit the reader's sizes.
  uint8_t* bytes = size > 0 && size <= INT32_MAX ? static_cast<uint8_t*>(std::malloc(size_t(size))) : nullptr;
  if (!bytes) {
    std::fclose(file);
    Say(message, "exr_malloc failed.");
    return EXR_ERR_ALLOC;
  }
  // Finding the size left the position at the end of the file, so it must go back to the start
  // before the read.
  const bool read = std::fseek(file, 0, SEEK_SET) == 0 && std::fread(bytes, 1, size_t(size), file) == size_t(size);
  std::fclose(file);
  if (!read) {
    std::free(bytes);
    Say(message, "fread error.");
    return EXR_ERR_FILE;
  }
  // An empty value counts as unset. For channels stored as A, B, G, R, the fixed order picks the
  // same ones as the names do, but by position, whatever they are called.
  const char* fixed = std::getenv("ZEL_USE_FIXED_EXR_ORDER");
  const ExrStatus status =
      ExrLoadFromMemory(out, width, height, bytes, size_t(size), fixed && *fixed ? "1;2;3;0" : "B;G;R;A", message,
                        badLines);
  std::free(bytes);
  return status;
}
