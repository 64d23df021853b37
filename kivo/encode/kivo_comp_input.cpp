// The compressor's input frames: the pool of plane buffers, and the choice of the conversion that
// fills them from the caller's pixels.
#include <algorithm>
#include <new>

#include "kivo/encode/kivo_comp_convert.h"
#include "kivo/encode/kivo_compressor_internal.h"
#include "platform/atomics.h"
#include "platform/mem_alloc.h"

namespace {

uint64_t roundUp64(uint64_t v) { return (v + 63) & ~uint64_t{63}; }

void lockPool(KivoCompressor* c) {
  while (qxAtomicCompareExchange32(&c->poolLock, 1u, 0u) != 0) qxCpuPause();
}
void unlockPool(KivoCompressor* c) { qxAtomicStore32(&c->poolLock, 0u); }

}  // namespace

KivoCompInputFrame* KivoCompTakeInputFrame(KivoCompressor* c) {
  lockPool(c);
  KivoCompInputFrame* f = c->freeFrames;
  if (f) c->freeFrames = f->nextFree;
  unlockPool(c);
  if (!f) {
    uint64_t luma = roundUp64(uint64_t{c->lumaWidth} * c->lumaHeight);
    uint64_t chroma = roundUp64(uint64_t{c->chromaWidth} * c->chromaHeight);
    bool alpha = c->flags & KivoCompFlagAlpha, high = c->flags & KivoCompFlagHdr;
    uint64_t planes = luma + 2 * chroma + (alpha ? luma : 0) + (high ? luma : 0);
    void* block = MemAlloc(sizeof(KivoCompInputFrame) + 63 + planes);
    if (!block) return nullptr;
    f = new (block) KivoCompInputFrame{};
    auto* p = reinterpret_cast<uint8_t*>(roundUp64(reinterpret_cast<uintptr_t>(f + 1)));
    auto take = [&p](uint64_t bytes) {
      uint8_t* plane = p;
      p += bytes;
      return plane;
    };
    f->planes[KIVO_COMP_Y] = take(luma);
    f->planes[KIVO_COMP_CHROMA1] = take(chroma);
    f->planes[KIVO_COMP_CHROMA2] = take(chroma);
    if (alpha) f->planes[KIVO_COMP_ALPHA] = take(luma);
    if (high) f->planes[KIVO_COMP_HIGH] = take(luma);
    lockPool(c);
    f->nextAll = c->allFrames;
    c->allFrames = f;
    unlockPool(c);
  }
  f->nextFree = nullptr;
  return f;
}

void KivoCompReturnInputFrame(KivoCompressor* c, KivoCompInputFrame* f) {
  lockPool(c);
  f->nextFree = c->freeFrames;
  c->freeFrames = f;
  unlockPool(c);
}

void KivoCompFreeInputFrames(KivoCompressor* c) {
  for (KivoCompInputFrame* f = c->allFrames; f;) {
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
  if (c->flags & KivoCompFlagHdr)
    isFloat ? KivoCompConvertFloatHdr(a) : KivoCompConvertHdr(a);
  else if (c->flags & KivoCompFlagFullRange)
    isFloat ? KivoCompConvertFloat(a) : KivoCompConvertFull(a);
  else
    isFloat ? KivoCompConvertFloatLimited(a) : KivoCompConvertLimited(a);
}
