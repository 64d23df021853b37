/*
 * Parses the chosen slices of a frame, one macroblock row at a time, into per-plane block words,
 * coefficient records, vectors and macroblock types. Kivo2DecodeSlices finds the first slice and
 * sets the output limits, then ParseRow reads each row's headers and hands residuals to ReadPlane;
 * the callback runs after each row. Vectors and quantisers are predicted from two rows of kept
 * values that swap after each row. The vectors, types, coefficient blocks and records of a slice
 * are overwritten by its next row, so they must be used before the callback returns.
 */
#include "kivo/decode/kivo2_slice_parser.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "kivo/decode/kivo2_residual.h"

namespace {

// The kept rows are indexed by column with no further check, so mbColumns must not exceed this.
constexpr uint32_t kMaxColumns = kKivo2MaxDimension / 32;

// What a macroblock leaves for its neighbours: four vectors (x0, y0 .. x3, y3) and the intra and
// inter quantisers.
struct MbKept {
  // Full 32-bit sums, since prediction works on these while the row's output holds just their low
  // 16 bits.
  int32_t v[8];
  uint8_t q[2];
};

// Goes through unsigned so that a sum out of range wraps instead of being undefined.
int32_t Add(int32_t a, int32_t b) { return int32_t(uint32_t(a) + uint32_t(b)); }
// Median of three: Med(3, 9, 5) is max(3, min(9, 5)) = 5.
int32_t Med(int32_t a, int32_t b, int32_t c) { return std::max(std::min(a, b), std::min(std::max(a, b), c)); }

// Block type code against the move-to-front list.
[[gnu::always_inline]] inline uint8_t ReadType(Kivo2BitReader* r, uint8_t list[4]) {
  // This fill also has to cover the one-vector flag that ParseRow takes without filling again.
  Kivo2BrFill(r);
  const uint32_t bits = Kivo2BrPeek(r, 3);
  if (bits & 1) {
    Kivo2BrSkip(r, 1);
    return list[0];
  }
  // Each code moves its entry up by one place, not straight to the front. From {2, 3, 1, 0}, bits
  // 01 give 3 and leave {3, 2, 1, 0}, 001 give 0 and leave {2, 3, 0, 1}, and 000 give 1 and leave
  // {2, 1, 3, 0}.
  if (bits & 2) {
    Kivo2BrSkip(r, 2);
    std::swap(list[0], list[1]);
    return list[0];
  }
  Kivo2BrSkip(r, 3);
  if (bits & 4) {
    std::swap(list[2], list[3]);
    return list[2];
  }
  std::swap(list[1], list[2]);
  return list[1];
}

// Reads a prefix of up to four bits, then extra bits and a sign; zero has no sign bit. Bits 0001 1
// 1 give -(3 + 1) = -4, and the longest form reaches 5 + 31 = 36.
[[gnu::always_inline]] inline int32_t ReadQuantDiff(Kivo2BitReader* r) {
  Kivo2BrFill(r);  // 10 bits at most
  const uint32_t bits = Kivo2BrPeek(r, 4);
  int32_t m;
  if (bits & 1) {
    Kivo2BrSkip(r, 1);
    return 0;
  } else if (bits & 2) {
    Kivo2BrSkip(r, 2);
    m = 1;
  } else if (bits & 4) {
    Kivo2BrSkip(r, 3);
    m = 2;
  } else if (bits & 8) {
    Kivo2BrSkip(r, 4);
    m = 3 + int32_t(Kivo2BrTake(r, 1));
  } else {
    Kivo2BrSkip(r, 4);
    m = 5 + int32_t(Kivo2BrTake(r, 5));
  }
  return Kivo2BrTake(r, 1) ? -m : m;
}

// Signed exponential-Golomb motion component, with 16 zero bits escaping to a 16-bit value.
[[gnu::always_inline]] inline int32_t ReadMotion(Kivo2BitReader* r) {
  Kivo2BrFill(r);  // 32 bits at most
  const uint32_t head = Kivo2BrPeek(r, 16);
  uint32_t c;
  if (head == 0) {
    Kivo2BrSkip(r, 16);
    // The longest ordinary code, 15 zeros, ends at c = 65534, so the escape carries on from 65535
    // without a gap.
    c = Kivo2BrTake(r, 16) + 65535;
  } else {
    const unsigned z = unsigned(std::countr_zero(head));
    Kivo2BrSkip(r, z + 1);
    c = (1u << z) + Kivo2BrTake(r, z) - 1;
  }
  // c / 2 for even c, -(c + 1) / 2 for odd c, without a branch on the parity.
  const int32_t magnitude = int32_t((c + 1) >> 1), negative = -int32_t(c & 1);
  return (magnitude ^ negative) - negative;
}

// Resolves one component (0 x, 1 y) of the four vectors b from the differences d and the
// neighbours (left L, above A, above-left AL; read only where they exist); with out, also writes the
// component's low 16 bits there (the row's vector components, in the order of b).
[[gnu::always_inline]] inline void ResolveComponent(int32_t* b, const int32_t d[4], bool one, bool top, bool left,
                                                    const MbKept* L, const MbKept* A, const MbKept* AL, int comp,
                                                    int16_t* out) {
  // Here top and left mean that the macroblock lies on that edge, so the neighbour is absent and
  // its pointer null. Each branch below must call just the lambdas whose neighbour exists.
  auto l = [&](int k) { return L->v[2 * k + comp]; };
  auto a = [&](int k) { return A->v[2 * k + comp]; };
  auto al = [&](int k) { return AL->v[2 * k + comp]; };
  int32_t b0, b1, b2, b3;
  if (one) {
    // One difference serves all four vectors; the first macroblock of a slice predicts zero.
    int32_t p = !top && !left ? Med(l(1), a(2), al(3)) : !top ? Med(a(0), a(2), a(3)) : !left ? Med(l(0), l(1), l(3)) : 0;
    b0 = b1 = b2 = b3 = Add(d[0], p);
  } else if (!top && !left) {
    b0 = Add(d[0], Med(l(1), a(2), al(3)));
    b1 = Add(d[1], Med(b0, a(2), a(3)));
    b2 = Add(d[2], Med(b0, l(1), l(3)));
    b3 = Add(d[3], Med(b1, b0, b2));
  } else if (!top) {
    b0 = Add(d[0], Med(a(0), a(2), a(3)));
    b1 = Add(d[1], Med(b0, a(2), a(3)));
    b2 = Add(d[2], Med(b1, b0, a(2)));
    b3 = Add(d[3], Med(b1, b0, b2));
  } else if (!left) {
    b0 = Add(d[0], Med(l(0), l(1), l(3)));
    b2 = Add(d[2], Med(b0, l(1), l(3)));
    // With a left neighbour but no row above, vector 2 must be resolved before vector 1, whose
    // median uses it.
    b1 = Add(d[1], Med(b2, b0, l(1)));
    b3 = Add(d[3], Med(b1, b0, b2));
  } else {
    b0 = d[0];
    b1 = Add(d[0], d[1]);
    b2 = Add(d[0], d[2]);
    b3 = Add(d[3], Med(b0, b1, b2));
  }
  b[comp] = b0;
  b[2 + comp] = b1;
  b[4 + comp] = b2;
  b[6 + comp] = b3;
  if (out) {
    out[comp] = int16_t(b0);
    out[2 + comp] = int16_t(b1);
    out[4 + comp] = int16_t(b2);
    out[6 + comp] = int16_t(b3);
  }
}

// current and above point into this object's own rows, so a copy would still refer to the
// original. The rows start uninitialised, which works because the first row of a slice does not
// read above.
struct SliceParser {
  Kivo2DecoderState* s;
  Kivo2BitReader r;
  bool key, extended, alphaCoded;
  Kivo2PlaneOut out[kKivo2Planes];
  int16_t* blockRows[kKivo2Planes];  // the slice's row of coefficient blocks per plane
  MbKept rows[2][kMaxColumns];
  MbKept* current = rows[0];
  MbKept* above = rows[1];
};

// Residual of plane p for macroblock mb in column col; false when the reader ran past the data.
[[gnu::always_inline]] inline bool ReadPlane(SliceParser& P, int p, uint32_t mb, uint32_t col, bool intra, int q,
                                             uint32_t* previousPattern) {
  Kivo2PlaneOut& o = P.out[p];
  const bool chroma = Kivo2PlaneIsChroma(p);
  // Without buffers for the plane the pointers stay null, yet the residual is still read so that
  // the reader reaches the next element.
  if (P.s->blockWords[p]) {
    // Words and offsets are placed by macroblock in the frame, but coefficient blocks by column,
    // as one row of blocks is reused for the whole slice.
    o.words = P.s->blockWords[p] + size_t(mb) * (chroma ? 4 : 16);
    o.offset = reinterpret_cast<uint32_t*>(o.region) + mb;
    o.blocks = P.blockRows[p] + size_t(col) * (chroma ? 4 : 16) * 64;
  }
  Kivo2ReadResidual(&P.r, &o, chroma ? 4 : 16, intra, P.extended, q, previousPattern);
  return !Kivo2BrOverrun(&P.r);
}

// Parses one macroblock row of slice; false on bad data.
bool ParseRow(SliceParser& P, uint32_t slice, uint32_t row, bool top) {
  Kivo2DecoderState* s = P.s;
  const uint32_t columns = s->mbColumns;
  const uint32_t firstMb = row * columns;
  int16_t* vectors = s->vectors + size_t(slice) * columns * 8;
  uint8_t* types = s->mbTypes + size_t(slice) * columns * 2;
  // Macroblocks that write no vectors or residual leave these zeros as their result, so clearing
  // must come before the column loop.
  std::memset(vectors, 0, size_t(columns) * 8 * sizeof(int16_t));
  for (int p = 0; p < kKivo2Planes; ++p) {
    if (!s->blockWords[p]) continue;
    const size_t words = Kivo2PlaneIsChroma(p) ? 4 : 16;
    std::memset(s->blockWords[p] + firstMb * words, 0, columns * words * sizeof(uint16_t));
    std::memset(P.out[p].region + 4 * size_t(firstMb), 0, 4 * size_t(columns));
    // Records restart at the slice's own start on every row.
    P.out[p].pos = P.out[p].rowStart;
  }

  // The macroblock headers are read through a copy of the reader that stays in registers; the
  // residual readers take the parser's own, which the copy is handed to and taken back from.
  Kivo2BitReader r = P.r;
  // The type list and the patterns restart with each row; what carries over from the row above is
  // its vectors and quantisers.
  uint8_t list[4] = {2, 3, 1, 0};
  uint32_t patterns[kKivo2Planes][2] = {};  // per plane: intra, inter
  uint8_t predicted[2] = {16, 16};
  if (!top) std::memcpy(predicted, P.above[0].q, 2);

  for (uint32_t col = 0; col < columns; ++col) {
    const uint32_t mb = firstMb + col;
    const bool left = col == 0;
    MbKept& kept = P.current[col];
    const MbKept* L = left ? nullptr : &P.current[col - 1];
    const MbKept* A = top ? nullptr : &P.above[col];
    const MbKept* AL = top || left ? nullptr : &P.above[col - 1];
    const uint8_t type = P.key ? kKivo2MbIntra : ReadType(&r, list);
    // A macroblock that codes no quantiser passes on the predicted pair, and one without motion
    // passes on zero vectors unless the intra case below replaces them.
    std::memcpy(kept.q, predicted, 2);
    std::memset(kept.v, 0, sizeof kept.v);
    uint8_t coded = kKivo2NoQuantiser;

    if (type == kKivo2MbMotion || type == kKivo2MbMotionResidual) {
      const bool one = Kivo2BrTake(&r, 1);  // the type's fill holds it
      int32_t d[2][4] = {};
      // All x differences come before the y differences; a single vector fills just entry 0 of
      // each.
      for (int comp = 0; comp < 2; ++comp) {
        for (int k = 0; k < (one ? 1 : 4); ++k) d[comp][k] = ReadMotion(&r);
      }
      for (int comp = 0; comp < 2; ++comp) {
        ResolveComponent(kept.v, d[comp], one, top, left, L, A, AL, comp, vectors + col * 8);
      }
    }
    if (type == kKivo2MbIntra || type == kKivo2MbMotionResidual) {
      const int kind = type == kKivo2MbIntra ? 0 : 1;
      // Intra and inter quantisers are predicted separately: a prediction of 16 with a difference
      // of -4 gives 12.
      const int q = predicted[kind] + ReadQuantDiff(&r);
      if (q < 0 || q > kKivo2MaxQuantiser) return false;
      kept.q[kind] = uint8_t(q);
      coded = uint8_t(q);
      const bool intra = kind == 0;
      // From here until r is taken back, reads must go through P.r, or the two positions would
      // diverge.
      P.r = r;
      if (!ReadPlane(P, kKivo2PlaneLuma, mb, col, intra, q, &patterns[kKivo2PlaneLuma][kind])) return false;
      // Intra macroblocks have both chroma planes without a flag; others spend one bit for the
      // pair.
      if (intra || (Kivo2BrFill(&P.r), Kivo2BrTake(&P.r, 1))) {
        if (!ReadPlane(P, kKivo2PlaneU, mb, col, intra, q, &patterns[kKivo2PlaneU][kind])) return false;
        if (!ReadPlane(P, kKivo2PlaneV, mb, col, intra, q, &patterns[kKivo2PlaneV][kind])) return false;
      } else {
        // Skipped chroma counts as an empty pattern when the next inter macroblock predicts its
        // own.
        patterns[kKivo2PlaneU][1] = patterns[kKivo2PlaneV][1] = 0;
      }
      if (P.alphaCoded && !ReadPlane(P, kKivo2PlaneAlpha, mb, col, intra, q, &patterns[kKivo2PlaneAlpha][kind])) {
        return false;
      }
      if (s->fifthFlag && !ReadPlane(P, kKivo2PlaneHdr, mb, col, intra, q, &patterns[kKivo2PlaneHdr][kind])) {
        return false;
      }
      // An intra macroblock of a delta frame passes on the vectors its neighbours predict.
      if (intra && !P.key) {
        const int32_t zero[4] = {};
        // The null output leaves this macroblock's stored vectors at zero while its neighbours
        // still see the prediction.
        for (int comp = 0; comp < 2; ++comp) ResolveComponent(kept.v, zero, false, top, left, L, A, AL, comp, nullptr);
      }
      r = P.r;
    }
    if (Kivo2BrOverrun(&r)) return false;
    types[col * 2] = type;
    types[col * 2 + 1] = coded;

    if (top) {
      std::memcpy(predicted, kept.q, 2);
    } else if (col + 1 < columns) {
      for (int kind = 0; kind < 2; ++kind) {
        // For the next column these are its left, above and above-left neighbours: 20, 14 and 16
        // predict 16.
        predicted[kind] = uint8_t(Med(kept.q[kind], P.above[col + 1].q[kind], P.above[col].q[kind]));
      }
    }
  }
  P.r = r;
  for (int p = 0; p < kKivo2Planes; ++p) {
    if (s->blockWords[p]) s->sliceRecords[p][slice].used = P.out[p].pos - P.out[p].rowStart;
  }
  std::swap(P.current, P.above);
  return true;
}

}  // namespace

int Kivo2DecodeSlices(Kivo2DecoderState* s, const uint8_t* data, const uint8_t* end, bool keyFrame,
                      uint32_t decodeFlags, Kivo2RowCallback callback, void* context) {
  // Flags of 0x21 select two slices starting at slice 1.
  const uint32_t first = decodeFlags & 15, count = decodeFlags >> 4 & 15;
  const KivoSliceLayout* layout = s->layout;
  if (count == 0 || first + count > layout->sliceCount) return kKivo2ResultBad;
  const uint32_t header = Kivo2FrameHeaderBytes(layout->sliceCount);
  if (end - data < ptrdiff_t(header)) return kKivo2ResultBad;
  const uint32_t frameWord = Kivo2ReadLe32(data);
  if (!(frameWord & kKivo2FrameMarker)) return kKivo2ResultBad;

  SliceParser P;  // the two rows of kept vectors and quantisers live on the stack
  P.s = s;
  P.key = keyFrame;
  P.extended = frameWord & kKivo2FrameExtended;
  P.alphaCoded = s->alphaFlag && !(frameWord & kKivo2FrameConstantAlpha);
  Kivo2BrInit(&P.r, data, end);
  size_t sliceStart;
  if (first == 0) {
    sliceStart = header;
    Kivo2BrSeek(&P.r, sliceStart);
    Kivo2ParseFrameHeader(nullptr, frameWord, s->alignedWidth, s->alignedHeight, &P.r);
  } else {
    // Word 0 is the frame word, so word n holds the byte offset of slice n for n above 0; slice 0
    // follows the header.
    sliceStart = Kivo2ReadLe32(data + 4 * first);
    if (sliceStart > size_t(end - data)) return kKivo2ResultBad;
    Kivo2BrSeek(&P.r, sliceStart);
  }

  for (int p = 0; p < kKivo2Planes; ++p) {
    // Cleared once for all slices, so that an overflow in an earlier slice can still be seen at
    // the end.
    P.out[p] = Kivo2PlaneOut{};
    P.out[p].region = s->coefRegion[p];
  }
  for (uint32_t slice = first; slice < first + count; ++slice) {
    if (Kivo2BrOverrun(&P.r)) return kKivo2ResultBad;
    for (int p = 0; p < kKivo2Planes; ++p) {
      if (!s->blockWords[p]) continue;
      const uint32_t room = Kivo2PlaneIsChroma(p) ? kKivo2ChromaRecordRoom : kKivo2LumaRecordRoom;
      const uint32_t entry = s->limits ? s->limits[p * KivoSliceLimitSlots + slice] : kKivo2NoLimit;
      P.out[p].rowStart = s->sliceRecords[p][slice].start;
      P.out[p].limit = std::min(entry, room * s->mbColumns);
      P.blockRows[p] = s->coefBlocks[p] + size_t(slice) * s->mbColumns * (Kivo2PlaneIsChroma(p) ? 4 : 16) * 64;
    }
    // Slice ends are in lines, 32 to a macroblock row: ends of 64 and 128 give slice 1 rows 2 and
    // 3.
    const uint32_t startRow = slice == 0 ? 0 : layout->sliceEnds[slice - 1] / 32;
    const uint32_t endRow = layout->sliceEnds[slice] / 32;
    for (uint32_t row = startRow; row < endRow; ++row) {
      if (!ParseRow(P, slice, row, row == startRow)) return kKivo2ResultBad;
      // Passes the number of rows done and the last macroblock's index: with 4 columns, row 2
      // reports 3 and 11.
      if (callback) callback(context, slice, row + 1, row * s->mbColumns + s->mbColumns - 1);
    }
    if (callback) callback(context, slice, endRow, 0);
    if (slice + 1 < first + count) {
      // Later slices are reached by reading on to the next 32-bit boundary counted from this
      // slice's start, not through the offset table.
      Kivo2BrAlign32(&P.r, sliceStart);
      sliceStart = P.r.next;
    }
  }
  // Exceeding a limit does not stop parsing; it changes the result and leaves frameComplete unset.
  bool over = false;
  for (const Kivo2PlaneOut& o : P.out) over = over || o.overflow;
  if (over) return kKivo2ResultOverLimit;
  __atomic_store_n(&s->frameComplete, 1u, __ATOMIC_RELAXED);
  return kKivo2ResultOk;
}
