// Tables, forward transform and quantisers, the scalar dequantise-and-inverse-transform kernels (the
// reference every variant matches) and the kernel table filler.
#include "kivo/decode/kivo1_transform.h"

#include <cmath>
#include <cstring>

#include "kivo/decode/kivo1_idct_body.h"
#include "kivo/decode/kivo1_transform_sets.h"
#include "platform/cpu_features.h"

namespace {

// 32-bit two's-complement arithmetic (the transform's sums and products wrap).
inline int32_t Add(int32_t a, int32_t b) { return int32_t(uint32_t(a) + uint32_t(b)); }
// Signed overflow is undefined in C++ while unsigned arithmetic wraps, so the operands are
// converted first; plain int32_t operators would let the optimiser assume that no block overflows.
inline int32_t Sub(int32_t a, int32_t b) { return int32_t(uint32_t(a) - uint32_t(b)); }
inline int32_t Times(int32_t a, int32_t b) { return int32_t(uint32_t(a) * uint32_t(b)); }
// K(k, n): the product with a constant, shifted right by 11 (rounding towards minus infinity).
inline int32_t K(int32_t k, int32_t n) { return Times(n, k) >> 11; }

// Arithmetic policy for Kivo1InverseButterfly: one value per lane, computed with the same wrapping
// helpers as the forward transform.
struct ScalarLane {
  using T = int32_t;
  // The leading :: is needed: an unqualified Add would find this member and call itself without
  // end.
  static T Add(T a, T b) { return ::Add(a, b); }
  static T Sub(T a, T b) { return ::Sub(a, b); }
  template <int32_t k>
  static T Mul(T a) { return K(k, a); }
};

// ---- Tables -------------------------------------------------------------------------------------

constexpr uint8_t kIntraBase[64] = {
    16, 16, 16, 19, 16, 19, 22, 22, 22, 22, 26, 24, 26, 22, 22, 27, 27, 27, 26, 26, 26, 29,
    29, 29, 27, 27, 27, 26, 34, 34, 34, 29, 29, 29, 27, 27, 37, 34, 34, 32, 32, 29, 29, 38,
    37, 35, 35, 34, 35, 40, 40, 40, 38, 38, 48, 48, 46, 46, 58, 56, 56, 69, 69, 83,
};
// Much flatter than the intra base (16 to 33 against 16 to 83), so high frequencies of residues
// lose less precision.
constexpr uint8_t kInterBase[64] = {
    16, 17, 17, 18, 18, 18, 19, 19, 19, 19, 20, 20, 20, 20, 20, 21, 21, 21, 21, 21, 21, 22,
    22, 22, 22, 22, 22, 22, 23, 23, 23, 23, 23, 23, 23, 23, 24, 24, 24, 25, 24, 24, 24, 25,
    26, 26, 26, 26, 25, 27, 27, 27, 27, 27, 28, 28, 28, 28, 30, 30, 30, 31, 31, 33,
};
// Factors on the base matrices; a higher level means coarser steps. Intra DC at level 15
// dequantises with 16 x 44 x 4096 = 2883584.
constexpr double kLevelScales[kKivo1Levels] = {1.0,     4.0 / 3, 5.0 / 3, 2.0,  8.0 / 3, 7.0 / 2, 4.0,  5.0,
                                               6.0,     8.0,     12.0,    17.0, 22.0,    28.0,    34.0, 44.0};

struct Tables {
  Kivo1QuantTables quant;
  Kivo1DequantTables dequant;
};

// Derives both directions from one step size p: dequant holds 4096 p and quant 2^23 / p, so p
// cancels over a round trip. For p = 16 they are 65536 and 524288.
void FillLevels(const uint8_t base[64], int32_t quant[kKivo1Levels][64], int32_t dequant[kKivo1Levels][64]) {
  double a[8];
  a[0] = 1.0;
  // Scale factors that the butterflies leave out of their results; folding them into the
  // multipliers saves a separate scaling step per coefficient.
  for (int u = 1; u < 8; ++u) a[u] = std::sqrt(2.0) * std::cos(u * M_PI / 16);
  for (uint32_t l = 0; l < kKivo1Levels; ++l) {
    for (int k = 0; k < 64; ++k) {
      const double p = a[k / 8] * a[k % 8] * base[k] * kLevelScales[l];
      // The detour through float is part of the rule: rounding the double directly could shift
      // entries by one and change decoded pixels.
      dequant[l][k] = int32_t(std::floor(4096.0 * double(float(p)) + 0.5));
      quant[l][k] = int32_t(std::floor(8388608.0 * double(float(1.0 / p)) + 0.5));
    }
  }
}

// The function-local static makes the first call build the tables, once even with concurrent
// callers; the references handed out stay valid afterwards.
const Tables& TheTables() {
  static const Tables tables = [] {
    Tables t;
    FillLevels(kIntraBase, t.quant.intra, t.dequant.intra);
    FillLevels(kInterBase, t.quant.inter, t.dequant.inter);
    return t;
  }();
  return tables;
}

// ---- Forward transform --------------------------------------------------------------------------

// One butterfly of eight inputs; the row pass scales by 256 (Scale 256, constants x 256), the column
// pass does not.
template <int32_t Scale, int32_t C1, int32_t C2, int32_t C3, int32_t C4>
void ForwardButterfly(const int32_t x[8], int32_t out[8]) {
  const int32_t x0 = x[0], x1 = x[1], x2 = x[2], x3 = x[3], x4 = x[4], x5 = x[5], x6 = x[6], x7 = x[7];
  // Sums of mirrored inputs feed the even outputs, differences the odd ones.
  const int32_t s07 = Add(x0, x7), s16 = Add(x1, x6), s25 = Add(x2, x5), s34 = Add(x3, x4);
  const int32_t d07 = Sub(x0, x7), d16 = Sub(x1, x6), d25 = Sub(x2, x5), d34 = Sub(x3, x4);
  const int32_t e0 = Add(s07, s34), e1 = Add(s16, s25), e2 = Sub(s16, s25), e3 = Sub(s07, s34);
  out[0] = Times(Scale, Add(e0, e1));
  out[4] = Times(Scale, Sub(e0, e1));
  // K divides by 2048, so 1448 acts as about 0.7071. In the row pass the constant carries the
  // factor 256 itself, which keeps the product in step with Times(Scale, e3).
  const int32_t z1 = K(C1, Add(e2, e3));
  out[2] = Add(Times(Scale, e3), z1);
  out[6] = Sub(Times(Scale, e3), z1);
  const int32_t o10 = Add(d25, d34), o11 = Add(d16, d25), o12 = Add(d07, d16);
  // Shared by z2 and z4, so their rotation takes three multiplications instead of four.
  const int32_t z5 = K(C2, Sub(o10, o12));
  const int32_t z2 = Add(K(C3, o10), z5), z4 = Add(K(C4, o12), z5), z3 = K(C1, o11);
  const int32_t z11 = Add(Times(Scale, d07), z3), z13 = Sub(Times(Scale, d07), z3);
  out[1] = Add(z11, z4);
  out[7] = Sub(z11, z4);
  out[5] = Add(z13, z2);
  out[3] = Sub(z13, z2);
}

// Works in place, rows before columns. The row pass keeps eight fraction bits for the column pass:
// a flat block of value p gives 8 x 256 p = 2048 p per row, then 16384 p in entry 0.
void Forward(int32_t block[64]) {
  int32_t row[8];
  for (int r = 0; r < 8; ++r) {
    std::memcpy(row, block + 8 * r, sizeof row);
    ForwardButterfly<256, 370688, 200704, 283648, 685056>(row, block + 8 * r);
  }
  for (int c = 0; c < 8; ++c) {
    int32_t column[8];
    for (int r = 0; r < 8; ++r) column[r] = block[8 * r + c];
    ForwardButterfly<1, 1448, 784, 1108, 2676>(column, row);
    for (int r = 0; r < 8; ++r) block[8 * r + c] = row[r];
  }
}

// The bias is one less than half of 2^30, so exact halves go down: with multiplier 2^19, entry
// 1024 gives 0, 1025 gives 1 and -1024 gives -1. The product needs 64 bits, as a flat white block
// already reaches about 2^41.
void Quantize(int16_t out[64], const int32_t in[64], const int32_t multipliers[64]) {
  for (int k = 0; k < 64; ++k) out[k] = int16_t((int64_t{in[k]} * multipliers[k] + 0x1FFFFFFF) >> 30);
}

// ---- Scalar inverse kernels ---------------------------------------------------------------------

// Dequantises and inverse-transforms into 8 rows of 8 pixels (stride 8).
void Inverse(uint8_t out[64], const int16_t* coefs, const int32_t* multipliers) {
  int32_t m[64];
  // The shift floors, so signs are not symmetric: with multiplier 90901 a coefficient of 1 gives
  // 44 and -1 gives -45.
  for (int k = 0; k < 64; ++k) m[k] = K(multipliers[k], coefs[k]);
  for (int v = 0; v < 8; ++v) {
    int32_t s[8];
    bool ac = false;
    for (int u = 0; u < 8; ++u) {
      s[u] = m[8 * u + v];
      ac |= u > 0 && s[u] != 0;
    }
    // Without AC terms every output is the DC term, as the full butterfly gives too.
    if (ac) Kivo1InverseButterfly<ScalarLane>(s);
    for (int u = 0; u < 8; ++u) m[8 * u + v] = ac ? s[u] : s[0];
  }
  for (int u = 0; u < 8; ++u) {
    // Points into m, so the butterfly replaces the row that the pixel loop then reads.
    int32_t* s = m + 8 * u;
    Kivo1InverseButterfly<ScalarLane>(s);
    // Removes the scale of 256, halves downwards: 128 gives 0, 129 gives 1. The cast keeps the low
    // byte, so 65536 ends as 0, not 255.
    for (int v = 0; v < 8; ++v) out[8 * u + v] = uint8_t(Add(s[v], 127) >> 8);
  }
}

void Put(uint8_t* dst, ptrdiff_t pitch, const int16_t* coefs, const int32_t* multipliers) {
  uint8_t px[64];
  Inverse(px, coefs, multipliers);
  for (int r = 0; r < 8; ++r) std::memcpy(dst + r * pitch, px + 8 * r, 8);
}

void PutDoubled(uint8_t* dst, ptrdiff_t pitch, const int16_t* coefs, const int32_t* multipliers) {
  uint8_t px[64];
  Inverse(px, coefs, multipliers);
  for (int r = 0; r < 8; ++r) {
    uint8_t row[16];
    for (int c = 0; c < 8; ++c) row[2 * c] = row[2 * c + 1] = px[8 * r + c];
    std::memcpy(dst + 2 * r * pitch, row, 16);
    std::memcpy(dst + (2 * r + 1) * pitch, row, 16);
  }
}

// Truncating the residue to a byte beforehand loses nothing, since the sum is modulo 256 too: -1
// is held as 255, and 255 + 10 gives 9. The separate final copy loop lets ref and dst overlap.
void AddToReference(uint8_t* dst, ptrdiff_t dstPitch, const int16_t* coefs, const int32_t* multipliers,
                    const uint8_t* ref, ptrdiff_t refPitch) {
  uint8_t px[64];
  Inverse(px, coefs, multipliers);
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) px[8 * r + c] = uint8_t(px[8 * r + c] + ref[r * refPitch + c]);
  for (int r = 0; r < 8; ++r) std::memcpy(dst + r * dstPitch, px + 8 * r, 8);
}

}  // namespace

// Initialisers follow the field order of Kivo1TransformTable; put and putDoubled share a type, so
// swapping them would still compile.
constinit const Kivo1TransformTable kKivo1TransformC = {Put, PutDoubled, AddToReference};

const Kivo1QuantTables& Kivo1Quantisers() { return TheTables().quant; }
const Kivo1DequantTables& Kivo1Dequantisers() { return TheTables().dequant; }

void Kivo1FdctIntra(int32_t out[64], const uint8_t in[64]) {
  for (int k = 0; k < 64; ++k) out[k] = in[k];
  Forward(out);
}

void Kivo1FdctInter(int32_t out[64], const int8_t in[64]) {
  for (int k = 0; k < 64; ++k) out[k] = in[k];
  Forward(out);
}

// The mask keeps the table index in range: level 16 selects level 0. Reconstruction needs the same
// level and the intra table.
void Kivo1QuantizeIntra(int16_t out[64], const int32_t in[64], uint32_t level) {
  Quantize(out, in, Kivo1Quantisers().intra[level & 15]);
}

void Kivo1QuantizeInter(int16_t out[64], const int32_t in[64], uint32_t level) {
  Quantize(out, in, Kivo1Quantisers().inter[level & 15]);
}

void Kivo1TransformTableFill(Kivo1TransformTable* table, uint32_t feature_word) {
  *table = kKivo1TransformC;
  // Upgrades come after the scalar copy, entry by entry, so each field already holds a usable
  // kernel.
  if (CpuHasAll(feature_word, CPU_SSE2)) {
    CpuUpgradeKernel(table->put, kKivo1TransformSse2.put);
    CpuUpgradeKernel(table->putDoubled, kKivo1TransformSse2.putDoubled);
    CpuUpgradeKernel(table->add, kKivo1TransformSse2.add);
  }
}

const Kivo1TransformTable& Kivo1TransformKernels() {
  static const Kivo1TransformTable table = [] {
    // Probes the processor if nobody has yet; without this, an unfilled feature word would fix the
    // choice of kernels for the whole process.
    if (!(__atomic_load_n(&CpuFeatureWord, __ATOMIC_RELAXED) & CPU_PROBED)) CpuDetectFeatures(0, 0);
    Kivo1TransformTable t;
    // Loaded again because the probe above may have changed the word.
    Kivo1TransformTableFill(&t, __atomic_load_n(&CpuFeatureWord, __ATOMIC_RELAXED));
    return t;
  }();
  return table;
}

void Kivo1DequantIdctPut(uint8_t* dst, ptrdiff_t pitch, const int16_t* coefs, const int32_t* multipliers) {
  Kivo1TransformKernels().put(dst, pitch, coefs, multipliers);
}

void Kivo1DequantIdctPutDoubled(uint8_t* dst, ptrdiff_t pitch, const int16_t* coefs, const int32_t* multipliers) {
  Kivo1TransformKernels().putDoubled(dst, pitch, coefs, multipliers);
}

void Kivo1IdctPutIntra(uint8_t* dst, ptrdiff_t pitch, const int16_t coefs[64], uint32_t level) {
  Kivo1DequantIdctPut(dst, pitch, coefs, Kivo1Dequantisers().intra[level & 15]);
}

void Kivo1IdctPutInter(uint8_t* dst, ptrdiff_t pitch, const int16_t coefs[64], uint32_t level) {
  Kivo1DequantIdctPut(dst, pitch, coefs, Kivo1Dequantisers().inter[level & 15]);
}

void Kivo1IdctPutIntraDoubled(uint8_t* dst, ptrdiff_t pitch, const int16_t coefs[64], uint32_t level) {
  Kivo1DequantIdctPutDoubled(dst, pitch, coefs, Kivo1Dequantisers().intra[level & 15]);
}

// The two pitches are independent, so the reference can lie in a frame with another layout.
void Kivo1IdctAddInter(uint8_t* dst, ptrdiff_t dstPitch, const int16_t coefs[64], uint32_t level, const uint8_t* ref,
                       ptrdiff_t refPitch) {
  Kivo1TransformKernels().add(dst, dstPitch, coefs, Kivo1Dequantisers().inter[level & 15], ref, refPitch);
}
