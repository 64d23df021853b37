// The first-generation encoder's frame driver, its state and cost models.
#include "kivo/encode/kivo1_encoder.h"

#include <algorithm>
#include <cstring>

#include "kivo/encode/kivo1_allocate.h"
#include "kivo/encode/kivo1_block_analysis.h"
#include "kivo/encode/kivo1_entropy.h"
#include "kivo/encode/kivo1_plane_writer.h"
#include "platform/atomics.h"
#include "platform/cpu_features.h"
#include "platform/job_pool.h"
#include "platform/mem_alloc.h"

namespace {

// Codes a frame by pricing its symbols, choosing options under a byte target or a quality, and
// writing the planes, while one cost model per plane carries measured figures into the next frame.
// The driver sets the estimates first, because the analysis reads them, and then passes the block
// records from analysis to allocation, merge and plane writer. The 16x16 records are dead after
// the merge, as their memory becomes the writer's scratch. Flipping the work planes comes last, so
// a failed frame leaves the old reference in place.
constexpr int32_t kLower[kKivo1EstCount] = {102, 76, 640, 8192, 1024, 1152, 947, 384};
// Clamp bounds in 1/256 bit, so 1024 is four bits. The upper one also serves as the estimate of a
// window without items.
constexpr int32_t kUpper[kKivo1EstCount] = {1024, 1024, 2048, 16384, 2560, 2816, 2816, 1024};
// Initial bits per ten items of Y, Cr and Cb, alpha (the colour estimate is measured instead).
constexpr int32_t kInitialBits[3][kKivo1EstCount] = {
    {17, 13, 0, 510, 80, 94, 60, 35}, {12, 10, 0, 550, 90, 98, 65, 35}, {13, 9, 0, 510, 70, 92, 57, 31}};

void ComputeEstimates(Kivo1EncCostModel* m) {
  for (uint32_t e = 0; e < kKivo1EstCount; ++e) {
    if (e == kKivo1EstColour) continue;
    int64_t bits = 0, items = 0;
    for (int s = 0; s < 4; ++s) bits += m->bits[e][s], items += m->items[e][s];
    // The sums weigh each slot by its items. Y block types start with 17 bits per 10 items in all
    // four slots: 68 * 256 / 40 = 435, about 1.7 bits, which lies inside 102 .. 1024. The 64-bit
    // sums keep the multiplication by 256 from overflowing.
    const int64_t estimate = items ? bits * 256 / items : kUpper[e];
    m->estimates[e] = int32_t(std::clamp<int64_t>(estimate, kLower[e], kUpper[e]));
  }
}

struct ColourArgs {
  const uint8_t* source;
  const uint8_t* reference;
  uint32_t width, height;
  uint32_t next;
  // One histogram per band, so jobs never write to the same one; entry 256 holds the total of the
  // other 256.
  uint32_t histograms[4][257];
};

void ColourBandJob(void* argument, uint32_t) {
  auto* a = static_cast<ColourArgs*>(argument);
  const uint32_t bandRows = a->height / 4;
  // Each job keeps claiming bands from the shared counter until it draws 4 or more, so any number
  // of workers covers each band exactly once.
  for (uint32_t band; (band = qxAtomicAdd32(&a->next, 1u)) < 4;) {
    uint32_t* h = a->histograms[band];
    std::fill(h, h + 257, 0u);
    const size_t first = size_t{band} * bandRows * a->width;
    // The last band takes the rows left over by the division: with 90 rows the first three bands
    // have 22 each and the last has 24.
    const size_t end = band == 3 ? size_t{a->height} * a->width : first + size_t{bandRows} * a->width;
    // A band starts from the pixel just before it in the plane, so the four bands count the same
    // pixels as a single pass would. The plane's first pixel gets a neighbour that is sure to
    // differ.
    int before = first ? a->source[first - 1] : a->source[0] - 1;
    for (size_t i = first; i < end; ++i) {
      const int v = a->source[i];
      // A difference of 1 from the reference counts as unchanged: 100 over 101 is left out, 100
      // over 102 is counted if it also differs from the pixel before it.
      const bool counts = v != before && (!a->reference || std::abs(v - int(a->reference[i])) > 1);
      before = v;
      if (!counts) continue;
      h[v]++;
      h[256]++;
    }
  }
}

// Offsets of the planes' records: Y, Cr, Cb, alpha (alpha after Y without chroma).
struct RecordPlanes {
  size_t blocks[4], units[4];
};

}  // namespace

void Kivo1EncInitCostModel(Kivo1EncCostModel* m, uint32_t plane) {
  *m = Kivo1EncCostModel{};
  const int32_t* initial = kInitialBits[plane == 0 ? 0 : plane < 3 ? 1 : 2];
  for (uint32_t e = 0; e < kKivo1EstCount; ++e)
    for (int s = 0; s < 4; ++s) m->bits[e][s] = initial[e], m->items[e][s] = 10;
  m->estimates[kKivo1EstColour] = kLower[kKivo1EstColour];
  ComputeEstimates(m);
}

void Kivo1EncUpdateCostModel(Kivo1EncCostModel* m) {
  ComputeEstimates(m);
  // Runs from the oldest slot down so that no figure is overwritten before it is copied. Slot 0
  // keeps its value as well until new figures replace it.
  for (uint32_t e = 0; e < kKivo1EstCount; ++e)
    for (int s = 3; s > 0; --s) m->bits[e][s] = m->bits[e][s - 1], m->items[e][s] = m->items[e][s - 1];
}

uint32_t Kivo1EncPlaneSse(const uint8_t* a, const uint8_t* b, uint32_t width, uint32_t height) {
  uint32_t sum = 0;
  for (size_t i = 0, n = size_t{width} * height; i < n; ++i) {
    const int d = a[i] - b[i];
    sum += uint32_t(d * d);
  }
  return sum;
}

void Kivo1EncColourCost(Kivo1EncCostModel* m, const uint8_t* source, const uint8_t* reference, uint32_t width,
                        uint32_t height) {
  ColourArgs a{source, reference, width, height, 0, {}};
  // The arguments live on this stack and are read right below, so the call may only return when
  // every band is finished.
  JobsRunAll(ColourBandJob, &a);
  uint32_t merged[257] = {};
  for (const auto& h : a.histograms)
    for (int i = 0; i < 257; ++i) merged[i] += h[i];
  const uint32_t counted = merged[256];
  // Bytes times 8 bits times 256 gives 1/256 bit: 1500 bytes for 4000 counted pixels are 768, or 3
  // bits each. The lower bound stands in when nothing was counted, which also avoids a division by
  // zero.
  const int64_t d = counted ? int64_t{Kivo1EncEntropyBytes(merged)} * 2048 / counted : kLower[kKivo1EstColour];
  const int64_t estimate = std::clamp<int64_t>(d + m->colourCarry, kLower[kKivo1EstColour], kUpper[kKivo1EstColour]);
  m->estimates[kKivo1EstColour] = int32_t(estimate);
  // Seeds the writer's figures with one item at the estimated cost, in whole bits, so the division
  // at the end of the frame has a value to work on. The adjustment keeps how far carry and clamp
  // moved the estimate from the entropy.
  m->colourCarry = estimate / 256;
  m->colourAdjust = int32_t(estimate - d);
  m->colourItems = 1;
}

int32_t Kivo1EncFrame(KivoCompressor* c, uint32_t slot, uint32_t target, uint32_t sizes[4], uint32_t errors[4],
                      float quality) {
  std::fill(sizes, sizes + 4, 0u);
  std::fill(errors, errors + 4, 0u);
  const double q = std::min(double(quality), 1.0);
  // Quality 1 gives 0.004 and quality 0.5 gives 0.016. At or below the threshold lambda is 0 and
  // the byte target steers instead.
  const double lambda = quality > 0.000001f ? 0.004 / (q * q) : 0.0;
  // Has to come before the first use of a kernel table, which is filled once from the detected
  // feature word.
  CpuDetectFeatures(0, 0);

  const bool gray = c->flags & KivoCompFlagGray, alpha = c->flags & KivoCompFlagAlpha;
  const uint32_t lw = c->lumaWidth, lh = c->lumaHeight, cw = c->chromaWidth, ch = c->chromaHeight;
  const uint64_t lumaBlocks = uint64_t{lw / 8} * (lh / 8), chromaBlocks = uint64_t{cw / 8} * (ch / 8);
  const uint64_t lumaUnits = uint64_t{lw / 16} * (lh / 16), chromaUnits = uint64_t{cw / 16} * (ch / 16);
  auto* state = static_cast<Kivo1EncState*>(c->encoderState);
  if (!state) {
    // The 16x16 records share their memory with the plane writer's scratch, which is sized from the
    // largest plane the format allows rather than from any frame's target.
    const uint64_t blockBytes = 2 * (lumaBlocks + chromaBlocks) * sizeof(Kivo1EncBlockRecord);
    // Room for four planes whatever the flags say: Y and alpha make twice the luma units, Cr and
    // Cb twice the chroma units.
    const uint64_t scratch = std::max({2 * (lumaUnits + chromaUnits) * sizeof(Kivo1EncBlockRecord),
                                       2 * uint64_t{lw} * lh, uint64_t{131072}, Kivo1EncPlaneScratchBytes(lw, lh)});
    state = static_cast<Kivo1EncState*>(MemAlloc(sizeof(Kivo1EncState) + blockBytes + scratch));
    if (!state) return KIVO_COMP_ENCODE_FAILED;
    *state = Kivo1EncState{};
    // State, 8x8 records and units lie in one allocation, so a single MemFree releases them.
    state->blocks = reinterpret_cast<Kivo1EncBlockRecord*>(state + 1);
    state->units = reinterpret_cast<Kivo1EncBlockRecord*>(reinterpret_cast<uint8_t*>(state->blocks) + blockBytes);
    state->scratchBytes = scratch;
    for (uint32_t p = 0; p < 4; ++p) Kivo1EncInitCostModel(&state->models[p], p);
    c->encoderState = state;
  }
  const int32_t frame = int32_t(c->framesWritten);
  // framesCoded rises only after every plane is written, so when the first frame fails the next
  // one is still a key frame.
  const bool key = c->windowKey[slot] || state->framesCoded == 0;
  uint8_t* const* source = c->windowPlanes[slot];
  uint8_t* const* reference = c->workPlanes[c->workSelector & 1];
  uint8_t* const* recon = c->workPlanes[(c->workSelector & 1) ^ 1];
  auto ref = [&](int p) -> const uint8_t* { return key ? nullptr : reference[p]; };
  Kivo1EncCostModel* models = state->models;

  const uint32_t widths[4] = {lw, cw, cw, lw}, heights[4] = {lh, ch, ch, lh};
  bool coded[4] = {true, !gray, !gray, alpha};
  for (int p = 0; p < 4; ++p)
    if (coded[p]) Kivo1EncColourCost(&models[p], source[p], ref(p), widths[p], heights[p]);
  for (int p = 0; p < 4; ++p) Kivo1EncUpdateCostModel(&models[p]);

  const uint32_t planeFlags = c->version > 100 ? kKivo1EncPlaneKvok : 0;
  const uint8_t* alphaPlane = source[KIVO_COMP_ALPHA];
  // A solid alpha plane skips analysis and allocation but is still written, with the solid flag.
  // Version 100 has no such flag and takes the full path.
  const bool solid = c->version > 100 && alpha &&
                     std::all_of(alphaPlane, alphaPlane + size_t{lw} * lh, [&](uint8_t v) { return v == alphaPlane[0]; });
  const bool analyseAlpha = alpha && !solid;
  RecordPlanes at{};
  at.blocks[1] = lumaBlocks;
  at.blocks[2] = lumaBlocks + chromaBlocks;
  // The records of the analysed planes must form one run without a gap, since the allocator gets a
  // start and a count. With 48 luma and 12 chroma blocks Cr starts at 48, Cb at 60 and alpha at
  // 72, or at 48 in grayscale.
  at.blocks[3] = gray ? lumaBlocks : lumaBlocks + 2 * chromaBlocks;
  at.units[1] = lumaUnits;
  at.units[2] = lumaUnits + chromaUnits;
  at.units[3] = gray ? lumaUnits : lumaUnits + 2 * chromaUnits;
  const bool analysed[4] = {true, !gray, !gray, analyseAlpha};

  static const char* const kCompressing[4] = {"Compressing Y plane", "Compressing Cr plane", "Compressing Cb plane",
                                              "Compressing alpha plane"};
  static const char* const kHigh[4] = {"Compressing Y high-plane", "Compressing Cr high-plane",
                                       "Compressing Cr high-plane", "Compressing alpha high-plane"};
  static const char* const kEncoding[4] = {"Encoding Y plane", "Encoding Cr plane", "Encoding Cb plane",
                                           "Encoding alpha plane"};
  for (int p = 0; p < 4; ++p) {
    if (!analysed[p]) continue;
    KivoCompReportProgress(c, kCompressing[p], frame);
    Kivo1EncAnalysePlane(state->blocks + at.blocks[p], source[p], ref(p), widths[p], heights[p], key, &models[p]);
  }
  for (int p = 0; p < 4; ++p) {
    if (!analysed[p]) continue;
    if (p != 2) KivoCompReportProgress(c, kHigh[p], frame);
    Kivo1EncAnalyseHighPlane(state->units + at.units[p], source[p], ref(p), widths[p], heights[p], key, &models[p]);
  }
  KivoCompReportProgress(c, "Allocating bandwidth", frame);
  const uint64_t blockCount = (gray ? lumaBlocks : lumaBlocks + 2 * chromaBlocks) + (analyseAlpha ? lumaBlocks : 0);
  Kivo1EncAllocate(state->blocks, uint32_t(blockCount), target, lambda);
  KivoCompReportProgress(c, "Merging multi-resolution planes", frame);
  Kivo1EncMergeResolutions(state->blocks, state->units, lw, lh, cw, ch,
                           (gray ? 0 : kKivo1EncMergeChroma) | (analyseAlpha ? kKivo1EncMergeAlpha : 0), target,
                           lambda);

  // From here on the unit records are overwritten.
  auto* scratch = reinterpret_cast<uint8_t*>(state->units);
  for (int p = 0; p < 4; ++p) {
    if (!coded[p]) continue;
    KivoCompReportProgress(c, kEncoding[p], frame);
    const uint32_t flags = planeFlags | (p == 3 && solid ? kKivo1EncPlaneSolid : 0);
    sizes[p] = Kivo1EncPlane(recon[p], c->codedPlanes[p], c->codedPlaneCapacity[p], scratch, state->scratchBytes,
                             state->blocks + at.blocks[p], source[p], ref(p), widths[p], heights[p], &models[p], flags);
    if (!sizes[p]) return KIVO_COMP_ENCODE_FAILED;
  }
  // The new reconstruction becomes the next reference. The recon pointers were taken before the
  // flip, so the error loop below still reads the planes just written.
  c->workSelector ^= 1;
  state->framesCoded++;

  for (int p = 0; p < 4; ++p) {
    if (!analysed[p]) continue;
    errors[p] = Kivo1EncPlaneSse(recon[p], source[p], widths[p], heights[p]);
    Kivo1EncCostModel& m = models[p];
    // The next carry is the measured colour cost less the bare entropy. With entropy 700, carry 68
    // and estimate 768, a measured 800 gives 800 + 68 - 768 = 100, which the next frame adds to
    // its own entropy figure.
    m.colourCarry = m.colourCarry * 256 / std::max(1, m.colourItems) + m.colourAdjust - m.estimates[kKivo1EstColour];
  }
  return key ? KIVO_COMP_ENCODE_KEY : KIVO_COMP_ENCODE_DELTA;
}

void Kivo1EncFree(KivoCompressor* c) {
  // Clearing the pointer makes a second call do nothing and lets a later frame build a new state.
  if (!c || !c->encoderState) return;
  MemFree(c->encoderState);
  c->encoderState = nullptr;
}

const KivoCompVideoEncoder kKivo1Encoder = {Kivo1EncFrame, Kivo1EncFree};
