/*
 * Converts rectangles of the current planar picture (luma, two chroma planes of half width and
 * height, optional alpha) to packed pixels of two or four bytes. KivoConvertFrameBegin settles
 * timing and may skip the frame; when it returns true, frameBusy stays set until
 * KivoConvertFrameEnd, with KivoConvertFramePart called in between. A part builds a setup from the
 * colour matrix and surface type, clips the rectangle and feeds it row by row to a kernel in
 * blocks of 16 pixels. Inner blocks go straight to the destination, edge blocks through local
 * buffers. KivoConvertFrameRect runs the whole sequence in one call.
 */
#include "kivo/runtime/kivo_convert.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "kivo/runtime/kivo_frame_clock.h"
#include "platform/atomics.h"
#include "platform/cpu_features.h"

namespace {

struct ChannelBits {
  uint8_t position, bits;
};

struct SurfaceType {
  ChannelBits red, green, blue, alpha;
  uint32_t bytesPerPixel;
  int converter;
  bool redBlueExchanged;
};

constexpr SurfaceType kFourByte{{16, 8}, {8, 8}, {0, 8}, {24, 8}, 4, KIVO_CONVERT_FOUR_BYTE, false};
constexpr SurfaceType kFourByteExchanged{{16, 8}, {8, 8}, {0, 8}, {24, 8}, 4, KIVO_CONVERT_FOUR_BYTE, true};
constexpr SurfaceType kAlphaFirst{{16, 8}, {8, 8}, {0, 8}, {24, 8}, 4, KIVO_CONVERT_ALPHA_FIRST, false};
constexpr SurfaceType kX1555{{10, 5}, {5, 5}, {0, 5}, {15, 1}, 2, KIVO_CONVERT_SIXTEEN_BIT, false};
constexpr SurfaceType k565{{11, 5}, {5, 6}, {0, 5}, {0, 0}, 2, KIVO_CONVERT_SIXTEEN_BIT, false};

const SurfaceType* surfaceType(uint32_t type) {
  switch (type) {
    case 3: case 5: return &kFourByteExchanged;
    case 4: case 6: return &kFourByte;
    case 8: case 9: return &kX1555;
    case 10: return &k565;
    case 12: return &kAlphaFirst;
    default: return nullptr;
  }
}

// Rounds to the nearest step and saturates: at scale 4096, 1.164 becomes 4768, and weights from 8
// upwards stick at 32767.
int16_t fixedPoint(double v, double scale) {
  return static_cast<int16_t>(std::clamp<long>(std::lround(v * scale), -32768, 32767));
}

// Matrix entries: rows Cr, Cb, constant, Y; columns R, G, B, A.
float at(const KivoColourMatrix& m, int row, int column) { return m.m[row * 4 + column]; }
constexpr int kCr = 0, kCb = 1, kConstant = 2, kY = 3;
constexpr int kR = 0, kG = 1, kB = 2;

}  // namespace

KivoConvertSetup KivoConvertSetupBuild(const KivoColourMatrix& m, uint32_t type, uint32_t mode) {
  KivoConvertSetup s{};
  s.converter = -1;
  const SurfaceType* t = surfaceType(type & KIVO_SURFACE_TYPE_MASK);
  if (!t) return s;
  s.converter = t->converter;
  s.bytesPerPixel = t->bytesPerPixel;

  // Weights of the first chroma plane to red and green, the second to green and blue; constants of
  // red, green, blue.
  double k[4] = {}, constants[3] = {1, 0, 0};
  // Stays 0 together with the chroma weights when the matrix has no supported shape; the constants
  // {1, 0, 0} then decide the colour alone.
  double kLuma = 0;
  // The setup has one luma weight for the three colours and four chroma weights, so a matrix fits
  // only if its luma entries are equal and each chroma row leaves out one of red and blue.
  const bool equalLuma = at(m, kY, kR) == at(m, kY, kG) && at(m, kY, kG) == at(m, kY, kB);
  const bool normal = at(m, kCr, kB) == 0 && at(m, kCb, kR) == 0;
  const bool otherWay = at(m, kCr, kB) != 0 && at(m, kCb, kR) != 0 && at(m, kCr, kR) == 0 && at(m, kCb, kB) == 0;
  if (equalLuma && (normal || otherWay)) {
    const int first = normal ? kCr : kCb, second = normal ? kCb : kCr;
    // The bit is toggled, not set, because an exchanged surface toggles it again below: with both,
    // the flips cancel and the planes keep their places.
    if (!normal) mode ^= KIVO_CONVERT_MODE_SWAP_CHROMA;
    k[0] = at(m, first, kR);
    k[1] = at(m, first, kG);
    k[2] = at(m, second, kG);
    k[3] = at(m, second, kB);
    kLuma = at(m, kY, kR);
    for (int c = 0; c < 3; ++c) constants[c] = at(m, kConstant, c);
    if (mode & KIVO_CONVERT_MODE_GRAYSCALE) {
      // Chroma taken as 128/255.
      constexpr double kMid = 0.5019608;
      constants[0] += k[0] * kMid;
      constants[1] += (k[1] + k[2]) * kMid;
      constants[2] += k[3] * kMid;
      std::fill(k, k + 4, 0.0);
    }
    // Slot 0 now computes blue and slot 2 red, so the weights trade places and the chroma planes
    // must trade roles with them.
    if (t->redBlueExchanged) {
      std::swap(constants[0], constants[2]);
      std::swap(k[0], k[3]);
      std::swap(k[1], k[2]);
      mode ^= KIVO_CONVERT_MODE_SWAP_CHROMA;
    }
  }
  s.mode = mode;
  s.kY = fixedPoint(kLuma, 4096);
  s.k1 = fixedPoint(k[0], 4096);
  s.k2 = fixedPoint(k[1], 4096);
  s.k3 = fixedPoint(k[2], 4096);
  s.k4 = fixedPoint(k[3], 4096);

  const ChannelBits channels[4] = {t->redBlueExchanged ? t->blue : t->red, t->green,
                                   t->redBlueExchanged ? t->red : t->blue, t->alpha};
  for (int c = 0; c < 3; ++c) {
    // A quarter of an output step: 8 bits mean a shift of 3 and a step of 8, so u is 2 and the
    // dither adds 0, 4, 6 or 2. Five bits give a step of 64 and a u of 16.
    const int u = 1 << (9 - channels[c].bits);
    const int dither[2][2] = {{0, 2 * u}, {3 * u, u}};
    const long constant = std::lround(constants[c] * 2048);
    for (int row = 0; row < 2; ++row)
      for (int lane = 0; lane < 8; ++lane)
        s.offsets[c][row][lane] = static_cast<int16_t>(std::clamp<long>(constant + dither[row][lane & 1], -32768, 32767));
    s.shift[c] = static_cast<uint8_t>(11 - channels[c].bits);
    s.position[c] = channels[c].position;
  }
  // Alpha starts from 8 bits, not 11: one bit is left after a shift of 7, and a surface without
  // alpha gets 8, which shifts out the whole byte.
  s.shift[KIVO_CHANNEL_ALPHA] = static_cast<uint8_t>(8 - channels[KIVO_CHANNEL_ALPHA].bits);
  s.position[KIVO_CHANNEL_ALPHA] = channels[KIVO_CHANNEL_ALPHA].position;
  return s;
}

namespace {

// Planes of the current picture in the roles the converter reads them.
struct SourcePlanes {
  const KivoPlane* luma;
  const KivoPlane* alpha;  // null without alpha
  const KivoPlane* first;
  const KivoPlane* second;
  uint32_t chromaHeight;
  uint32_t lumaWidth, chromaWidth;  // the columns a decode writes; beyond them lies unwritten padding
};

// Copies up to `count` bytes of a plane row from column `column` into `local`, repeating the last
// written byte beyond the plane's width (padding holds whatever the buffer held before; a column
// beyond the pitch would be the next row, or past the plane on its last row).
void copyBounded(const uint8_t* row, uint32_t pitch, uint32_t width, int64_t column, int count, uint8_t* local) {
  const int64_t last = std::max<int64_t>(int64_t{std::min(pitch, width)} - 1, 0);
  for (int i = 0; i < count; ++i) {
    // Column -1, asked for as the left chroma neighbour, becomes 0. With 10 written columns, a
    // copy of 16 from column 8 takes 8, 9 and then 9 fourteen more times.
    const int64_t c = std::clamp<int64_t>(column + i, 0, last);
    local[i] = row[c];
  }
}

struct RowJob {
  const KivoConvertSetup* setup;
  KivoConvertKernel kernel;
  const SourcePlanes* planes;
  uint32_t sourceRow;
  uint32_t startColumn;  // even
};

// The source rows of one output row.
struct RowPointers {
  const uint8_t* luma;
  const uint8_t* alpha;
  const uint8_t* chroma[2][2];  // first, second; near, far
};

// Chroma has half the rows, so r / 2 is the near one and the far one lies on the other side of r:
// row 4 takes 2 and 1, row 5 takes 2 and 3. Where that neighbour would fall outside the plane, as
// for row 0, far equals near.
RowPointers rowPointers(const SourcePlanes& p, uint32_t r) {
  const uint32_t nearRow = r / 2;
  uint32_t farRow = nearRow;
  if (!(r & 1) && r >= 2) farRow = nearRow - 1;
  if ((r & 1) && nearRow + 1 < p.chromaHeight) farRow = nearRow + 1;
  RowPointers rp{};
  rp.luma = p.luma->data + size_t{r} * p.luma->pitch;
  rp.alpha = p.alpha ? p.alpha->data + size_t{r} * p.alpha->pitch : nullptr;
  const KivoPlane* chroma[2] = {p.first, p.second};
  for (int c = 0; c < 2; ++c) {
    rp.chroma[c][0] = chroma[c]->data + size_t{nearRow} * chroma[c]->pitch;
    rp.chroma[c][1] = chroma[c]->data + size_t{farRow} * chroma[c]->pitch;
  }
  return rp;
}

// Blocks [from, to) of a row straight into the destination.
void convertDirect(const RowJob& job, const RowPointers& rp, uint32_t from, uint32_t to, uint8_t* out) {
  if (from >= to) return;
  const uint32_t column = job.startColumn + from * 16, chroma = column / 2;
  KivoConvertRow row{rp.luma + column,
                     rp.alpha ? rp.alpha + column : nullptr,
                     rp.chroma[0][0] + chroma,
                     rp.chroma[0][1] + chroma,
                     rp.chroma[1][0] + chroma,
                     rp.chroma[1][1] + chroma,
                     out,
                     to - from,
                     column == 0,
                     int(job.sourceRow & 1)};
  job.kernel(job.setup, &row);
}

// One block through local copies of its inputs, of which pixels [first, last) are written to out.
void convertLocal(const RowJob& job, const RowPointers& rp, uint32_t block, uint32_t first, uint32_t last, uint8_t* out) {
  const SourcePlanes& p = *job.planes;
  const uint32_t column = job.startColumn + block * 16;
  // Ten chroma bytes are the eight of a block plus one neighbour on each side, hence the + 1 on
  // the pointers below; 64 bytes hold 16 pixels of four bytes.
  alignas(16) uint8_t luma[16], alpha[16], chroma[2][2][10], pixels[64];
  copyBounded(rp.luma, p.luma->pitch, p.lumaWidth, column, 16, luma);
  if (rp.alpha) copyBounded(rp.alpha, p.alpha->pitch, p.lumaWidth, column, 16, alpha);
  const KivoPlane* planes[2] = {p.first, p.second};
  for (int c = 0; c < 2; ++c)
    for (int v = 0; v < 2; ++v) copyBounded(rp.chroma[c][v], planes[c]->pitch, p.chromaWidth, int64_t{column / 2} - 1, 10, chroma[c][v]);
  KivoConvertRow row{luma,           rp.alpha ? alpha : nullptr, chroma[0][0] + 1, chroma[0][1] + 1, chroma[1][0] + 1,
                     chroma[1][1] + 1, pixels, 1, column == 0, int(job.sourceRow & 1)};
  job.kernel(job.setup, &row);
  const uint32_t bpp = job.setup->bytesPerPixel;
  std::memcpy(out, pixels + first * bpp, (last - first) * bpp);
}

}  // namespace

namespace {

bool Convertible(HKIVO h) { return h && h->frameBuffers && !(h->flags & KIVO_FLAG_FIFTH_PLANE); }

}  // namespace

// False means that no conversion may follow and KivoConvertFrameEnd is not due; *result is then 1
// for a skipped frame and 0 for a handle that cannot convert. On true, *result is 0 or what the
// time check returned.
bool KivoConvertFrameBegin(HKIVO h, uint32_t flags, int* result) {
  *result = 0;
  if (!Convertible(h)) return false;
  if (h->skipState == 2) {
    *result = 1;
    return false;
  }
  if (h->timeMark == -1) h->timeMark = KivoClockNow();
  qxAtomicStore32(&h->io.frameBusy, 1u);
  if (KivoFrameClockRuns(h) && h->skipState == 0) {
    const bool neverSkip = (flags & KIVO_CONVERT_NEVER_SKIP) || (h->flags & KIVO_OPEN_NEVER_SKIP);
    const bool lastFrame = h->currentFrame >= int32_t(h->frameCount);
    if (!neverSkip && !lastFrame) {
      if (KivoFrameTimeCheck(h, 1)) {
        // The caller gets false and will not end the frame, so the busy mark is cleared here.
        KivoConvertFrameEnd(h);
        *result = 1;
        return false;
      }
    } else {
      *result = KivoFrameTimeCheck(h, 0);
    }
  }
  return true;
}

void KivoConvertFramePart(HKIVO h, void* destination, int32_t pitch, int32_t destHeight, int32_t x, int32_t y,
                          uint32_t sourceX, uint32_t sourceY, uint32_t width, uint32_t height, uint32_t flags) {
  if (!Convertible(h) || !destination) return;
  // Clamping the start first keeps the unsigned differences from wrapping: sourceX 700 in a
  // picture 640 wide becomes 640 and leaves width 0.
  sourceX = std::min(sourceX, h->width);
  width = std::min(width, h->width - sourceX);
  sourceY = std::min(sourceY, h->height);
  height = std::min(height, h->height - sourceY);
  if (!width || !height) return;

  const KivoFrameBufferDesc* desc = h->frameBuffers;
  const KivoPlane* buffer = desc->buffers[desc->currentBuffer];
  const bool hasAlpha = desc->buffers[0][KIVO_PLANE_ALPHA].present && buffer[KIVO_PLANE_ALPHA].data;
  // The handle's opening flags are tested below through the KIVO_CONVERT names, so the bits of
  // both sets must agree.
  flags |= h->flags & (KIVO_OPEN_SWAP_ALPHA | KIVO_OPEN_GRAYSCALE);
  // Without alpha the swap would put a null plane in the place of luma, which rowPointers
  // dereferences.
  if (!hasAlpha) flags &= ~KIVO_CONVERT_SWAP_ALPHA;
  uint32_t mode = (flags & KIVO_CONVERT_SWAP_ALPHA ? KIVO_CONVERT_MODE_SWAP_ALPHA : 0) |
                  (flags & KIVO_CONVERT_GRAYSCALE ? KIVO_CONVERT_MODE_GRAYSCALE : 0) |
                  (hasAlpha ? KIVO_CONVERT_MODE_ALPHA : 0);
  KivoConvertSetup setup = KivoConvertSetupBuild(h->colourMatrix, flags & KIVO_SURFACE_TYPE_MASK, mode);
  const KivoConvertKernelTable* kernels = KivoConvertKernels();  // probes the feature word on first use
  // Must follow the call above, which probes the feature word; converter -1 ends the call before a
  // kernel is looked up.
  if (!(__atomic_load_n(&CpuFeatureWord, __ATOMIC_RELAXED) & CPU_SSE2)) setup.converter = -1;

  // Clip to the destination: its height, the pixels one pitch row holds, and the top-left corner.
  const uint32_t bpp = setup.bytesPerPixel;
  const int64_t rowPixels = bpp ? std::abs(int64_t{pitch}) / bpp : 0;
  int64_t left = x, top = y, cols = width, rows = height;
  // Cutting at the left or top moves the source along: x -5 and width 20 leave 15 columns from
  // sourceX + 5.
  if (left < 0) cols += left, sourceX += uint32_t(-left), left = 0;
  if (top < 0) rows += top, sourceY += uint32_t(-top), top = 0;
  cols = std::min(cols, rowPixels - left);
  rows = std::min(rows, int64_t{destHeight} - top);
  if (setup.converter < 0 || cols <= 0 || rows <= 0) return;
  SourcePlanes planes{&buffer[KIVO_PLANE_Y], (mode & KIVO_CONVERT_MODE_ALPHA) ? &buffer[KIVO_PLANE_ALPHA] : nullptr,
                      &buffer[KIVO_PLANE_CR], &buffer[KIVO_PLANE_CB], desc->chromaHeight, desc->lumaWidth,
                      desc->chromaWidth};
  if (setup.mode & KIVO_CONVERT_MODE_SWAP_ALPHA) std::swap(planes.luma, planes.alpha);
  // The test uses setup.mode, not mode, since the build may have toggled the chroma bit.
  if (setup.mode & KIVO_CONVERT_MODE_SWAP_CHROMA) std::swap(planes.first, planes.second);
  const KivoConvertKernel kernel = kernels->convert[setup.converter];
  // Rows top-down, or from row destHeight - 1 - y upwards with a negative pitch.
  auto* base = static_cast<uint8_t*>(destination);
  // With a negative pitch the destination points at the lowest row in memory: height 100, y 10 and
  // pitch -400 start 89 * 400 = 35600 bytes in, and each further row steps back 400.
  uint8_t* firstRow = pitch >= 0 ? base + top * pitch : base + (destHeight - 1 - top) * -int64_t{pitch};
  // An odd sourceX starts one pixel early to stay on a chroma pair. sourceX 5 and 40 columns give
  // 41 pixels from column 4 in 3 blocks: the first writes 15, the direct one 16 at offset 15, the
  // last 9 at offset 31.
  const uint32_t skip = sourceX & 1, pixels = uint32_t(cols) + skip;
  const uint32_t blocks = (pixels + 15) / 16;
  for (int64_t i = 0; i < rows; ++i) {
    RowJob job{&setup, kernel, &planes, sourceY + uint32_t(i), sourceX & ~1u};
    const RowPointers rp = rowPointers(planes, job.sourceRow);
    uint8_t* out = firstRow + i * pitch + left * bpp;  // destination of the rectangle's first pixel
    // A first block with the pixel left of the rectangle, and the last block, go through local
    // copies: only the rectangle's pixels are written and only bytes inside the planes are read.
    const uint32_t directFrom = skip ? 1 : 0, directTo = blocks - 1;
    if (skip) convertLocal(job, rp, 0, 1, std::min(16u, pixels), out);
    convertDirect(job, rp, directFrom, directTo, out + (directFrom * 16 - skip) * bpp);
    // With an odd start and a single block, directTo 0 lies below directFrom 1: the first copy has
    // already written the whole row.
    if (directTo >= directFrom && (directTo > 0 || !skip))
      convertLocal(job, rp, directTo, 0, pixels - directTo * 16, out + (directTo * 16 - skip) * bpp);
  }
}

void KivoConvertFrameEnd(HKIVO h) { qxAtomicStore32(&h->io.frameBusy, 0u); }

int KivoConvertFrameRect(HKIVO h, void* destination, int32_t pitch, int32_t destHeight, int32_t x, int32_t y,
                         uint32_t sourceX, uint32_t sourceY, uint32_t width, uint32_t height, uint32_t flags) {
  if (!Convertible(h) || !destination) return 0;
  // An empty or outside rectangle leaves the busy mark and the time check alone but still reports
  // a skip state of 2.
  if (sourceX >= h->width || sourceY >= h->height || !width || !height) return h->skipState == 2;
  int result;
  if (!KivoConvertFrameBegin(h, flags, &result)) return result;
  KivoConvertFramePart(h, destination, pitch, destHeight, x, y, sourceX, sourceY, width, height, flags);
  KivoConvertFrameEnd(h);
  return result;
}

int KivoConvertFrame(HKIVO h, void* destination, int32_t pitch, int32_t destHeight, int32_t x, int32_t y,
                     uint32_t flags) {
  // Tested here because the size is read from the handle before KivoConvertFrameRect makes its own
  // check.
  if (!h) return 0;
  return KivoConvertFrameRect(h, destination, pitch, destHeight, x, y, 0, 0, h->width, h->height, flags);
}
