/*
 * Turns one source picture into a coded frame block: it searches for a quality, packs the
 * macroblocks, sets the deblocking flags and decodes the result into the next reference. A single
 * context, kept in the compressor's encoderState from the first frame until it is freed, carries
 * the geometry, the last try's macroblocks and both buffer pairs. Control runs strictly in order:
 * finish the half-pel work of the previous frame, prepare, search, pack, decode luma at strength 0
 * to flag edges, decode the final block, then flip the buffers. Packing and edge insertion rely on
 * the last macroblock pass and on the frame word and slice 0 bit count left in the context. The
 * buffers flip only after the final decode succeeds.
 */
#include "kivo/encode/kivo2_enc_frame.h"

#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "kivo/decode/kivo2_pipeline.h"
#include "kivo/decode/kivo2_slice_parser.h"
#include "kivo/encode/kivo2_bit_writer.h"
#include "kivo/encode/kivo2_enc_edges.h"
#include "kivo/encode/kivo2_enc_setup.h"
#include "kivo/encode/kivo2_enc_wavefront.h"
#include "platform/atomics.h"
#include "platform/cpu_features.h"
#include "platform/job_pool.h"

namespace {

// Masked alpha needs bit 0x80000 set and bit 0x400000 clear, so both are masked out and compared
// with the first alone.
constexpr uint32_t kMaskedAlphaBits = 0x480000;
constexpr uint32_t kMaskedAlpha = 0x80000;
constexpr uint32_t kMaxTries = 16;
// Difference in whole-frame distortion from which quality decides between two tries; below it the
// smaller size decides.
constexpr double kClearlyBetter = 100000.0;
constexpr uint32_t kNoBestBytes = 0x7FFFFFFF;
constexpr uint32_t kPackAhead = 8;

void PutWord(uint8_t* at, uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Restores the caller's SSE control word when the frame is done, whichever way it ends.
struct FloatModeScope {
  // Initialised before the constructor body runs, so it holds the caller's mode and not the one
  // set below.
  uint32_t saved = _mm_getcsr();
  FloatModeScope() {
    CpuDetectFeatures(0, 0);
    _mm_setcsr(Kivo2EncFloatControl(saved, (qxAtomicLoad32(&CpuFeatureWord) & CPU_SSE3) != 0));
  }
  ~FloatModeScope() { _mm_setcsr(saved); }
  FloatModeScope(const FloatModeScope&) = delete;
  FloatModeScope& operator=(const FloatModeScope&) = delete;
};

// Forgets the delta tries of the finished frame. The huge distortion makes any ordinary try count
// as clearly better, and the product is formed in double because 1e36 times more than about 340
// macroblocks exceeds the float range.
void ResetBestDelta(Kivo2EncContext* c) {
  c->forcedKey = false;
  c->bestDeltaBytes = kNoBestBytes;
  c->bestDeltaDistortion = c->mbCount * double(1e36f);
}

// The context of the compressor, made on the first frame, prepared for the frame of `slot`.
Kivo2EncContext* GetContext(KivoCompressor* k, uint32_t slot) {
  auto* c = static_cast<Kivo2EncContext*>(k->encoderState);
  if (!c) {
    Kivo2EncGeometry g{k->width, k->height, (k->flags & KivoCompFlagAlpha) != 0, (k->flags & KivoCompFlagHdr) != 0,
                       k->sliceCode};
    c = Kivo2EncAllocContext(g);
    if (!c) return nullptr;
    c->compressor = k;
    k->encoderState = c;
  }
  Kivo2EncFrameInput in{};
  for (int p = 0; p < kKivo2Planes; ++p) {
    in.source[p] = k->windowPlanes[slot][p];
    // workSelector names the work planes that hold the reference; it flips after each successful
    // frame.
    in.reference[p] = k->workPlanes[k->workSelector & 1][p];
  }
  in.key = k->windowKey[slot] != 0;
  in.vaqMode = k->vaqCode;
  in.deblockBits = k->deblockCode;
  in.maskedAlpha = (k->flags & kMaskedAlphaBits) == kMaskedAlpha;
  Kivo2EncPrepareFrame(c, in);
  return c;
}

// The planes that the decoders write, claimed slice by slice: one state decodes every present plane,
// or the first state all but chroma and the second state chroma.
struct ReconstructPass {
  // Lives on the stack of Kivo2EncReconstruct and is shared by all workers, which change only the
  // two atomic words. Each decoder has its own copy of the buffer pair, so planes can be hidden
  // from one without affecting the other.
  const Kivo2EncContext* context;
  const uint8_t* block;
  const uint8_t* end;
  Kivo2DecoderState* decoders[2];
  KivoFrameBufferDesc planes[2];
  uint32_t items;   // slices times decoders
  uint32_t next;    // atomic
  uint32_t failed;  // atomic
};

// Workers claim items from the shared counter until it passes the end. With 3 slices and 2
// decoders, item 4 is slice 1 of the second decoder. A failed slice sets the flag but does not
// stop the others.
void ReconstructWorker(void* argument, uint32_t) {
  auto* pass = static_cast<ReconstructPass*>(argument);
  const Kivo2EncContext* c = pass->context;
  for (uint32_t item; (item = qxAtomicAdd32(&pass->next, 1u)) < pass->items;) {
    const uint32_t group = item / c->sliceCount, slice = item % c->sliceCount;
    if (Kivo2DecodeFrame(pass->decoders[group], &pass->planes[group], pass->block, pass->end, c->key,
                         Kivo2DecodeFlags(slice, 1)) != kKivo2ResultOk)
      qxAtomicStore32(&pass->failed, 1u);
  }
}

// The deblocking decision: the frame decoded with strength 0 against the source and the encoder's
// reconstruction; the edge flags go into the block. Returns the new size, 0 when decoding failed.
// The edges are measured on luma only, so only luma is decoded here; the reconstruction that follows
// decodes every plane again.
uint32_t DecideDeblocking(Kivo2EncContext* c, const uint8_t* sourceLuma, const uint8_t* alpha, uint8_t* block,
                          uint32_t size) {
  const uint32_t word = c->frameWord;
  // The low byte of the frame word is the deblocking strength. It is cleared in the block just for
  // this decode and put back below, even when decoding fails.
  PutWord(block, word & ~0xFFu);
  KivoPlane* frame = c->decoderPair.buffers[0];
  KivoPlane others[kKivo2Planes];
  std::copy_n(frame, kKivo2Planes, others);
  // Hiding the other planes also makes U null, which keeps Kivo2EncReconstruct on its
  // single-decoder path.
  for (int p = 0; p < kKivo2Planes; ++p)
    if (p != kKivo2PlaneLuma) frame[p].data = nullptr, frame[p].present = false;
  const bool decoded = Kivo2EncReconstruct(c, block, size);
  std::copy_n(others, kKivo2Planes, frame);
  PutWord(block, word);
  if (!decoded) return 0;
  // This must run before Kivo2EncFrame flips currentBuffer, while it still selects the encoder's
  // reconstruction of this frame.
  const uint32_t current = static_cast<uint32_t>(c->encoderPair.currentBuffer) & 1;
  const Kivo2EncEdgePlanes planes{sourceLuma,
                                  c->decoderPair.buffers[0][kKivo2PlaneLuma].data,
                                  c->encoderPair.buffers[current][kKivo2PlaneLuma].data,
                                  c->alphaCoded && c->maskedAlpha ? alpha : nullptr,
                                  c->lumaPitch,
                                  c->lumaWidth,
                                  c->decodedHeight};
  // One bit per edge, 2048 / 32 = 64 words per direction. A skipped direction leaves its bitmap
  // uninitialised and reports 0.
  uint32_t horizontal[kKivo2EncMaxEdges / 32], vertical[kKivo2EncMaxEdges / 32];
  const Kivo2EncEdgeResults flags =
      Kivo2EncEdgeFlags(horizontal, vertical, planes, word & (kKivo2FrameHorizontalOff | kKivo2FrameVerticalOff));
  // The edge bits go into the block's frame word; context->frameWord keeps the value from packing.
  return Kivo2EncInsertEdgeFlags(block, size, c->slice0Bits, c->sliceCount, c->lumaWidth, c->decodedHeight, horizontal,
                                 vertical, flags.horizontal, flags.vertical);
}

int32_t EncodeFrame(KivoCompressor* k, uint32_t slot, uint32_t target, uint32_t sizes[4], uint32_t errors[4],
                    float quality) {
  std::fill(errors, errors + 4, 0u);
  return Kivo2EncFrame(k, slot, target, &sizes[0], nullptr, quality);
}

}  // namespace

const KivoCompVideoEncoder kKivo2Encoder = {EncodeFrame, Kivo2EncFree};

uint32_t Kivo2EncPackFrame(Kivo2EncContext* c, uint8_t* out, uint64_t capacity, uint32_t* stats) {
  // The order of these rules matters. A quality of 40000 gives 0xC000 (both directions off), a
  // mean distortion of 7000 then still sets the low byte to 24, giving 0xC018, but a largest
  // distortion below 3600 comes last and resets the word to 0xC000.
  uint32_t word = (c->deblockBits & 0xC000) | 0xFF;
  if (c->quality >= 32768.0) word = 0xC000;
  float sum = 0, largest = 0;
  for (uint32_t i = 0; i < c->mbCount; ++i) {
    sum += c->macroblocks[i].bestDistortion;
    largest = std::max(largest, c->macroblocks[i].bestDistortion);
  }
  if (sum / float(c->mbCount) < 8000.0f) word = (word & ~0xFFu) | 24;
  if (largest < 3600.0f) word = 0xC000;
  word |= kKivo2FrameMarker | kKivo2FrameRevisedClamp | kKivo2FrameExtended;
  if (c->constantAlpha) word |= kKivo2FrameConstantAlpha | uint32_t{c->constantAlphaValue} << 24;
  c->frameWord = word;

  const uint32_t header = Kivo2FrameHeaderBytes(c->sliceCount);
  if (capacity < header) return 0;
  std::memset(out, 0, header);
  PutWord(out, word);
  if (stats) std::fill_n(stats, kKivo2Planes * 13, 0u);
  Kivo2EncBitWriter w;
  // The writer starts behind the header, so its counts exclude it and the slice offsets add it
  // back.
  Kivo2EncBitWriterInit(&w, out + header, capacity - header);
  uint32_t slice = 0;
  c->slice0Bits = 0;
  for (uint32_t row = 0; row < c->rows; ++row) {
    const uint32_t y = row * kKivo2EncMbSize;
    // sliceStartRows[slice] is the luma row where the next slice begins; the first test keeps the
    // last slice from looking for a successor.
    if (slice + 1 < c->sliceCount && y == c->sliceStartRows[slice]) {
      ++slice;
      // Counted before the flush, because the padding to 32 bits is not macroblock data and edge
      // insertion needs the exact length. With an 8-byte header and 100 bits in slice 0, the flush
      // pads to 16 bytes and slice 1 starts at offset 24.
      if (slice == 1) c->slice0Bits = static_cast<uint32_t>(Kivo2EncBitCount(&w));
      PutWord(out + 4 * slice, header + static_cast<uint32_t>(Kivo2EncFlush(&w)));
    }
    uint32_t rowSums[kKivo2Planes] = {};
    for (uint32_t column = 0; column < c->columns; ++column) {
      const uint32_t i = row * c->columns + column;
      // The records and their bits (at their index in the bit store) were written on other cores:
      // fetch a few ahead.
      if (i + kPackAhead < c->mbCount) {
        const Kivo2EncMacroblock& ahead = c->macroblocks[i + kPackAhead];
        __builtin_prefetch(&ahead.bestBits);
        __builtin_prefetch(c->bitStore + size_t{i + kPackAhead} * kKivo2EncMbBitUnits);
      }
      const Kivo2EncMacroblock& mb = c->macroblocks[i];
      Kivo2EncWriteBits16(&w, mb.bits, mb.bestBits);
      if (mb.kind != kKivo2MbIntra && mb.kind != kKivo2MbMotionResidual) continue;
      for (int p = 0; p < kKivo2Planes; ++p) {
        rowSums[p] += mb.planeBytes[p];
        // The sums only grow along a row, so updating the maximum at each macroblock ends with the
        // slice's largest row total.
        if (stats) stats[p * 13 + slice] = std::max(stats[p * 13 + slice], rowSums[p]);
      }
    }
  }
  if (c->sliceCount == 1) c->slice0Bits = static_cast<uint32_t>(Kivo2EncBitCount(&w));
  const size_t bytes = header + Kivo2EncFlush(&w);
  if (Kivo2EncBitWriterOverflow(&w)) return 0;
  return static_cast<uint32_t>(bytes);
}

bool Kivo2EncReconstruct(Kivo2EncContext* c, const uint8_t* block, uint32_t size) {
  c->decoderPair.currentBuffer = 1;  // predict from the reference, decode into the frame entry
  ReconstructPass pass{c, block, block + size, {c->decoder, c->chromaDecoder}, {c->decoderPair, c->decoderPair},
                       c->sliceCount, 0, 0};
  const KivoPlane* frame = c->decoderPair.buffers[0];
  // Chroma gets a decoder of its own only when there are more workers than slices to occupy them.
  // The first decoder then loses the chroma planes and the second all the others.
  if (frame[kKivo2PlaneU].data && JobsWorkerCount() > c->sliceCount) {
    for (int p = 0; p < kKivo2Planes; ++p) {
      KivoPlane& other = pass.planes[Kivo2PlaneIsChroma(p) ? 0 : 1].buffers[0][p];
      other.data = nullptr;
      other.present = false;
    }
    pass.items = 2 * c->sliceCount;
  }
  // Each decoder state must have accepted the block's header before workers decode slices with it.
  for (uint32_t group = 0; group < pass.items / c->sliceCount; ++group) {
    Kivo2PrepareFrame(pass.decoders[group], block, block + size);
    if (!pass.decoders[group]->frameOk) return false;
  }
  JobsRunAll(ReconstructWorker, &pass);
  if (pass.failed) return false;
  // The player decodes down to the decoded height only; the rows below it, which the next frame's
  // measures of the last macroblock row read, repeat the last decoded row instead of keeping whatever
  // the memory held, which would make the file depend on earlier work.
  for (int p = 0; p < kKivo2Planes; ++p) {
    const KivoPlane& plane = c->decoderPair.buffers[0][p];
    if (!plane.data) continue;
    const bool chroma = Kivo2PlaneIsChroma(p);
    const uint32_t decoded = chroma ? c->decodedHeight / 2 : c->decodedHeight;
    const uint32_t rows = chroma ? c->chromaHeight : c->lumaHeight;
    const uint32_t width = chroma ? c->chromaWidth : c->lumaWidth;
    // With decodedHeight 304 and lumaHeight 320, rows 304 to 319 repeat row 303; with chromaHeight
    // 160, chroma rows 152 to 159 repeat row 151.
    const uint8_t* last = plane.data + size_t{plane.pitch} * (decoded - 1);
    for (uint32_t y = decoded; y < rows; ++y) std::memcpy(plane.data + size_t{plane.pitch} * y, last, width);
  }
  return true;
}

int32_t Kivo2EncFrame(KivoCompressor* k, uint32_t slot, uint32_t target, uint32_t* outSize, void*, float fixedQuality) {
  FloatModeScope floatMode;
  // The half-pel job started at the end of the previous frame must be over before the context is
  // prepared anew.
  if (k->encoderState) Kivo2EncFinishHalfPel(static_cast<Kivo2EncContext*>(k->encoderState));
  slot &= 1;
  Kivo2EncContext* c = GetContext(k, slot);
  if (!c) return 0;
  const bool fixed = fixedQuality > 0.000001f;

  // Least byte budget for a frame turned into a key frame. Luma 1920 x 1088 with chroma 960 x 544
  // gives 2611200 / 930 = 2807. A target of 1000 then has raisedTarget 2807, raisedTolerance 280
  // and upper 3087; a target of 5000 stays, with upper 5500. The sum is 64-bit because the target
  // may be near the 32-bit limit.
  const uint32_t floor = (c->lumaWidth * c->lumaHeight + c->chromaWidth * c->chromaHeight) / 930;
  uint32_t tolerance = std::max(target / 10, 10u);
  const uint32_t raisedTarget = floor < target ? target : floor;
  const uint32_t raisedTolerance = floor < target ? tolerance : floor / 10;
  const uint64_t upper = uint64_t{raisedTarget} + raisedTolerance;
  if (!c->key) Kivo2EncBuildHalfPel(c);

  uint32_t size = 0;
  double distortion = 0;
  // Runs at most three searches: delta, forced key, delta again. forcedKey stays set for the rest
  // of the frame, so the key frame cannot be forced twice, and the turn back clears key.
  for (;;) {
    Kivo2EncQualitySearchStart(c->rateModel, c->key, target);
    bool intraTrigger = false;
    for (uint32_t tries = 0;;) {
      KivoCompReportProgress(k, "Compressing", -1);
      c->quality = fixed ? double(fixedQuality) : Kivo2EncQualityScale(c->rateModel);
      uint32_t intra = 0;
      const uint64_t bits = Kivo2EncMacroblockPass(c, &intra, &distortion);
      size = static_cast<uint32_t>(std::min<uint64_t>((bits + 7) / 8, UINT32_MAX));
      *outSize = size;
      // A search ended here leaves this try as the one to be packed, but does not record it as a
      // best delta.
      if (!Kivo2EncQualitySearchAdd(c->rateModel, c->quality, size)) break;
      if (!c->forcedKey && distortion < c->bestDeltaDistortion) {
        const double improvement = c->bestDeltaDistortion - distortion;
        // A clearly better try must fit the upper size, which also applies to the first one; a
        // slightly better one must be smaller. Against a best of 500000 at 9000 bytes, a try of
        // 450000 counts only below 9000 bytes.
        if ((improvement >= kClearlyBetter && size <= upper) || (improvement < kClearlyBetter && size < c->bestDeltaBytes)) {
          c->bestDeltaDistortion = distortion;
          c->bestDeltaBytes = size;
        }
      }
      // Integer division makes the limit strict: of 80 macroblocks, 72 intra give 90 and do not
      // trigger, 73 give 91 and do. One such try is enough, but the search is finished first.
      if (!c->key && !c->forcedKey && uint64_t{intra} * 100 / c->mbCount > 90 && size < upper) intraTrigger = true;
      if (fixed || ++tries >= kMaxTries || std::abs(int64_t{size} - int64_t{target}) <= int64_t{tolerance}) break;
    }
    if (intraTrigger) {
      c->forcedKey = c->key = true;
      if (target < raisedTarget) {
        target = raisedTarget;
        tolerance = raisedTolerance;
      }
      continue;
    }
    // Without a recorded delta try the best distortion is still the huge start value, so the key
    // frame stays. Otherwise the delta wins if it was clearly better and fitted, or slightly
    // better and smaller. It must be coded again, since the macroblocks now hold the key frame's
    // try.
    if (c->forcedKey && c->key && distortion > c->bestDeltaDistortion) {
      const double excess = distortion - c->bestDeltaDistortion;
      if ((excess >= kClearlyBetter && c->bestDeltaBytes <= upper) || (excess < kClearlyBetter && c->bestDeltaBytes < size)) {
        c->key = false;
        continue;
      }
    }
    break;
  }

  // Room is kept for the edge-flag bitmaps.
  uint8_t* block = k->codedOutput;
  const uint64_t edgeRoom = 32 + c->lumaWidth / 64 + c->decodedHeight / 64 + 2;
  // The capacity is compared first because the unsigned subtraction would wrap for a small buffer.
  size = k->codedCapacity > edgeRoom ? Kivo2EncPackFrame(c, block, k->codedCapacity - edgeRoom, k->sliceBytes) : 0;
  if (!size) return 0;
  *outSize = size;
  KivoCompReportProgress(k, "Expanding", -1);

  // The frame entry of the decoder pair becomes the work planes that do not hold the reference.
  const uint32_t next = (k->workSelector & 1) ^ 1;
  for (int p = 0; p < kKivo2Planes; ++p)
    if (c->decoderPair.buffers[0][p].data) c->decoderPair.buffers[0][p].data = k->workPlanes[next][p];
  // With both directions off there is no edge left to measure; with one off, the other still is.
  if ((c->frameWord & 0xC000) != 0xC000) {
    size = DecideDeblocking(c, k->windowPlanes[slot][KIVO_COMP_Y], k->windowPlanes[slot][KIVO_COMP_ALPHA], block, size);
    if (!size) return 0;
    *outSize = size;
  }
  // Decodes the final block over the strength 0 result, so the next reference includes the
  // deblocking and edge flags.
  if (!Kivo2EncReconstruct(c, block, size)) return 0;

  // Reached only on success, so an earlier return leaves the choice of reference planes as it was.
  c->encoderPair.currentBuffer ^= 1;
  ResetBestDelta(c);
  k->workSelector ^= 1;
  // The next frame predicts from this reconstruction: its half-pel planes are built while the caller
  // goes on with its own work.
  uint8_t* reconstruction[kKivo2Planes];
  for (int p = 0; p < kKivo2Planes; ++p) reconstruction[p] = c->decoderPair.buffers[0][p].data;
  Kivo2EncStartHalfPel(c, reconstruction);
  return c->key ? KIVO_COMP_ENCODE_KEY : KIVO_COMP_ENCODE_DELTA;
}

void Kivo2EncFree(KivoCompressor* k) {
  if (!k || !k->encoderState) return;
  Kivo2EncFreeContext(static_cast<Kivo2EncContext*>(k->encoderState));
  // Cleared so that a second call does nothing and a later frame would make a new context.
  k->encoderState = nullptr;
}
