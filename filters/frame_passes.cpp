/*
 * These passes denoise a frame, denoise it against the previous result, deinterlace it, or flip
 * and rotate it. Each entry point describes the frame in a FilterJobParams, hangs any settings of
 * its own on the table pointer, and runs a FrameJob whose items are output rows or field pairs.
 * Except in flips, items work through a row in chunks of up to 1024 pixels: load, premultiply
 * straight alpha, mix, unpremultiply, store. The job and its settings live on the starter's stack
 * or in blocks released after the run, so no item may outlast the run call.
 */
#include "filters/frame_passes.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "filters/filter_job.h"
#include "filters/filter_row_kernels.h"
#include "filters/filter_tone.h"
#include "filters/frame_job.h"
#include "filters/frame_pass_kernels.h"
#include "filters/resize_pixel_kernels.h"
#include "platform/atomics.h"
#include "platform/mem_alloc.h"

namespace {

// Denoise steps by this value, but its scratch rows are sized from FILTER_DENOISE_CHUNK, so it
// must not grow beyond that constant.
constexpr uint32_t kChunk = 1024;     // pixels a row is worked in
constexpr uint32_t kAlphaChunk = 256;  // pixels of an 8-bit row premultiplied at a time

// While set, this hook is asked before each allocation made here, and returning true makes that
// allocation fail.
bool (*gAllocationFailure)(uint64_t bytes) = nullptr;

// The block allocator takes a 32-bit size, so larger requests are refused here instead of being
// truncated by the cast. Blocks from here go back through MemFreeBlock, those from Allocate
// through MemFree.
void* AllocateBlock(uint64_t bytes) {
  if ((gAllocationFailure && gAllocationFailure(bytes)) || bytes > UINT32_MAX) return nullptr;
  return MemAllocBlock(uint32_t(bytes));
}

void* Allocate(uint64_t bytes) {
  if (gAllocationFailure && gAllocationFailure(bytes)) return nullptr;
  return MemAlloc(bytes);
}

const FilterJobParams* ParamsOf(const FrameJob* job) { return static_cast<const FilterJobParams*>(job->params); }

// Premultiplies or unpremultiplies float pixels in place by the tone pass's rule.
void AlphaFloat(float* pixels, uint32_t count, int32_t toneOp) {
  FilterJobParams params{};
  params.toneOp = toneOp;
  FilterToneRowFloat(&params, pixels, count);
}

// The bytes go through floats and back, so alpha is applied to decoded values and not to the
// encoded bytes. It works in place, 256 pixels at a time, to keep the stack buffer at 4 KB.
void AlphaRow8(uint8_t* pixels, uint32_t count, int32_t toneOp) {
  alignas(64) float buffer[4 * kAlphaChunk];
  for (uint32_t x = 0; x < count; x += kAlphaChunk) {
    const uint32_t n = std::min(kAlphaChunk, count - x);
    FilterDecodeRow32(buffer, pixels + 4 * size_t(x), n, false);
    AlphaFloat(buffer, n, toneOp);
    ResizeFloatToSrgb8Row(pixels + 4 * size_t(x), n, buffer);
  }
}

// Stores float pixels at column x of a destination row: 4 bytes a pixel for 8-bit sources.
void StoreChunk(const FilterJobParams* p, uint32_t row, uint32_t x, uint32_t count, const float* pixels) {
  // Only float sources give 16-byte output pixels. Every other source code, 3-byte pixels
  // included, is written as 4 bytes, so x is scaled by the output size and not by the source size.
  uint8_t* destination = FilterRow(p->destination, p->destinationPitch, row);
  if (FramePixelIsFloat(p->sourceCode))
    ResizeCopyFloats(destination + 16 * size_t(x), pixels, 16 * size_t(count));
  else
    ResizeFloatToSrgb8Row(destination + 4 * size_t(x), count, pixels);
}

// Unpremultiplies with state 1 or 2, then stores.
void FinishChunk(const FilterJobParams* p, uint32_t row, uint32_t x, uint32_t count, float* pixels) {
  // This tests for any alpha state but none, while loading premultiplies only straight alpha. A
  // frame in the remaining state is therefore mixed as it arrives and still unpremultiplied here.
  if (p->alphaState != FILTER_ALPHA_NONE) AlphaFloat(pixels, count, TONE_OP_UNPREMULTIPLY);
  StoreChunk(p, row, x, count, pixels);
}

// Decodes `count` pixels of source row `row` from column x, premultiplied with straight alpha.
void LoadChunk(const FilterJobParams* p, uint32_t row, uint32_t x, uint32_t count, float* pixels) {
  FilterDecodeRowFloat(pixels, p->sourceCode, FilterRow(p->source, p->sourcePitch, row), x, count);
  if (p->alphaState == FILTER_ALPHA_STRAIGHT) AlphaFloat(pixels, count, TONE_OP_PREMULTIPLY);
}

// The transfer table and range weights that both denoise passes build.
struct DenoiseTables {
  float transfer[FILTER_TRANSFER_TABLE_SIZE];
  float range[FILTER_DENOISE_RANGE_WEIGHTS];
  float rangeScale;
};

// Range weights are a Gaussian sampled in steps of 1/64, and rangeScale turns an encoded
// difference into such a step. Strength 0.1 gives a scale of 640: a difference of 0.1 lands on
// entry 64 with weight exp(-0.5), about 0.61, and differences from about 0.4 reach 256, where the
// users of the table drop the pixel.
void FillTables(DenoiseTables* tables, int32_t hdr, float strength) {
  if (hdr)
    FilterBuildTransferLut(tables->transfer, 125.0f, FilterLinearToPq);
  else
    FilterBuildTransferLut(tables->transfer, 1.0f, FilterLinearToSrgb);
  for (int i = 0; i < FILTER_DENOISE_RANGE_WEIGHTS; ++i)
    tables->range[i] = std::exp((float(i) * 0.015625f) * -0.5f * (float(i) * 0.015625f));
  // NaN strengths count as the smallest.
  const float clamped = strength > 0.001f ? std::min(strength, 1.0f) : 0.001f;
  // The clamp keeps the scale between 64 and about 64000 and rules out a division by zero.
  tables->rangeScale = 64 / clamped;
}

// ---- Denoise ------------------------------------------------------------------------------------

struct DenoiseParams {
  DenoiseTables tables;
  // One set of weights serves both directions. Offset j is stored at j + radius, so only the first
  // 2 x radius + 1 entries are filled.
  float spatial[2 * FILTER_DENOISE_MAX_RADIUS + 1];
  int32_t radius;
};

// One participant's rows: for each window row its colour, encoded and alpha planes; one row of loaded
// pixels; one chunk of output pixels.
constexpr uint32_t kDenoisePlanes = 7;  // colour B, G, R, encoded B, G, R, alpha

// These are only pointers into one participant's block, which DenoisePass owns.
struct DenoiseScratch {
  float* planes[2 * FILTER_DENOISE_MAX_RADIUS + 1][kDenoisePlanes];
  float* loaded;
  float* out;
};

// This size must match the walk in DenoiseScratchAt. Radius 8 needs 17 rows x 7 planes x 1056
// floats, then 4224 for the loaded row and 4096 for the output chunk: 133984 floats or 535936
// bytes.
uint64_t DenoiseScratchBytes(int32_t radius) {
  const uint64_t rows = uint64_t(2 * radius + 1) * kDenoisePlanes * FILTER_DENOISE_ROW_PIXELS;
  return (rows + 4 * uint64_t(FILTER_DENOISE_ROW_PIXELS) + 4 * kChunk) * sizeof(float);
}

DenoiseScratch DenoiseScratchAt(float* block, int32_t radius) {
  DenoiseScratch s{};
  for (int32_t t = 0; t < 2 * radius + 1; ++t)
    for (uint32_t c = 0; c < kDenoisePlanes; ++c) {
      s.planes[t][c] = block;
      block += FILTER_DENOISE_ROW_PIXELS;
    }
  s.loaded = block;
  s.out = block + 4 * FILTER_DENOISE_ROW_PIXELS;
  return s;
}

struct DenoisePass {
  const DenoiseParams* params;
  float* scratch;  // one block of DenoiseScratchBytes per participant
  // This is counted in floats, not bytes, because it is used as an offset on a float pointer.
  uint64_t scratchFloats;
  uint32_t participants;
};

// For each chunk this loads every window row into planes and then runs the span kernel once.
// Neighbouring rows are read from the source while other participants write their output, so
// source and destination must not overlap.
void DenoiseRow(const FilterJobParams* p, uint32_t y, float* scratchBlock) {
  const DenoisePass* pass = static_cast<const DenoisePass*>(p->table);
  const DenoiseParams* d = pass->params;
  const int32_t r = d->radius;
  const DenoiseScratch s = DenoiseScratchAt(scratchBlock, r);
  // The window is cut at the top and bottom in signed 64-bit arithmetic, since y - r can be
  // negative. With y = 1, r = 3 and height 100 it spans rows 0 to 4, which makes 5 rows with the
  // centre at index 1.
  const uint32_t y0 = uint32_t(std::max(int64_t(y) - r, int64_t(0)));
  const uint32_t y1 = uint32_t(std::min(int64_t(y) + r, int64_t(p->height) - 1));
  FilterDenoiseWindow window{};
  window.rows = int32_t(y1 - y0 + 1);
  window.centreRow = int32_t(y - y0);
  window.width = int32_t(p->width);
  window.radius = r;
  window.rangeScale = d->tables.rangeScale;
  window.spatial = d->spatial;
  window.range = d->tables.range;
  for (int32_t t = 0; t < window.rows; ++t) {
    // The index is the row's offset from y plus r, so a cut window still gets the right weights:
    // with y = 1 and r = 3, row 0 takes entry 2, the weight of offset -1.
    window.rowWeight[t] = d->spatial[int32_t(y0) + t - int32_t(y) + r];
    window.colourB[t] = s.planes[t][0];
    window.colourG[t] = s.planes[t][1];
    window.colourR[t] = s.planes[t][2];
    window.encodedB[t] = s.planes[t][3];
    window.encodedG[t] = s.planes[t][4];
    window.encodedR[t] = s.planes[t][5];
  }
  // Alpha is not filtered, so this is the only alpha plane that gets filled and read.
  window.centreAlpha = s.planes[window.centreRow][6];
  const FilterDenoiseKernel kernel = FilterPassKernels()->denoise;
  const FilterDenoisePlanesKernel planesKernel = FilterPassKernels()->denoisePlanes;
  for (uint32_t x0 = 0; x0 < p->width; x0 += kChunk) {
    const uint32_t x1 = std::min(p->width, x0 + kChunk);
    // The load reaches r columns beyond the chunk on each side where the frame has them. For x0 =
    // 1024 and r = 8 it starts at column 1016 and takes at most 1040 pixels, which fits the
    // 1056-pixel scratch row after its 8 pixels of padding.
    const uint32_t loadStart = uint32_t(std::max(int64_t(x0) - r, int64_t(0)));
    const uint32_t loadEnd = uint32_t(std::min(int64_t(p->width), int64_t(x1) + r));
    const uint32_t n = loadEnd - loadStart;
    // Loaded pixels start FILTER_DENOISE_ROW_PAD into the plane. A load from column 1016 gives
    // base 1008, which puts that column at local index 8; the first chunk has base -8.
    window.columnBase = int32_t(loadStart) - int32_t(FILTER_DENOISE_ROW_PAD);
    for (int32_t t = 0; t < window.rows; ++t) {
      FilterDecodeRowFloat(s.loaded, p->sourceCode, FilterRow(p->source, p->sourcePitch, y0 + uint32_t(t)), loadStart,
                           n);
      // Planes of the colour (premultiplied with straight alpha), of its table lookups and (for the
      // output row) of alpha.
      float* planes[kDenoisePlanes];
      for (uint32_t c = 0; c < kDenoisePlanes; ++c) planes[c] = s.planes[t][c] + FILTER_DENOISE_ROW_PAD;
      // A null alpha plane tells the splitter to skip alpha for this row.
      if (t != window.centreRow) planes[6] = nullptr;
      // Premultiplying happens inside the splitter, which is why the row above is decoded directly
      // and not through LoadChunk.
      planesKernel(planes, s.loaded, n, d->tables.transfer, p->alphaState == FILTER_ALPHA_STRAIGHT);
    }
    kernel(s.out, &window, int32_t(x0), int32_t(x1));
    FinishChunk(p, y, x0, x1 - x0, s.out);
  }
}

// Items that participants left are finished by the starter after every participant has returned, so
// they use the first participant's rows.
void DenoiseItem(FrameJob* job, uint32_t row) {
  const FilterJobParams* p = ParamsOf(job);
  DenoiseRow(p, row, static_cast<const DenoisePass*>(p->table)->scratch);
}

// FrameJobWorker with the participant's own scratch rows; slots beyond the rows allocated take no items.
void DenoiseParticipant(void* argument, uint32_t slot) {
  FrameJob* job = static_cast<FrameJob*>(argument);
  const FilterJobParams* p = ParamsOf(job);
  const DenoisePass* pass = static_cast<const DenoisePass*>(p->table);
  if (slot >= pass->participants) return;
  float* scratch = pass->scratch + pass->scratchFloats * slot;
  // A participant may leave early when InputPoll returns nonzero, but only between rows, so a row
  // it has taken is always completed.
  while (!InputPoll()) {
    // The atomic counter hands each row to one participant. It can run past itemCount, once for
    // every participant that finds no work left.
    const uint32_t index = qxAtomicAdd32(&job->nextIndex, 1u);
    if (index >= job->itemCount) return;
    DenoiseRow(p, index, scratch);
  }
}

// ---- Temporal denoise ---------------------------------------------------------------------------

struct TemporalParams {
  DenoiseTables tables;
  // The caller owns this buffer. It holds four floats a pixel in rows of exactly width pixels,
  // without padding.
  float* history;
  int32_t historyValid;
};

// Each pixel is pulled towards its value in the history, by less the more the two differ. An item
// touches only its own row of the history, so rows can run in parallel.
void TemporalDenoiseItem(FrameJob* job, uint32_t y) {
  const FilterJobParams* p = ParamsOf(job);
  const TemporalParams* t = static_cast<const TemporalParams*>(p->table);
  const float* table = t->tables.transfer;
  float* history = t->history + size_t(y) * p->width * 4;
  alignas(64) float pixels[4 * kChunk];
  for (uint32_t x = 0; x < p->width; x += kChunk) {
    const uint32_t n = std::min(kChunk, p->width - x);
    LoadChunk(p, y, x, n, pixels);
    float* past = history + 4 * size_t(x);
    // Without a valid history the pixels pass unmixed, and the copy below seeds the history for
    // the next call.
    if (t->historyValid) {
      for (uint32_t i = 0; i < n; ++i) {
        float* c = pixels + 4 * i;
        const float* h = past + 4 * i;
        float d = 0.0f;
        for (int ch = 0; ch < 3; ++ch)
          d = std::max(d, std::fabs(FilterTransferLookup(table, c[ch]) - FilterTransferLookup(table, h[ch])));
        const int32_t k = int32_t(d * t->tables.rangeScale);
        // A large change counts as motion or new content: the pixel keeps its current colour,
        // which then replaces the history.
        if (k >= 256) continue;
        // The history gets at most half the weight, when the encoded colours match. At k = 64 it
        // is about 0.61 x 0.5 = 0.30. Alpha always comes from the current frame.
        const float w = t->tables.range[k] * 0.5f;
        for (int ch = 0; ch < 3; ++ch) c[ch] = c[ch] + w * (h[ch] - c[ch]);
      }
    }
    // The history must be saved before FinishChunk, which unpremultiplies these pixels in place;
    // the next frame is compared in premultiplied form.
    std::memcpy(past, pixels, 16 * size_t(n));
    FinishChunk(p, y, x, n, pixels);
  }
}

// ---- Deinterlace --------------------------------------------------------------------------------

struct FieldRows {
  uint32_t kept, neighbour;
};

// The source rows of pair a: the kept row and the other field's neighbour that a blend mixes in.
FieldRows RowsOfPair(const FilterJobParams* p, uint32_t a) {
  // The low three bits of the mode choose the field: 2 keeps the odd rows, any other value the
  // even ones. Bit 8 is separate and asks for blending.
  const bool odd = (p->parameter.i & 7) == 2;
  const uint32_t kept = 2 * a + (odd ? 1 : 0);
  uint32_t neighbour = 2 * a;
  // An even row normally mixes with the row below. At the bottom of an odd height it takes the row
  // above: with height 5 and a = 2, row 4 is kept and row 5 does not exist, so row 3 is used.
  if (!odd) neighbour = 2 * a + 1 < p->height ? 2 * a + 1 : (a > 0 ? 2 * a - 1 : 0);
  return {kept, neighbour};
}

bool Blends(const FilterJobParams* p) { return (p->parameter.i & 8) != 0; }

// Rows of 8-bit frames: 4-byte pixels (3-byte ones expanded with the fourth byte 0), mixed per byte
// on the encoded values.
struct Rows8 {
  using Element = uint8_t;
  static void Load(const FilterJobParams* p, uint32_t row, uint32_t x, uint32_t count, uint8_t* out) {
    const uint8_t* source = FilterRow(p->source, p->sourcePitch, row);
    if (p->sourceCode == FRAME_PIXEL_BGR8)
      FilterRowKernels()->expandBgr(out, source + 3 * size_t(x), count, 0);
    else
      std::memcpy(out, source + 4 * size_t(x), 4 * size_t(count));
    // Premultiplying works on the copy in out, so the source frame stays unchanged.
    if (p->alphaState == FILTER_ALPHA_STRAIGHT) FilterPremultiplyRow8(out, count);
  }
  static void Mix(uint8_t* out, const uint8_t* neighbour, uint32_t count) {
    // The kept row is both input and output, which the mix kernels allow. The count is in bytes,
    // four a pixel.
    FilterPassKernels()->mix8(out, out, neighbour, 4 * count);
  }
  static void Mean(uint8_t* out, const uint8_t* a, const uint8_t* b, uint32_t count) {
    FilterPassKernels()->mean8(out, a, b, 4 * count);
  }
  static void Unpremultiply(uint8_t* pixels, uint32_t count) { FilterUnpremultiplyRow8(pixels, count); }
};

// Rows of float frames, mixed per float.
struct RowsFloat {
  using Element = float;
  static void Load(const FilterJobParams* p, uint32_t row, uint32_t x, uint32_t count, float* out) {
    LoadChunk(p, row, x, count, out);
  }
  static void Mix(float* out, const float* neighbour, uint32_t count) {
    FilterPassKernels()->mixFloat(out, out, neighbour, 4 * count);
  }
  static void Mean(float* out, const float* a, const float* b, uint32_t count) {
    FilterPassKernels()->meanFloat(out, a, b, 4 * count);
  }
  static void Unpremultiply(float* pixels, uint32_t count) { AlphaFloat(pixels, count, TONE_OP_UNPREMULTIPLY); }
};

// The kept row of pair a, blended with the other field's neighbour when the mode says so.
template <class Rows>
void KeptRow(const FilterJobParams* p, uint32_t a, uint32_t x, uint32_t count, typename Rows::Element* out,
             typename Rows::Element* scratch) {
  // The scratch buffer is written only when blending, and out must hold the kept row before the
  // mix.
  const FieldRows rows = RowsOfPair(p, a);
  Rows::Load(p, rows.kept, x, count, out);
  if (!Blends(p)) return;
  Rows::Load(p, rows.neighbour, x, count, scratch);
  Rows::Mix(out, scratch, count);
}

// Pair a: destination row 2a gets the kept row, row 2a - 1 the mean of it and the kept row of pair a - 1.
// A pixel is four elements in both kinds of rows.
template <class Rows>
void DeinterlaceItem(FrameJob* job, uint32_t a) {
  using Element = typename Rows::Element;
  const FilterJobParams* p = ParamsOf(job);
  alignas(64) Element previous[4 * kChunk], scratch[4 * kChunk];
  // The destination row doubles as the work buffer for the kept pixels. Pair a writes only rows 2a
  // and 2a - 1, so no two items share an output row.
  auto* even = reinterpret_cast<Element*>(FilterRow(p->destination, p->destinationPitch, 2 * a));
  auto* between = a > 0 ? reinterpret_cast<Element*>(FilterRow(p->destination, p->destinationPitch, 2 * a - 1)) : nullptr;
  for (uint32_t x = 0; x < p->width; x += kChunk) {
    const uint32_t n = std::min(kChunk, p->width - x);
    Element* kept = even + 4 * size_t(x);
    KeptRow<Rows>(p, a, x, n, kept, scratch);
    Element* mean = between ? between + 4 * size_t(x) : nullptr;
    if (mean) {
      // The previous pair's row is rebuilt from the source, not read from the destination: another
      // participant may not have written it yet, or may have unpremultiplied it already.
      KeptRow<Rows>(p, a - 1, x, n, previous, scratch);
      Rows::Mean(mean, kept, previous, n);
    }
    // Unpremultiplying waits until the mean is taken, because the mean needs both rows
    // premultiplied.
    if (p->alphaState != FILTER_ALPHA_NONE) {
      Rows::Unpremultiply(kept, n);
      if (mean) Rows::Unpremultiply(mean, n);
    }
  }
}

// ---- Flip and rotate ----------------------------------------------------------------------------

struct FlipRotateParams {
  int32_t flip;
  int32_t rotation;
  uint32_t outputWidth, outputHeight;
};

// Every mix of flip and rotation comes down to a first source pixel and a signed byte step, so one
// walk along the output row serves them all.
void FlipRotateItem(FrameJob* job, uint32_t a) {
  const FilterJobParams* p = ParamsOf(job);
  const FlipRotateParams* f = static_cast<const FlipRotateParams*>(p->table);
  const int32_t inBytes = FramePixelBytes(p->sourceCode);
  const size_t outBytes = inBytes == 16 ? 16 : 4;
  uint8_t* out = FilterRow(p->destination, p->destinationPitch, a);
  const bool mirrorX = f->flip & 1, mirrorY = f->flip & 2;
  // The source pixel of output column 0 and the step from one output column to the next.
  const uint8_t* first;
  int64_t step;
  if (f->rotation == 0) {
    // Without rotation a vertical flip only changes which source row is read, and a horizontal one
    // starts at the last pixel and steps backwards.
    const uint32_t sy = mirrorY ? p->height - 1 - a : a;
    const uint8_t* row = FilterRow(p->source, p->sourcePitch, sy);
    first = row + size_t(mirrorX ? p->width - 1 : 0) * inBytes;
    step = mirrorX ? -inBytes : inBytes;
  } else {
    // Left: (sx, sy) = (width - 1 - a, i); right: (a, height - 1 - i); then the mirrors.
    uint32_t sx = f->rotation == 1 ? p->width - 1 - a : a;
    if (mirrorX) sx = p->width - 1 - sx;
    // An output row of a rotated frame is a source column. For a 4 x 3 frame turned left, output
    // row 0 reads column 3 from the top down; turned right, it reads column 0 from the bottom up.
    // A vertical mirror reverses the walk.
    const bool down = (f->rotation == 1) != mirrorY;
    first = FilterRow(p->source, p->sourcePitch, down ? 0 : p->height - 1) + size_t(sx) * inBytes;
    step = down ? p->sourcePitch : -int64_t(p->sourcePitch);
  }
  const uint32_t n = f->outputWidth;
  if (inBytes == 4) {
    // Steps of 4 and -4 mean adjacent pixels, which can be moved in bulk. For the reverse kernel
    // the pointer backs up to the lowest address: with 10 pixels, first is 36 bytes into the row
    // and moves back by 36.
    if (step == 4)
      std::memcpy(out, first, 4 * size_t(n));
    else if (step == -4)
      FilterPassKernels()->reverse4(out, first - 4 * int64_t(n - 1), n);
    else
      FilterGather4(out, first, step, n);
  } else if (inBytes == 3 && step == 3) {
    FilterRowKernels()->expandBgr(out, first, n, 0);
  } else {
    // This per-pixel walk is left with 16-byte pixels and with 3-byte ones that are mirrored or
    // rotated. The fourth byte is set to 0 to match what expandBgr is given above.
    for (uint32_t i = 0; i < n; ++i) {
      const uint8_t* pixel = first + step * int64_t(i);
      uint8_t* o = out + outBytes * i;
      std::memcpy(o, pixel, size_t(inBytes));
      if (inBytes == 3) o[3] = 0;
    }
  }
}

}  // namespace

void FilterPassesSetAllocationFailure(bool (*fail)(uint64_t bytes)) { gAllocationFailure = fail; }

void FilterPremultiplyRow8(uint8_t* pixels, uint32_t count) { AlphaRow8(pixels, count, TONE_OP_PREMULTIPLY); }

void FilterUnpremultiplyRow8(uint8_t* pixels, uint32_t count) { AlphaRow8(pixels, count, TONE_OP_UNPREMULTIPLY); }

// Returns false when memory cannot be had, before any output is written; the caller then still has
// an untouched destination.
bool FilterDenoise(uint8_t* destination, int32_t destinationPitch, const uint8_t* source, uint32_t width,
                   uint32_t height, int32_t sourcePitch, int32_t sourceCode, int32_t hdr, float strength,
                   int32_t radius, int32_t alphaState) {
  auto* params = static_cast<DenoiseParams*>(AllocateBlock(sizeof(DenoiseParams)));
  if (!params) return false;
  // The clamp keeps the window within the 17-row arrays of FilterDenoiseWindow.
  const int32_t r = std::clamp(radius, 1, FILTER_DENOISE_MAX_RADIUS);
  DenoisePass pass{params, nullptr, DenoiseScratchBytes(r) / sizeof(float), std::max(InputWorkerCount(), 1u)};
  // Without a dispatcher one set of scratch rows is enough, and participants with a higher slot
  // return at once.
  if (!InputDispatcher()) pass.participants = 1;
  // Every participant's rows are had before the pass starts; scratch that is never loaded stays
  // zero, so vector steps that read past the loaded columns see finite values.
  const uint64_t bytes = DenoiseScratchBytes(r) * pass.participants;
  pass.scratch = static_cast<float*>(Allocate(bytes));
  if (!pass.scratch) {
    MemFreeBlock(params);
    return false;
  }
  std::memset(pass.scratch, 0, size_t(bytes));
  FillTables(&params->tables, hdr, strength);
  // The spatial Gaussian has a sigma of half the radius, so the outermost weight is exp(-2), about
  // 0.135, for every radius. With r = 2 the weights are about 0.135, 0.61, 1, 0.61 and 0.135.
  for (int32_t j = -r; j <= r; ++j)
    params->spatial[j + r] = std::exp(float(j * j) * -0.5f / ((0.5f * float(r)) * (0.5f * float(r))));
  params->radius = r;

  FilterJobParams job = FilterJobFrame(destination, destinationPitch, source, sourcePitch, width, height);
  job.hdr = hdr;
  job.alphaState = alphaState;
  job.sourceCode = sourceCode;
  job.table = &pass;
  FrameJob frameJob{"Denoise", DenoiseItem, height, &job, 0};
  FrameJobRunPass(&frameJob, DenoiseParticipant);
  MemFree(pass.scratch);
  MemFreeBlock(params);
  return true;
}

bool FilterTemporalDenoise(uint8_t* destination, int32_t destinationPitch, const uint8_t* source, uint32_t width,
                           uint32_t height, int32_t sourcePitch, int32_t sourceCode, int32_t hdr, float strength,
                           float* history, int32_t historyValid, int32_t alphaState) {
  auto* params = static_cast<TemporalParams*>(AllocateBlock(sizeof(TemporalParams)));
  if (!params) return false;
  // The tables are rebuilt on each call, so only the history carries over between frames.
  FillTables(&params->tables, hdr, strength);
  params->history = history;
  params->historyValid = historyValid;
  FilterJobParams job = FilterJobFrame(destination, destinationPitch, source, sourcePitch, width, height);
  job.hdr = hdr;
  job.alphaState = alphaState;
  job.sourceCode = sourceCode;
  job.table = params;
  FrameJob frameJob{"Temporal denoise", TemporalDenoiseItem, height, &job, 0};
  // Items need nothing beyond their stack buffer, so the plain run is enough and no
  // per-participant scratch is set up.
  FrameJobRun(&frameJob);
  MemFreeBlock(params);
  return true;
}

void FilterDeinterlace(uint8_t* destination, int32_t destinationPitch, const uint8_t* source, uint32_t width,
                       uint32_t height, int32_t sourcePitch, int32_t sourceCode, int32_t hdr, int32_t mode,
                       int32_t alphaState) {
  const uint32_t odd = (mode & 7) == 2 ? 1 : 0;
  // Smaller frames are left unwritten. The test also protects the unsigned subtraction below,
  // which would wrap for height 1 with the odd field.
  if (height < 2 || width == 0) return;
  // One item for each row of the kept field: height 5 has 3 even rows (0, 2, 4) but 2 odd ones (1,
  // 3).
  const uint32_t count = ((height - odd - 1) >> 1) + 1;
  FilterJobParams job = FilterJobFrame(destination, destinationPitch, source, sourcePitch, width, height);
  job.hdr = hdr;
  job.parameter.i = mode;
  job.alphaState = alphaState;
  job.sourceCode = sourceCode;
  const bool isFloat = FramePixelIsFloat(sourceCode);
  FrameJob frameJob{"Deinterlace", isFloat ? DeinterlaceItem<RowsFloat> : DeinterlaceItem<Rows8>, count, &job, 0};
  FrameJobRun(&frameJob);
  // The rows below the last pair: copies of the last row written.
  const uint32_t last = 2 * (count - 1);
  const size_t rowBytes = size_t(width) * (isFloat ? 16 : 4);
  const uint8_t* lastRow = FilterRow(destination, destinationPitch, last);
  // Pairs fill rows 0 to last, and the run must be over before that row is copied. Height 6 ends
  // at row 4 and needs row 5. Height 5 with the odd field ends at row 2 and needs rows 3 and 4,
  // while with the even field it is already complete.
  if (height % 2 == 0 || odd) std::memcpy(FilterRow(destination, destinationPitch, last + 1), lastRow, rowBytes);
  if (height % 2 == 1 && odd) std::memcpy(FilterRow(destination, destinationPitch, last + 2), lastRow, rowBytes);
}

void FilterFlipRotate(uint8_t* destination, int32_t destinationPitch, const uint8_t* source, uint32_t width,
                      uint32_t height, int32_t sourcePitch, int32_t sourceCode, int32_t flip, int32_t rotation) {
  // A quarter turn swaps the output size, so a 4 x 3 source needs a destination of 3 x 4 pixels
  // and the job runs 4 items.
  FlipRotateParams f{flip, rotation, rotation ? height : width, rotation ? width : height};
  FilterJobParams job = FilterJobFrame(destination, destinationPitch, source, sourcePitch, width, height);
  job.sourceCode = sourceCode;
  job.table = &f;
  FrameJob frameJob{"Flip/rotate", FlipRotateItem, f.outputHeight, &job, 0};
  FrameJobRun(&frameJob);
}
