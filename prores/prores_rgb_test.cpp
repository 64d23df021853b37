// RGB output: the factors, the converters from 4:4:4 macroblocks on hand-made blocks (levels, clamps,
// wrap, matrices, layouts, alpha, output table, rows, rounding mode), the converter selection over
// every code, chroma format, alpha flag and reduction, and whole writer frames through the public call.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "prores/prores.h"
#include "prores/prores_422.h"
#include "prores/prores_internal.h"
#include "prores/prores_reduced.h"
#include "prores/prores_rgb.h"
#include "prores/testing/prores_model.h"
#include "prores/testing/prores_test_images.h"
#include "prores/testing/prores_test_writer.h"

namespace {

// Tests the RGB output from the inside out: the factor table, single converter members, the choice
// of a member, then whole decodes. The member tests list the converters with AllMembers, fill a
// Macroblock, run it through ConvertEverywhere (FlatPixel wraps this for uniform blocks) and read
// the bytes back with Unpack. The frame tests write a stream with PhotoFrame, decode it through
// the public call and compare the pixels with those of ProResModelDecode and ProResModelRgb. k32,
// kRgbCodes and the helpers for scale and pixel size are shared by both halves, so a new RGB code
// has to be added to all of them.
constexpr uint32_t k32 = 0x20;
const uint32_t kRgbCodes[] = {k32, ProResFourCc("BGRA"), ProResFourCc("b64a"), ProResFourCc("R10k"), ProResFourCc("r210"),
                              ProResFourCc("n302")};

// The first character of a code sits in its top byte, so the loop shifts by 24 first and by 0
// last. k32 is handled apart because its bytes are three zeros and a space, which would print as
// nothing useful in a failure message.
std::string CodeName(uint32_t code) {
  if (code == k32) return "32";
  std::string s;
  for (int i = 3; i >= 0; --i) s.push_back(char(code >> (8 * i)));
  return s;
}

// Checks the table in two independent ways: against the formulas evaluated in double and rounded
// once to float, and against nine-digit decimals, which are enough to identify a float exactly.
// Equality is exact on purpose, since a factor one float step off could break the bit-for-bit
// agreement expected elsewhere.
TEST(ProResRgb, FactorsAreTheNearestFloatsAndThePrintedValues) {
  // The printed values, nine significant digits: [matrix][factor] for N = 255, 1023, 4095, 65535.
  struct Row {
    int32_t n;
    double values[3][5];
  } const rows[] = {
      {255, {{0.0363869853, 0.0560231581, -0.0166534167, -0.00666401908, 0.0660125539},
             {0.0363869853, 0.0524585657, -0.0203257594, -0.00585394073, 0.0669303834},
             {0.0363869853, 0.0498758368, -0.0254052393, -0.0122425715, 0.0630385056}}},
      {1023, {{0.145976022, 0.224751726, -0.0668095872, -0.0267344769, 0.264826834},
              {0.145976022, 0.210451424, -0.0815421641, -0.0234846324, 0.268508971},
              {0.145976022, 0.200090125, -0.101919845, -0.0491143167, 0.252895653}}},
      {4095, {{0.584332168, 0.899666011, -0.267434269, -0.10701631, 1.06008399},
              {0.584332168, 0.842422843, -0.32640779, -0.0940074027, 1.07482326},
              {0.584332168, 0.800947249, -0.407978237, -0.196601301, 1.01232421}}},
      {65535, {{9.35145569, 14.3979521, -4.27992821, -1.71265292, 16.9652271},
               {9.35145569, 13.4818516, -5.22372007, -1.50446272, 17.2011089},
               {9.35145569, 12.8180904, -6.52914619, -3.14634085, 16.2008953}}},
  };
  // The order of the codes must match the order of kr and kb below and of the rows in `values`,
  // because m indexes all of them.
  const int32_t codes[3] = {1, 9, 6};
  const double kr[3] = {0.2126, 0.2627, 0.299}, kb[3] = {0.0722, 0.0593, 0.114};
  for (const Row& row : rows)
    for (int m = 0; m < 3; ++m) {
      const ProResRgbFactors& f = ProResRgbFactorsFor(row.n, codes[m]);
      const double n = row.n, kg = 1 - kr[m] - kb[m];
      // The order here is kY, kRCr, kGCr, kGCb, kBCb, the same as in `got` and in the printed
      // rows. For N = 255 the first entry is 255 / 219 / 32 = 0.036387, so a luma span of 219 * 32
      // = 7008 steps in 13-bit samples maps onto 0..255.
      const double exact[5] = {n / 219 / 32, 2 * (1 - kr[m]) * n / 224 / 32, -2 * kr[m] * (1 - kr[m]) / kg * n / 224 / 32,
                               -2 * kb[m] * (1 - kb[m]) / kg * n / 224 / 32, 2 * (1 - kb[m]) * n / 224 / 32};
      const float got[5] = {f.kY, f.kRCr, f.kGCr, f.kGCb, f.kBCb};
      for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(got[i], float(exact[i])) << row.n << " matrix " << codes[m] << " factor " << i;
        EXPECT_EQ(got[i], float(row.values[m][i])) << row.n << " matrix " << codes[m] << " factor " << i;
      }
    }
  // Codes other than 1 and 9 take BT.601.
  for (int32_t code : {0, 2, 6, 255}) EXPECT_EQ(&ProResRgbFactorsFor(1023, code), &ProResRgbFactorsFor(1023, 6));
}

// ---- Converters on hand-made macroblocks ------------------------------------------------------------

struct Member {
  uint32_t code;
  bool alpha;
  int32_t index;
};

int32_t BytesPerPixel(uint32_t code) { return code == ProResFourCc("b64a") ? 8 : 4; }
// The largest component value N of a code. Several tests also use it to sort the formats: 255
// means an output table applies, 1023 means there is no alpha.
int32_t Scale(uint32_t code) {
  return code == ProResFourCc("b64a") ? 65535 : code == k32 || code == ProResFourCc("BGRA") ? 255 : 1023;
}

// Asks the library's own lookup for both alpha rules of each code and drops repeated indexes. The
// 10-bit codes give the same index for both rules, so the result has nine entries: two each for
// `32`, BGRA and b64a, one each for R10k, r210 and n302.
std::vector<Member> AllMembers() {
  std::vector<Member> members;
  for (uint32_t code : kRgbCodes)
    for (bool alpha : {true, false}) {
      const int32_t index = ProResRgbMemberFor(code, alpha);
      bool seen = false;
      for (const Member& m : members) seen = seen || m.index == index;
      // The 10-bit codes are first met with alpha true, so the flag is cleared for them here;
      // otherwise the tests would expect alpha from words that have no room for it.
      if (!seen) members.push_back({code, alpha && Scale(code) != 1023, index});
    }
  return members;
}


struct Pixel {
  int32_t r, g, b, a;  // a -1 for formats without alpha
  bool operator==(const Pixel& o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
};

// Reads a pixel back byte by byte, independently of ProResStoreRgbPixel, so a mistake in the
// packing cannot cancel itself out. It reads at least four bytes at p, and eight for b64a.
Pixel Unpack(uint32_t code, const uint8_t* p) {
  const uint32_t be = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
  const uint32_t le = uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
  switch (code) {
    case k32: return {p[1], p[2], p[3], p[0]};
    case ProResFourCc("BGRA"): return {p[2], p[1], p[0], p[3]};
    case ProResFourCc("b64a"): return {p[2] << 8 | p[3], p[4] << 8 | p[5], p[6] << 8 | p[7], p[0] << 8 | p[1]};
    // R10k has red in the top ten bits, so its shift needs no mask; the two low bits are dropped
    // by the shift of blue. r210 instead leaves the top two bits unused, which is why its red is
    // masked.
    case ProResFourCc("R10k"): return {int32_t(be >> 22), int32_t(be >> 12 & 1023), int32_t(be >> 2 & 1023), -1};
    case ProResFourCc("r210"): return {int32_t(be >> 20 & 1023), int32_t(be >> 10 & 1023), int32_t(be & 1023), -1};
    default: return {int32_t(le >> 22), int32_t(le >> 12 & 1023), int32_t(le >> 2 & 1023), -1};
  }
}

// The input of one converter call: four luma blocks, then eight chroma blocks in Cb, Cr pairs,
// each of 64 samples. Both arrays are aligned to 16 bytes for the vector members.
struct Macroblock {
  alignas(16) int16_t samples[12 * 64];
  // With 8-bit alpha only the first 256 bytes are used, at 16 bytes a row; b64a uses all 512, at
  // 32 a row. ConvertEverywhere passes the matching row step.
  alignas(16) uint8_t alpha[16 * 32];  // 16 rows of 16 samples of up to 2 bytes
  void Fill(int16_t y, int16_t cb, int16_t cr) {
    for (int i = 0; i < 4 * 64; ++i) samples[i] = y;
    // Blocks 4, 6, 8 and 10 are Cb and 5, 7, 9 and 11 are Cr, hence the test on b % 2.
    for (int b = 4; b < 12; ++b)
      for (int i = 0; i < 64; ++i) samples[b * 64 + i] = b % 2 == 0 ? cb : cr;
  }
};

constexpr uint8_t kCanary = 0xA5;

// Both tables (scalar and this processor's) and both entries of a member, into a destination of 18
// rows (a canary row above and below) at a row step of 160 bytes (aligned) or 161 (general, odd base).
struct Output {
  std::vector<uint8_t> storage;
  uint8_t* first;
  int32_t rowBytes;
};

// Returns four outputs in a fixed order: scalar aligned, scalar general, process aligned, process
// general. WritesExactlyTheRowsAskedFor pairs two such lists by position, so the order must stay
// the same from call to call.
std::vector<Output> ConvertEverywhere(const Member& m, const Macroblock& mb, int32_t rows, int32_t matrixCode,
                                      const void* lut, bool nullAlpha = false) {
  ProResRgbKernels scalar;
  // A feature word of 0 claims no CPU features, which keeps the scalar twins in this table.
  ProResRgbKernelsFill(&scalar, 0);
  const ProResRgbKernels* tables[2] = {&scalar, &ProResRgbKernelsOfProcess()};
  std::vector<Output> outputs;
  for (const ProResRgbKernels* table : tables)
    for (bool aligned : {true, false}) {
      Output out;
      // The widest row is 16 pixels of 8 bytes, 128 bytes, so both steps leave at least 32 canary
      // bytes after the pixels of a row.
      out.rowBytes = aligned ? 160 : 161;
      // The 32 spare bytes cover the worst shifts below: up to 15 to reach a multiple of 16, and 1
      // more for the odd base of the general entry.
      out.storage.assign(size_t(out.rowBytes) * 18 + 32, kCanary);
      uint8_t* base = out.storage.data() + (16 - reinterpret_cast<uintptr_t>(out.storage.data()) % 16) % 16;
      // Skipping one whole row leaves a canary row above row 0. The aligned entry keeps its
      // multiple of 16 since 160 is one too; the general entry gets an odd address.
      out.first = base + out.rowBytes + (aligned ? 0 : 1);
      const ProResConvertFn fn = aligned ? table->aligned[m.index] : table->general[m.index];
      const int32_t alphaRowBytes = 16 * (m.code == ProResFourCc("b64a") ? 2 : 1);
      fn(out.first, mb.samples, out.rowBytes, rows, nullAlpha ? nullptr : mb.alpha, nullAlpha ? 0 : alphaRowBytes,
         matrixCode, lut);
      // The SSE2 members may write with non-temporal stores, which are weakly ordered; the fence
      // completes them before the buffer is handed on.
      _mm_sfence();
      outputs.push_back(std::move(out));
    }
  return outputs;
}

// Pixel 0 of row 0 of a flat macroblock; every output agrees on every written byte.
Pixel FlatPixel(const Member& m, int16_t y, int16_t cb, int16_t cr, int32_t matrixCode = 1, const void* lut = nullptr) {
  Macroblock mb;
  mb.Fill(y, cb, cr);
  std::memset(mb.alpha, 0x5C, sizeof(mb.alpha));
  const std::vector<Output> outs = ConvertEverywhere(m, mb, 16, matrixCode, lut);
  const int32_t rowLength = 16 * BytesPerPixel(m.code);
  for (const Output& o : outs)
    for (int32_t r = 0; r < 16; ++r)
      EXPECT_EQ(std::memcmp(o.first + r * o.rowBytes, outs[0].first, size_t(rowLength)), 0)
          << CodeName(m.code) << " row " << r;
  return Unpack(m.code, outs[0].first);
}

// Neutral chroma leaves only the luma term: the sample plus 3584, wrapped to 16 bits, times kY,
// then clamped to 0..N and rounded.
TEST(ProResRgb, LevelsClampsAndTheLumaWrap) {
  for (const Member& m : AllMembers()) {
    const int32_t n = Scale(m.code);
    const std::string name = CodeName(m.code) + (m.alpha ? " alpha" : " opaque");
    struct Case {
      int16_t y;
      int32_t expected;  // R = G = B with neutral chroma
    } const cases[] = {
        {-3584, 0}, {3424, n}, {0, n == 255 ? 130 : n == 1023 ? 523 : 33516}, {-4096, 0}, {4095, n}, {29183, n},
        {29184, 0}, {32767, 0},
    };
    for (const Case& c : cases) {
      const Pixel p = FlatPixel(m, c.y, 0, 0);
      EXPECT_EQ(p.r, c.expected) << name << " luma " << c.y;
      EXPECT_EQ(p.g, c.expected) << name << " luma " << c.y;
      EXPECT_EQ(p.b, c.expected) << name << " luma " << c.y;
    }
  }
}

// Fixes the stored byte order without going through Unpack. For R10k, red 1023 << 22 is
// 0xFFC00000, stored big-endian as FF C0 00 00; n302 holds the same word reversed; r210 has 1023
// << 20 = 0x3FF00000.
TEST(ProResRgb, LayoutsOfFullRedAndAlpha) {
  // Black luma, Cb at its lowest and Cr at its highest: red clamps to N, green and blue to 0.
  struct Case {
    uint32_t code;
    bool alpha;
    std::vector<uint8_t> bytes;
  } const cases[] = {
      {k32, false, {0xFF, 0xFF, 0x00, 0x00}},
      {k32, true, {0x5C, 0xFF, 0x00, 0x00}},
      {ProResFourCc("BGRA"), false, {0x00, 0x00, 0xFF, 0xFF}},
      {ProResFourCc("BGRA"), true, {0x00, 0x00, 0xFF, 0x5C}},
      {ProResFourCc("b64a"), false, {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00}},
      {ProResFourCc("b64a"), true, {0x5C, 0x5C, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00}},
      {ProResFourCc("R10k"), false, {0xFF, 0xC0, 0x00, 0x00}},
      {ProResFourCc("n302"), false, {0x00, 0x00, 0xC0, 0xFF}},
      {ProResFourCc("r210"), false, {0x3F, 0xF0, 0x00, 0x00}},
  };
  for (const Case& c : cases) {
    const Member m{c.code, c.alpha, ProResRgbMemberFor(c.code, c.alpha)};
    Macroblock mb;
    // With luma at zero after the offset, red at N = 255 is 32767 * 0.056, about 1836, and clamps
    // to 255. Green is about 27 - 546 and blue about -270, so both clamp to 0.
    mb.Fill(-3584, -4096, 32767);
    std::memset(mb.alpha, 0x5C, sizeof(mb.alpha));
    for (const Output& o : ConvertEverywhere(m, mb, 16, 1, nullptr))
      EXPECT_EQ(std::vector<uint8_t>(o.first, o.first + c.bytes.size()), c.bytes) << CodeName(c.code) << " " << c.alpha;
  }
}

// Gives each of the 256 pixels a different alpha, so a swapped row, column or half of a vector
// shows up. The colour is constant and plays no part.
TEST(ProResRgb, AlphaSamplesLandOnTheirPixels) {
  for (const Member& m : AllMembers()) {
    if (!m.alpha) continue;
    Macroblock mb;
    mb.Fill(100, 50, -50);
    const bool wide = m.code == ProResFourCc("b64a");
    for (int r = 0; r < 16; ++r)
      for (int x = 0; x < 16; ++x) {
        // 4001 is odd, so the products stay distinct after wrapping to 16 bits, and both bytes of
        // the value vary. Pixel 1 of row 1 has index 17: 4001 * 17 + 7 = 68024 wraps to 2488 for
        // b64a, and 17 ^ 0x3C = 45 for the 8-bit formats.
        const uint16_t a = uint16_t(wide ? 4001 * (r * 16 + x) + 7 : (r * 16 + x) ^ 0x3C);
        // The plane holds 16-bit alpha in the machine's own byte order, whereas b64a stores it
        // big-endian; Unpack reads the latter, so the byte swap is tested as well.
        if (wide) std::memcpy(mb.alpha + r * 32 + 2 * x, &a, 2);
        else mb.alpha[r * 16 + x] = uint8_t(a);
      }
    for (const Output& o : ConvertEverywhere(m, mb, 16, 1, nullptr))
      for (int r = 0; r < 16; ++r)
        for (int x = 0; x < 16; ++x) {
          const int32_t expected = wide ? uint16_t(4001 * (r * 16 + x) + 7) : ((r * 16 + x) ^ 0x3C);
          ASSERT_EQ(Unpack(m.code, o.first + r * o.rowBytes + x * BytesPerPixel(m.code)).a, expected)
              << CodeName(m.code) << " " << x << "," << r;
        }
  }
}

// The sample triple has strong chroma of both signs so that the three matrices give different
// pixels even at N = 255; with neutral chroma they would be the same, because kY does not depend
// on the matrix.
TEST(ProResRgb, MatrixCodesOutsideOneAndNineAreBt601) {
  for (const Member& m : AllMembers()) {
    const Pixel bt601 = FlatPixel(m, 1000, -700, 900, 6);
    for (int32_t code : {0, 2, 255}) EXPECT_EQ(FlatPixel(m, 1000, -700, 900, code), bt601) << CodeName(m.code);
    EXPECT_FALSE(FlatPixel(m, 1000, -700, 900, 1) == bt601) << CodeName(m.code);
    EXPECT_FALSE(FlatPixel(m, 1000, -700, 900, 9) == bt601) << CodeName(m.code);
    // Within a code value of the exact conversion.
    for (int32_t code : {1, 6, 9}) {
      double rgb[3];
      ProResModelRgb(1000, -700, 900, Scale(m.code), code, rgb);
      const Pixel p = FlatPixel(m, 1000, -700, 900, code);
      EXPECT_NEAR(p.r, rgb[0], 1.0) << CodeName(m.code) << " matrix " << code;
      EXPECT_NEAR(p.g, rgb[1], 1.0) << CodeName(m.code) << " matrix " << code;
      EXPECT_NEAR(p.b, rgb[2], 1.0) << CodeName(m.code) << " matrix " << code;
    }
  }
}

// With a table, the 8-bit converters compute at N = 4095 and use each component as an index, so
// the table needs 4096 entries. The other formats must ignore the pointer, which comparing with
// `plain` shows.
TEST(ProResRgb, OutputTableServesOnlyThe8BitFormats) {
  std::vector<uint8_t> zeros(4096, 0), marked(4096, 0);
  // The index is 3584 * 0.584332 = 2094.25, rounded to 2094. As all other entries but white are 0,
  // an index off by one would give 0 instead of 0x2B.
  marked[2094] = 0x2B;  // luma 0 at N = 4095
  marked[4095] = 0x3C;  // white
  for (const Member& m : AllMembers()) {
    const bool eightBit = Scale(m.code) == 255;
    const Pixel plain = FlatPixel(m, 0, 0, 0);
    const Pixel zeroed = FlatPixel(m, 0, 0, 0, 1, zeros.data());
    if (eightBit) {
      // Alpha is expected unchanged even though the table is all zeros: only the colour components
      // go through it.
      EXPECT_EQ(zeroed, (Pixel{0, 0, 0, plain.a})) << CodeName(m.code);
      EXPECT_EQ(FlatPixel(m, 0, 0, 0, 1, marked.data()), (Pixel{0x2B, 0x2B, 0x2B, plain.a})) << CodeName(m.code);
      EXPECT_EQ(FlatPixel(m, 3424, 0, 0, 1, marked.data()), (Pixel{0x3C, 0x3C, 0x3C, plain.a})) << CodeName(m.code);
    } else {
      EXPECT_EQ(zeroed, plain) << CodeName(m.code);
    }
  }
}

// Covers partial and empty requests: counts that end inside the lower blocks, at the block
// boundary and after one row, and 0 and -1, which must write nothing.
TEST(ProResRgb, WritesExactlyTheRowsAskedFor) {
  for (const Member& m : AllMembers()) {
    Macroblock mb;
    // A varied pattern from -1500 to 1499, so that a row or column written in the wrong place
    // differs from the full conversion.
    for (int i = 0; i < 12 * 64; ++i) mb.samples[i] = int16_t((i * 97) % 3000 - 1500);
    for (size_t i = 0; i < sizeof(mb.alpha); ++i) mb.alpha[i] = uint8_t(i * 13);
    const int32_t rowLength = 16 * BytesPerPixel(m.code);
    const std::vector<Output> full = ConvertEverywhere(m, mb, 16, 1, nullptr);
    for (int32_t rows : {16, 12, 8, 1, 0, -1}) {
      // Opaque and 10-bit members run without alpha arguments.
      const std::vector<Output> outs = ConvertEverywhere(m, mb, rows, 1, nullptr, !m.alpha);
      for (size_t k = 0; k < outs.size(); ++k) {
        const Output& o = outs[k];
        // The rows run from the canary row above to the one below, and the columns over the whole
        // row step, so writes past the right edge are caught too.
        for (int32_t row = -1; row < 17; ++row)
          for (int32_t column = 0; column < o.rowBytes; ++column) {
            const uint8_t got = o.first[row * o.rowBytes + column];
            if (row >= 0 && row < rows && column < rowLength)
              ASSERT_EQ(got, full[k].first[row * o.rowBytes + column]) << CodeName(m.code) << " rows " << rows;
            else
              ASSERT_EQ(got, kCanary) << CodeName(m.code) << " rows " << rows << " row " << row << " byte " << column;
          }
      }
    }
  }
}

// Runs under a hostile control word to show that the converters round to nearest by themselves and
// put the caller's mode back.
TEST(ProResRgb, CallersRoundingModeIsKeptAndNotUsed) {
  for (const Member& m : AllMembers()) {
    // These samples tell the modes apart: at N = 255 blue is 175.31 - 37.43 = 137.88, which is 138
    // to nearest but 137 toward zero.
    const Pixel nearest = FlatPixel(m, 1234, -567, 891, 1);
    const uint32_t saved = _mm_getcsr();
    const uint32_t callers = (saved & ~0x6000u) | 0x6000u | 0x8000u;  // round toward zero, flush to zero
    _mm_setcsr(callers);
    const Pixel underCaller = FlatPixel(m, 1234, -567, 891, 1);
    const uint32_t after = _mm_getcsr();
    // The thread's own mode is restored before the checks, so the later tests and iterations do
    // not run with the altered one.
    _mm_setcsr(saved);
    EXPECT_EQ(after & ~0x3Fu, callers & ~0x3Fu) << CodeName(m.code);  // the exception flags may be raised
    EXPECT_EQ(underCaller, nearest) << CodeName(m.code);
  }
}

// ---- Selection ------------------------------------------------------------------------------------------

TEST(ProResSelect, EveryCodeChromaFormatAlphaAndReduction) {
  // Written out rather than taken from kProResReductions, so the test does not change silently
  // with that table.
  const int32_t kPairs[10][2] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}, {1, 2}, {2, 1}, {2, 2}, {2, 3}, {3, 2}, {3, 3}};
  // What each code gives: route, effective code, store fence, whether it has reducing members and
  // whether alpha changes its 4:4:4 member.
  struct Row {
    const char* code;
    bool band422, band444;  // written through a band
    const char* effective422;
    const char* effective444;
    int32_t fence422, fence444;
    bool reduces, alphaMatters444;
  } const rows[] = {
      {"32", true, false, "v216", "32", 0, 1, false, true},
      {"BGRA", true, false, "v216", "BGRA", 0, 1, false, true},
      {"b64a", true, false, "v216", "b64a", 0, 1, false, true},
      {"R10k", true, false, "v216", "R10k", 0, 1, false, false},
      {"r210", true, false, "v216", "r210", 0, 1, false, false},
      {"n302", true, false, "v216", "n302", 0, 1, false, false},
      {"v210", true, true, "w216", "w216", 0, 0, false, false},
      {"v216", false, false, "v216", "v216", 1, 1, false, false},
      {"w216", false, false, "w216", "w216", 0, 0, false, false},
      {"y416", false, false, "y416", "y416", 1, 1, false, false},
      {"r4fl", false, false, "r4fl", "r4fl", 1, 1, false, false},
      {"v408", false, false, "v408", "v408", 0, 0, false, false},
      {"2vuy", false, false, "2vuy", "2vuy", 0, 0, true, false},
      {"r408", false, false, "r408", "r408", 0, 0, true, false},
      {"y408", false, false, "y408", "y408", 0, 0, true, false},
  };
  // Turns the table's text into a code. "32" is no four-character text and maps to k32; the others
  // are copied with their terminator into an array of the size a four-character literal has.
  auto code = [](const char* text) {
    if (std::strcmp(text, "32") == 0) return k32;
    char c[5];
    std::memcpy(c, text, 5);
    return ProResFourCc(c);
  };
  for (const Row& row : rows)
    for (int32_t chroma : {2, 3})
      for (uint8_t alpha : {0, 1})
        for (const auto& pair : kPairs) {
          const int32_t h = pair[0], v = pair[1];
          const ProResDestination d{nullptr, 0, code(row.code), 0, 0, nullptr};
          ProResOutputConverter c;
          const int32_t result = ProResSelectConverter(&c, &d, chroma, h, v, alpha);
          const std::string what = std::string(row.code) + " chroma " + std::to_string(chroma) + " alpha " +
                                   std::to_string(alpha) + " (" + std::to_string(h) + "," + std::to_string(v) + ")";
          const bool is422 = chroma == 2;
          // The descriptive fields are checked before the result is considered, so they must be
          // filled even when the reduction is refused.
          EXPECT_EQ(c.buffer, &d) << what;
          EXPECT_EQ(c.chromaFormat, chroma) << what;
          EXPECT_EQ(c.direct, is422 ? !row.band422 : !row.band444) << what;
          EXPECT_EQ(c.effectiveCode, code(is422 ? row.effective422 : row.effective444)) << what;
          const uint32_t effective = code(is422 ? row.effective422 : row.effective444);
          // The size counts bytes of the effective code, not the requested one, for the
          // macroblock's reduced width: at h = 1 it covers 8 pixels.
          EXPECT_EQ(c.bytesPer16, (16 >> h) * ProResBytesPerPixel(effective).numerator) << what;
          const bool reduced = h != 0 || v != 0;
          // A known code without reducing members gives -3, with both function pointers null.
          const int32_t expected = reduced && !row.reduces ? -3 : 0;
          EXPECT_EQ(result, expected) << what;
          EXPECT_EQ(c.general != nullptr, expected == 0) << what;
          EXPECT_EQ(c.aligned != nullptr, expected == 0) << what;
          if (expected == 0) {
            EXPECT_EQ(c.storeFence, is422 ? row.fence422 : row.fence444) << what;
          }
          if (row.reduces) {
            // One member per reduction; alpha picks r408's and y408's, never 2vuy's.
            const bool r408 = d.pixelFormat == code("r408");
            const int32_t format = d.pixelFormat == code("2vuy") ? kProResReduced2vuy
                                   : alpha ? (r408 ? kProResReducedR408 : kProResReducedY408)
                                           : (r408 ? kProResReducedR408Opaque : kProResReducedY408Opaque);
            const int32_t member = ProResReducedMember(chroma, format, ProResReductionIndex(h, v));
            EXPECT_EQ(c.general, ProResReducedKernelsOfProcess().general[member]) << what;
            EXPECT_EQ(c.aligned, ProResReducedKernelsOfProcess().aligned[member]) << what;
            // In this list h + v >= 5 picks out (2, 3), (3, 2) and (3, 3), the blocks one sample
            // wide or one row high. The scalar twin serves these, so both entries are the same
            // function.
            if (h + v >= 5) {
              EXPECT_EQ(c.general, c.aligned) << what;
            }
          }
          if (expected == 0 && !is422 && ProResRgbMemberFor(d.pixelFormat, false) >= 0) {
            const ProResRgbKernels& k = ProResRgbKernelsOfProcess();
            // The alpha flag is passed on only where the format has an alpha member, so the 10-bit
            // codes resolve to their single member either way.
            const int32_t member = ProResRgbMemberFor(d.pixelFormat, alpha && row.alphaMatters444);
            EXPECT_EQ(c.general, k.general[member]) << what;
            EXPECT_EQ(c.aligned, k.aligned[member]) << what;
          }
        }
  // Codes without converters, and chroma formats other than 2 and 3.
  for (uint32_t other : {ProResFourCc("l302"), ProResFourCc("b64v"), ProResFourCc("yuvs"), ProResFourCc("abcd"), 0u})
    for (int32_t chroma : {2, 3}) {
      // An unknown code gives -1 at a reduction as well, so it takes precedence over the -3 of an
      // unsupported reduction.
      const ProResDestination d{nullptr, 0, other, 0, 0, nullptr};
      ProResOutputConverter c;
      EXPECT_EQ(ProResSelectConverter(&c, &d, chroma, 0, 0, 0), -1) << CodeName(other);
      EXPECT_EQ(ProResSelectConverter(&c, &d, chroma, 1, 1, 0), -1) << CodeName(other);
      EXPECT_EQ(c.general, nullptr);
    }
  // The bands and the requested v216 of 4:2:2 frames take their own members.
  const ProRes422Kernels& k422 = ProRes422KernelsOfProcess();
  const struct {
    uint32_t code;
    int32_t member;
  } bands[] = {{ProResFourCc("b64a"), kProRes422V216Temp}, {ProResFourCc("v210"), kProRes422W216},
               {ProResFourCc("v216"), kProRes422V216}, {ProResFourCc("w216"), kProRes422W216}};
  // The v216 band behind b64a and a requested v216 use different members, although both have the
  // same effective code; v210's band and a requested w216 share one.
  for (const auto& b : bands) {
    const ProResDestination d{nullptr, 0, b.code, 0, 0, nullptr};
    ProResOutputConverter c;
    ASSERT_EQ(ProResSelectConverter(&c, &d, 2, 0, 0, 1), 0) << CodeName(b.code);
    EXPECT_EQ(c.general, k422.general[b.member]) << CodeName(b.code);
    EXPECT_EQ(c.aligned, k422.aligned[b.member]) << CodeName(b.code);
  }
  for (int32_t chroma : {0, 1}) {
    const ProResDestination d{nullptr, 0, ProResFourCc("b64a"), 0, 0, nullptr};
    ProResOutputConverter c;
    EXPECT_EQ(ProResSelectConverter(&c, &d, chroma, 0, 0, 1), -1) << chroma;
  }
}

// ---- Whole frames -----------------------------------------------------------------------------------

struct Decoder {
  ProResDecoderHandle handle = ProResDecoderCreate(3, nullptr);
  ~Decoder() { ProResDecoderDestroy(handle); }
};

// The writer's frame of the photo (a gradient where it is missing) with a soft alpha mask.
ProResTestFrame PhotoFrame(int32_t width, int32_t height, const ProResTestOptions& o, std::vector<uint16_t>* rgb = nullptr) {
  std::vector<uint16_t> pixels = ProResTestPhoto16(width, height);
  ProResTestImage image;
  if (pixels.empty()) {
    image = ProResTestGradient(width, height, o.chromaFormat);
  } else {
    image = ProResTestImageFromRgb16(pixels.data(), width, height, o.matrixCode, o.chromaFormat);
  }
  if (rgb) *rgb = pixels;
  if (o.alphaType) {
    std::vector<uint16_t> mask = ProResTestSoftMask16(width, height);
    if (mask.empty())
      for (int32_t i = 0; i < width * height; ++i) mask.push_back(uint16_t(i * 37));
    // Alpha type 1 takes 8-bit samples, so the mask is divided by 257 with rounding: 65535 becomes
    // 255, 129 becomes 1 and 128 becomes 0.
    if (o.alphaType == 1)
      for (uint16_t& a : mask) a = uint16_t((a + 128) / 257);
    image.alpha = mask;
  }
  return ProResWriteTestFrame(image, o);
}


// The first five numbers describe the stream to write; `scale` is the public scale, and
// `discardAlpha` is passed to the decode call.
struct FrameCase {
  int32_t width, height, matrixCode, alphaType, interlaceMode, scale;
  bool discardAlpha;
};

// Decodes `frame` into every RGB code through the public call and checks each pixel against the model.
void ExpectRgbFrame(Decoder& decoder, const ProResTestFrame& frame, const FrameCase& fc) {
  // Public scale 1 is internal scale 2. On the interlaced frames used here it yields one field at
  // full width, so only the height shrinks and `rows` comes from the model.
  const bool oneField = fc.scale == 1;
  const int32_t internalScale = oneField ? 2 : 1;
  const ProResModelImage model = ProResModelDecode(frame, internalScale, 13);
  const int32_t width = frame.width, rows = model.height;
  for (uint32_t code : kRgbCodes) {
    const int32_t bpp = BytesPerPixel(code), n = Scale(code);
    // Rows are as wide as whole macroblocks, because the converters write all 16 pixels of the
    // last one. Width 75 needs 80 pixels: 80 * 4 + 4 = 324 bytes for a 4-byte format, which is no
    // multiple of 16.
    const int32_t rowBytes = ((width + 15) & ~15) * bpp + (width % 2 ? 4 : 0);  // odd steps take the general members
    const int32_t destRows = oneField ? rows : frame.height;
    std::vector<uint8_t> pixels(size_t(rowBytes) * size_t(destRows), kCanary);
    const ProResPixelBuffer buffer{pixels.data(), rowBytes, code, width, destRows};
    const std::string what = CodeName(code) + " " + std::to_string(width) + "x" + std::to_string(frame.height) +
                             " matrix " + std::to_string(fc.matrixCode) + " alpha " + std::to_string(fc.alphaType) +
                             (fc.discardAlpha ? " discarded" : "") + " interlace " + std::to_string(fc.interlaceMode) +
                             " scale " + std::to_string(fc.scale);
    // Success returns the number of bytes in the frame, not zero.
    ASSERT_EQ(ProResDecodeFrame(decoder.handle, frame.bytes.data(), int32_t(frame.bytes.size()), &buffer, fc.scale,
                                fc.discardAlpha),
              int32_t(frame.bytes.size()))
        << what;
    const ProResRgbFactors& f = ProResRgbFactorsFor(n, fc.matrixCode);
    const double e = 3;  // the transforms' bound on a 13-bit sample
    // The largest colour error follows from an error of e in each sample times the sizes of the
    // factors, plus 1 for rounding. kGCr and kGCb are negative, so subtracting them adds their
    // sizes. For BT.709 red this is (0.0364 + 0.0560) * 3 + 1 = 1.28 at N = 255, and 72.2 at N =
    // 65535.
    const double bounds[3] = {(f.kY + f.kRCr) * e + 1, (f.kY - f.kGCr - f.kGCb) * e + 1, (f.kY + f.kBCb) * e + 1};
    const bool hasAlpha = n != 1023;
    const bool alphaKept = hasAlpha && fc.alphaType != 0 && !fc.discardAlpha;
    double worst[3] = {0, 0, 0};
    for (int32_t y = 0; y < rows; ++y)
      for (int32_t x = 0; x < ((width + 15) & ~15); ++x) {
        const uint8_t* at = pixels.data() + size_t(y) * size_t(rowBytes) + size_t(x) * size_t(bpp);
        if (x >= width) {
          continue;  // the padding columns of the last macroblock are the converter's to write
        }
        const Pixel p = Unpack(code, at);
        double rgb[3];
        ProResModelRgb(model.At(model.y, x, y), model.At(model.cb, x, y), model.At(model.cr, x, y), n, fc.matrixCode, rgb);
        const int32_t got[3] = {p.r, p.g, p.b};
        // The model's value is rounded and clamped like the converter's, so colours outside the
        // RGB range do not count as errors.
        for (int c = 0; c < 3; ++c)
          worst[c] = std::max(worst[c], std::fabs(got[c] - std::clamp(std::nearbyint(rgb[c]), 0.0, double(n))));
        if (hasAlpha) {
          const int32_t expected =
              alphaKept ? int32_t(ProResModelAlpha(ProResModelWriterAlpha(frame, x, y, oneField), fc.alphaType, n == 255 ? 8 : 16)) : n;
          ASSERT_EQ(p.a, expected) << what << " alpha at " << x << "," << y;
        }
      }
    for (int c = 0; c < 3; ++c) EXPECT_LE(worst[c], bounds[c]) << what << " component " << c;
    // Rows past the decoded picture keep their content.
    for (size_t i = size_t(rows) * size_t(rowBytes); i < pixels.size(); ++i) ASSERT_EQ(pixels[i], kCanary) << what;
  }
}

TEST(ProResRgbFrames, WriterFramesIntoEveryRgbCode) {
  Decoder decoder;
  // The odd sizes exercise partial macroblocks and the general members, and scale 1 appears only
  // with interlace modes 1 and 2, since RGB refuses it for a progressive frame.
  const FrameCase cases[] = {
      {960, 540, 1, 2, 0, 0, false},   {480, 270, 1, 1, 0, 0, false},   {480, 270, 1, 2, 0, 0, true},
      {75, 41, 6, 1, 0, 0, false},     {75, 41, 9, 2, 0, 0, false},     {75, 41, 1, 0, 0, 0, false},
      {97, 63, 1, 2, 1, 0, false},     {97, 63, 9, 1, 2, 0, false},     {97, 63, 1, 2, 1, 1, false},
      {97, 63, 6, 2, 2, 1, false},
  };
  for (const FrameCase& fc : cases) {
    ProResTestOptions o;
    o.chromaFormat = 3;
    o.matrixCode = fc.matrixCode;
    o.alphaType = fc.alphaType;
    o.interlaceMode = fc.interlaceMode;
    ExpectRgbFrame(decoder, PhotoFrame(fc.width, fc.height, o), fc);
  }
}

// PSNR over all components together with a peak of 65535; b must have at least as many values as
// a. Identical inputs give a sum of 0 and so infinity.
double Psnr(const std::vector<uint16_t>& a, const std::vector<double>& b) {
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += (a[i] - b[i]) * (a[i] - b[i]);
  return 10 * std::log10(65535.0 * 65535.0 * double(a.size()) / sum);
}

// Measures the decoder against the pixels that went into the writer, and the model against the
// same pixels. The second figure contains the coding loss alone, so the two being close shows that
// the decoder adds almost nothing.
TEST(ProResRgbFrames, B64aQualityAgainstTheWritersInput) {
  Decoder decoder;
  // 1080p here; the 4K figure comes from the bench program's frames (a 4K frame outlasts a loaded
  // machine's test timeout).
  for (int32_t width : {1920}) {
    const int32_t height = 1080;
    ProResTestOptions o;
    o.chromaFormat = 3;
    o.alphaType = 2;
    std::vector<uint16_t> rgb;
    const ProResTestFrame frame = PhotoFrame(width, height, o, &rgb);
    if (rgb.empty()) GTEST_SKIP() << "the photo is missing: " << kProResTestPhotoPath;
    std::vector<uint8_t> pixels(size_t(width) * size_t(height) * 8);
    const ProResPixelBuffer buffer{pixels.data(), width * 8, ProResFourCc("b64a"), width, height};
    ASSERT_EQ(ProResDecodeFrame(decoder.handle, frame.bytes.data(), int32_t(frame.bytes.size()), &buffer, 0, 0),
              int32_t(frame.bytes.size()));
    const ProResModelImage model = ProResModelDecode(frame, 1, 13);
    std::vector<double> decoded, modelled;
    for (int32_t y = 0; y < height; ++y)
      for (int32_t x = 0; x < width; ++x) {
        const Pixel p = Unpack(ProResFourCc("b64a"), pixels.data() + (size_t(y) * size_t(width) + size_t(x)) * 8);
        decoded.insert(decoded.end(), {double(p.r), double(p.g), double(p.b)});
        double m[3];
        // The scale 65535 and matrix code 1 must match the b64a output and the matrix that the
        // default options write, or the two figures would drift apart.
        ProResModelRgb(model.At(model.y, x, y), model.At(model.cb, x, y), model.At(model.cr, x, y), 65535, 1, m);
        for (double c : m) modelled.push_back(std::clamp(std::nearbyint(c), 0.0, 65535.0));
      }
    const double ours = Psnr(rgb, decoded), reference = Psnr(rgb, modelled);
    std::printf("b64a %dx%d from 4:4:4 at index 4: %.3f dB, model %.3f dB\n", width, height, ours, reference);
    // 48 dB corresponds to an RMS error of about 65535 / 251 = 261 code values; the next check is
    // the stricter one on the decoder itself.
    EXPECT_GE(ours, 48.0) << width;
    EXPECT_NEAR(ours, reference, 0.05) << width;
  }
}

// RGB has no reducing members, so a scale that shrinks the blocks must be refused before the first
// pixel is written. Interlaced 4:4:4 at scale 1 is absent from the cases because it succeeds as a
// one-field decode.
TEST(ProResRgbFrames, RefusalsWriteNothing) {
  Decoder decoder;
  ProResTestOptions o;
  o.chromaFormat = 3;
  o.alphaType = 1;
  const ProResTestFrame progressive = PhotoFrame(64, 48, o);
  // The same options object is changed between writes, so the order matters: the last frame is
  // 4:2:2 and progressive again, still with alpha type 1.
  o.interlaceMode = 1;
  const ProResTestFrame interlaced = PhotoFrame(64, 48, o);
  o.chromaFormat = 2;
  o.interlaceMode = 0;
  const ProResTestFrame frame422 = PhotoFrame(64, 48, o);
  struct Case {
    const ProResTestFrame* frame;
    int32_t scale;
    int32_t result;
  } const cases[] = {
      {&progressive, 1, -3}, {&progressive, 2, -3}, {&interlaced, 2, -3}, {&frame422, 1, -3}, {&frame422, 2, -3},
  };
  for (const Case& c : cases)
    for (uint32_t code : kRgbCodes) {
      // Sized for 8 bytes a pixel, enough for b64a; the 4-byte codes get the same buffer and row
      // step. The count below then requires every byte to be still the canary.
      std::vector<uint8_t> pixels(64 * 8 * 48, kCanary);
      const ProResPixelBuffer buffer{pixels.data(), 64 * 8, code, 64, 48};
      EXPECT_EQ(ProResDecodeFrame(decoder.handle, c.frame->bytes.data(), int32_t(c.frame->bytes.size()), &buffer, c.scale, 0),
                c.result)
          << CodeName(code) << " scale " << c.scale;
      EXPECT_EQ(std::count(pixels.begin(), pixels.end(), kCanary), ptrdiff_t(pixels.size())) << CodeName(code);
    }
}

}  // namespace
