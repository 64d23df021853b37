#include "kivo/encode/testing/kivo2_test_streams.h"

#include <algorithm>
#include <cstdlib>

namespace {

// Buffer limits of the encoder's macroblock coder: a real encoder never writes more.
constexpr size_t kHeaderLimit = 256;
constexpr size_t kPlaneLimit = 16384;
constexpr size_t kMacroblockLimit = 57344;

// Bits of the header other than the vector differences, at most: kind code 3, quantiser code 10,
// vector flag 1.
constexpr int kVectorBudget = int(kHeaderLimit) - 14;

struct Rng {
  uint64_t state;
  uint64_t Next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  int Below(int n) { return int(Next() % uint64_t(n)); }
  int Range(int lo, int hi) { return lo + Below(hi - lo + 1); }
  bool Percent(int p) { return Below(100) < p; }
  int Sign(int m) { return Below(2) ? -m : m; }
};

// A quantised AC magnitude of class c (1..12).
int MagnitudeOfClass(Rng& rng, int c) {
  if (c <= 3) return c;
  int lo = (1 << (c - 3)) + 2;
  int hi = std::min((1 << (c - 2)) + 1, kKivo2MaxAcMagnitude);
  return rng.Range(lo, hi);
}

int AcValue(Rng& rng) {
  int c = rng.Percent(60) ? rng.Range(1, 3) : rng.Range(4, 12);
  return rng.Sign(MagnitudeOfClass(rng, c));
}

int SmallAcValue(Rng& rng) { return rng.Sign(rng.Range(1, rng.Percent(80) ? 2 : 6)); }

int DcResidual(Rng& rng) {
  int r = rng.Below(100);
  if (r < 30) return 0;
  if (r < 60) return rng.Sign(rng.Range(1, 3));
  if (r < 80) return rng.Sign(rng.Range(4, 20));
  if (r < 95) return rng.Sign(rng.Range(21, kKivo2MaxDcResidual));
  return rng.Sign(kKivo2MaxDcResidual);
}

// One 8x8 block's kept coefficients (scan indexes 1..63) in one of several shapes.
void GenerateBlock(Rng& rng, int16_t ac[64], bool dense) {
  if (dense) {
    for (int i = 1; i < 64; ++i) ac[i] = int16_t(rng.Percent(50) ? SmallAcValue(rng) : 0);
    return;
  }
  int style = rng.Below(100);
  if (style < 30) return;  // empty
  if (style < 35) {        // only scan index 1
    ac[1] = int16_t(AcValue(rng));
  } else if (style < 40) {  // only scan index 63: the longest escaped run
    ac[63] = int16_t(AcValue(rng));
  } else if (style < 45) {  // one coefficient anywhere
    ac[rng.Range(1, 63)] = int16_t(AcValue(rng));
  } else if (style < 60) {  // sparse
    for (int i = 1; i < 64; ++i) {
      if (rng.Percent(12)) ac[i] = int16_t(AcValue(rng));
    }
  } else if (style < 68) {  // full, small values
    for (int i = 1; i < 64; ++i) ac[i] = int16_t(SmallAcValue(rng));
  } else if (style < 72) {  // full, any values
    for (int i = 1; i < 64; ++i) ac[i] = int16_t(AcValue(rng));
  } else if (style < 80) {  // a run of seven or more kept coefficients
    int start = rng.Range(1, 57);
    int end = std::min(63, start + rng.Range(6, 20));
    for (int i = start; i <= end; ++i) ac[i] = int16_t(AcValue(rng));
  } else if (style < 86) {  // zero runs longer than ten, written with the escape
    for (int i = rng.Range(1, 10); i < 64; i += rng.Range(12, 62)) ac[i] = int16_t(AcValue(rng));
  } else if (style < 93) {  // a dense front of any length, ending anywhere up to 63
    int end = rng.Range(1, 63);
    for (int i = 1; i <= end; ++i) ac[i] = int16_t(AcValue(rng));
  } else {  // extremes of the value classes
    static const int kEdges[] = {1, 3, 4, 5, 6, 9, 10, 513, 514, 1025};
    for (int n = rng.Range(1, 6); n > 0; --n) ac[rng.Range(1, 63)] = int16_t(rng.Sign(kEdges[rng.Below(10)]));
  }
}

void GeneratePlane(Rng& rng, Kivo2EncPlaneFields* plane, bool chroma, bool corner, bool dense) {
  const int blocks = chroma ? 4 : 16;
  plane->dcCoded = corner || dense || rng.Percent(50);
  if (plane->dcCoded) {
    for (int i = 0; i < blocks; ++i) plane->dc[i] = int16_t(DcResidual(rng));
  }
  bool any = false;
  for (int b = 0; b < blocks; ++b) {
    GenerateBlock(rng, plane->ac[b], dense);
    any = any || std::any_of(plane->ac[b] + 1, plane->ac[b] + 64, [](int16_t v) { return v != 0; });
  }
  plane->tableSet = uint8_t((any || chroma) ? rng.Below(2) : 0);
}

// A vector difference whose code has length class k (2k + 1 bits; 32 bits for k = 16).
int32_t DiffOfClass(Rng& rng, int k) {
  int64_t lo = (int64_t(1) << k) - 1;
  int64_t z = lo + int64_t(rng.Next() % uint64_t(lo + 1));
  return int32_t(z % 2 == 0 ? z / 2 : -(z + 1) / 2);
}

int DiffBits(int k) { return k < 16 ? 2 * k + 1 : 32; }

// Adds d to the prediction, or subtracts it when the vector would leave +-65535 (same code length).
int32_t Offset(int32_t pred, int32_t d) {
  int32_t v = pred + d;
  return std::abs(v) > kKivo2MaxVectorDiff ? pred - d : v;
}

void GenerateVectors(Rng& rng, const Kivo2EncSyntaxContext& ctx, const Kivo2EncMbPosition& pos, Kivo2EncVector out[4]) {
  const bool equal = rng.Percent(30);
  const int quarters = equal ? 1 : 4;
  // Code length class per component (x0..x3, y0..y3), reduced until the header fits its buffer.
  int cls[8];
  for (int& c : cls) {
    int r = rng.Below(100);
    c = r < 25 ? 0 : r < 70 ? rng.Range(1, 8) : rng.Range(9, 16);
  }
  for (;;) {
    int total = 0;
    int largest = 0;
    for (int k = 0; k < quarters; ++k) {
      for (int i : {k, 4 + k}) {
        total += DiffBits(cls[i]);
        if (cls[i] > cls[largest]) largest = i;
      }
    }
    if (total <= kVectorBudget) break;
    cls[largest] = rng.Range(0, 8);
  }
  const Kivo2EncVectorNeighbours nb = Kivo2EncVectorNeighboursAt(ctx, pos);
  static const int kLeftOnlyOrder[4] = {0, 2, 1, 3};
  static const int kPlainOrder[4] = {0, 1, 2, 3};
  const int* order = pos.left >= 0 && pos.above < 0 ? kLeftOnlyOrder : kPlainOrder;
  for (int i = 0; i < quarters; ++i) {
    int k = order[i];
    Kivo2EncVector pred, work[3];
    Kivo2EncPredictVector(&pred, work, out, nb, k);
    out[k] = {Offset(pred.x, DiffOfClass(rng, cls[k])), Offset(pred.y, DiffOfClass(rng, cls[4 + k]))};
  }
  if (equal) std::fill(out + 1, out + 4, out[0]);
}

int Quantiser(Rng& rng, int predicted) {
  int r = rng.Below(100);
  int d = r < 25 ? 0 : r < 60 ? rng.Sign(rng.Range(1, 4)) : r < 85 ? rng.Sign(rng.Range(5, 36)) : -100;
  if (d == -100) return rng.Range(0, 36);
  return std::clamp(predicted + d, 0, 36);
}

// Rough bit weight of a block, to drop the heaviest first.
int BlockWeight(const int16_t ac[64]) {
  int weight = 0;
  for (int i = 1; i < 64; ++i) {
    if (ac[i] != 0) weight += 2 * Kivo2EncMagnitudeClass(uint32_t(std::abs(ac[i]))) + 1;
  }
  return weight;
}

// Writes the macroblock into a measuring writer (which also stores its neighbour record) and drops
// coefficient blocks until it fits the encoder's buffers.
void FitMacroblock(Kivo2EncSyntaxContext* ctx, int index, Kivo2EncMbFields* mb, bool key, bool alphaCoded, bool hdr) {
  for (;;) {
    Kivo2EncBitWriter counter;
    Kivo2EncBitWriterInit(&counter, nullptr, 0);
    Kivo2EncMbLayout layout;
    Kivo2EncWriteMacroblock(&counter, ctx, index, *mb, key, alphaCoded, hdr, &layout);
    // Plane sizes from the start of each coded plane to the start of the next (or the end).
    size_t next = layout.end;
    int heaviest = -1;
    size_t heaviestBits = 0;
    bool over = layout.end - layout.start > kMacroblockLimit;
    for (int p = kKivo2Planes - 1; p >= 0; --p) {
      if (layout.plane[p] == 0) continue;
      size_t bits = next - layout.plane[p];
      next = layout.plane[p];
      if (bits > kPlaneLimit) over = true;
      if (bits > heaviestBits) {
        heaviest = p;
        heaviestBits = bits;
      }
    }
    if (!over) return;
    Kivo2EncPlaneFields& plane = mb->planes[heaviest];
    int drop = 0;
    for (int b = 1; b < 16; ++b) {
      if (BlockWeight(plane.ac[b]) > BlockWeight(plane.ac[drop])) drop = b;
    }
    std::fill(plane.ac[drop], plane.ac[drop] + 64, int16_t(0));
    bool empty = std::all_of(&plane.ac[0][0], &plane.ac[0][0] + 16 * 64, [](int16_t v) { return v == 0; });
    if (empty && heaviest != kKivo2PlaneU && heaviest != kKivo2PlaneV) plane.tableSet = 0;
  }
}

void GenerateEdges(Rng& rng, std::vector<uint8_t>* edges, int n) {
  edges->assign(size_t(n), 0);
  int style = rng.Below(4);
  uint8_t value = uint8_t(rng.Below(2));
  for (int i = 0; i < n;) {
    if (style == 0) {  // all equal
      (*edges)[i++] = value;
    } else if (style == 1) {  // random
      (*edges)[i++] = uint8_t(rng.Below(2));
    } else if (style == 2) {  // runs of any length
      for (int run = rng.Range(1, 60); run > 0 && i < n; --run) (*edges)[i++] = value;
      value ^= 1;
    } else {  // mostly one value
      (*edges)[i++] = uint8_t(rng.Percent(8) ? value ^ 1 : value);
    }
  }
}

}  // namespace

std::vector<int> Kivo2TestSliceStarts(int rows, int slices) {
  slices = std::clamp(slices, 1, std::min(rows, kKivo2MaxSlices));
  std::vector<int> starts;
  for (int k = 1; k < slices; ++k) starts.push_back(k * rows / slices);
  return starts;
}

void Kivo2TestRandomFrame(const Kivo2TestFrameShape& shape, uint64_t seed, Kivo2EncFrameFields* frame) {
  Rng rng{seed};
  const Kivo2EncFrameGrid grid = Kivo2EncFrameGridOf(shape.width, shape.height);
  Kivo2EncFrameFields& f = *frame;
  f = Kivo2EncFrameFields{};
  f.width = shape.width;
  f.height = shape.height;
  f.alphaPresent = shape.alphaPresent;
  f.hdrPresent = shape.hdrPresent;
  f.key = shape.key;
  f.sliceStartRows = shape.sliceStartRows;

  static const uint8_t kStrengths[3] = {0, 24, 0xFF};
  f.strength = rng.Below(4) == 3 ? uint8_t(rng.Below(256)) : kStrengths[rng.Below(3)];
  f.horizontalOff = rng.Percent(25);
  f.verticalOff = rng.Percent(25);
  f.edgeBitmaps = !(f.horizontalOff && f.verticalOff) && rng.Percent(70);
  if (f.edgeBitmaps && !f.horizontalOff) GenerateEdges(rng, &f.horizontalEdges, grid.horizontalEdges);
  if (f.edgeBitmaps && !f.verticalOff) GenerateEdges(rng, &f.verticalEdges, grid.verticalEdges);
  f.constantAlpha = f.alphaPresent && !shape.dense && rng.Percent(30);
  if (f.constantAlpha) f.alphaValue = uint8_t(rng.Below(256));
  const bool alphaCoded = f.alphaPresent && !f.constantAlpha;

  Kivo2EncSyntaxContext ctx;
  Kivo2EncSyntaxContextInit(&ctx, grid.columns, grid.rows, f.sliceStartRows);
  f.macroblocks.assign(size_t(grid.columns) * size_t(grid.rows), Kivo2EncMbFields{});
  for (int i = 0; i < int(f.macroblocks.size()); ++i) {
    Kivo2EncMbFields& mb = f.macroblocks[i];
    const Kivo2EncMbPosition pos = Kivo2EncMbPositionOf(ctx, i);
    static const uint8_t kKinds[4] = {kKivo2MbIntra, kKivo2MbCopy, kKivo2MbMotion, kKivo2MbMotionResidual};
    mb.kind = f.key || shape.dense ? kKivo2MbIntra : kKinds[rng.Below(4)];
    if (mb.kind == kKivo2MbMotion || mb.kind == kKivo2MbMotionResidual) GenerateVectors(rng, ctx, pos, mb.vectors);
    if (mb.kind == kKivo2MbIntra || mb.kind == kKivo2MbMotionResidual) {
      const int cls = mb.kind == kKivo2MbIntra ? 0 : 1;
      mb.quantiser = uint8_t(Quantiser(rng, Kivo2EncPredictQuantAt(ctx, pos, cls)));
      mb.chromaCoded = mb.kind == kKivo2MbIntra || rng.Percent(50);
      const bool corner = mb.kind == kKivo2MbIntra && pos.left < 0 && pos.above < 0;
      GeneratePlane(rng, &mb.planes[kKivo2PlaneLuma], false, corner, shape.dense);
      if (mb.chromaCoded) {
        GeneratePlane(rng, &mb.planes[kKivo2PlaneU], true, corner, shape.dense);
        GeneratePlane(rng, &mb.planes[kKivo2PlaneV], true, corner, shape.dense);
      }
      if (alphaCoded) GeneratePlane(rng, &mb.planes[kKivo2PlaneAlpha], false, corner, shape.dense);
      if (f.hdrPresent) GeneratePlane(rng, &mb.planes[kKivo2PlaneHdr], false, corner, shape.dense);
    }
    FitMacroblock(&ctx, i, &mb, f.key, alphaCoded, f.hdrPresent);
  }
}
