// Revision-f frame decode: the checks of the frame's header words, the float control word, and the
// slice driver that walks the macroblock rows of a claim.
#include "kivo/decode/kivo2f_decoder.h"

#include <alloca.h>
#include <xmmintrin.h>

#include <algorithm>
#include <cstring>
#include <iterator>

#include "kivo/decode/kivo2_bit_reader.h"
#include "kivo/decode/kivo2_kernels.h"
#include "kivo/decode/kivo2f_internal.h"
#include "kivo/decode/kivo2f_tables.h"
#include "platform/cpu_features.h"

namespace {

uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

uint8_t* Record(Kivo2FDecoderState* state, const KivoSliceLayout* layout, uint32_t boundary) {
  return reinterpret_cast<uint8_t*>(state) + size_t(boundary) * layout->rowSizeWord;
}

// Rows [first, end) of one slice (steps of 32), read from byte offset of the video data; the first
// row carries the pending flag.
struct Segment {
  uint32_t first, end, pending, offset;
};

// The words of column j of the finished row become the row above of the next row.
void Commit(Kivo2FCall* c, int64_t j) {
  if (j < 0) return;
  const Kivo2FMbWords& mb = c->window[j % 3];
  Kivo2FAboveRow& above = c->above[j];
  for (int p = 0; p < kKivo2FPlanes; ++p) {
    const int side = Kivo2FSide(p), first = side == 4 ? 8 : 0;  // the two bottom block rows
    std::memcpy(above.words + kKivo2FAboveWordsAt[p], mb.words[p] + first, 2 * side * sizeof(uint16_t));
  }
}

void DecodeRow(Kivo2FCall* c, Kivo2BitReader* r, uint32_t y, uint32_t flags, bool finishing) {
  c->y = y;
  c->rowFlags = flags;
  c->finishing = finishing;
  // The block rows this call stores: the top half of the upper slice's extra row and of a row whose
  // bottom half lies below the buffer, the bottom half of the lower slice's first row.
  c->storedLo = flags & kKivo2FLowerFirstRow ? 2 : 0;
  c->storedHi = flags & (kKivo2FExtraRow | kKivo2FBelowBuffer) ? 2 : 4;
  if (c->storedHi < c->storedLo) c->storedHi = c->storedLo;
  std::fill(std::begin(c->quantiser), std::end(c->quantiser), uint8_t(8));
  std::fill(std::begin(c->maskPredictor), std::end(c->maskPredictor), 0u);
  c->pendingCount = 0;
  for (uint32_t x = 0; x < c->columns; ++x) {
    Kivo2FDecodeMacroblock(c, r, x);
    if (x > 0) {
      Kivo2FFilterMacroblock(c, x);
      Commit(c, int64_t(x) - 2);
    }
  }
  Kivo2FFilterMacroblock(c, c->columns);
  Commit(c, int64_t(c->columns) - 2);
  Commit(c, int64_t(c->columns) - 1);
  if (c->seam && (flags & kKivo2FLowerFirstRow) && !(flags & (kKivo2FBelowBuffer | kKivo2FHorizontalOff))) {
    const uint32_t count = 4 * c->columns;
    std::memcpy(c->seam - 4, &count, 4);
  }
  std::swap(c->vectors, c->aboveVectors);
  c->aboveInCall = true;
  c->aboveStoredLo = c->storedLo;
}

void DecodeSlices(Kivo2FCall* c, const Segment* segments, int count, const uint8_t* video, const uint8_t* end) {
  for (int i = 0; i < count; ++i) {
    const Segment& s = segments[i];
    Kivo2BitReader r;
    Kivo2BrInit(&r, video + s.offset, end);
    uint32_t previous = 0;
    for (uint32_t y = s.first; y < s.end; y += 32) {
      uint32_t flags = y == 0 ? kKivo2FFrameRow0
                       : y == s.first ? s.pending | kKivo2FSliceTop
                                      : (previous & kKivo2FLowerFirstRow) << 2;
      flags |= (c->key ? kKivo2FKeyFrame : 0) | (c->frameWord & (kKivo2FVerticalOff | kKivo2FHorizontalOff));
      if (y + 32 >= c->height) flags |= kKivo2FLastRow;
      if (y + 32 > c->height) flags |= kKivo2FBelowBuffer;
      DecodeRow(c, &r, y, flags, i + 1 == count && y + 32 >= s.end);
      previous = flags;
    }
  }
}

}  // namespace

uint32_t Kivo2FDecoderSize(const KivoSliceLayout* layout) {
  return layout->sliceCount > 1 ? (layout->sliceCount - 1) * layout->rowSizeWord : 0;
}

void Kivo2FInitDecoder(Kivo2FDecoderState* state, const KivoSliceLayout* layout) {
  std::memset(state, 0, Kivo2FDecoderSize(layout));
  Kivo2SelectKernelsOnce();
}

void Kivo2FPrepareFrame(Kivo2FDecoderState* state, const KivoSliceLayout* layout) {
  CpuDetectFeatures(0, 0);
  for (uint32_t i = 0; i + 1 < layout->sliceCount; ++i) std::memset(Record(state, layout, i), 0, 4);
}

uint32_t Kivo2FSeamCount(const Kivo2FDecoderState* state, const KivoSliceLayout* layout, uint32_t boundary) {
  return Le32(Record(const_cast<Kivo2FDecoderState*>(state), layout, boundary));
}

int Kivo2FDecodeFrame(Kivo2FDecoderState* state, const KivoFrameBufferDesc* desc, const uint8_t* video,
                      const uint8_t* end, bool alpha, bool key, const KivoSliceLayout* layout, uint32_t claim) {
  const size_t size = video && end > video ? size_t(end - video) : 0;
  if (size < 4) return 0;
  const uint32_t word = Le32(video);
  if (word & kKivo2FFrameRefused) return 0;
  if (size < kKivo2FHeaderBytes) return 0;
  const uint32_t offset = Le32(video + 4);
  if (offset < kKivo2FHeaderBytes || offset > size) return 0;
  if (layout->sliceCount != 2 || layout->rowSizeWord < 8) return 0;

  // The buffers: the target after the current one, the reference the current one.
  const int32_t buffers = int32_t(std::max(desc->bufferCount, 1u));
  const KivoPlane* target = desc->buffers[(desc->currentBuffer + 1) % buffers];
  const KivoPlane* reference = desc->buffers[desc->currentBuffer % buffers];
  for (uint32_t p = 0; p < 3; ++p)
    if (!target[p].data || (!key && !reference[p].data)) return 1;  // nothing to decode into

  Kivo2FCall* c = static_cast<Kivo2FCall*>(alloca(sizeof(Kivo2FCall)));
  std::memset(c, 0, sizeof *c);
  c->columns = Kivo2FColumns(layout);
  c->width = 32 * c->columns;
  c->height = (layout->sliceEnds[1] + 15) & ~15u;
  c->frameWord = word;
  c->key = key;
  c->parseAlpha = alpha;
  for (int p = 0; p < kKivo2FPlanes; ++p) {
    const bool decode = p < 3 || (alpha && target[p].data && (key || reference[p].data));
    c->dst[p] = decode ? target[p].data : nullptr;
    c->dstPitch[p] = int32_t(target[p].pitch);
    c->ref[p] = decode ? reference[p].data : nullptr;
    c->refPitch[p] = int32_t(reference[p].pitch);
  }
  std::fill(std::begin(c->threshold), std::end(c->threshold), int16_t((word & kKivo2FFrameThreshold) * 8));

  // The rows of the claim. Below 32 rows the upper slice has no rows of its own and the lower slice's
  // claim decodes row 0; a lower slice starting at the buffer's end has no rows.
  const uint32_t first = claim & 15, last = std::min(first + (claim >> 4 & 15), 2u);
  const uint32_t boundary = layout->sliceEnds[0];
  Segment segments[3];
  int count = 0;
  if (first == 0 && last > 0 && boundary > 0) segments[count++] = {0, boundary, 0, kKivo2FHeaderBytes};
  if (last == 2 && boundary < c->height) {
    segments[count++] = {boundary, layout->sliceEnds[1], first == 1 ? kKivo2FLowerFirstRow : 0u, offset};
    if (first == 1) c->seam = Record(state, layout, 0) + 4;
  }
  if (last == 1 && boundary > 0 && boundary < c->height)
    segments[count++] = {boundary, boundary + 32, kKivo2FExtraRow, offset};
  if (!count) return 1;

  // Per macroblock column: the vector rows (delta frames) and what the row above left.
  c->above = static_cast<Kivo2FAboveRow*>(alloca(c->columns * sizeof(Kivo2FAboveRow)));
  if (!key) {
    c->vectors = static_cast<int32_t*>(alloca(2 * 8 * c->columns * sizeof(int32_t)));
    std::memset(c->vectors, 0, 2 * 8 * c->columns * sizeof(int32_t));
    c->aboveVectors = c->vectors + 8 * c->columns;
  }
  Kivo2SelectKernelsOnce();

  const unsigned saved = _mm_getcsr();
  unsigned control = (saved & ~0x7FC0u) | 0x1F80u | 0x8000u;  // round to nearest, masks, flush to zero
  if (__atomic_load_n(&CpuFeatureWord, __ATOMIC_RELAXED) & CPU_SSE3) control |= 0x40;  // denormals are zero
  _mm_setcsr(control);
  DecodeSlices(c, segments, count, video, end);
  _mm_setcsr(saved);
  return 1;
}
