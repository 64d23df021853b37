/*
 * Writes random but well-formed frames as bits and computes, alongside the bits, the pixels a
 * decoder must reproduce from them. FrameWriter goes through the macroblock rows in order; each
 * macroblock draws its syntax from a seeded generator, appends it to one of two slice bit buffers
 * and stores pixels, block words and vectors that later macroblocks predict from. The in-loop
 * filter runs over the finished model, since prediction inside a frame reads unfiltered pixels.
 * Frames chain by passing one frame's expected planes as the next one's reference, and
 * Kivo2FTestMakeFile packs such a chain behind a header and an offset index. The order of draws,
 * of written bits and of float additions is part of the result, so reordering any of them changes
 * the output.
 */
#include "kivo/encode/testing/kivo2f_test_frames.h"

#include <xmmintrin.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "kivo/decode/kivo2_dsp.h"
#include "kivo/decode/kivo2_kernels.h"

namespace {

// ---- Tables of the format ----------------------------------------------------------------------

constexpr float kQuantMultiplier[16] = {1, 2, 2.5f, 3, 3.5f, 4, 6, 7, 8, 12, 16, 24, 32, 48, 64, 128};
// DC residual step by quantiser index: a residual of 3 at index 8 moves the DC by 3 x 10 = 30, on
// a scale where 8 units are one pixel level.
constexpr int32_t kDcStep[16] = {4, 4, 4, 4, 4, 6, 7, 8, 10, 12, 16, 24, 32, 48, 64, 128};
// The whole part of log2 of the matching kDcStep (24 gives 4, 128 gives 7). WriteDcs sizes the
// intra base field with it, so the two tables must change together.
constexpr int32_t kBaseK[16] = {2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 4, 4, 5, 5, 6, 7};

// Dequantisation weights by coefficient row (vertical frequency) and column: luma intra, luma inter,
// chroma.
constexpr float kWeights[3][64] = {
    {0.125f,    0.190718f, 0.16332f,  0.235175f, 0.3f,      0.392847f, 0.345013f, 0.210373f,
     0.208056f, 0.288582f, 0.317145f, 0.387359f, 0.450788f, 0.790098f, 0.562995f, 0.263095f,
     0.228649f, 0.294491f, 0.341421f, 0.460907f, 0.653281f, 0.731424f, 0.60988f,  0.252336f,
     0.205778f, 0.346585f, 0.422498f, 0.501223f, 0.749621f, 1.004719f, 0.636379f, 0.251428f,
     0.225f,    0.381436f, 0.604285f, 0.823113f, 0.85f,     1.070509f, 0.69679f,  0.265553f,
     0.235708f, 0.476783f, 0.70576f,  0.739104f, 0.795516f, 0.802512f, 0.600616f, 0.249289f,
     0.331483f, 0.600528f, 0.689429f, 0.692062f, 0.69679f,  0.643138f, 0.43934f,  0.188511f,
     0.248309f, 0.440086f, 0.42807f,  0.397419f, 0.386259f, 0.270966f, 0.192244f, 0.094199f},
    {0.125f,    0.17338f,  0.16332f,  0.146984f, 0.128475f, 0.106393f, 0.077046f, 0.043109f,
     0.17338f,  0.240485f, 0.226532f, 0.203873f, 0.1782f,   0.147571f, 0.109474f, 0.062454f,
     0.16332f,  0.226532f, 0.219321f, 0.202722f, 0.181465f, 0.149711f, 0.112943f, 0.062584f,
     0.146984f, 0.203873f, 0.202722f, 0.201647f, 0.183731f, 0.153976f, 0.11711f,  0.065335f,
     0.128475f, 0.1782f,   0.181465f, 0.183731f, 0.177088f, 0.155499f, 0.120267f, 0.068016f,
     0.106393f, 0.147571f, 0.149711f, 0.153976f, 0.155499f, 0.145756f, 0.116636f, 0.068495f,
     0.077046f, 0.109474f, 0.112943f, 0.11711f,  0.120267f, 0.116636f, 0.098646f, 0.060141f,
     0.043109f, 0.062454f, 0.062584f, 0.065335f, 0.068016f, 0.068495f, 0.060141f, 0.038853f},
    {0.125f,    0.17338f,  0.217761f, 0.383793f, 0.6875f,   0.540165f, 0.372072f, 0.189681f,
     0.17338f,  0.280566f, 0.327213f, 0.747535f, 0.95359f,  0.749231f, 0.516079f, 0.263095f,
     0.217761f, 0.327213f, 0.663875f, 1.056244f, 0.898262f, 0.70576f,  0.486136f, 0.24783f,
     0.383793f, 0.747535f, 1.056244f, 0.950595f, 0.808414f, 0.635167f, 0.437511f, 0.223041f,
     0.6875f,   0.95359f,  0.898262f, 0.808414f, 0.6875f,   0.540165f, 0.372072f, 0.189681f,
     0.540165f, 0.749231f, 0.70576f,  0.635167f, 0.540165f, 0.424405f, 0.292335f, 0.149031f,
     0.372072f, 0.516079f, 0.486136f, 0.437511f, 0.372072f, 0.292335f, 0.201364f, 0.102655f,
     0.189681f, 0.263095f, 0.24783f,  0.223041f, 0.189681f, 0.149031f, 0.102655f, 0.052333f},
};
// Index of the first dimension of kWeights, handed to Kivo2FTestTransform as a plain int.
enum { kLumaIntraWeights = 0, kLumaInterWeights = 1, kChromaWeights = 2 };

// Maps a scan index to 8 x row + column. Entry 0 is the DC place, which WriteBlock never writes
// because it starts at scan index 1.
constexpr uint8_t kLumaScan[64] = {0,  2,  1,  8,  9,  17, 10, 16, 24, 3,  18, 25, 32, 11, 33, 26,
                                   4,  40, 19, 12, 27, 41, 34, 5,  20, 48, 6,  28, 15, 42, 23, 35,
                                   21, 13, 14, 7,  31, 43, 49, 36, 22, 56, 39, 50, 30, 44, 29, 51,
                                   57, 47, 58, 59, 63, 61, 55, 38, 52, 62, 45, 37, 60, 46, 54, 53};
// The chroma order is zigzag-like at first and plain raster from entry 26 on; as in the luma scan,
// each of the 64 places appears once.
constexpr uint8_t kChromaScan[64] = {0,  1,  8,  2,  9,  16, 10, 17, 3,  24, 11, 18, 25, 13, 14, 4,
                                     15, 5,  6,  7,  12, 19, 20, 21, 22, 23, 26, 27, 28, 29, 30, 31,
                                     32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47,
                                     48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63};

// Level and run codes of both code sets, bits in the order they are written.
const char* const kLevelCodes[2][13] = {
    {"001", "1", "01", "0000", "00010", "000110", "00011111", "000111101", "000111001", "000111000", "000111011",
     "000111100", "000111010"},
    {"010100", "1", "001", "0001", "011", "0000", "0100", "01011", "0101010", "010101101", "010101111",
     "010101100", "010101110"}};
// Symbols 0..10 skip that many places before the next level; the three after them are the special
// ones named below.
const char* const kRunCodes[2][14] = {
    {"0", "100", "1011", "10101", "1010001", "10100001", "10100101", "101001101", "101001100", "101001111",
     "101001110", "10100100", "11", "10100000"},
    {"0", "100", "1100", "1110", "11111", "1101100", "111100", "111101", "11011010", "110110110", "110110111",
     "110111", "101", "11010"}};
constexpr int kRunEscape = 11, kRunEnd = 12, kRunSevenLevels = 13;

// Fill weights of pixel (i, j) of a block's top-left quadrant by neighbour; the other quadrants mirror
// it. Neighbour order of the table: TL, U, TR, L, C, R, BL, D (BR has weight 0 there).
enum Neighbour { TL, U, TR, L, C, R, BL, D, BR };
// The weights of one pixel add up to about 1/8, not 1, because the block DCs they multiply are
// eight times a pixel value.
constexpr float kFillWeights[4][4][8] = {
    {{0.024111325f, 0.030828051f, 0, 0.030828051f, 0.039267015f, 0, 0, 0},
     {0.017566822f, 0.037372556f, 0, 0.022595756f, 0.04749931f, 0, 0, 0},
     {0.011538992f, 0.043400384f, 0, 0.014983467f, 0.055111602f, 0, 0, 0},
     {0.006372279f, 0.046155967f, 0.0024111324f, 0.008404519f, 0.058418296f, 0.0032722512f, 0, 0}},
    {{0.017566822f, 0.022595756f, 0, 0.037372556f, 0.04749931f, 0, 0, 0},
     {0.012675668f, 0.027486911f, 0, 0.027486911f, 0.057384957f, 0, 0, 0},
     {0.008197851f, 0.03196473f, 0, 0.018324608f, 0.06654726f, 0, 0, 0},
     {0.004408928f, 0.034169193f, 0.0015844585f, 0.01036787f, 0.07040507f, 0.0040989253f, 0, 0}},
    {{0.011538992f, 0.014983467f, 0, 0.043400384f, 0.055111602f, 0, 0, 0},
     {0.008197851f, 0.018324608f, 0, 0.03196473f, 0.06654726f, 0, 0, 0},
     {0.0051667127f, 0.021355746f, 0, 0.021355746f, 0.07715624f, 0, 0, 0},
     {0.0026522458f, 0.023009093f, 0.0008611188f, 0.012124552f, 0.08156517f, 0.004822265f, 0, 0}},
    {{0.006372279f, 0.008404519f, 0, 0.046155967f, 0.058418296f, 0, 0.0024111324f, 0.0032722512f},
     {0.004408928f, 0.01036787f, 0, 0.034169193f, 0.07040507f, 0, 0.0015844585f, 0.0040989253f},
     {0.0026522458f, 0.012124552f, 0, 0.023009093f, 0.08156517f, 0, 0.0008611188f, 0.004822265f},
     {0.0012400111f, 0.013226785f, 0.00031000277f, 0.013226785f, 0.0859741f, 0.005373381f, 0.00031000277f,
      0.005373381f}}};

// Added before truncation to round non-negative values, with exact halves depending on the float
// sum: 0.5 stays below 1 and gives 0, while 2.5 rounds up to 3.0 in the addition and gives 3.
// Negative values move toward zero, so -1.2 gives 0. Using 0.5 here would change the expected
// pixels.
const float kAlmostHalf = std::bit_cast<float>(0x3EFFFFFDu);  // 0.49999991

// ---- Arithmetic of the reconstruction ------------------------------------------------------------

int16_t Saturate16(int32_t v) { return int16_t(std::clamp(v, -32768, 32767)); }
// The processor's truncating conversion: out of range and NaN give INT32_MIN.
int32_t Truncate(float v) { return v >= -2147483648.0f && v < 2147483648.0f ? int32_t(v) : INT32_MIN; }
// Takes the full int range, so callers can pass sums and filter results that lie outside a byte.
uint8_t ClampByte(int32_t v) { return uint8_t(std::clamp(v, 0, 255)); }
// prediction + value with 16-bit wrapping, then clamped to 0..255.
uint8_t AddWrapped(uint8_t pred, int16_t value) { return ClampByte(int16_t(uint16_t(pred + value))); }

// One-dimensional 8-point inverse DCT in the factored form that expects its scale factors already
// multiplied into the inputs, which kWeights does. An input with only x[0] set comes out as that
// value in all eight outputs, and the rounding bias in Kivo2FTestTransform relies on this. The
// grouping of the additions decides the last bits of the floats, so algebraically equal rewrites
// are not equivalent.
void Transform8(const float* x, float* o) {
  constexpr float C1 = 1.4142135f, C2 = 1.847759f, C3 = 1.0823922f, C4 = 2.613126f;
  const float ae = (x[5] + x[3]) + (x[7] + x[1]);
  const float ai = (x[6] + x[2]) + (x[4] + x[0]);
  const float aj = ((x[1] - x[7]) - (x[3] - x[5])) * C2;
  const float ak = ((x[3] - x[5]) * C4 + aj) - ae;
  const float al = (x[2] - x[6]) * C1 - (x[6] + x[2]);
  const float am = x[0] - x[4];
  const float dd = ((x[7] + x[1]) - (x[5] + x[3])) * C1 - ak;
  const float cc = (x[4] + x[0]) - (x[6] + x[2]);
  const float ff = ((x[1] - x[7]) * C3 - aj) + dd;
  o[0] = ae + ai;
  o[1] = ak + (al + am);
  o[2] = dd + (am - al);
  o[3] = cc - ff;
  o[4] = ff + cc;
  o[5] = (am - al) - dd;
  o[6] = (al + am) - ak;
  o[7] = ai - ae;
}

// Pixel DC of an 8x8 block: per column a tree of rounded averages of its rows, summed.
int32_t BlockSum(const uint8_t* p, uint32_t pitch) {
  // Each average rounds up, so the tree can exceed the true mean: a column with a single 1 and
  // seven zeros yields 1, not 0. A flat block of value 100 gives 8 x 100 = 800, the same scale as
  // the coded DCs.
  auto avg = [](int a, int b) { return (a + b + 1) >> 1; };
  int32_t sum = 0;
  for (int x = 0; x < 8; ++x) {
    auto r = [&](int y) { return int(p[size_t(y) * pitch + x]); };
    sum += avg(avg(avg(r(0), r(1)), avg(r(2), r(3))), avg(avg(r(4), r(5)), avg(r(6), r(7))));
  }
  return sum;
}

// Middle of three values; with duplicates it returns the duplicated value.
int32_t Median(int32_t a, int32_t b, int32_t c) { return std::max(std::min(a, b), std::min(std::max(a, b), c)); }

// ---- Bits and chance ----------------------------------------------------------------------------

struct Bits {
  // Little-endian bit buffer. Complete 32-bit words move to bytes, and between calls acc holds
  // fewer than 32 pending bits, so adding up to 32 more cannot overflow its 64.
  std::vector<uint8_t> bytes;
  uint64_t acc = 0;
  unsigned count = 0;

  // The n low bits of v, bit 0 first.
  void Put(uint32_t v, unsigned n) {
    // Higher bits of v are masked off because they would corrupt the fields that follow. A count
    // of 32 takes its own path, as shifting a 32-bit one by 32 is undefined.
    acc |= (n >= 32 ? uint64_t(v) : uint64_t(v & ((1u << n) - 1))) << count;
    count += n;
    while (count >= 32) {
      const uint32_t word = uint32_t(acc);
      bytes.insert(bytes.end(), {uint8_t(word), uint8_t(word >> 8), uint8_t(word >> 16), uint8_t(word >> 24)});
      acc >>= 32;
      count -= 32;
    }
  }
  // The leftmost character goes into the stream first, so "001" sets bit 2 of a fresh word.
  void Code(const char* bits) {
    for (; *bits; ++bits) Put(*bits == '1', 1);
  }
  // Pads with zeros to a whole 32-bit word and adds nothing when already aligned. Bits still
  // pending in acc are not in bytes, so this has to run before bytes is read.
  void Align() {
    if (count) Put(0, 32 - count);
  }
};

// A 64-bit counter with a mixing step, of which 32 middle bits are returned. The same seed replays
// the same sequence, so adding or removing one draw anywhere changes everything generated after
// it.
struct Rng {
  uint64_t s;
  uint32_t Next() {
    uint64_t z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return uint32_t((z ^ (z >> 31)) >> 16);
  }
  // A bound of 0 returns 0 without consuming a draw.
  uint32_t Below(uint32_t n) { return n ? Next() % n : 0; }
  bool Chance(double p) { return Next() < p * 4294967296.0; }
  // Gives values from -(magnitudeBelow - 1) to magnitudeBelow - 1, so Signed(1 << n) always has a
  // magnitude that fits n bits. The sign is drawn even when the magnitude is 0.
  int32_t Signed(uint32_t magnitudeBelow) {
    const int32_t m = int32_t(Below(magnitudeBelow));
    return Chance(0.5) ? -m : m;
  }
};

// ---- The frame being written and modelled ------------------------------------------------------

struct PlaneModel {
  // Reconstruction of one plane. The padding lets macroblocks of the last row be stored whole even
  // when the buffer ends halfway through them.
  uint32_t width = 0, height = 0;  // height padded to whole macroblock rows
  std::vector<uint8_t> px;
  uint8_t* At(uint32_t x, uint32_t y) { return px.data() + size_t(y) * width + x; }
};

// One word for each 8x8 block. Bit 15 marks intra, bits 13..14 hold the class and the low 12 bits
// the DC. Inter blocks keep the initial 0, and both the DC prediction and the filter recognise
// them by that.
struct WordGrid {
  uint32_t columns = 0, rows = 0;
  std::vector<uint16_t> words;
  uint16_t At(int32_t x, int32_t y) const {
    // Columns outside the grid read as 0, like an inter block. Rows are not checked, so the caller
    // has to keep y inside the grid.
    return x < 0 || x >= int32_t(columns) ? 0 : words[size_t(y) * columns + size_t(x)];
  }
  uint16_t& Set(uint32_t x, uint32_t y) { return words[size_t(y) * columns + x]; }
};

bool IsChroma(int p) { return p == 1 || p == 2; }

class FrameWriter {
 public:
  FrameWriter(const Kivo2FTestFrameOptions& o, const Kivo2FTestPlanes* ref, Kivo2FTestCoverage& cov)
      : o_(o), ref_(ref), cov_(cov), rng_{o.seed * 0x2545F4914F6CDD1Dull + 7} {
    // Width is padded to 32 but height only to 16, so the last macroblock row may be half outside
    // the buffer. A height of 40 gives height_ 48 and two macroblock rows.
    width_ = (o.width + 31) & ~31u;
    height_ = (o.height + 15) & ~15u;
    columns_ = width_ / 32;
    rows_ = (height_ + 31) / 32;
    // First luma row of the second slice, a multiple of 32: height 100 gives 132 / 2 = 66, rounded
    // down to 64. Heights below 32 give 0, which sends the only row to the second slice.
    boundary_ = ((o.height + 32) >> 1) & ~31u;
    planes_ = o.alpha ? 4 : 3;
    for (int p = 0; p < planes_; ++p) {
      const uint32_t shift = IsChroma(p) ? 1 : 0;
      model_[p].width = width_ >> shift;
      model_[p].height = (rows_ * 32) >> shift;
      model_[p].px.assign(size_t(model_[p].width) * model_[p].height, 0);
      grid_[p].columns = columns_ * (IsChroma(p) ? 2 : 4);
      grid_[p].rows = rows_ * (IsChroma(p) ? 2 : 4);
      grid_[p].words.assign(size_t(grid_[p].columns) * grid_[p].rows, 0);
    }
    // Sized once here and never resized, so pointers returned by Vectors stay valid while a frame
    // is written.
    vectors_.assign(size_t(columns_) * rows_ * 8, 0);
  }

  std::string Write(std::vector<uint8_t>* video, Kivo2FTestPlanes* expected) {
    if (!o_.width || !o_.height || o_.width > 16384 || o_.height > 16384) return "bad frame size";
    if (!o_.key) {
      // The reference has to have the padded size, which is what Write puts into expected, not the
      // visible size from the options.
      if (!ref_ || ref_->width != width_ || ref_->height != height_) return "the reference does not fit the frame";
      for (int p = 0; p < planes_; ++p)
        if (ref_->planes[p].size() != size_t(ref_->Width(p)) * ref_->Height(p)) return "the reference lacks a plane";
    }
    Bits slices[2];
    // Rows of one slice share a bit buffer without alignment between them; only the end of a slice
    // is padded.
    for (uint32_t row = 0; row < rows_; ++row) WriteRow(row, slices[row * 32 >= boundary_]);
    slices[0].Align();
    slices[1].Align();
    if (boundary_ == 0) slices[0] = slices[1];  // below 32 rows both slices carry row 0
    // Must follow the last row: the neighbour sums in WriteDcs read model pixels as they were
    // before filtering.
    Filter();

    const uint32_t frameWord = (o_.threshold & 0xFF) | (o_.verticalOff ? 0x4000u : 0) | (o_.horizontalOff ? 0x8000u : 0);
    // Byte position of the second slice from the start of the frame: the two header words plus the
    // first slice, whole words after Align.
    const uint32_t offset = 8 + uint32_t(slices[0].bytes.size());
    video->clear();
    for (uint32_t word : {frameWord, offset})
      video->insert(video->end(), {uint8_t(word), uint8_t(word >> 8), uint8_t(word >> 16), uint8_t(word >> 24)});
    for (const Bits& s : slices) video->insert(video->end(), s.bytes.begin(), s.bytes.end());

    *expected = Kivo2FTestPlanes{};
    expected->width = width_, expected->height = height_;
    // Cuts the planes from whole macroblock rows down to the buffer height, dropping any rows
    // below it.
    for (int p = 0; p < planes_; ++p)
      expected->planes[p].assign(model_[p].px.begin(), model_[p].px.begin() + std::ptrdiff_t(expected->Width(p)) *
                                                                                    expected->Height(p));
    return "";
  }

 private:
  // ---- Syntax ----

  void PutWidth(Bits& b, uint32_t n) {
    // Widths 0..6 take three bits. From 7 on, the value 7 is followed by two bits of excess, so 9
    // is written as 7 then 2, and 10 is the largest that can be written.
    if (n < 7) {
      b.Put(n, 3);
    } else {
      b.Put(7, 3);
      b.Put(n - 7, 2);
    }
  }

  // A width 0..10, mostly small.
  uint32_t ChooseWidth() { return rng_.Chance(0.25) ? rng_.Below(11) : rng_.Below(4); }

  // The row's prediction state.
  struct RowState {
    // Intra planes use entries 0..3 and residual planes 4..7, so a macroblock of one kind leaves
    // the other kind's predictors untouched.
    uint8_t quant[8];
    uint32_t maskPredictor[8];
    // DCs of the last intra macroblock by plane and block number. They are only meaningful while
    // the left neighbour is intra, which WriteDcs checks before reading them.
    int32_t leftDc[4][16];
  };

  void WriteRow(uint32_t row, Bits& b) {
    // Quantisers and masks restart on each row. DCs and vectors can still depend on the row above,
    // through the block words, pixels and vectors kept in the writer.
    RowState st{};
    std::fill(std::begin(st.quant), std::end(st.quant), uint8_t(8));
    for (uint32_t column = 0; column < columns_; ++column) WriteMacroblock(column, row, b, st);
  }

  int32_t* Vectors(uint32_t column, uint32_t row) { return &vectors_[(size_t(row) * columns_ + column) * 8]; }

  // A macroblock's place and the neighbours its prediction may use.
  struct Mb {
    uint32_t column, row, x, y;
    bool left, above;
    bool belowBuffer;  // the bottom half lies below the buffer
  };

  void WriteMacroblock(uint32_t column, uint32_t row, Bits& b, RowState& st) {
    const uint32_t x = column * 32, y = row * 32;
    // A row that begins a slice has no above neighbour even though its pixels exist, so neither
    // slice is predicted from the other.
    Mb mb{column, row, x, y, column > 0, y != 0 && y != boundary_, y + 32 > height_};
    uint32_t type = 0;
    if (!o_.key) {
      uint32_t total = 0;
      for (uint32_t w : o_.typeWeights) total += w;
      // Walks the weights until the draw falls inside one. With weights 1, 2, 0, 1 a draw of 2
      // becomes 1 after the first and stops at type 1. If all weights are 0, the walk runs through
      // to type 3.
      uint32_t pick = rng_.Below(std::max(total, 1u));
      while (type < 3 && pick >= o_.typeWeights[type]) pick -= o_.typeWeights[type++];
      b.Put(type, 2);
    }
    ++cov_.blockTypes[type];
    int32_t* v = Vectors(column, row);
    switch (type) {
      case 0:
        for (int p = 0; p < planes_; ++p) IntraPlane(b, st, mb, p);
        // Sends no bits, but the vectors must be stored: inter macroblocks to the right and below
        // predict from them, and the edge filter may compare them.
        if (!o_.key) PredictVectors(mb, v);
        break;
      case 1:
        // A skipped macroblock counts as having zero vectors for its neighbours' predictions and
        // for the edge filter.
        std::fill(v, v + 8, 0);
        Skip(mb);
        break;
      default:
        WriteVectors(b, mb, v);
        // Type 2 is prediction only. Type 3 adds a residual and makes its own prediction group by
        // group inside ResidualPlane. Both need the vectors finished first.
        if (type == 2) Predict(mb, v);
        for (int p = 0; p < planes_ && type == 3; ++p) ResidualPlane(b, st, mb, p);
        break;
    }
  }

  // The four vectors' component comp (0 x, 1 y) in the order the syntax computes them: each is its
  // prediction (16 x base without neighbours) plus pick(quadrant, prediction).
  template <class Pick>
  void PredictComponent(const Mb& mb, int comp, int32_t base, Pick pick, int32_t* out) {
    // Vectors are stored by quadrant as x, y pairs, so 2 * q + comp selects one component. Each
    // result is written to out at once because later medians read it; the order of the set calls
    // is therefore part of the format.
    const int32_t* left = mb.left ? Vectors(mb.column - 1, mb.row) : nullptr;
    const int32_t* above = mb.above ? Vectors(mb.column, mb.row - 1) : nullptr;
    auto l = [&](int q) { return left[2 * q + comp]; };
    auto u = [&](int q) { return above[2 * q + comp]; };
    auto q = [&](int i) -> int32_t& { return out[2 * i + comp]; };
    auto set = [&](int i, int32_t prediction) { q(i) = prediction + pick(i, prediction); };
    if (!left && !above) {
      // Without neighbours the quadrants do not predict from each other: a base of 3 gives all
      // four a prediction of 48 half samples, or 24 luma pixels.
      for (int i = 0; i < 4; ++i) set(i, 16 * base);
    } else if (!above) {
      set(0, Median(l(0), l(1), l(3)));
      set(2, Median(q(0), l(1), l(3)));
      set(1, Median(q(0), q(2), l(1)));
      set(3, Median(q(0), q(1), q(2)));
    } else {
      if (!left) {
        set(0, Median(u(0), u(2), u(3)));
      } else {
        // Bottom-right quadrant of the macroblock diagonally above. It is read only when both the
        // left and above neighbours are usable, so the index stays inside the frame and the slice.
        const int32_t aboveLeft3 = Vectors(mb.column - 1, mb.row - 1)[6 + comp];
        set(0, Median(l(1), u(2), aboveLeft3));
      }
      set(1, Median(q(0), u(2), u(3)));
      set(2, Median(q(0), q(1), u(2)));
      set(3, Median(q(0), q(1), q(2)));
    }
  }

  // An intra macroblock's vectors (no bits): the predictions with zero residuals, zero without
  // neighbours.
  void PredictVectors(const Mb& mb, int32_t* out) {
    // With base 0 and zero residuals a macroblock without neighbours gets zero vectors, and the
    // others get the plain medians.
    for (int comp = 0; comp < 2; ++comp) PredictComponent(mb, comp, 0, [](int, int32_t) { return 0; }, out);
  }

  void WriteVectors(Bits& b, const Mb& mb, int32_t* out) {
    // A frame buffer of 16 rows takes no odd vertical positions (their clamp limit is below zero).
    const bool evenY = height_ == 16;
    // The horizontal component is complete, bits included, before the vertical one starts, and
    // each has its own width.
    for (int comp = 0; comp < 2; ++comp) {
      const uint32_t n = ChooseWidth();
      int32_t base = 0;
      // The larger draw reaches a magnitude of 31, the most the five-bit field further down can
      // hold.
      if (!mb.left && !mb.above) base = rng_.Chance(0.3) ? rng_.Signed(32) : rng_.Signed(4);
      int32_t residual[4] = {};
      PredictComponent(
          mb, comp, base,
          [&](int i, int32_t prediction) {
            int32_t r = n ? rng_.Signed(1u << n) : 0;
            // Rounds toward zero, so -3 becomes -2. Bases are multiples of 16 and medians of even
            // numbers are even, so even residuals keep all vertical vectors even.
            if (evenY && comp == 1) r -= r % 2;
            // Flipping the sign keeps the magnitude and so the bit width: prediction 100 with
            // residual 90 would reach 190 and becomes 10. The result can still point outside the
            // frame, which the position clamp handles.
            if (std::abs(prediction + r) > 160) r = -r;  // keep most vectors near the frame
            residual[i] = r;
            return r;
          },
          out);
      // Bits are written only after all four residuals are known, since the stream groups the
      // magnitudes before the signs. They go out by quadrant number even where the predictions ran
      // in the order 0, 2, 1, 3.
      PutWidth(b, n);
      ++cov_.vectorWidths[n];
      for (int i = 0; i < 4 && n; ++i) b.Put(uint32_t(std::abs(residual[i])), n);
      for (int i = 0; i < 4; ++i)
        if (residual[i]) b.Put(residual[i] < 0, 1);
      if (!mb.left && !mb.above) {
        b.Put(uint32_t(std::abs(base)), 5);
        if (base) b.Put(base < 0, 1), ++cov_.vectorBase;
      }
    }
  }

  // Picks a new quantiser, favouring the extremes 0 and 15, and codes the difference from the
  // running one. Going from 8 to 15 is a magnitude of 7: prefix 00001, then 3 in two bits, then a
  // sign bit of 0. The largest magnitude, 15, leaves 7 and just fits the three-bit form.
  uint8_t QuantDelta(Bits& b, uint8_t& quant) {
    uint8_t target = quant;
    if (rng_.Chance(0.15)) target = rng_.Chance(0.5) ? 0 : 15;
    else if (rng_.Chance(0.4)) target = uint8_t(rng_.Below(16));
    const int32_t delta = int32_t(target) - quant;
    const uint32_t m = uint32_t(std::abs(delta));
    static const char* const kShort[4] = {"1", "01", "001", "0001"};
    if (m < 4) {
      b.Code(kShort[m]);
    } else if (m < 8) {
      b.Code("00001");
      b.Put(m - 4, 2);
    } else {
      b.Code("00000");
      b.Put(m - 8, 3);
    }
    if (m) b.Put(delta < 0, 1);
    ++cov_.quantDeltaMagnitudes[m];
    quant = target;
    return target;
  }

  // Code-set bits of one nibble of set blocks, given the running prediction S; returns them.
  uint32_t CodeSetBits(Bits& b, uint32_t nibble, uint32_t& s) {
    // An empty nibble writes nothing and clears the running prediction. One coded block gets its
    // bit directly. Two or more start with a flag: 1 keeps the prediction limited to the coded
    // blocks, 0 announces a bit for each. With blocks 1011 and prediction 0110, keeping yields
    // 0010.
    const int c = std::popcount(nibble);
    if (c == 0) {
      s = 0;
      return 0;
    }
    if (c >= 2) {
      if (rng_.Chance(0.35)) {
        b.Put(1, 1);
        ++cov_.codeSetForms[0];
        s &= nibble;
        return s;
      }
      b.Put(0, 1);
    }
    ++cov_.codeSetForms[1];
    s = 0;
    for (uint32_t j = 0; j < 4; ++j)
      if (nibble >> j & 1) {
        const bool second = rng_.Chance(0.4);
        b.Put(second, 1);
        s |= uint32_t(second) << j;
      }
    return s;
  }

  uint32_t RandomNibble(double coded) {
    uint32_t n = 0;
    for (int j = 0; j < 4; ++j) n |= uint32_t(rng_.Chance(coded)) << j;
    return n;
  }

  // Detail from 0 to 1 maps to a coded-block chance from 0.15 to 0.85, so neither end makes blocks
  // all empty or all coded.
  double CodedShare() const { return 0.15 + 0.7 * o_.detail; }

  // Bits 0..15 of the mask say which blocks are coded and bits 16..31 which code set each uses.
  // Form 0 repeats the whole predictor, form 1 keeps the coded bits but sends new code sets, and
  // form 2 sends both.
  uint32_t LumaMask(Bits& b, uint32_t predictor) {
    const uint32_t form = rng_.Chance(0.15) ? 0 : rng_.Chance(0.2) ? 1 : 2;
    ++cov_.lumaMaskForms[form];
    if (form == 0) {
      b.Code("11");
      return predictor;
    }
    uint32_t mask = 0;
    if (form == 1) {
      b.Code("10");
      mask = predictor & 0xFFFF;
    } else {
      b.Put(0, 1);
      // Starts from group 1 of the predictor, the top-right 16x16 area of the macroblock that
      // supplied the mask. After that each group is compared with the one before it.
      uint32_t previous = (predictor >> 4) & 15;
      for (int g = 0; g < 4; ++g) {
        uint32_t nibble;
        if (rng_.Chance(0.3)) {
          b.Put(1, 1);
          nibble = previous;
          ++cov_.nibbleRepeats;
        } else {
          b.Put(0, 1);
          nibble = RandomNibble(CodedShare());
          b.Put(nibble, 4);
        }
        mask |= nibble << (4 * g);
        previous = nibble;
      }
    }
    // The code-set prediction starts from the same group 1, and CodeSetBits updates it in place
    // from group to group.
    uint32_t s = (predictor >> 20) & 15;
    for (int g = 0; g < 4; ++g) mask |= CodeSetBits(b, (mask >> (4 * g)) & 15, s) << (16 + 4 * g);
    return mask;
  }

  // Same three forms as for luma with a single nibble: coded bits in 0..3, code sets in 16..19.
  uint32_t ChromaMask(Bits& b, uint32_t predictor) {
    const uint32_t form = rng_.Chance(0.15) ? 0 : rng_.Chance(0.2) ? 1 : 2;
    ++cov_.chromaMaskForms[form];
    if (form == 0) {
      b.Code("11");
      return predictor;
    }
    uint32_t nibble;
    if (form == 1) {
      b.Code("10");
      nibble = predictor & 15;
    } else {
      b.Put(0, 1);
      nibble = RandomNibble(CodedShare());
      b.Put(nibble, 4);
    }
    const int c = std::popcount(nibble);
    // With no coded blocks the code-set part is absent from the stream and the stored predictor
    // becomes 0.
    if (c == 0) return 0;
    if (c >= 2) {
      if (rng_.Chance(0.35)) {
        b.Put(1, 1);
        ++cov_.chromaCodeSetKept;
        return nibble | ((predictor >> 16) & nibble) << 16;
      }
      b.Put(0, 1);
    }
    uint32_t sets = 0;
    for (uint32_t j = 0; j < 4; ++j)
      if (nibble >> j & 1) {
        const bool second = rng_.Chance(0.4);
        b.Put(second, 1);
        sets |= uint32_t(second) << j;
      }
    return nibble | sets << 16;
  }

  // Block grid position of block number b (luma-sized planes: 4x4 in quadrants; chroma 2x2).
  static void GridOf(int p, int b, int& gx, int& gy) {
    // Blocks are numbered within 16x16 quadrants: luma block 6 is in the top-right quadrant at
    // column 2, row 1. BlockAt is the inverse and maps (2, 1) back to 6.
    if (IsChroma(p)) {
      gx = b & 1, gy = b >> 1;
    } else {
      gx = (b >> 2 & 1) * 2 + (b & 1), gy = (b >> 3) * 2 + (b >> 1 & 1);
    }
  }
  static int BlockAt(int p, int gx, int gy) {
    return IsChroma(p) ? gy * 2 + gx : ((gy >> 1) * 2 + (gx >> 1)) * 4 + (gy & 1) * 2 + (gx & 1);
  }

  // DCs of a plane: width, magnitudes and signs by groups of four, the intra base, then each block's
  // value predicted from its neighbours and clamped.
  void WriteDcs(Bits& b, const Mb& mb, int p, bool intra, int q, const int32_t* leftRecord, int32_t* dcs) {
    // Intra DCs are predicted across macroblock borders. Residual DCs use only neighbours inside
    // their own macroblock and start from 0.
    const int blocks = IsChroma(p) ? 4 : 16, side = IsChroma(p) ? 2 : 4;
    const uint32_t n = ChooseWidth();
    PutWidth(b, n);
    ++cov_.dcWidths[n];
    int32_t residual[16] = {};
    for (int g = 0; g < blocks; g += 4) {
      for (int i = g; i < g + 4; ++i) {
        // A width of 0 consumes neither draws nor bits, leaving all DCs equal to their
        // predictions.
        residual[i] = n ? rng_.Signed(1u << n) : 0;
        if (n) b.Put(uint32_t(std::abs(residual[i])), n);
      }
      for (int i = g; i < g + 4; ++i)
        if (residual[i]) b.Put(residual[i] < 0, 1);
    }
    // Neighbour values outside the macroblock (intra only).
    int32_t leftColumn[4] = {}, aboveRow[4] = {}, aboveLeft = 0;
    const bool hasLeft = intra && mb.left, hasAbove = intra && mb.above;
    const uint32_t px = IsChroma(p) ? mb.x / 2 : mb.x, py = IsChroma(p) ? mb.y / 2 : mb.y;
    const uint32_t gx0 = mb.column * uint32_t(side), gy0 = mb.row * uint32_t(side);
    PlaneModel& plane = model_[p];
    if (hasLeft) {
      // One luma word is enough to tell the kind of the whole macroblock. An intra neighbour
      // supplies its coded DCs, because its empty blocks get their pixels only in Filter. An inter
      // neighbour has no word, so its pixels are averaged.
      const bool leftIntra = grid_[0].At(int32_t(mb.column * 4 - 4), int32_t(mb.row * 4)) & 0x8000;
      for (int r = 0; r < side; ++r)
        leftColumn[r] = leftIntra ? leftRecord[BlockAt(p, side - 1, r)]
                                  : BlockSum(plane.At(px - 8, py + 8 * uint32_t(r)), plane.width);
    }
    // Extends the 12-bit DC field to an int: 0x0FFF becomes -1 and 0x07FF stays 2047.
    auto signed12 = [](uint16_t w) { return int32_t(w & 0xFFF) - (w & 0x800 ? 0x1000 : 0); };
    if (hasAbove) {
      const bool aboveIntra = grid_[p].At(int32_t(gx0), int32_t(gy0 - 1)) & 0x8000;
      for (int c = 0; c < side; ++c)
        aboveRow[c] = aboveIntra ? signed12(grid_[p].At(int32_t(gx0) + c, int32_t(gy0 - 1)))
                                 : BlockSum(plane.At(px + 8 * uint32_t(c), py - 8), plane.width);
      if (hasLeft) {
        // The diagonal macroblock can be of another kind than the left and above ones, so its own
        // word decides where the value comes from.
        const uint16_t w = grid_[p].At(int32_t(gx0) - 1, int32_t(gy0 - 1));
        aboveLeft = w & 0x8000 ? signed12(w) : BlockSum(plane.At(px - 8, py - 8), plane.width);
      }
    }
    int32_t base = 0;
    if (intra && !hasLeft && !hasAbove) {
      // The base field shrinks as the residual range grows. Quantiser 0 with width 3 gives t = 2 +
      // 3 - 1 = 4 and a six-bit field, whose value counts in units of 8 x 4 = 32 around 1024.
      // Quantiser 15 with width 4 reaches t = 10: no field is sent and the base stays 0.
      const int32_t t = kBaseK[q] + int32_t(n) - 1;
      if (t >= 10) {
        ++cov_.intraBases[2];
      } else {
        const uint32_t bits = uint32_t(10 - t);
        const uint32_t v = rng_.Chance(0.2) ? 0 : rng_.Below(1u << bits);
        b.Put(v, bits);
        base = 1024;
        if (v) {
          const bool negative = rng_.Chance(0.5);
          b.Put(negative, 1);
          base += int32_t(v << n) * kDcStep[q] * (negative ? -1 : 1);
        }
        ++cov_.intraBases[v ? 1 : 0];
      }
    }
    // An intra DC is eight times a pixel level, so 255 corresponds to 2040, inside the limit. Both
    // ranges fit the signed 12-bit field of the block word.
    const int32_t low = intra ? 0 : -1023, high = intra ? 2047 : 1023;
    int32_t grid[4][4];
    for (int i = 0; i < blocks; ++i) {
      int gx, gy;
      // Blocks run in number order, which guarantees that the left, above and diagonal entries of
      // grid are filled before a block needs them.
      GridOf(p, i, gx, gy);
      const bool hasA = gy > 0 || hasAbove, hasB = gx > 0 || hasLeft;
      const int32_t a = gy > 0 ? grid[gy - 1][gx] : aboveRow[gx];
      const int32_t bb = gx > 0 ? grid[gy][gx - 1] : leftColumn[gy];
      int32_t prediction;
      if (hasA && hasB) {
        const int32_t c = gx > 0 && gy > 0 ? grid[gy - 1][gx - 1] : gy > 0 ? leftColumn[gy - 1]
                                                              : gx > 0 ? aboveRow[gx - 1]
                                                                       : aboveLeft;
        // Gradient prediction limited to the range of its three inputs: a = 100, b = 120 and c =
        // 90 give 130, which is held at 120.
        prediction = std::clamp(a + bb - c, std::min({a, bb, c}), std::max({a, bb, c}));
      } else if (hasA) {
        prediction = a;
      } else if (hasB) {
        prediction = bb;
      } else {
        prediction = base;
      }
      // The clamped value is stored, not the raw sum, so later predictions in this and
      // neighbouring macroblocks start from what a decoder would hold.
      int32_t dc = residual[i] * kDcStep[q] + prediction;
      dc = std::max(dc, low);
      dc = std::min(dc, high);
      dcs[i] = grid[gy][gx] = dc;
    }
  }

  // The AC levels of one coded block into an interleaved group (lane i); returns the non-zero count.
  uint32_t WriteBlock(Bits& b, int set, const uint8_t* scan, int32_t* group, int i) {
    uint32_t nonZero = 0;
    // Scan index 0 belongs to the DC, which travels separately through WriteDcs.
    uint32_t pos = 1;
    int pending = 0;
    // More detail means longer blocks: the chance of ending after a level falls from 0.5 to 0.08.
    const double endChance = 0.5 - 0.42 * o_.detail;
    for (;;) {
      // A level: its symbol, magnitude bits and sign.
      uint32_t symbol = rng_.Chance(0.06) ? 0 : rng_.Chance(0.75) ? 1 + rng_.Below(3) : 4 + rng_.Below(9);
      if (symbol >= 4 && !rng_.Chance(o_.detail)) symbol = 4 + rng_.Below(3);
      ++cov_.levelSymbols[set][symbol];
      b.Code(kLevelCodes[set][symbol]);
      int32_t level = int32_t(symbol);
      // Symbols 0..3 are the level itself. Symbol 4 adds one bit for 4..5, symbol 5 two bits for
      // 6..9, and symbol 12 nine bits for 514..1025, so the ranges join without gaps.
      if (symbol >= 4) {
        const uint32_t e = symbol - 3, v = rng_.Below(1u << e);
        b.Put(v, e);
        level = int32_t(v + (1u << e) + 2);
      }
      // Level 0 is legal and has no sign bit. It takes up its place in the scan but is left out of
      // the count that selects the block's class.
      if (level) {
        const bool negative = rng_.Chance(0.5);
        b.Put(negative, 1);
        if (negative) level = -level;
        ++nonZero;
      }
      group[4 * scan[pos] + i] = level;
      // The last place ends the block without an end symbol, even in the middle of a seven-level
      // series.
      if (pos >= 63) {
        ++cov_.levelsAt63;
        break;
      }
      // Within a seven-level series the levels follow each other with no run symbols between them.
      // The counter goes from 7 to 0 and the seventh level is followed by a run again; outside a
      // series it is just zero or negative.
      if (--pending > 0) {
        ++pos;
        continue;
      }
      // A run: end the block, or skip to the next level.
      uint32_t run, skip;
      if (rng_.Chance(endChance)) {
        if (rng_.Chance(0.8)) {
          // Skipping 62 places passes the end from any position, as pos is at least 1 here.
          run = kRunEnd, skip = 62;
        } else {
          // Ends the block through the escape instead. At pos 10 the skip is drawn from 53..63, so
          // pos + skip + 1 is at least 64 and the value still fits six bits.
          run = kRunEscape, skip = 63 - pos + rng_.Below(pos + 1);
        }
      } else if (rng_.Chance(0.08)) {
        run = kRunSevenLevels, skip = 0, pending = 7;
      } else if (rng_.Chance(0.06)) {
        run = kRunEscape, skip = rng_.Below(64);
      } else {
        run = rng_.Chance(0.6) ? rng_.Below(3) : rng_.Below(11);
        skip = run;
      }
      ++cov_.runSymbols[set][run];
      b.Code(kRunCodes[set][run]);
      if (run == kRunEscape) b.Put(skip, 6);
      pos += skip + 1;
      // Plain runs and random escapes can also step past index 63, which ends the block as an end
      // symbol would.
      if (pos >= 64) break;
    }
    return nonZero;
  }

  // The AC of one group (four blocks, mask bits 0..3 coded, 16..19 code sets); returns per block the
  // non-zero levels.
  void WriteGroup(Bits& b, uint32_t mask, const uint8_t* scan, int32_t* group, uint32_t* nonZero) {
    // Four blocks of 64 levels are interleaved, so coefficient k of block i is at 4 * k + i.
    // Clearing first matters because uncoded blocks and skipped places are never written.
    std::fill(group, group + 256, 0);
    for (int i = 0; i < 4; ++i) {
      nonZero[i] = 0;
      if (!(mask >> i & 1)) continue;
      const int set = mask >> (16 + i) & 1;
      ++cov_.codeSets[set];
      nonZero[i] = WriteBlock(b, set, scan, group, i);
    }
  }

  // Where block i of a group lies in the plane: the group's 16x16 area at (gx, gy).
  void GroupOrigin(const Mb& mb, int p, int g, uint32_t& x, uint32_t& y) const {
    if (IsChroma(p)) {
      x = mb.x / 2, y = mb.y / 2;
    } else {
      x = mb.x + 16 * uint32_t(g & 1), y = mb.y + 16 * uint32_t(g >> 1);
    }
  }

  // The syntax order is mask, quantiser change, DCs, then levels, and each predictor in st is
  // updated as soon as it is used. DCs need the new quantiser for their step and their base field.
  void IntraPlane(Bits& b, RowState& st, const Mb& mb, int p) {
    const bool chroma = IsChroma(p);
    const uint32_t mask = chroma ? ChromaMask(b, st.maskPredictor[p]) : LumaMask(b, st.maskPredictor[p]);
    st.maskPredictor[p] = mask;
    const int q = QuantDelta(b, st.quant[p]);
    int32_t dcs[16];
    WriteDcs(b, mb, p, true, q, st.leftDc[p], dcs);
    const int groups = chroma ? 1 : 4;
    const uint8_t* scan = chroma ? kChromaScan : kLumaScan;
    uint32_t nonZero[16];
    int32_t group[256];
    for (int g = 0; g < groups; ++g) {
      // Moves the group's coded bits to 0..3 and its code-set bits to 16..19, where WriteGroup
      // expects them.
      const uint32_t groupMask = (mask >> (4 * g) & 15) | (mask >> (4 * g) & 0xF0000);
      WriteGroup(b, groupMask, scan, group, nonZero + 4 * g);
      // A group without any non-zero level is not painted here, as Fill paints such blocks later
      // from their words. Nothing reads the unpainted pixels before that, because neighbours take
      // the DC of an intra block from its word or record.
      if (!nonZero[4 * g] && !nonZero[4 * g + 1] && !nonZero[4 * g + 2] && !nonZero[4 * g + 3]) continue;
      const float groupDcs[4] = {float(dcs[4 * g]), float(dcs[4 * g + 1]), float(dcs[4 * g + 2]), float(dcs[4 * g + 3])};
      int16_t samples[256];
      Kivo2FTestTransform(samples, group, q, chroma ? kChromaWeights : kLumaIntraWeights, groupDcs);
      uint32_t gx, gy;
      GroupOrigin(mb, p, g, gx, gy);
      for (int i = 0; i < 4; ++i)
        for (uint32_t r = 0; r < 8; ++r)
          for (uint32_t c = 0; c < 8; ++c) {
            const int16_t s = samples[32 * r + 4 * c + uint32_t(i)];
            *model_[p].At(gx + 8 * uint32_t(i & 1) + c, gy + 8 * uint32_t(i >> 1) + r) = ClampByte(s);
          }
    }
    // Block words: the rounded DC and the class from the non-zero count.
    const int blocks = chroma ? 4 : 16, side = chroma ? 2 : 4;
    for (int i = 0; i < blocks; ++i) {
      const uint32_t n = nonZero[i];
      // Class by number of non-zero levels: 8 or more gives 4, 4..7 gives 5, 1..3 gives 6 and none
      // gives 7. The value is at least 4, so shifted up by 13 it sets the intra bit 15.
      const uint32_t cls = 4 + (n < 8) + (n < 4) + (n == 0);
      const int32_t rounded = chroma ? dcs[i] : Truncate(float(dcs[i]) + kAlmostHalf);
      int gx, gy;
      GridOf(p, i, gx, gy);
      grid_[p].Set(mb.column * uint32_t(side) + uint32_t(gx), mb.row * uint32_t(side) + uint32_t(gy)) =
          uint16_t(cls << 13 | (uint16_t(Saturate16(rounded)) & 0x0FFF));
      // Overwrites the left neighbour's record, which WriteDcs has already consumed for this
      // plane.
      st.leftDc[p][i] = dcs[i];
    }
  }

  // ---- Inter macroblocks ----

  int32_t Position(const Mb& mb, const int32_t* v, int quadrant, int comp) const {
    // Positions count half luma samples, and a quadrant is 16 pixels or 32 units wide. Chroma uses
    // the same number as quarter samples of its half-size plane, so no separate vector is needed.
    const int32_t origin = comp == 0 ? int32_t(2 * mb.x + 32 * uint32_t(quadrant & 1))
                                     : int32_t(2 * mb.y + 32 * uint32_t(quadrant >> 1));
    return Kivo2FTestClampPosition(origin + v[2 * quadrant + comp], int32_t(comp == 0 ? 2 * width_ : 2 * height_));
  }

  // The prediction of plane p's group g (a 16x16 area, pitch 16) at the macroblock's vectors.
  void PredictGroup(const Mb& mb, const int32_t* v, int p, int g, uint8_t* out) const {
    // Luma-sized planes fetch 16x16 pixels with the vector of quadrant g. Chroma fetches four 8x8
    // pieces, one for each quadrant's vector; an offset of 128 is eight lines of the 16-byte
    // pitch.
    const uint8_t* ref = ref_->planes[p].data();
    const int32_t pitch = int32_t(ref_->Width(p));
    if (IsChroma(p)) {
      for (int i = 0; i < 4; ++i)
        Kivo2MotionQuarter8(out + 8 * (i & 1) + 128 * (i >> 1), ref, Position(mb, v, i, 0), Position(mb, v, i, 1), 16,
                            pitch);
    } else {
      Kivo2MotionHalf16(out, ref, Position(mb, v, g, 0), Position(mb, v, g, 1), 16, pitch);
    }
  }

  void Predict(const Mb& mb, const int32_t* v) {
    for (int p = 0; p < planes_; ++p)
      for (int g = 0; g < (IsChroma(p) ? 1 : 4); ++g) {
        // Fetched into a local 16x16 buffer and then copied, so the kernel does not need to know
        // the pitch of the model plane.
        uint8_t pred[256];
        PredictGroup(mb, v, p, g, pred);
        uint32_t gx, gy;
        GroupOrigin(mb, p, g, gx, gy);
        for (uint32_t r = 0; r < 16; ++r) std::memcpy(model_[p].At(gx, gy + r), pred + 16 * r, 16);
      }
  }

  void Skip(const Mb& mb) {
    for (int p = 0; p < planes_; ++p) {
      const uint32_t size = IsChroma(p) ? 16 : 32, x = IsChroma(p) ? mb.x / 2 : mb.x, y = IsChroma(p) ? mb.y / 2 : mb.y;
      const uint32_t pitch = ref_->Width(p);
      for (uint32_t r = 0; r < size; ++r) {
        // Below the buffer the bottom half repeats the reference's top half (only the left-neighbour
        // block sums read it).
        const uint32_t from = mb.belowBuffer && r >= size / 2 ? r - size / 2 : r;
        std::memcpy(model_[p].At(x, y + r), ref_->planes[p].data() + size_t(y + from) * pitch + x, size);
      }
    }
  }

  // Same syntax order as an intra plane but with its own predictor entries. No block words are
  // set: they stay 0, which makes the filter decide by vectors and later intra macroblocks average
  // the pixels.
  void ResidualPlane(Bits& b, RowState& st, const Mb& mb, int p) {
    const bool chroma = IsChroma(p);
    const uint32_t mask = chroma ? ChromaMask(b, st.maskPredictor[4 + p]) : LumaMask(b, st.maskPredictor[4 + p]);
    st.maskPredictor[4 + p] = mask;
    const int q = QuantDelta(b, st.quant[4 + p]);
    int32_t dcs[16];
    WriteDcs(b, mb, p, false, q, nullptr, dcs);
    const int32_t* v = Vectors(mb.column, mb.row);
    const uint8_t* scan = chroma ? kChromaScan : kLumaScan;
    for (int g = 0; g < (chroma ? 1 : 4); ++g) {
      uint32_t nonZero[4];
      int32_t group[256];
      WriteGroup(b, (mask >> (4 * g) & 15) | (mask >> (4 * g) & 0xF0000), scan, group, nonZero);
      uint8_t pred[256];
      PredictGroup(mb, v, p, g, pred);
      const float groupDcs[4] = {float(dcs[4 * g]), float(dcs[4 * g + 1]), float(dcs[4 * g + 2]), float(dcs[4 * g + 3])};
      int16_t samples[256];
      // Any non-zero level sends all four blocks through the full transform. Otherwise each block
      // gets one flat offset, for example DC 24 gives 24 / 8 = 3. The two paths round negative
      // values differently, so they cannot be merged.
      if (nonZero[0] | nonZero[1] | nonZero[2] | nonZero[3]) {
        Kivo2FTestTransform(samples, group, q, chroma ? kChromaWeights : kLumaInterWeights, groupDcs);
      } else {
        for (int i = 0; i < 4; ++i) {
          const int16_t d = Saturate16(Truncate(groupDcs[i] * 0.125f + kAlmostHalf));
          for (int k = 0; k < 64; ++k) samples[4 * k + i] = d;
        }
      }
      uint32_t gx, gy;
      GroupOrigin(mb, p, g, gx, gy);
      for (int i = 0; i < 4; ++i)
        for (uint32_t r = 0; r < 8; ++r)
          for (uint32_t c = 0; c < 8; ++c) {
            // Position inside the 16x16 group, whereas samples is interleaved by block: value (r,
            // c) of block i is at 32 * r + 4 * c + i.
            const uint32_t py = 8 * uint32_t(i >> 1) + r, px = 8 * uint32_t(i & 1) + c;
            *model_[p].At(gx + px, gy + py) = AddWrapped(pred[16 * py + px], samples[32 * r + 4 * c + uint32_t(i)]);
          }
    }
  }

  // ---- The in-loop filter over the whole frame ----

  // Rows of blocks inside the buffer.
  uint32_t BlockRows(int p) const { return height_ / (IsChroma(p) ? 16 : 8); }

  // Finds the vector that covers a block: luma block column 6, row 1 lies in macroblock column 1,
  // quadrant 1.
  const int32_t* BlockVector(int p, uint32_t bx, uint32_t by) {
    const uint32_t side = IsChroma(p) ? 2 : 4, half = side / 2;
    const int quadrant = int((by % side) / half * 2 + (bx % side) / half);
    return Vectors(bx / side, by / side) + 2 * quadrant;
  }

  // Paints the intra blocks that have no non-zero levels, blending their DC with those of similar
  // neighbours. It reads block words only, never pixels, so the order of blocks does not matter.
  void Fill(int p) {
    const WordGrid& w = grid_[p];
    // Scaled by 8 to match the DCs in the words. A threshold of 0 accepts no neighbour, so the
    // block becomes flat.
    const int16_t threshold = int16_t((o_.threshold & 0xFF) * 8);
    PlaneModel& plane = model_[p];
    for (uint32_t by = 0; by < BlockRows(p); ++by) {
      // At the top and bottom of the grid the block's own row stands in for the missing one.
      const int32_t above = by ? int32_t(by) - 1 : int32_t(by);
      const int32_t below = by + 1 < w.rows ? int32_t(by) + 1 : int32_t(by);
      for (uint32_t bx = 0; bx < w.columns; ++bx) {
        const int32_t x = int32_t(bx), y = int32_t(by);
        const uint16_t g = w.At(x, y);
        // Only class 7 reaches 0xE000, so inter blocks and blocks with levels keep their pixels.
        if (g < 0xE000) continue;
        // The difference covers the class bits too. Two class 7 words differ by their DCs alone,
        // while any other word, including the 0 of an inter block or a place outside the grid, is
        // at least 8192 - 2047 = 6145 away, above the largest threshold of 255 x 8 = 2040.
        auto value = [&](uint16_t word, int32_t far) {
          const int16_t a = int16_t(uint16_t(word - g)), b = int16_t(uint16_t(g - word));
          return std::max(a, b) < threshold ? int32_t(word & 0x1FFF) : far;
        };
        int32_t n[9];
        n[C] = g & 0x1FFF;
        n[L] = value(w.At(x - 1, y), n[C]);
        n[R] = value(w.At(x + 1, y), n[C]);
        n[U] = value(w.At(x, above), n[C]);
        n[D] = value(w.At(x, below), n[C]);
        // A rejected diagonal falls back to the value already chosen for the side neighbour, not
        // to the centre, so L and R must be set first.
        n[TL] = value(w.At(x - 1, above), n[L]);
        n[BL] = value(w.At(x - 1, below), n[L]);
        n[TR] = value(w.At(x + 1, above), n[R]);
        n[BR] = value(w.At(x + 1, below), n[R]);
        for (int i = 0; i < 8; ++i)
          for (int j = 0; j < 8; ++j)
            *plane.At(8 * bx + uint32_t(j), 8 * by + uint32_t(i)) = FillPixel(i, j, n);
      }
    }
  }

  static uint8_t FillPixel(int i, int j, const int32_t* n) {
    float wt[9] = {};
    const float* base = kFillWeights[i < 4 ? i : 7 - i][j < 4 ? j : 7 - j];
    std::copy(base, base + 8, wt);
    // The right half mirrors the left by swapping the side weights, and the lower half mirrors the
    // upper by swapping rows. Pixel (6, 1) uses table entry (1, 1) with up and down exchanged.
    if (j >= 4) std::swap(wt[L], wt[R]), std::swap(wt[TL], wt[TR]), std::swap(wt[BL], wt[BR]);
    if (i >= 4) std::swap(wt[U], wt[D]), std::swap(wt[TL], wt[BL]), std::swap(wt[TR], wt[BR]);
    // The order of the sum: rows 0..2, row 3 left and right half, row 4 left and right, rows 5..7
    // (-1 ends a shorter list).
    static constexpr int kOrders[6][8] = {{TL, L, U, C, TR, R, -1},         {TL, L, BL, U, C, D, TR, R},
                                          {TL, L, U, C, D, TR, R, BR},      {TL, L, BL, U, C, D, R, BR},
                                          {BL, L, U, C, D, TR, R, BR},      {BL, L, C, D, R, BR, -1}};
    // Selects the summing order: rows 0..2 use list 0, row 3 lists 1 and 2, row 4 lists 3 and 4,
    // and rows 5..7 list 5. Float addition is not associative, so the order can decide the last
    // bit and with it the rounded pixel.
    const int* order = kOrders[i < 3 ? 0 : i > 4 ? 5 : 1 + 2 * (i - 3) + (j >= 4)];
    float s = 0;
    for (int k = 0; k < 8 && order[k] >= 0; ++k) s = s + wt[order[k]] * float(n[order[k]]);
    return ClampByte(Saturate16(Truncate(s + kAlmostHalf)));
  }

  int Nibble(uint16_t wordP, uint16_t wordQ, const int32_t* vectorP, const int32_t* vectorQ) const {
    if ((wordP | wordQ) & 0x8000) {
      // The low two bits hold the first block's strength and the high two the second's. An inter
      // block beside an intra one has strength 0 and stays untouched, and 15 means both sides were
      // painted by Fill, so their edge is left alone.
      const int idx = (wordP >> 13 & 3) | (wordQ >> 13 & 3) << 2;
      return idx == 15 ? 0 : idx;
    }
    const int64_t dx = int64_t(vectorP[0]) - vectorQ[0], dy = int64_t(vectorP[1]) - vectorQ[1];
    // Between inter blocks a vector difference of more than one half sample in either component
    // filters two pixels on each side: 10 is strength 2 twice.
    return dx > 1 || dx < -1 || dy > 1 || dy < -1 ? 10 : 0;
  }

  // One line across an edge: p1, p0 on the first side, q0, q1 on the second.
  static void FilterLine(uint8_t* p1, uint8_t* p0, uint8_t* q0, uint8_t* q1, int nibble) {
    // For p0 = 100 and q0 = 116 the step is 16, so u = 40 >> 4 = 2 and w = 72 >> 4 = 4: the inner
    // pixels become 104 and 112 and the outer ones move by 2. All four are computed before any is
    // stored, as strength decides which are kept.
    const int sideP = nibble & 3, sideQ = nibble >> 2;
    const int d = *q0 - *p0, u = (2 * d + 8) >> 4, w = (4 * d + 8) >> 4;
    const int a1 = *p1 + u, a0 = *p0 + w, b0 = *q0 - w, b1 = *q1 - u;
    if (sideP >= 1) *p0 = ClampByte(a0);
    if (sideP >= 2) *p1 = ClampByte(a1);
    if (sideQ >= 1) *q0 = ClampByte(b0);
    if (sideQ >= 2) *q1 = ClampByte(b1);
  }

  void VerticalEdges(int p) {
    PlaneModel& plane = model_[p];
    // Edges lie 8 pixels apart and a line touches two on each side, so edges of this pass do not
    // influence each other.
    for (uint32_t by = 0; by < BlockRows(p); ++by)
      for (uint32_t bx = 1; bx < grid_[p].columns; ++bx) {
        const int nibble = Nibble(grid_[p].At(int32_t(bx) - 1, int32_t(by)), grid_[p].At(int32_t(bx), int32_t(by)),
                                  BlockVector(p, bx - 1, by), BlockVector(p, bx, by));
        if (!nibble) continue;
        for (uint32_t r = 0; r < 8; ++r) {
          uint8_t* q0 = plane.At(8 * bx, 8 * by + r);
          FilterLine(q0 - 2, q0 - 1, q0, q0 + 1, nibble);
        }
      }
  }

  void HorizontalEdges(int p) {
    PlaneModel& plane = model_[p];
    const std::ptrdiff_t pitch = plane.width;
    // Starts at 1 because the top of the frame is no edge, and ends at the buffer height. The
    // boundary between the slices is filtered like any other edge.
    for (uint32_t by = 1; by < BlockRows(p); ++by)
      for (uint32_t bx = 0; bx < grid_[p].columns; ++bx) {
        const int nibble = Nibble(grid_[p].At(int32_t(bx), int32_t(by) - 1), grid_[p].At(int32_t(bx), int32_t(by)),
                                  BlockVector(p, bx, by - 1), BlockVector(p, bx, by));
        if (!nibble) continue;
        for (uint32_t c = 0; c < 8; ++c) {
          uint8_t* q0 = plane.At(8 * bx + c, 8 * by);
          FilterLine(q0 - 2 * pitch, q0 - pitch, q0, q0 + pitch, nibble);
        }
      }
  }

  // All fills, then all vertical edges, then all horizontal edges; alpha gets the fills only.
  void Filter() {
    // Each stage reads the pixels left by the one before. The two edge passes overlap where block
    // corners meet, so exchanging them changes the result there.
    for (int p = 0; p < planes_; ++p) Fill(p);
    if (!o_.verticalOff)
      for (int p = 0; p < 3; ++p) VerticalEdges(p);
    if (!o_.horizontalOff)
      for (int p = 0; p < 3; ++p) HorizontalEdges(p);
  }

  // The writer refers to the caller's options, reference and coverage without copying them, so all
  // three must outlive it.
  const Kivo2FTestFrameOptions& o_;
  const Kivo2FTestPlanes* ref_;
  Kivo2FTestCoverage& cov_;
  Rng rng_;
  uint32_t width_, height_, columns_, rows_, boundary_;
  int planes_;
  PlaneModel model_[4];
  WordGrid grid_[4];
  std::vector<int32_t> vectors_;  // per macroblock: q0.x, q0.y, .. q3.y
};

// Round to nearest and flush-to-zero for the model's float arithmetic, the caller's word restored.
struct FloatModeGuard {
  // Captured by the member initialiser before the constructor body changes the register, so the
  // destructor puts back the caller's value.
  unsigned saved = _mm_getcsr();
  FloatModeGuard() { _mm_setcsr((saved & ~0x6000u) | 0x8000u); }
  ~FloatModeGuard() { _mm_setcsr(saved); }
};

// Little-endian store into bytes that already exist; the vector is not grown.
void PutWord(std::vector<uint8_t>& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + size_t(i)] = uint8_t(v >> (8 * i));
}

}  // namespace

// Dequantises and transforms four interleaved blocks, columns first and then rows. The output uses
// the same interleaving as the levels.
void Kivo2FTestTransform(int16_t* out, const int32_t* levels, int q, int weights, const float* dcs) {
  for (int i = 0; i < 4; ++i) {
    float rows[8][8];
    for (int c = 0; c < 8; ++c) {
      float x[8], o[8];
      for (int r = 0; r < 8; ++r)
        x[r] = (kQuantMultiplier[q] * kWeights[weights][8 * r + c]) * float(levels[4 * (8 * r + c) + i]);
      // The DC replaces level 0, scaled down by 8 and raised by 512.5. Both passes carry this bias
      // to all 64 outputs, so truncation rounds to nearest for small negatives too: -3.2 becomes
      // 509.3, then 509, and minus 512 gives -3.
      if (c == 0) x[0] = dcs[i] * 0.125f + 512.5f;
      Transform8(x, o);
      for (int y = 0; y < 8; ++y) rows[y][c] = o[y];
    }
    for (int y = 0; y < 8; ++y) {
      float o[8];
      Transform8(rows[y], o);
      for (int x = 0; x < 8; ++x) out[32 * y + 4 * x + i] = int16_t(uint16_t(Saturate16(Truncate(o[x])) - 512));
    }
  }
}

int32_t Kivo2FTestClampPosition(int32_t p, int32_t limit) {
  const bool odd = p & 1;
  // Even positions may run from 0 to limit - 32, the last place where 16 whole pixels fit. Odd
  // ones need extra samples around the block for interpolation, so their limits are tighter.
  const uint32_t low = odd ? 4 : 0, high = uint32_t(limit) - (odd ? 42 : 32);
  // The comparisons are unsigned: a negative p counts as a huge number, fails the test and returns
  // high. Only the odd positions 1 and 3 return low.
  if (uint32_t(p) - low <= high) return p;
  return uint32_t(p) < low ? int32_t(low) : int32_t(high);
}

std::string Kivo2FTestWriteFrame(const Kivo2FTestFrameOptions& options, const Kivo2FTestPlanes* reference,
                                 std::vector<uint8_t>* video, Kivo2FTestPlanes* expected,
                                 Kivo2FTestCoverage* coverage) {
  // Has to live until Write returns, as the rounding mode affects all the float work in it.
  FloatModeGuard mode;
  Kivo2SelectKernels();  // the half-sample predictions go through the selected kernels
  // Collects the counts when the caller passes no coverage, so the writer can count without
  // testing for null.
  Kivo2FTestCoverage unused;
  FrameWriter writer(options, reference, coverage ? *coverage : unused);
  return writer.Write(video, expected);
}

Kivo2FTestFile Kivo2FTestMakeFile(const Kivo2FTestFrameOptions& options, int frames) {
  Kivo2FTestFile f;
  if (frames < 1) return f.error = "no frames", f;
  std::vector<std::vector<uint8_t>> videos(static_cast<size_t>(frames));
  // Given its full size before the loop, because each frame takes a pointer to the previous entry
  // as its reference.
  f.expected.resize(size_t(frames));
  for (int n = 0; n < frames; ++n) {
    Kivo2FTestFrameOptions o = options;
    o.key = n == 0;
    o.seed = options.seed + uint64_t(n) * 1000003;
    // Frame n predicts from the expected, filtered output of frame n - 1. On an error the file
    // returns with the message and no bytes.
    f.error = Kivo2FTestWriteFrame(o, n ? &f.expected[size_t(n) - 1] : nullptr, &videos[size_t(n)], &f.expected[size_t(n)]);
    if (!f.error.empty()) return f;
  }
  // Header (magic, size less 8, frames, largest frame, index entries, width, height, rate, flags,
  // tracks), then the index of frame offsets with the key bit and the end, then the frames.
  const size_t first = 44 + 4 * (size_t(frames) + 1);
  size_t size = first, largest = 0;
  for (const auto& v : videos) size += v.size(), largest = std::max(largest, v.size());
  f.bytes.assign(size, 0);
  std::memcpy(f.bytes.data(), "VK2f", 4);
  const uint32_t header[10] = {uint32_t(size - 8), uint32_t(frames), uint32_t(largest), uint32_t(frames),
                               options.width,      options.height,   25,                1,
                               options.alpha ? 0x100000u : 0,        0};
  for (int i = 0; i < 10; ++i) PutWord(f.bytes, 4 + 4 * size_t(i), header[i]);
  size_t at = first;
  for (int n = 0; n < frames; ++n) {
    // Bit 0 is free for the key flag because the header, the index and each frame are whole 32-bit
    // words, which makes all offsets multiples of 4.
    PutWord(f.bytes, 44 + 4 * size_t(n), uint32_t(at) | (n == 0 ? 1u : 0));
    std::memcpy(f.bytes.data() + at, videos[size_t(n)].data(), videos[size_t(n)].size());
    at += videos[size_t(n)].size();
  }
  // The closing entry equals the file size, so the length of any frame is the next entry minus its
  // own, once the key bit is masked off.
  PutWord(f.bytes, 44 + 4 * size_t(frames), uint32_t(at));
  return f;
}
