// Block bit coding of the second-generation encoder: signed values, the AC coefficients of 8x8 blocks
// as zero runs and value codes, the DC values of a plane as residuals from predicted DCs, and the
// motion vectors of a macroblock as differences from predicted vectors. The player reads exactly
// these bits, so every table here is part of the file format.
#pragma once

#include <bit>
#include <cstdint>

#include "kivo/encode/kivo2_bit_writer.h"

// ---- Values -------------------------------------------------------------------------------------

// Largest DC residual magnitude Kivo2EncWriteValue takes, and largest quantised AC magnitude.
inline constexpr int kKivo2MaxDcResidual = 511;
inline constexpr int kKivo2MaxAcMagnitude = 1025;

// Writes a signed value, |v| <= 511: class code, extra bits, then a sign bit unless v is 0.
void Kivo2EncWriteValue(Kivo2EncBitWriter* w, int v);

// Bits Kivo2EncWriteValue spends on v.
int Kivo2EncValueBits(int v);

// Magnitude class of a quantised AC magnitude m (1..1025): m below 4, else floor(log2(m - 2)) + 3.
int Kivo2EncMagnitudeClass(uint32_t m);

// ---- AC coefficients ----------------------------------------------------------------------------

// Run code symbols: 0..10 are zero-run lengths; then escape (run in 6 bits follows), end of block,
// and seven kept coefficients in a row.
inline constexpr int kKivo2RunEscape = 11;
inline constexpr int kKivo2RunEnd = 12;
inline constexpr int kKivo2RunSeven = 13;
inline constexpr int kKivo2RunSymbols = 14;

// The two run code sets: code of symbol s in set k is the kKivo2RunCodeLength[k][s] low bits of
// kKivo2RunCodeValue[k][s], bit 0 first.
extern const uint8_t kKivo2RunCodeLength[2][kKivo2RunSymbols];
extern const uint16_t kKivo2RunCodeValue[2][kKivo2RunSymbols];

// Quantised 16x16 area: four 8x8 blocks (top-left, top-right, bottom-left, bottom-right) side by side.
struct Kivo2EncQuantArea {
  int16_t value[64][4];  // quantised value by scan index (1..63) and block; index 0 unused
  uint8_t cls[64][4];    // magnitude class of each value (0 for a zero value)
  uint64_t nonzero[4];   // bit i set when the value at scan index i is not 0; bit 0 always clear
  int quantiser;         // quantiser index 0..36
  float dequantFactor;   // 2^(quantiser / 4)
  uint8_t kind;          // weight and dequantisation kind (Kivo2MatrixSet)
};

// Which coefficients of an area are written.
struct Kivo2EncCoefChoice {
  uint64_t kept[4];   // per block the kept scan indexes (a subset of the nonzero ones), bit 0 clear
  uint32_t bits[4];   // per block the bits of its AC data
  uint32_t count[4];  // per block the number of kept coefficients
  uint32_t flags;     // bit k: block k is coded; bit 16 + k: block k uses run code set 1
};

// Appends the AC data of the coded blocks of one area, block 0 to 3.
void Kivo2EncWriteCoefs(const Kivo2EncQuantArea& area, Kivo2EncBitWriter* w, const Kivo2EncCoefChoice& choice);

// Bits that Kivo2EncWriteCoefs spends on block b with the kept mask and run code set given.
uint32_t Kivo2EncBlockBits(const Kivo2EncQuantArea& area, int b, uint64_t kept, int set);

// ---- DC values ----------------------------------------------------------------------------------

// The 8x8 blocks of a 32x32 plane area form a 4x4 grid, cell = row * 4 + column. DCs are coded
// quarter by quarter; a 16x16 chroma plane uses the first four entries (cells 0, 1, 4, 5).
extern const uint8_t kKivo2DcCodingOrder[16];

// Dequantisation multiplier of the DC quantiser index d (0..36): round(1024 * 2^(d / 4)), except 27555
// at 19 (27554.49 by the formula): from 8 on these are the player's DC scales, which the
// reconstruction must equal.
extern const int32_t kKivo2DcDequant[37];

// DC quantiser index of a macroblock quantiser q.
inline int Kivo2EncDcQuantiser(int q) { return q < 8 ? 8 : q; }

// Reconstructed DCs around the macroblock, in eighths of a level.
struct Kivo2EncDcNeighbours {
  int32_t left[4];    // left macroblock's right column, top to bottom
  int32_t above[4];   // above macroblock's bottom row, left to right
  int32_t aboveLeft;  // above-left macroblock's bottom-right block
};

// How each grid cell is predicted. Every predictor is clamp(P + Q - R) between the smallest and
// largest of the three; from[i] holds where P, Q and R of the cell at coding position i are taken, as
// indexes into the values [0, 16) DCs reconstructed so far by coding position, [16, 20) the left
// neighbours, [20, 24) the above ones, 24 the above-left one, 25 the constant 0 and 26 the constant
// 1024. The corner table (an intra macroblock with neither a left nor an above neighbour in its slice)
// predicts 1024 where the inter table predicts 0, and always codes the residuals; otherwise the two
// predict alike.
struct Kivo2EncDcPredictor {
  uint8_t from[16][3];
  bool intraCorner;
};
extern const Kivo2EncDcPredictor kKivo2DcPredictCorner;
extern const Kivo2EncDcPredictor kKivo2DcPredictInter;
extern const Kivo2EncDcPredictor kKivo2DcPredictAbove;
extern const Kivo2EncDcPredictor kKivo2DcPredictLeft;
extern const Kivo2EncDcPredictor kKivo2DcPredictBoth;

// The table an intra macroblock uses for the neighbours it has; motion with residual uses the inter one.
const Kivo2EncDcPredictor& Kivo2EncDcPredictorFor(bool intra, bool hasLeft, bool hasAbove);

// Predicted DC of a cell from the DCs a[] reconstructed so far (by cell) and the neighbours.
int32_t Kivo2EncPredictDC(const Kivo2EncDcPredictor& kinds, int cell, const int32_t a[16],
                          const Kivo2EncDcNeighbours& nb);

// The coding of a plane's DCs in which every DC is its prediction: reconstructed DCs in coding order
// and cost (one bit + squared error x weight). The quantiser plays no part in it, so a plane coded at
// several quantisers works it out once.
struct Kivo2EncDcPredicted {
  int32_t recon[16];
  double cost;
};

// Works out that coding for the inputs Kivo2EncCodeDC takes (the corner table has none: it always
// codes residuals).
void Kivo2EncPredictDCs(Kivo2EncDcPredicted* out, const Kivo2EncDcNeighbours& nb, const Kivo2EncDcPredictor& kinds,
                        const float* dcs, double weight, int32_t lo, int32_t hi, int areas, unsigned outsideMask);

// Codes the DCs of one plane of one macroblock: areas 4 for luma-sized planes, 1 for chroma; dcs are
// the measured DCs in coding order; outsideMask bit k marks luma quarter k (or chroma DC k) outside
// the picture. Keeps the cheaper of "every DC is its prediction" and "residuals follow" by
// bits + squared error x weight, appends its bits, writes the reconstructed DCs (clamped to lo..hi)
// in coding order to reconOut, sets *written to 1 when residuals were coded, else 0, and returns 1.
// Returns 0 and writes nothing when neither choice costs less than 1e300.
int Kivo2EncCodeDC(const Kivo2EncDcNeighbours& nb, const Kivo2EncDcPredictor& kinds, int32_t* reconOut,
                   Kivo2EncBitWriter* w, const float* dcs, double weight, int d, int* written, int32_t lo,
                   int32_t hi, int areas, unsigned outsideMask);

// The DC coding Kivo2EncCodeDC chooses, before it is written: whether residuals follow, the residuals
// (coding order) and the bits Kivo2EncWriteDcResiduals spends on it.
struct Kivo2EncDcCoding {
  int16_t residuals[16];
  uint32_t bits;
  bool coded;
};

// Kivo2EncCodeDC without the writing: fills *out instead, for a caller that writes the DC data later
// (or never, when it drops the plane). predicted is what Kivo2EncPredictDCs gave for the same inputs,
// or null to work it out here.
int Kivo2EncChooseDC(const Kivo2EncDcNeighbours& nb, const Kivo2EncDcPredictor& kinds, int32_t* reconOut,
                     Kivo2EncDcCoding* out, const float* dcs, double weight, int d, int32_t lo, int32_t hi, int areas,
                     unsigned outsideMask, const Kivo2EncDcPredicted* predicted = nullptr);

// Appends a plane's DC data from decided residuals (coding order): the bit 1 and count values when
// coded, else the single bit 0.
void Kivo2EncWriteDcResiduals(Kivo2EncBitWriter* w, bool coded, const int16_t* residuals, int count);

// ---- Motion vectors -----------------------------------------------------------------------------

// A vector in half-pel units.
struct Kivo2EncVector {
  int32_t x, y;
  friend bool operator==(const Kivo2EncVector&, const Kivo2EncVector&) = default;
};

// Kept vectors of the neighbouring macroblocks (four each: top-left, top-right, bottom-left,
// bottom-right quarter). left is null in the first column, above in the first macroblock row of a
// slice; aboveLeft is read only when both exist.
struct Kivo2EncVectorNeighbours {
  const Kivo2EncVector* left;
  const Kivo2EncVector* above;
  const Kivo2EncVector* aboveLeft;
};

// Largest vector difference magnitude the difference code can carry.
inline constexpr int32_t kKivo2MaxVectorDiff = 65535;

// Predicted vector of one quarter (0..3): the per-component median of the three vectors it writes
// to work. vectors are the macroblock's own four vectors.
void Kivo2EncPredictVector(Kivo2EncVector* pred, Kivo2EncVector work[3], const Kivo2EncVector vectors[4],
                           const Kivo2EncVectorNeighbours& mb, int quarter);

// The four predicted vectors.
void Kivo2EncPredictVectors(Kivo2EncVector out[4], const Kivo2EncVector vectors[4],
                            const Kivo2EncVectorNeighbours& mb);

// The same, each prediction written over its vector in resolution order (0, 2, 1, 3 when only the
// left neighbour exists, else 0, 1, 2, 3): the vectors an intra macroblock keeps.
void Kivo2EncPredictVectorsInPlace(Kivo2EncVector vectors[4], const Kivo2EncVectorNeighbours& mb);

// A vector difference component as the unsigned number its code carries: 0, -1, 1, -2 become 0, 1, 2, 3.
constexpr uint32_t Kivo2EncVectorZigZag(int32_t d) { return d >= 0 ? uint32_t(d) * 2 : uint32_t(-(d + 1)) * 2 + 1; }

// Bits of one vector difference component (the motion search tabulates it).
constexpr int Kivo2EncVectorDiffBits(int32_t d) {
  const int k = 31 - std::countl_zero(Kivo2EncVectorZigZag(d) + 1);
  return k < 16 ? 2 * k + 1 : 32;
}

// Writes the vectors of a macroblock: 1 and quarter 0's difference when all four are equal, else 0
// and the differences of quarters 0..3, x components first. Stores the eight differences (x0..x3,
// y0..y3, each against its quarter's prediction) in diffs. Returns false and writes nothing when a
// written difference exceeds kKivo2MaxVectorDiff in magnitude.
bool Kivo2EncWriteVectors(Kivo2EncBitWriter* w, const Kivo2EncVector vectors[4], const Kivo2EncVectorNeighbours& mb,
                          int32_t diffs[8]);
