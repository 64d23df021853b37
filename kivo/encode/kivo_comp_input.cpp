// The compressor's input frames: the pool of plane buffers, and the choice of the conversion that
// fills them from the caller's pixels.
#include <algorithm>
#include <cstring>
#include <new>

#include "kivo/encode/kivo_comp_convert.h"
#include "kivo/encode/kivo_compressor_internal.h"
#include "platform/atomics.h"
#include "platform/mem_alloc.h"

namespace {

// Recycles input frames through a free list, picks the conversion that fills their planes, and can
// store converted pictures for another compressor that would produce the same ones. Each pooled
// frame is a single memory block, linked into allFrames when it is created and into freeFrames
// when it is returned. The poolLock guards both lists while frames are taken and returned.
// KivoCompFreeInputFrames walks allFrames without that lock, so it must run after the last take or
// return.
uint64_t roundUp64(uint64_t v) { return (v + 63) & ~uint64_t{63}; }

// Bytes of each plane of an input frame (64-byte multiples), 0 for a plane the flags leave out.
void planeSizes(const KivoCompressor* c, uint64_t sizes[KIVO_COMP_PLANES]) {
  const uint64_t luma = roundUp64(uint64_t{c->lumaWidth} * c->lumaHeight);
  const uint64_t chroma = roundUp64(uint64_t{c->chromaWidth} * c->chromaHeight);
  sizes[KIVO_COMP_Y] = luma;
  sizes[KIVO_COMP_CHROMA1] = sizes[KIVO_COMP_CHROMA2] = chroma;
  sizes[KIVO_COMP_ALPHA] = c->flags & KivoCompFlagAlpha ? luma : 0;
  sizes[KIVO_COMP_HIGH] = c->flags & KivoCompFlagHdr ? luma : 0;
}

// What the conversion of pixels into planes depends on: two compressors that agree on it make the
// same planes of the same pixels.
struct ConversionKey {
  uint32_t flags, width, height, lumaWidth, lumaHeight, chromaWidth, chromaHeight;
  float hdr[5];
};

// The HDR values enter the key only under the HDR flag and stay zero otherwise, so values an SDR
// conversion does not use cannot make two equal conversions differ.
ConversionKey conversionOf(const KivoCompressor* c) {
  ConversionKey key{c->flags, c->width, c->height, c->lumaWidth, c->lumaHeight, c->chromaWidth, c->chromaHeight, {}};
  if (c->flags & KivoCompFlagHdr) {
    const float hdr[5] = {c->hdrInvPeak, c->hdrScaleT, c->hdrOffsetT, c->hdrScaleP, c->hdrOffsetP};
    std::copy(std::begin(hdr), std::end(hdr), key.hdr);
  }
  return key;
}

// Spins until the exchange finds 0 in the lock. It is not recursive: a thread that locks twice
// waits for itself forever. The guarded sections are a few pointer moves, and the allocation stays
// outside them.
void lockPool(KivoCompressor* c) {
  while (qxAtomicCompareExchange32(&c->poolLock, 1u, 0u) != 0) qxCpuPause();
}
void unlockPool(KivoCompressor* c) { qxAtomicStore32(&c->poolLock, 0u); }

}  // namespace

// Pops the most recently returned frame or allocates a new one; null means the allocation failed.
// A recycled frame still holds its previous picture.
KivoCompInputFrame* KivoCompTakeInputFrame(KivoCompressor* c) {
  lockPool(c);
  KivoCompInputFrame* f = c->freeFrames;
  if (f) c->freeFrames = f->nextFree;
  unlockPool(c);
  if (!f) {
    uint64_t sizes[KIVO_COMP_PLANES];
    planeSizes(c, sizes);
    uint64_t planes = 0;
    for (uint64_t size : sizes) planes += size;
    // The 63 spare bytes cover the worst alignment gap: a header ending at 0x1041 puts the first
    // plane at 0x1080. As plane sizes are multiples of 64, the following planes are aligned too.
    void* block = MemAlloc(sizeof(KivoCompInputFrame) + 63 + planes);
    if (!block) return nullptr;
    f = new (block) KivoCompInputFrame{};
    auto* p = reinterpret_cast<uint8_t*>(roundUp64(reinterpret_cast<uintptr_t>(f + 1)));
    for (uint32_t plane = 0; plane < KIVO_COMP_PLANES; ++plane) {
      if (!sizes[plane]) continue;
      f->planes[plane] = p;
      p += sizes[plane];
    }
    // A new frame joins allFrames only, since the caller holds it; it first reaches freeFrames
    // when it is returned.
    lockPool(c);
    f->nextAll = c->allFrames;
    c->allFrames = f;
    unlockPool(c);
  }
  f->nextFree = nullptr;
  return f;
}

// The frame must come from this compressor, as later takes assume its plane sizes, and must be
// returned once per take, or the free list would loop.
void KivoCompReturnInputFrame(KivoCompressor* c, KivoCompInputFrame* f) {
  lockPool(c);
  f->nextFree = c->freeFrames;
  c->freeFrames = f;
  unlockPool(c);
}

void KivoCompFreeInputFrames(KivoCompressor* c) {
  for (KivoCompInputFrame* f = c->allFrames; f;) {
    // The link lies inside the block, so it is read before the block is freed.
    KivoCompInputFrame* next = f->nextAll;
    MemFree(f);
    f = next;
  }
  c->allFrames = c->freeFrames = nullptr;
}

void KivoCompConvertInput(KivoCompressor* c, KivoCompInputFrame* f, const void* pixels, int64_t pitchBytes,
                          bool bottomUp, bool isFloat, bool redFirst) {
  KivoCompConvertArgs a{};
  std::copy(std::begin(f->planes), std::end(f->planes), a.planes);
  a.pixels = pixels;
  a.pitchBytes = pitchBytes;
  a.bottomUp = bottomUp;
  a.redFirst = redFirst;
  a.width = c->width;
  a.height = c->height;
  a.lumaWidth = c->lumaWidth;
  a.lumaHeight = c->lumaHeight;
  a.chromaWidth = c->chromaWidth;
  a.chromaHeight = c->chromaHeight;
  a.invPeak = c->hdrInvPeak;
  a.scaleT = c->hdrScaleT;
  a.offsetT = c->hdrOffsetT;
  a.scaleP = c->hdrScaleP;
  a.offsetP = c->hdrOffsetP;
  // HDR is tested first and wins when the full-range flag is set as well.
  if (c->flags & KivoCompFlagHdr)
    isFloat ? KivoCompConvertFloatHdr(a) : KivoCompConvertHdr(a);
  else if (c->flags & KivoCompFlagFullRange)
    isFloat ? KivoCompConvertFloat(a) : KivoCompConvertFull(a);
  else
    isFloat ? KivoCompConvertFloatLimited(a) : KivoCompConvertLimited(a);
}

// Pictures lie back to back in one allocation, frameBytes apart, each with its planes in index
// order and nothing stored for a plane of size 0.
struct KivoCompKeptFrames {
  ConversionKey conversion;
  uint64_t sizes[KIVO_COMP_PLANES];
  uint64_t frameBytes;
  uint32_t capacity;
  uint32_t count;
  uint8_t* pictures;
};

KivoCompKeptFrames* KivoCompressKeepFrames(const KivoCompressor* c, uint32_t frameCount, uint64_t byteLimit) {
  if (!c || !frameCount) return nullptr;
  uint64_t sizes[KIVO_COMP_PLANES], frameBytes = 0;
  planeSizes(c, sizes);
  for (uint64_t size : sizes) frameBytes += size;
  // Dividing the limit keeps the product below from overflowing. With a limit of 1000 and 3
  // frames, 320 bytes a frame pass (960 in all) and 384 are refused.
  if (frameBytes > byteLimit / frameCount) return nullptr;
  auto* kept = static_cast<KivoCompKeptFrames*>(MemAlloc(sizeof(KivoCompKeptFrames)));
  if (!kept) return nullptr;
  kept->pictures = static_cast<uint8_t*>(MemAlloc(frameBytes * frameCount));
  if (!kept->pictures) {
    MemFree(kept);
    return nullptr;
  }
  kept->conversion = conversionOf(c);
  std::copy(std::begin(sizes), std::end(sizes), kept->sizes);
  kept->frameBytes = frameBytes;
  kept->capacity = frameCount;
  kept->count = 0;
  return kept;
}

// A full store refuses the frame and stays unchanged. The frame's conversion is not compared here,
// so the caller must pass one from a compressor that matches the store.
bool KivoCompressKeepFrame(KivoCompKeptFrames* kept, const KivoCompInputFrame* frame) {
  if (!kept || !frame || kept->count >= kept->capacity) return false;
  uint8_t* to = kept->pictures + kept->frameBytes * kept->count;
  for (uint32_t p = 0; p < KIVO_COMP_PLANES; ++p) {
    if (!kept->sizes[p]) continue;
    std::memcpy(to, frame->planes[p], kept->sizes[p]);
    to += kept->sizes[p];
  }
  kept->count++;
  return true;
}

uint32_t KivoCompressKeptCount(const KivoCompKeptFrames* kept) { return kept ? kept->count : 0; }

bool KivoCompressCanUseKept(const KivoCompressor* c, const KivoCompKeptFrames* kept) {
  if (!c || !kept) return false;
  const ConversionKey mine = conversionOf(c);
  // Comparing raw bytes works because the key is twelve four-byte members without padding.
  return std::memcmp(&mine, &kept->conversion, sizeof mine) == 0;
}

// Hands out a copy in a frame from c's own pool, to be returned like any other, so an index can be
// fetched repeatedly. The key check also guarantees equal plane sizes for the copy.
KivoCompInputFrame* KivoCompressGetKeptFrame(KivoCompressor* c, const KivoCompKeptFrames* kept, uint32_t index) {
  if (!KivoCompressCanUseKept(c, kept) || index >= kept->count) return nullptr;
  KivoCompInputFrame* f = KivoCompTakeInputFrame(c);
  if (!f) return nullptr;
  const uint8_t* from = kept->pictures + kept->frameBytes * index;
  for (uint32_t p = 0; p < KIVO_COMP_PLANES; ++p) {
    if (!kept->sizes[p]) continue;
    std::memcpy(f->planes[p], from, kept->sizes[p]);
    from += kept->sizes[p];
  }
  return f;
}

void KivoCompressFreeKeptFrames(KivoCompKeptFrames* kept) {
  if (!kept) return;
  MemFree(kept->pictures);
  MemFree(kept);
}
