// The compressor's input frames: the pool of plane buffers and the conversion of 8-bit pixels into
// planes (Y, two chroma planes at half size in both directions, alpha), as parallel passes over row
// pairs on the job pool.
#include <algorithm>
#include <cstring>
#include <new>

#include "kivo/encode/kivo_compressor_internal.h"
#include "platform/atomics.h"
#include "platform/job_pool.h"
#include "platform/mem_alloc.h"

namespace {

uint64_t roundUp64(uint64_t v) { return (v + 63) & ~uint64_t{63}; }

void lockPool(KivoCompressor* c) {
  while (qxAtomicCompareExchange32(&c->poolLock, 1u, 0u) != 0) qxCpuPause();
}
void unlockPool(KivoCompressor* c) { qxAtomicStore32(&c->poolLock, 0u); }

struct Conversion {
  uint32_t nextRow;  // atomic: the first row of the next pair
  const uint8_t* top;  // the picture's first row
  int64_t pitch;       // from one picture row to the next
  uint32_t width, height;
  uint32_t lumaWidth, lumaHeight, chromaWidth, chromaHeight;
  uint8_t* planes[KIVO_COMP_PLANES];
};

// Y of one pixel.
template <bool kFull>
inline uint8_t lumaOf(uint32_t r, uint32_t g, uint32_t b) {
  if (kFull) return static_cast<uint8_t>((29884 * b + 78381 * r + 153879 * g + 0x20000) >> 18);
  return static_cast<uint8_t>(((132120 * g + 25690 * b + 67371 * r + 0x1FFFF) >> 18) + 16);
}

// The full-range chroma of a sum s: negative sums round down one more, the shift is unsigned.
inline uint8_t fullChroma(int32_t s) {
  if (s < 0) s -= 1;
  return static_cast<uint8_t>(std::min<uint32_t>(255, (static_cast<uint32_t>(s) + 0x8080000u) >> 20));
}

// Cr and Cb of the sums of a 2 x 2 block.
template <bool kFull>
inline void chromaOf(int32_t r, int32_t g, int32_t b, uint8_t* cr, uint8_t* cb) {
  if (kFull) {
    *cr = fullChroma(131072 * r - 109757 * g - 21315 * b);
    *cb = fullChroma(131072 * b - 44233 * r - 86839 * g);
  } else {
    *cr = static_cast<uint8_t>((115080 * r - 18612 * b - 96468 * g + 0x807FFFF) >> 20);
    *cb = static_cast<uint8_t>((115080 * b - 38797 * r - 76283 * g + 0x807FFFF) >> 20);
  }
}

void repeatLast(uint8_t* row, uint32_t filled, uint32_t width) {
  std::fill(row + filled, row + width, row[filled - 1]);
}

void copyDown(uint8_t* plane, uint32_t pitch, uint32_t lastRow, uint32_t rows) {
  for (uint32_t y = lastRow + 1; y < rows; ++y) std::memcpy(plane + size_t{y} * pitch, plane + size_t{lastRow} * pitch, pitch);
}

// One pair of picture rows: their Y (and alpha) rows and one chroma row. An odd last row pairs with
// itself, as does an odd last column.
template <bool kFull, bool kRedFirst>
void convertRowPair(const Conversion& cv, uint32_t r) {
  constexpr uint32_t red = kRedFirst ? 0 : 2, blue = kRedFirst ? 2 : 0;
  const uint32_t w = cv.width, r1 = std::min(r + 1, cv.height - 1);
  const uint8_t* rows[2] = {cv.top + cv.pitch * r, cv.top + cv.pitch * r1};
  const size_t lumaRows[2] = {size_t{r} * cv.lumaWidth, size_t{r1} * cv.lumaWidth};
  for (int k = 0; k < 2; ++k) {
    const uint8_t* px = rows[k];
    uint8_t* y = cv.planes[KIVO_COMP_Y] + lumaRows[k];
    for (uint32_t x = 0; x < w; ++x) y[x] = lumaOf<kFull>(px[4 * x + red], px[4 * x + 1], px[4 * x + blue]);
    repeatLast(y, w, cv.lumaWidth);
    if (uint8_t* a = cv.planes[KIVO_COMP_ALPHA]) {
      a += lumaRows[k];
      for (uint32_t x = 0; x < w; ++x) a[x] = px[4 * x + 3];
      repeatLast(a, w, cv.lumaWidth);
    }
  }
  size_t chromaRow = size_t{r / 2} * cv.chromaWidth;
  uint8_t* cr = cv.planes[KIVO_COMP_CHROMA1] + chromaRow;
  uint8_t* cb = cv.planes[KIVO_COMP_CHROMA2] + chromaRow;
  const uint8_t *p0 = rows[0], *p1 = rows[1];
  auto sum = [p0, p1](uint32_t x0, uint32_t x1, uint32_t c) {
    return static_cast<int32_t>(p0[4 * x0 + c] + p0[4 * x1 + c] + p1[4 * x0 + c] + p1[4 * x1 + c]);
  };
  uint32_t x = 0;
  for (; x + 1 < w; x += 2) chromaOf<kFull>(sum(x, x + 1, red), sum(x, x + 1, 1), sum(x, x + 1, blue), cr + x / 2, cb + x / 2);
  if (x < w) chromaOf<kFull>(sum(x, x, red), sum(x, x, 1), sum(x, x, blue), cr + x / 2, cb + x / 2);
  repeatLast(cr, (w + 1) / 2, cv.chromaWidth);
  repeatLast(cb, (w + 1) / 2, cv.chromaWidth);
  if (r + 2 >= cv.height) {  // the last pair fills the rows below the picture
    copyDown(cv.planes[KIVO_COMP_Y], cv.lumaWidth, cv.height - 1, cv.lumaHeight);
    if (cv.planes[KIVO_COMP_ALPHA]) copyDown(cv.planes[KIVO_COMP_ALPHA], cv.lumaWidth, cv.height - 1, cv.lumaHeight);
    copyDown(cv.planes[KIVO_COMP_CHROMA1], cv.chromaWidth, (cv.height - 1) / 2, cv.chromaHeight);
    copyDown(cv.planes[KIVO_COMP_CHROMA2], cv.chromaWidth, (cv.height - 1) / 2, cv.chromaHeight);
  }
}

template <bool kFull, bool kRedFirst>
void conversionJob(void* argument, uint32_t) {
  auto* cv = static_cast<Conversion*>(argument);
  for (;;) {
    uint32_t r = qxAtomicAdd32(&cv->nextRow, 2u);
    if (r >= cv->height) return;
    convertRowPair<kFull, kRedFirst>(*cv, r);
  }
}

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

bool KivoCompConvertInput(KivoCompressor* c, KivoCompInputFrame* f, const void* pixels, int64_t pitchBytes,
                          bool bottomUp, bool isFloat, bool redFirst) {
  if (isFloat || (c->flags & KivoCompFlagHdr)) return false;
  Conversion cv{};
  cv.top = static_cast<const uint8_t*>(pixels);
  cv.pitch = pitchBytes;
  if (bottomUp) {
    cv.top += pitchBytes * (int64_t{c->height} - 1);
    cv.pitch = -pitchBytes;
  }
  cv.width = c->width;
  cv.height = c->height;
  cv.lumaWidth = c->lumaWidth;
  cv.lumaHeight = c->lumaHeight;
  cv.chromaWidth = c->chromaWidth;
  cv.chromaHeight = c->chromaHeight;
  std::copy(std::begin(f->planes), std::end(f->planes), cv.planes);
  static constexpr JobFunction jobs[2][2] = {{conversionJob<false, false>, conversionJob<false, true>},
                                             {conversionJob<true, false>, conversionJob<true, true>}};
  JobsRunAll(jobs[(c->flags & KivoCompFlagFullRange) ? 1 : 0][redFirst ? 1 : 0], &cv);
  return true;
}
