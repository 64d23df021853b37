// Frame decode: the entry points, the frame and picture headers, the reduction shifts, the checks of
// the destination, the picture parameters, and the jobs and slices that the worker pool runs.
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <new>

#include "platform/cpu_features.h"
#include "prores/prores_internal.h"

// ---- Chain ----------------------------------------------------------------------------------------

ProResChainCursor ProResChainStart(const ProResBufferChain* chain) {
  // A null chain gives a cursor with no bytes and no next node, so byte reads from it return 0 and
  // its length counts as 0.
  return chain ? ProResChainCursor{chain->data, chain->size, chain->next} : ProResChainCursor{nullptr, 0, nullptr};
}

// The cursor is taken by value, so the caller's position stays where it was. Using >= sends an
// offset equal to the node's remaining bytes to the next node and steps over empty nodes. With
// nodes of 3 and 5 bytes, offset 4 becomes offset 1 of the second. Past the end the result is 0,
// so a header can be read first and judged by its values afterwards.
uint8_t ProResChainByte(ProResChainCursor cursor, uint64_t offset) {
  while (offset >= cursor.left) {
    if (!cursor.next) return 0;
    offset -= cursor.left;
    cursor = ProResChainStart(cursor.next);
  }
  return cursor.ptr[offset];
}

// Going byte by byte lets a field straddle two nodes of the chain; the bytes 0x12, 0x34 give
// 0x1234 wherever the split falls.
uint32_t ProResChainBe16(ProResChainCursor cursor, uint64_t offset) {
  return uint32_t(ProResChainByte(cursor, offset)) << 8 | ProResChainByte(cursor, offset + 1);
}

uint32_t ProResChainBe32(ProResChainCursor cursor, uint64_t offset) {
  return ProResChainBe16(cursor, offset) << 16 | ProResChainBe16(cursor, offset + 2);
}

// Here the test is > and not >=, so the cursor may rest at the very end of a node with 0 bytes
// left; the next read then moves on by itself. A step beyond the last node gives the empty cursor,
// which later length checks see as 0 bytes.
ProResChainCursor ProResChainAdvance(ProResChainCursor cursor, uint64_t n) {
  while (n > cursor.left) {
    if (!cursor.next) return {nullptr, 0, nullptr};
    n -= cursor.left;
    cursor = ProResChainStart(cursor.next);
  }
  return {cursor.ptr + n, cursor.left - n, cursor.next};
}

// Counts the rest of the current node plus the full size of the nodes after it, so the cost grows
// with the length of the chain.
uint64_t ProResChainBytesLeft(ProResChainCursor cursor) {
  uint64_t total = cursor.left;
  for (const ProResBufferChain* node = cursor.next; node; node = node->next) total += node->size;
  return total;
}

// ---- Pixel formats ----------------------------------------------------------------------------------

ProResPixelSize ProResBytesPerPixel(uint32_t pixelFormat) {
  // The size is a fraction because v210 has no whole number of bytes per pixel. An unknown format
  // gets numerator 0, which makes its required row size 0; such a format passes the row check and
  // is left for the converter selection to refuse.
  switch (pixelFormat) {
    case ProResFourCc("2vuy"):
    case ProResFourCc("yuvs"):
      return {2, 1};
    case 0x00000020:  // '32'
    case ProResFourCc("BGRA"):
    case ProResFourCc("R10k"):
    case ProResFourCc("l302"):
    case ProResFourCc("n302"):
    case ProResFourCc("r210"):
    case ProResFourCc("r408"):
    case ProResFourCc("v216"):
    case ProResFourCc("v408"):
    case ProResFourCc("w216"):
    case ProResFourCc("y408"):
      return {4, 1};
    case ProResFourCc("b64a"):
    case ProResFourCc("b64v"):
    case ProResFourCc("y416"):
      return {8, 1};
    case ProResFourCc("r4fl"):
      return {16, 1};
    case ProResFourCc("v210"):
      // Six pixels take 16 bytes, hence 8/3 bytes per pixel.
      return {8, 3};
    default:
      return {0, 1};
  }
}

// The code comes from the chosen converter, which need not be the destination's own format. 0
// means that no precision is known, and the frame decode turns it into PRORES_ERR_NO_CONVERTER.
int32_t ProResPrecisionForCode(uint32_t effectiveCode) {
  switch (effectiveCode) {
    case ProResFourCc("v216"):
    case ProResFourCc("y416"):
    case ProResFourCc("r4fl"):
    case 0x00000020:
    case ProResFourCc("BGRA"):
    case ProResFourCc("b64a"):
    case ProResFourCc("R10k"):
    case ProResFourCc("n302"):
    case ProResFourCc("r210"):
      return 13;
    case ProResFourCc("2vuy"):
    case ProResFourCc("r408"):
    case ProResFourCc("v408"):
    case ProResFourCc("y408"):
      return 8;
    case ProResFourCc("w216"):
      return 10;
    default:
      return 0;
  }
}

// ---- Headers ----------------------------------------------------------------------------------------

int32_t ProResParseFrameHeader(ProResFrameHeader* header, ProResChainCursor c, bool second) {
  *header = ProResFrameHeader{};
  // This layout has a fixed 24 byte header with its fields at other offsets. It loads no matrices
  // and reads no alpha type, so those keep the values of the freshly initialised header.
  if (second) {
    header->headerSize = 24;
    header->width = int32_t(ProResChainBe16(c, 6));
    header->height = int32_t(ProResChainBe16(c, 8));
    const uint8_t interlace = ProResChainByte(c, 16);
    // Below 0x40 the frame is progressive. Above that the low nibble picks the field order: 0x4E
    // gives mode 2, while 0x41 gives mode 1.
    header->interlaceMode = interlace < 0x40 ? 0 : (interlace & 0x0F) == 0x0E ? 2 : 1;
    header->chromaFormat = ProResChainByte(c, 17) >> 6;
    header->matrixCode = ProResChainByte(c, 20);
    return header->headerSize;
  }
  header->headerSize = int32_t(ProResChainBe16(c, 0));
  // The fixed part read below reaches byte 19, so a header must have at least 20 bytes. Returning
  // 0 is the sign of failure, as no accepted header has that size.
  if (header->headerSize < 20 || ProResChainByte(c, 3) > 1) return 0;
  header->width = int32_t(ProResChainBe16(c, 8));
  header->height = int32_t(ProResChainBe16(c, 10));
  const uint8_t format = ProResChainByte(c, 12);
  // One byte holds both values: 0x84 is binary 10 00 01 00, so the chroma format is 2 and the
  // interlace mode is 1.
  header->chromaFormat = format >> 6;
  header->interlaceMode = (format >> 2) & 3;
  header->matrixCode = ProResChainByte(c, 16);
  header->alphaType = ProResChainByte(c, 17) & 0x0F;
  const uint8_t flags = ProResChainByte(c, 19);
  header->loadLuma = (flags >> 1) & 1;
  header->loadChroma = flags & 1;
  // The matrices are packed: the chroma matrix starts at byte 84 when a luma matrix precedes it,
  // and at byte 20 when it stands alone.
  uint64_t at = 20;
  if (header->loadLuma) {
    for (int i = 0; i < 64; ++i) header->lumaMatrix[i] = ProResChainByte(c, at + uint64_t(i));
    at += 64;
  }
  if (header->loadChroma)
    for (int i = 0; i < 64; ++i) header->chromaMatrix[i] = ProResChainByte(c, at + uint64_t(i));
  return header->headerSize;
}

// Whole slices, plus one slice for each set bit of the remainder, because the tail of a row is cut
// into falling powers of two. With 15 columns and a log2 size of 3 that is 1 + popcount(7) = 4
// slices, of 8, 4, 2 and 1 macroblocks. ProResBuildSliceList must cut the row in the same way.
int32_t ProResSlicesPerRow(int32_t columns, int32_t log2Size) {
  return (columns >> log2Size) + __builtin_popcount(uint32_t(columns & ((1 << log2Size) - 1)));
}

void ProResReadPictureHeader(ProResPictureHeader* header, const ProResPictureParams* params) {
  *header = ProResPictureHeader{};
  // The header keeps this pointer for ProResBuildSliceList, so the parameters must outlive it.
  header->params = params;
  const ProResChainCursor c = params->cursor;
  const uint64_t left = ProResChainBytesLeft(c);
  header->headerSize = ProResChainByte(c, 0) >> 3;
  // The size sits in the top five bits: 0x40 means 8 bytes, and 0x38 means 7 and is refused. Eight
  // is the minimum because byte 7 is read next. On an early return the row and slice counts stay
  // unset, which the caller reports as a malformed picture.
  if (header->headerSize < 8 || uint64_t(header->headerSize) > left) return;
  header->mbColumns = (params->width + 15) / 16;
  header->log2SliceWidth = (ProResChainByte(c, 7) >> 4) & 3;
  header->slicesPerRow = ProResSlicesPerRow(header->mbColumns, header->log2SliceWidth);
  // The height is that of this picture, so for a field it is the field's: 1080 lines give 68
  // macroblock rows, a field of 540 lines gives 34.
  const int32_t mbRows = (params->height + 15) / 16;
  // A slice index that runs past the data would leave every slice empty: the picture is refused.
  if (uint64_t(header->headerSize) + 2 * uint64_t(mbRows) * uint64_t(header->slicesPerRow) > left) return;
  header->mbRows = mbRows;
  header->sliceCount = mbRows * header->slicesPerRow;
}

// Fills one job per macroblock row and hands it a run of slicesPerRow neighbouring slices. The
// caller must supply mbRows jobs and sliceCount slices, and keep the parameters alive until the
// pool has run, since each slice points to them.
void ProResBuildSliceList(const ProResPictureHeader* header, ProResJob* jobs, ProResSlice* slices) {
  const ProResPictureParams& params = *header->params;
  const ProResChainCursor picture = params.cursor;
  uint64_t index = uint64_t(header->headerSize);
  // The slice data follows the header and an index of two bytes per slice.
  ProResChainCursor data = ProResChainAdvance(picture, index + 2 * uint64_t(header->sliceCount));
  uint64_t remaining = ProResChainBytesLeft(data);
  // Both counts are in output lines, after the vertical reduction, and whichever runs out first
  // ends the output. At v = 0 a height of 1080 gives 67 macroblock rows of 16 lines and a last one
  // of 8.
  int32_t rowsLeft = params.height >> params.v, destLeft = params.destRows;
  uint8_t* rowStart = params.destination;
  const int32_t fullRows = 16 >> params.v;
  for (int32_t row = 0; row < header->mbRows; ++row) {
    // This can reach 0 while macroblock rows remain: at v = 3 a height of 17 gives 2 lines, and
    // the first row takes both. The later slices are still listed with 0 rows.
    const int32_t rows = std::max(0, std::min({rowsLeft, fullRows, destLeft}));
    ProResJob& job = jobs[row];
    job = ProResJob{slices, header->slicesPerRow, header->mbColumns, rowStart, 0};
    // The size starts afresh in each row and only shrinks within it, so 15 columns are cut as 8,
    // 4, 2, 1, matching the count from ProResSlicesPerRow.
    int32_t mbLeft = header->mbColumns, size = 1 << header->log2SliceWidth;
    for (int32_t s = 0; s < header->slicesPerRow; ++s, index += 2) {
      while (mbLeft < size) size >>= 1;
      ProResSlice& slice = *slices++;
      slice = ProResSlice{};
      slice.cursor = data;
      // Clipping to the bytes that remain keeps a damaged index inside the data. If it claims 500
      // bytes where 300 remain, the slice gets 300 and the ones after it get none.
      slice.size = int32_t(std::min<uint64_t>(ProResChainBe16(picture, index), remaining));
      slice.mbCount = size;
      slice.rows = rows;
      slice.params = &params;
      data = ProResChainAdvance(data, uint64_t(slice.size));
      remaining -= uint64_t(slice.size);
      mbLeft -= size;
    }
    rowsLeft -= rows;
    destLeft -= rows;
    // Moves by the lines really produced. For interleaved fields the stride is twice the row size,
    // so the other field's lines are skipped.
    rowStart += ptrdiff_t(params.destRowBytes) * rows;
  }
}

bool ProResReductionShifts(int32_t internalScale, bool interlaced, int32_t* h, int32_t* v) {
  // Indexed by the internal scale, with the horizontal shift first. A field already has half the
  // frame's height, so one vertical halving is dropped for interlaced frames: scale 6 goes from
  // {1, 1} to {1, 0}. Scale 1 is exempt, having no halving to drop.
  static constexpr int8_t kShifts[12][2] = {{0, 0}, {0, 0}, {0, 1}, {0, 1}, {0, 1}, {0, 1},
                                            {1, 1}, {1, 1}, {1, 2}, {2, 2}, {2, 3}, {3, 3}};
  // On refusal h and v are not written, so the caller must not use them.
  if (internalScale < 1 || internalScale > 11) return false;
  *h = kShifts[internalScale][0];
  *v = kShifts[internalScale][1] - (interlaced && internalScale != 1 ? 1 : 0);
  return true;
}

// ---- Frame decode -----------------------------------------------------------------------------------

namespace {

// The flat matrix for a frame that loads no luma matrix.
const uint8_t kDefaultMatrix[64] = {4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4,
                                    4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4,
                                    4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4};

// Step 5: the destination must hold the decoded picture.
bool DestinationFits(const ProResDestination& d, const ProResFrameHeader& f, int32_t h, int32_t v) {
  // The 64 bit type keeps the products with the pixel size below from overflowing.
  const int64_t rw = f.width >> h;
  if (d.width < rw || d.height < (f.height >> v)) return false;
  const ProResPixelSize size = ProResBytesPerPixel(d.pixelFormat);
  // The required size is never negative, so negative row bytes are refused here whatever the
  // format.
  if (d.rowBytes < rw * size.numerator / size.denominator) return false;
  // v210 rows hold whole groups of six pixels in 16 bytes.
  if (d.pixelFormat == ProResFourCc("v210") && d.rowBytes < (rw + 5) / 6 * 16) return false;
  // A width that is not a multiple of 16 needs rows for the padded width: 1921 pixels of b64a need
  // 1936 * 8 = 15488 bytes. v210 is left out because it has its own rule above.
  if (f.width % 16 != 0 && d.pixelFormat != ProResFourCc("v210") &&
      d.rowBytes < (int64_t((f.width + 15) & ~15) >> h) * size.numerator / size.denominator)
    return false;
  return true;
}

}  // namespace

// Returns the frame's size field on success or an error code. The checks and reservations come
// before ProResPoolRun, so a refused frame leaves the destination as it was. The jobs and slices
// live in the decoder and are reused, so one decoder can serve one decode at a time. Both opaque
// and converterOverride may be null.
int32_t ProResDecodeFrameInternal(ProResDecoder* decoder, const ProResBufferChain* chain,
                                  const ProResDestination* destination, int32_t internalScale, uint8_t discardAlpha,
                                  uint8_t* opaque, const ProResOutputConverter* converterOverride) {
  const ProResChainCursor start = ProResChainStart(chain);
  // A size with its top bit set turns negative in the cast and falls to the test for 20 or less.
  // Data beyond the stated size is accepted.
  const int32_t frameSize = int32_t(ProResChainBe32(start, 0));
  if (frameSize <= 20 || uint64_t(frameSize) > ProResChainBytesLeft(start)) return PRORES_ERR_MALFORMED;
  const bool second = ProResChainByte(start, 4) == 0x01 && ProResChainByte(start, 5) == 0x12;
  // The first layout has eight bytes ahead of its header, the size and four more; in the second
  // the header offsets count from the start of the data.
  const uint64_t headerOffset = second ? 0 : 8;
  ProResFrameHeader frame;
  const int32_t headerSize = ProResParseFrameHeader(&frame, ProResChainAdvance(start, headerOffset), second);
  if (headerSize == 0) return PRORES_ERR_MALFORMED;
  const ProResChainCursor pictureData = ProResChainAdvance(start, headerOffset + uint64_t(headerSize));

  int32_t h, v;
  // The shifts are taken as progressive first, because the destination check concerns the whole
  // frame. They are recomputed below for the fields. At scale 6 an interlaced frame of 1080 lines
  // needs 540 rows, and then one field of 540 lines is decoded with v = 0.
  if (!ProResReductionShifts(internalScale, false, &h, &v)) return PRORES_ERR_UNSUPPORTED;
  if (!DestinationFits(*destination, frame, h, v)) return PRORES_ERR_DEST_TOO_SMALL;
  const bool interlaced = frame.interlaceMode == 1 || frame.interlaceMode == 2;
  ProResReductionShifts(internalScale, interlaced, &h, &v);

  ProResAlphaDecoder alphaDecoder;
  ProResSelectAlphaDecoder(&alphaDecoder, frame.alphaType, destination->pixelFormat, discardAlpha);

  ProResOutputConverter converter{};
  if (converterOverride) {
    // An override must match the frame's chroma format and bring a general routine. It is copied,
    // so the caller's converter is left unchanged when the destination and alpha flag are filled
    // in.
    if (converterOverride->chromaFormat != frame.chromaFormat || !converterOverride->general)
      return PRORES_ERR_NO_CONVERTER;
    converter = *converterOverride;
    converter.buffer = destination;
    converter.alpha = alphaDecoder.decode != nullptr;
  } else {
    const int32_t selected =
        ProResSelectConverter(&converter, destination, frame.chromaFormat, h, v, alphaDecoder.decode != nullptr);
    if (selected != 0) return selected;
  }
  const int32_t precision = ProResPrecisionForCode(converter.effectiveCode);
  if (precision == 0) return PRORES_ERR_NO_CONVERTER;

  ProResPictureParams common{};
  common.chromaFormat = frame.chromaFormat;
  common.blocksPerMacroblock = frame.chromaFormat == 3 ? 12 : 8;
  common.scanTable = ProResSelectScanTable(frame.interlaceMode, h);
  // The full 64 coefficients shrink with the shifts: h = v = 1 leaves 16. Scale 7 has the same
  // shifts as scale 6 but keeps a quarter of that, 4 coefficients.
  common.coefficientLimit = (64 >> (h + v)) / (internalScale == 7 ? 4 : 1);
  common.alphaDecoder = &alphaDecoder;
  common.converter = &converter;
  common.h = h;
  common.v = v;
  common.transform = ProResSelectTransform(h, v, decoder->avx);
  common.precision = precision;
  // Codes 1, 6 and 9 are kept; others become 6 below 720 lines and 1 from there up. The height is
  // the frame's, not the field's.
  common.matrixCode = frame.matrixCode == 1 || frame.matrixCode == 6 || frame.matrixCode == 9 ? frame.matrixCode
                      : frame.height < 720                                                    ? 6
                                                                                              : 1;
  common.lumaMatrix = frame.loadLuma ? frame.lumaMatrix : kDefaultMatrix;
  // With only a luma matrix loaded, chroma uses that one and not the flat default. These pointers
  // lead into the local frame header, which lives until the pool has run.
  common.chromaMatrix = frame.loadChroma ? frame.chromaMatrix : common.lumaMatrix;
  common.outputLut = destination->outputLut;
  common.width = frame.width;

  // The pictures in stream order: one for a progressive frame or a single field, two for both fields.
  ProResPictureParams pictures[2] = {common, common};
  int32_t pictureCount = 1;
  uint8_t* const base = destination->base;
  const int32_t rowBytes = destination->rowBytes, destHeight = destination->height;
  // An odd height gives its extra line to the top field: 1081 lines split into 541 and 540.
  const int32_t topHeight = (frame.height + 1) / 2, bottomHeight = frame.height / 2;
  if (frame.interlaceMode == 0) {
    // Scales 3 to 5 choose a single field, so they have no meaning for a progressive frame.
    if (internalScale >= 3 && internalScale <= 5) return PRORES_ERR_UNSUPPORTED;
    pictures[0].cursor = pictureData;
    pictures[0].destination = base;
    pictures[0].destRowBytes = rowBytes;
    pictures[0].destRows = destHeight;
    pictures[0].height = frame.height;
  } else if (frame.interlaceMode == 3) {
    return PRORES_ERR_UNSUPPORTED;
  } else {
    const bool topFirst = frame.interlaceMode == 1;
    // Bytes 1 to 4 of a picture header hold the picture's size, which leads to the second picture.
    // If it points past the data the cursor comes out empty, and ProResReadPictureHeader then
    // refuses that picture.
    const ProResChainCursor secondPicture = ProResChainAdvance(pictureData, ProResChainBe32(pictureData, 1));
    if (internalScale == 1) {
      pictureCount = 2;
      // The array is in stream order while top and bottom are places in the image, so the field
      // order only decides which entry is which. The bottom field starts one row down, and the
      // doubled stride interleaves the two.
      ProResPictureParams& top = pictures[topFirst ? 0 : 1];
      ProResPictureParams& bottom = pictures[topFirst ? 1 : 0];
      top.destination = base;
      top.height = topHeight;
      top.destRows = (destHeight + 1) / 2;
      bottom.destination = base + rowBytes;
      bottom.height = bottomHeight;
      bottom.destRows = destHeight / 2;
      top.destRowBytes = bottom.destRowBytes = 2 * rowBytes;
      pictures[0].cursor = pictureData;
      pictures[1].cursor = secondPicture;
    } else {
      ProResPictureParams& p = pictures[0];
      p.destination = base;
      p.destRowBytes = rowBytes;
      p.destRows = destHeight;
      // Scale 3 takes the top field and scale 4 the bottom one, wherever they stand in the stream;
      // the other scales take the field that comes first.
      if (internalScale == 3) {
        p.height = topHeight;
        p.cursor = topFirst ? pictureData : secondPicture;
      } else if (internalScale == 4) {
        p.height = bottomHeight;
        p.cursor = topFirst ? secondPicture : pictureData;
      } else {
        p.height = topFirst ? topHeight : bottomHeight;
        p.cursor = pictureData;
      }
    }
  }

  ProResPictureHeader headers[2];
  size_t totalRows = 0, totalSlices = 0;
  for (int32_t i = 0; i < pictureCount; ++i) {
    ProResReadPictureHeader(&headers[i], &pictures[i]);
    // Also catches a width of 0, which gives rows but no slices.
    if (headers[i].mbRows == 0 || headers[i].sliceCount == 0) return PRORES_ERR_MALFORMED;
    totalRows += size_t(headers[i].mbRows);
    totalSlices += size_t(headers[i].sliceCount);
  }
  try {
    // Both vectors get their final size before the lists are built, because jobs point into the
    // slices and a later growth would move them.
    decoder->jobs.resize(totalRows);
    decoder->slices.resize(totalSlices);
  } catch (const std::bad_alloc&) {
    return PRORES_ERR_OUT_OF_MEMORY;
  }
  const int32_t mbColumns = headers[0].mbColumns;
  const int32_t bandRowBytes = converter.direct ? 0 : mbColumns * converter.bytesPer16;
  // A direct converter needs alpha for one slice at a time, at most 8 macroblocks because the log2
  // size has two bits; a band needs it for the whole row.
  const int32_t alphaRowBytes =
      alphaDecoder.decode ? 16 * alphaDecoder.bytesPerSample * (converter.direct ? 8 : mbColumns) : 0;
  if (!ProResPoolReserve(decoder->pool, bandRowBytes, alphaRowBytes)) return PRORES_ERR_OUT_OF_MEMORY;

  ProResJob* jobs = decoder->jobs.data();
  ProResSlice* slices = decoder->slices.data();
  for (int32_t i = 0; i < pictureCount; ++i) {
    ProResBuildSliceList(&headers[i], jobs, slices);
    jobs += headers[i].mbRows;
    slices += headers[i].sliceCount;
  }
  // By now jobs has moved past the last entry, so the range covers the rows of both pictures.
  ProResPoolRun(decoder->pool, decoder->jobs.data(), jobs);

  if (opaque) {
    // A frame without alpha is opaque. A single field of an interlaced frame is reported as not
    // opaque, whatever its jobs found. Otherwise all jobs must agree.
    bool all = true;
    for (size_t i = 0; i < totalRows; ++i) all = all && decoder->jobs[i].opaque;
    *opaque = frame.alphaType == 0 ? 1 : interlaced && internalScale != 1 ? 0 : all;
  }
  return frameSize;
}

// ---- Entry points -----------------------------------------------------------------------------------

extern "C" {

ProResDecoderHandle ProResDecoderCreate(int32_t threads, void (*startHook)()) {
  ProResDecoderCell* cell = new (std::nothrow) ProResDecoderCell{nullptr};
  ProResDecoder* decoder = new (std::nothrow) ProResDecoder{};
  // Deleting a null pointer does nothing, so one branch serves whichever allocation failed.
  if (!cell || !decoder) {
    delete cell;
    delete decoder;
    return nullptr;
  }
  if (threads <= 0) threads = ProResActiveProcessorCount();
  // Must be set before the pool is created, since the pool receives the address of this field and
  // not the hook itself.
  decoder->startHook = startHook;
  decoder->pool = ProResPoolCreate(std::min(threads, 64), &decoder->startHook);
  if (!decoder->pool) {
    delete decoder;
    delete cell;
    return nullptr;
  }
  if (!(__atomic_load_n(&CpuFeatureWord, __ATOMIC_RELAXED) & CPU_PROBED)) CpuDetectFeatures(0, 0);
  decoder->avx = CpuHasAll(__atomic_load_n(&CpuFeatureWord, __ATOMIC_RELAXED), CPU_AVX);
  cell->decoder = decoder;
  return cell;
}

int32_t ProResDecodeFrame(ProResDecoderHandle handle, const void* data, int32_t size, const ProResPixelBuffer* buffer,
                          int32_t scale, uint8_t discardAlpha) {
  if (!handle || !handle->decoder || !data || !buffer || !buffer->base) return PRORES_ERR_NULL;
  if (size < 0) return PRORES_ERR_MALFORMED;
  const ProResDestination destination{static_cast<uint8_t*>(buffer->base), buffer->rowBytes, buffer->pixelFormat,
                                      buffer->width, buffer->height, nullptr};
  // The public scale 1 halves the height only and 2 halves both sides; other values, negative ones
  // included, mean full size.
  const int32_t internalScale = scale == 1 ? 2 : scale == 2 ? 6 : 1;
  const ProResBufferChain chain{static_cast<const uint8_t*>(data), uint64_t(size), nullptr};
  return ProResDecodeFrameInternal(handle->decoder, &chain, &destination, internalScale, discardAlpha, nullptr,
                                   nullptr);
}

void ProResDecoderDestroy(ProResDecoderHandle handle) {
  if (!handle) return;
  if (ProResDecoder* decoder = handle->decoder) {
    // The pool goes first, as it was given the address of a field inside the decoder.
    ProResPoolDestroy(decoder->pool);
    delete decoder;
  }
  handle->decoder = nullptr;
  delete handle;
}

// The configured processors, limited by the affinity mask: a process pinned to 2 of 8 gets 2.
int32_t ProResActiveProcessorCount() {
  const long configured = sysconf(_SC_NPROCESSORS_CONF);
  if (configured <= 0) return 1;
  cpu_set_t mask;
  CPU_ZERO(&mask);
  const uint32_t active = sched_getaffinity(0, sizeof(mask), &mask) == 0 ? uint32_t(CPU_COUNT(&mask)) : 0;
  return int32_t(std::min(uint32_t(configured), active));
}

int32_t ProResCpuHasAvx() { return (CpuReadIdRegisters().leaf1_ecx >> 28) & 1; }

bool ProResCpuHasSse2() {
  // Requires the SSE2, SSE and MMX bits (26, 25 and 23) together.
  const uint32_t edx = CpuReadIdRegisters().leaf1_edx;
  return (edx >> 26 & 1) && (edx >> 25 & 1) && (edx >> 23 & 1);
}

int32_t ProResMinRowBytes(int32_t width, uint32_t pixelFormat, int32_t scale) {
  // v210 rows are rounded up to groups of 48 pixels in 128 bytes, without regard to the scale:
  // 1920 pixels give 40 * 128 = 5120.
  if (pixelFormat == ProResFourCc("v210")) return (width + 47) / 48 * 128;
  const ProResPixelSize size = ProResBytesPerPixel(pixelFormat);
  // The width is padded to 16 before it is halved, so 1921 pixels of b64a at scale 2 give 968 * 8
  // = 7744 bytes. An unknown format gives 0.
  int32_t w16 = (width + 15) & ~15;
  if (scale == 2) w16 /= 2;
  return (size.numerator * w16 + 15) & ~15;
}

bool ProResIsCodec422(uint32_t code) {
  return code == ProResFourCc("apch") || code == ProResFourCc("apcn") || code == ProResFourCc("apco") ||
         code == ProResFourCc("apcs");
}

bool ProResIsCodec444(uint32_t code) { return code == ProResFourCc("ap4h") || code == ProResFourCc("ap4x"); }

bool ProResIsCodec(uint32_t code) { return ProResIsCodec422(code) || ProResIsCodec444(code); }

}  // extern "C"
