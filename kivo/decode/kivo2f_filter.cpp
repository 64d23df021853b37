// The in-loop filter of revision-f frames, run one macroblock behind the parser. Its result equals
// reconstructing the whole frame, then filling every DC-only block, then filtering every vertical
// edge, then every horizontal one: after macroblock x the step for column m = x - 1 fills the blocks
// of m whose eight neighbours are known (its own row but the bottom block row, which waits for the row
// below, and that bottom block row of the macroblock above), filters their vertical edges, then the
// horizontal segments whose vertical edges on both ends are done; the right segment of m waits for the
// left edge of m + 1, filtered in the next step.
#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "kivo/decode/kivo2_dsp.h"
#include "kivo/decode/kivo2_kernels.h"
#include "kivo/decode/kivo2f_decoder.h"
#include "kivo/decode/kivo2f_internal.h"

namespace {

constexpr int kAbove = 0, kCurrent = 1;

// A block row of one plane in the current row or the row above.
struct Band {
  int row;  // kAbove or kCurrent
  int band;
};

const int32_t kZeroVectors[8] = {};

uint16_t WordAt(const Kivo2FCall* c, int p, Band b, int64_t column, int k) {
  if (column < 0 || column >= int64_t(c->columns)) return 0;  // outside the frame: never close, never intra
  const int side = Kivo2FSide(p);
  if (b.row == kCurrent) return c->window[column % 3].words[p][b.band * side + k];
  return c->above[column].words[kKivo2FAboveWordsAt[p] + (b.band - (side == 4 ? 2 : 0)) * side + k];
}

const int32_t* VectorsAt(const Kivo2FCall* c, Band b, int64_t column) {
  const int32_t* row = b.row == kCurrent ? c->vectors : c->aboveVectors;
  return row && column >= 0 && column < int64_t(c->columns) ? row + 8 * column : kZeroVectors;
}

// Quadrant vector of block (band, k) of a macroblock.
const int32_t* BlockVector(const int32_t* vectors, int p, int band, int k) {
  const int quadrant = Kivo2FSide(p) == 4 ? (band >> 1) * 2 + (k >> 1) : band * 2 + k;
  return vectors + 2 * quadrant;
}

uint8_t* BandPixel(const Kivo2FCall* c, int p, Band b, uint32_t m) {
  const bool chroma = Kivo2FIsChroma(p);
  const uint32_t rowY = b.row == kCurrent ? c->y : c->y - 32;
  const ptrdiff_t y = chroma ? rowY / 2 + 8 * b.band : rowY + 8 * b.band;
  return c->dst[p] + y * c->dstPitch[p] + (chroma ? 16 : 32) * ptrdiff_t(m);
}

// The words of a band at columns m - 1 (its last block), m and m + 1 (its first block) as the fill
// kernels read them: index 0 left of m, then m's blocks, then the block right of m, then zeros.
void WindowWords(const Kivo2FCall* c, int p, Band b, uint32_t m, uint16_t (&out)[16]) {
  const int side = Kivo2FSide(p);
  for (uint16_t& w : out) w = 0;
  out[0] = WordAt(c, p, b, int64_t(m) - 1, side - 1);
  for (int k = 0; k < side; ++k) out[1 + k] = WordAt(c, p, b, m, k);
  out[1 + side] = WordAt(c, p, b, int64_t(m) + 1, 0);
}

// The band above and below a band for the fills: frame row 0 stands for its own missing row above,
// the last macroblock row for its own missing row below.
Band BandAbove(const Kivo2FCall* c, int p, Band b) {
  if (b.band > 0) return {b.row, b.band - 1};
  if (b.row == kCurrent && c->aboveInCall) return {kAbove, Kivo2FSide(p) - 1};
  return b;
}

Band BandBelow(int p, Band b) {
  if (b.band + 1 < Kivo2FSide(p)) return {b.row, b.band + 1};
  return b.row == kAbove ? Band{kCurrent, 0} : b;
}

void Fill(const Kivo2FCall* c, int p, Band b, uint32_t m) {
  uint16_t above[16], own[16], below[16];
  WindowWords(c, p, BandAbove(c, p, b), m, above);
  WindowWords(c, p, b, m, own);
  WindowWords(c, p, BandBelow(p, b), m, below);
  const Kivo2KernelEntry* slots = Kivo2KernelSlots();
  uint8_t* dst = BandPixel(c, p, b, m);
  for (int k = 0; k < Kivo2FSide(p); k += 2) {
    const int pattern = (own[1 + k] >= 0xE000) + 2 * (own[2 + k] >= 0xE000);
    if (pattern) slots[34 + pattern].fill(above + k, own + k, below + k, c->threshold, dst + 8 * k, c->dstPitch[p]);
  }
}

void FilterVertical(const Kivo2FCall* c, int p, Band b, uint32_t m) {
  const int side = Kivo2FSide(p);
  uint8_t* px = BandPixel(c, p, b, m);
  const int32_t* own = VectorsAt(c, b, m);
  for (int k = m == 0 ? 1 : 0; k < side; ++k) {
    const int64_t columnP = k ? int64_t(m) : int64_t(m) - 1;
    const int kp = k ? k - 1 : side - 1;
    const int nibble = Kivo2FEdgeNibble(WordAt(c, p, b, columnP, kp), WordAt(c, p, b, m, k),
                                         BlockVector(VectorsAt(c, b, columnP), p, b.band, kp),
                                         BlockVector(own, p, b.band, k));
    if (nibble) Kivo2FilterEdgeV(Kivo2FEdgeMasks[nibble], px + 8 * k, c->dstPitch[p]);
  }
}

// Strength byte of segment s (16 columns: blocks 2s and 2s + 1) of the edge between bands u and l.
uint8_t SegmentStrength(const Kivo2FCall* c, int p, Band u, Band l, uint32_t m, int s) {
  const int32_t* vu = VectorsAt(c, u, m);
  const int32_t* vl = VectorsAt(c, l, m);
  int strength = 0;
  for (int half = 0; half < 2; ++half) {
    const int k = 2 * s + half;
    strength |= Kivo2FEdgeNibble(WordAt(c, p, u, m, k), WordAt(c, p, l, m, k), BlockVector(vu, p, u.band, k),
                                 BlockVector(vl, p, l.band, k))
                << 4 * half;
  }
  return uint8_t(strength);
}

void ApplySegment(uint8_t* px, int32_t pitch, uint8_t strength) {
  if (strength) Kivo2FilterEdgeH(px, pitch, Kivo2FEdgeMasks[strength & 15], Kivo2FEdgeMasks[strength >> 4]);
}

// The edge between bands u and l at column m: segments whose right end waits for column m + 1 are
// kept for the next step unless m is the last column.
void FilterHorizontal(Kivo2FCall* c, int p, Band u, Band l, uint32_t m, bool lastColumn) {
  const int segments = Kivo2FSide(p) / 2;
  const int32_t pitch = c->dstPitch[p];
  uint8_t* px = BandPixel(c, p, l, m) - 2 * ptrdiff_t(pitch);
  for (int s = 0; s < segments; ++s) {
    const uint8_t strength = SegmentStrength(c, p, u, l, m, s);
    if (!strength) continue;
    if (s + 1 < segments || lastColumn)
      ApplySegment(px + 16 * s, pitch, strength);
    else
      c->pending[c->pendingCount++] = {px + 16 * s, pitch, strength};
  }
}

// The block rows of a plane that this step fills and filters at column m: the bottom block row of
// the row above (when this call decoded it), and the stored rows of the current row except its
// bottom one, which waits for the row below unless the row is the call's last.
int StepBands(const Kivo2FCall* c, int p, Band (&bands)[5]) {
  const int side = Kivo2FSide(p), scale = side == 4 ? 1 : 2;
  int n = 0;
  if (c->aboveInCall) bands[n++] = {kAbove, side - 1};
  const int hi = std::min(c->storedHi / scale, c->finishing ? side : side - 1);
  for (int b = c->storedLo / scale; b < hi; ++b) bands[n++] = {kCurrent, b};
  return n;
}

bool InStep(const Band* bands, int n, Band b) {
  for (int i = 0; i < n; ++i)
    if (bands[i].row == b.row && bands[i].band == b.band) return true;
  return false;
}

}  // namespace

// Mask row of a nibble: p1 when the first side's code (bits 0..1) is 2 or 3, p0 when it is not 0, q0
// when the second side's code (bits 2..3) is not 0, q1 when it is 2 or 3.
// clang-format off
alignas(16) const uint16_t Kivo2FEdgeMasks[16][8] = {
    {0, 0, 0, 0, 0, 0, 0, 0},                     // 0
    {0, 0xFFFF, 0, 0, 0, 0, 0, 0},                // 1
    {0xFFFF, 0xFFFF, 0, 0, 0, 0, 0, 0},           // 2
    {0xFFFF, 0xFFFF, 0, 0, 0, 0, 0, 0},           // 3
    {0, 0, 0xFFFF, 0, 0, 0, 0, 0},                // 4
    {0, 0xFFFF, 0xFFFF, 0, 0, 0, 0, 0},           // 5
    {0xFFFF, 0xFFFF, 0xFFFF, 0, 0, 0, 0, 0},      // 6
    {0xFFFF, 0xFFFF, 0xFFFF, 0, 0, 0, 0, 0},      // 7
    {0, 0, 0xFFFF, 0xFFFF, 0, 0, 0, 0},           // 8
    {0, 0xFFFF, 0xFFFF, 0xFFFF, 0, 0, 0, 0},      // 9
    {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0, 0, 0, 0}, // 10
    {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0, 0, 0, 0}, // 11
    {0, 0, 0xFFFF, 0xFFFF, 0, 0, 0, 0},           // 12
    {0, 0xFFFF, 0xFFFF, 0xFFFF, 0, 0, 0, 0},      // 13
    {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0, 0, 0, 0}, // 14
    {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0, 0, 0, 0}, // 15
};
// clang-format on

int Kivo2FEdgeNibble(uint16_t wordP, uint16_t wordQ, const int32_t* vectorP, const int32_t* vectorQ) {
  if ((wordP | wordQ) & 0x8000) {
    const int idx = (wordP >> 13 & 3) | (wordQ >> 13 & 3) << 2;
    return idx == 15 ? 0 : idx;
  }
  const int64_t dx = int64_t(vectorP[0]) - vectorQ[0], dy = int64_t(vectorP[1]) - vectorQ[1];
  return std::llabs(dx) > 1 || std::llabs(dy) > 1 ? 10 : 0;
}

void Kivo2FFilterMacroblock(Kivo2FCall* c, uint32_t x) {
  const uint32_t m = x - 1;
  const bool lastColumn = x == c->columns;
  const bool vertical = !(c->rowFlags & kKivo2FVerticalOff), horizontal = !(c->rowFlags & kKivo2FHorizontalOff);
  Band bands[kKivo2FPlanes][5];
  int counts[kKivo2FPlanes];
  for (int p = 0; p < kKivo2FPlanes; ++p) {
    counts[p] = c->dst[p] ? StepBands(c, p, bands[p]) : 0;
    for (int i = 0; i < counts[p]; ++i) Fill(c, p, bands[p][i], m);
    if (vertical && p != kKivo2FPlaneAlpha)
      for (int i = 0; i < counts[p]; ++i) FilterVertical(c, p, bands[p][i], m);
  }

  // The segments of column m - 1 had to wait for the vertical edges between m - 1 and m.
  for (int i = 0; i < c->pendingCount; ++i) ApplySegment(c->pending[i].px, c->pending[i].pitch, c->pending[i].strength);
  c->pendingCount = 0;
  if (!horizontal) return;

  for (int p = 0; p < 3; ++p) {
    const int side = Kivo2FSide(p);
    const Band* b = bands[p];
    const int n = counts[p];
    // Edges between block rows of the step, and from the above row's bottom block row (whose upper
    // neighbour was finished in the row before) to the current row's top one.
    if (c->aboveInCall && c->aboveStoredLo / (side == 4 ? 1 : 2) <= side - 2)
      FilterHorizontal(c, p, {kAbove, side - 2}, {kAbove, side - 1}, m, lastColumn);
    for (int i = 0; i < n; ++i) {
      const Band u = b[i];
      const Band l = BandBelow(p, u);
      if ((l.row != u.row || l.band != u.band) && InStep(b, n, l)) FilterHorizontal(c, p, u, l, m, lastColumn);
    }
  }

  // The first row of the lower slice hands the edge between its halves to the seam filter.
  if (c->seam && (c->rowFlags & kKivo2FLowerFirstRow) && !(c->rowFlags & kKivo2FBelowBuffer)) {
    const uint32_t n = c->columns;
    for (int s = 0; s < 2; ++s) c->seam[2 * m + s] = SegmentStrength(c, 0, {kCurrent, 1}, {kCurrent, 2}, m, s);
    for (int p = 1; p < 3; ++p) c->seam[2 * n + 2 * m + p - 1] = SegmentStrength(c, p, {kCurrent, 0}, {kCurrent, 1}, m, 0);
  }
}

void Kivo2FFilterSliceSeams(Kivo2FDecoderState* state, const KivoFrameBufferDesc* desc, const KivoSliceLayout* layout) {
  const uint32_t columns = Kivo2FColumns(layout);
  const uint32_t height = (layout->sliceEnds[layout->sliceCount - 1] + 15) & ~15u;
  const int32_t target = (desc->currentBuffer + 1) % int32_t(desc->bufferCount ? desc->bufferCount : 1);
  const KivoPlane* planes = desc->buffers[target];
  for (uint32_t i = 0; i + 1 < layout->sliceCount; ++i) {
    uint8_t* record = reinterpret_cast<uint8_t*>(state) + size_t(i) * layout->rowSizeWord;
    uint32_t count;
    std::memcpy(&count, record, 4);
    if (!count) continue;
    std::memset(record, 0, 4);
    const uint32_t b = layout->sliceEnds[i];
    if (b + 32 > height) continue;  // both halves of the boundary row must lie inside the buffer
    const uint8_t* strength = record + 4;
    const KivoPlane& y = planes[KIVO_PLANE_Y];
    for (uint32_t j = 0; j < 2 * columns; ++j)
      if (y.data) ApplySegment(y.data + ptrdiff_t(b + 14) * y.pitch + 16 * ptrdiff_t(j), int32_t(y.pitch), strength[j]);
    for (uint32_t j = 0; j < columns; ++j)
      for (uint32_t p = 0; p < 2; ++p) {
        const KivoPlane& cp = planes[KIVO_PLANE_CR + p];
        if (cp.data)
          ApplySegment(cp.data + ptrdiff_t(b / 2 + 6) * cp.pitch + 16 * ptrdiff_t(j), int32_t(cp.pitch),
                       strength[2 * columns + 2 * j + p]);
      }
  }
}
