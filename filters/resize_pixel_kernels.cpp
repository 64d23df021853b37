// The shared sRGB tables, the layout and type numbers, the scalar pixel kernels and the table filler.
#include "filters/resize_pixel_kernels.h"

#include <emmintrin.h>

#include <algorithm>
#include <utility>

#include "filters/resize_pixel_channels.h"
#include "filters/x86/resize_pixel_kernels_sse2.h"
#include "platform/cpu_features.h"

using namespace resize_pixel;

// The IEC 61966-2-1 decode of i / 255, rounded to six decimals (entries 167, 168, 175, 183, 188,
// 194, 195, 200, 215, 223 and 250 one unit of the last decimal higher), so that every code encodes
// back to itself.
const float SRGB_TO_LINEAR_TABLE[256] = {
    0.000000f, 0.000304f, 0.000607f, 0.000911f, 0.001214f, 0.001518f, 0.001821f, 0.002125f,
    0.002428f, 0.002732f, 0.003035f, 0.003347f, 0.003677f, 0.004025f, 0.004391f, 0.004777f,
    0.005182f, 0.005605f, 0.006049f, 0.006512f, 0.006995f, 0.007499f, 0.008023f, 0.008568f,
    0.009134f, 0.009721f, 0.010330f, 0.010960f, 0.011612f, 0.012286f, 0.012983f, 0.013702f,
    0.014444f, 0.015209f, 0.015996f, 0.016807f, 0.017642f, 0.018500f, 0.019382f, 0.020289f,
    0.021219f, 0.022174f, 0.023153f, 0.024158f, 0.025187f, 0.026241f, 0.027321f, 0.028426f,
    0.029557f, 0.030713f, 0.031896f, 0.033105f, 0.034340f, 0.035601f, 0.036889f, 0.038204f,
    0.039546f, 0.040915f, 0.042311f, 0.043735f, 0.045186f, 0.046665f, 0.048172f, 0.049707f,
    0.051269f, 0.052861f, 0.054480f, 0.056128f, 0.057805f, 0.059511f, 0.061246f, 0.063010f,
    0.064803f, 0.066626f, 0.068478f, 0.070360f, 0.072272f, 0.074214f, 0.076185f, 0.078187f,
    0.080220f, 0.082283f, 0.084376f, 0.086500f, 0.088656f, 0.090842f, 0.093059f, 0.095307f,
    0.097587f, 0.099899f, 0.102242f, 0.104616f, 0.107023f, 0.109462f, 0.111932f, 0.114435f,
    0.116971f, 0.119538f, 0.122139f, 0.124772f, 0.127438f, 0.130136f, 0.132868f, 0.135633f,
    0.138432f, 0.141263f, 0.144128f, 0.147027f, 0.149960f, 0.152926f, 0.155926f, 0.158961f,
    0.162029f, 0.165132f, 0.168269f, 0.171441f, 0.174647f, 0.177888f, 0.181164f, 0.184475f,
    0.187821f, 0.191202f, 0.194618f, 0.198069f, 0.201556f, 0.205079f, 0.208637f, 0.212231f,
    0.215861f, 0.219526f, 0.223228f, 0.226966f, 0.230740f, 0.234551f, 0.238398f, 0.242281f,
    0.246201f, 0.250158f, 0.254152f, 0.258183f, 0.262251f, 0.266356f, 0.270498f, 0.274677f,
    0.278894f, 0.283149f, 0.287441f, 0.291771f, 0.296138f, 0.300544f, 0.304987f, 0.309469f,
    0.313989f, 0.318547f, 0.323143f, 0.327778f, 0.332452f, 0.337164f, 0.341914f, 0.346704f,
    0.351533f, 0.356400f, 0.361307f, 0.366253f, 0.371238f, 0.376262f, 0.381326f, 0.386430f,
    0.391573f, 0.396755f, 0.401978f, 0.407240f, 0.412543f, 0.417885f, 0.423268f, 0.428691f,
    0.434154f, 0.439657f, 0.445201f, 0.450786f, 0.456411f, 0.462077f, 0.467784f, 0.473532f,
    0.479320f, 0.485150f, 0.491021f, 0.496933f, 0.502887f, 0.508881f, 0.514918f, 0.520996f,
    0.527115f, 0.533276f, 0.539480f, 0.545725f, 0.552011f, 0.558340f, 0.564712f, 0.571125f,
    0.577581f, 0.584078f, 0.590619f, 0.597202f, 0.603827f, 0.610496f, 0.617207f, 0.623960f,
    0.630757f, 0.637597f, 0.644480f, 0.651406f, 0.658375f, 0.665387f, 0.672443f, 0.679543f,
    0.686685f, 0.693872f, 0.701102f, 0.708376f, 0.715694f, 0.723055f, 0.730461f, 0.737911f,
    0.745404f, 0.752942f, 0.760525f, 0.768151f, 0.775822f, 0.783538f, 0.791298f, 0.799103f,
    0.806952f, 0.814847f, 0.822786f, 0.830770f, 0.838799f, 0.846873f, 0.854993f, 0.863157f,
    0.871367f, 0.879622f, 0.887923f, 0.896269f, 0.904661f, 0.913099f, 0.921582f, 0.930111f,
    0.938686f, 0.947307f, 0.955974f, 0.964686f, 0.973445f, 0.982251f, 0.991102f, 1.0f,
};

// Each entry covers an eighth of an octave; thirteen octaves from 2^-13 up to 1 give the 104
// entries. The high half is the start value, the low half the slope that EncodeSrgb8 multiplies by
// the next eight mantissa bits. For 0.5 the index is (0x3F000000 - 0x39000000) >> 20 = 96 and the
// step is 0, so 0x5E0C << 9 >> 16 gives 188. The clamp in EncodeSrgb8 keeps the index in 0 to 103.
const uint32_t FLOAT_TO_SRGB8_TABLE[104] = {
    0x0073000D, 0x007A000D, 0x0080000D, 0x0087000D, 0x008D000D, 0x0094000D, 0x009A000D, 0x00A1000D,
    0x00A7001A, 0x00B4001A, 0x00C1001A, 0x00CE001A, 0x00DA001A, 0x00E7001A, 0x00F4001A, 0x0101001A,
    0x010E0033, 0x01280033, 0x01410033, 0x015B0033, 0x01750033, 0x018F0033, 0x01A80033, 0x01C20033,
    0x01DC0067, 0x020F0067, 0x02430067, 0x02760067, 0x02AA0067, 0x02DD0067, 0x03110067, 0x03440067,
    0x037800CE, 0x03DF00CE, 0x044600CE, 0x04AD00CE, 0x051400CE, 0x057B00C5, 0x05DD00BC, 0x063B00B5,
    0x06970158, 0x07420142, 0x07E30130, 0x087B0120, 0x090B0112, 0x09940106, 0x0A1700FC, 0x0A9500F2,
    0x0B0F01CB, 0x0BF401AE, 0x0CCB0195, 0x0D950180, 0x0E56016E, 0x0F0D015E, 0x0FBC0150, 0x10630143,
    0x11070264, 0x1238023E, 0x1357021D, 0x14660201, 0x156601E9, 0x165A01D3, 0x174401C0, 0x182401AF,
    0x18FE0331, 0x1A9602FE, 0x1C1502D2, 0x1D7E02AD, 0x1ED4028D, 0x201A0270, 0x21520256, 0x227D0240,
    0x239F0443, 0x25C003FE, 0x27BF03C4, 0x29A10392, 0x2B6A0367, 0x2D1D0341, 0x2EBE031F, 0x304D0300,
    0x31D105B0, 0x34A80555, 0x37520507, 0x39D504C5, 0x3C37048B, 0x3E7C0458, 0x40A8042A, 0x42BD0401,
    0x44C20798, 0x488E071E, 0x4C1C06B6, 0x4F76065D, 0x52A50610, 0x55AC05CC, 0x5892058F, 0x5B590559,
    0x5E0C0A23, 0x631C0980, 0x67DB08F6, 0x6C55087F, 0x70940818, 0x74A007BD, 0x787D076C, 0x7C330723,
};

// ---- Layouts, types ------------------------------------------------------------------------------

int ResizeInternalLayout(int public_layout) {
  // A permutation: public 0 becomes 3, 1 to 3 move down by one, 4 and 5 swap, and the rest keep
  // their number. The -1 for an unknown layout carries on through ResizeLayoutChannels (0) and
  // ResizeCodecMemberFor (-1) to a null kernel.
  static constexpr int kInternal[RESIZE_LAYOUTS] = {3, 0, 1, 2, 5, 4, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  return public_layout >= 0 && public_layout < RESIZE_LAYOUTS ? kInternal[public_layout] : -1;
}

int ResizeLayoutChannels(int internal_layout) {
  // Indexed by the internal number, so a public layout has to go through ResizeInternalLayout
  // first. The 0 for an out-of-range layout doubles as the validity test in ResizeCodecMemberFor.
  static constexpr int kChannels[RESIZE_LAYOUTS] = {1, 2, 3, 3, 4, 4, 4, 4, 4, 2, 2, 4, 4, 4, 4, 2, 2};
  return internal_layout >= 0 && internal_layout < RESIZE_LAYOUTS ? kChannels[internal_layout] : 0;
}

int ResizeLayoutClassOf(int internal_layout) {
  // Layouts 5 to 10 and 11 to 16 are two runs of the same six channel orders, so 6 and 12 both
  // give class 1. The range is not checked here; ResizeCodecMemberFor rejects bad layouts before
  // it calls this.
  return internal_layout < 5 ? RESIZE_CLASS_PLAIN : (internal_layout - 5) % 6;
}

int ResizeTypeBytes(int type) {
  // Bytes of one channel value, not of a pixel; an unknown type gives 0.
  static constexpr int kBytes[RESIZE_TYPES] = {1, 1, 1, 2, 4, 2};
  return type >= 0 && type < RESIZE_TYPES ? kBytes[type] : 0;
}

const float* ResizeGetSrgbToLinearTable() { return SRGB_TO_LINEAR_TABLE; }

// ---- Rows ---------------------------------------------------------------------------------------

namespace {

// All four loads come before the first store, and neither address needs alignment.
inline void Copy64(uint8_t* d, const uint8_t* s) {
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16));
  const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 32));
  const __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 48));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d), a);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16), b);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 32), c);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 48), e);
}

inline void Copy16(uint8_t* d, const uint8_t* s) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_loadu_si128(reinterpret_cast<const __m128i*>(s)));
}

// First block, blocks from the next block-aligned destination address, last block at the end.
template <size_t Block, void (*CopyBlock)(uint8_t*, const uint8_t*)>
void CopyInBlocks(uint8_t* d, const uint8_t* s, size_t bytes) {
  // Needs bytes >= Block. This unaligned block covers the head, up to and including the first
  // aligned destination address after d.
  CopyBlock(d, s);
  // The distance to the next aligned address is 1 to Block, not 0: with 64-byte blocks, a d that
  // is 10 past a boundary gives 54, and an aligned d gives 64, just past the block already copied.
  size_t at = Block - (reinterpret_cast<uintptr_t>(d) & (Block - 1));
  // The strict comparison leaves the final 1 to Block bytes to the last copy. With 200 bytes and a
  // start of 54, blocks go to 54 and 118; 182 + 64 passes the end, so the loop stops.
  for (; at + Block < bytes; at += Block) CopyBlock(d + at, s + at);
  // Ends exactly at the last byte and may overlap blocks already written (136 to 199 in a copy of
  // 200). It reads the source again there, so the two buffers must not partly overlap. When bytes
  // equals Block it just repeats the first block.
  CopyBlock(d + bytes - Block, s + bytes - Block);
}

}  // namespace

// The size is in bytes, not floats. Each branch guarantees the minimum of one whole block that
// CopyInBlocks relies on.
void ResizeCopyFloats(void* destination, const void* source, size_t bytes) {
  uint8_t* d = static_cast<uint8_t*>(destination);
  const uint8_t* s = static_cast<const uint8_t*>(source);
  if (bytes >= 64) {
    CopyInBlocks<64, Copy64>(d, s, bytes);
  } else if (bytes >= 16) {
    CopyInBlocks<16, Copy16>(d, s, bytes);
  } else {
    // Under 16 bytes no block fits, so single bytes are copied; a size of zero copies nothing.
    for (size_t i = 0; i < bytes; ++i) d[i] = s[i];
  }
}

void ResizeFloatToSrgb8Row(uint8_t* output, int64_t pixels, const float* input) {
  // Encode kernels count channel values, hence pixels * 4. This member treats the fourth value of
  // each pixel as linear alpha and puts the other three through the sRGB curve.
  ResizePixelKernels()->encode[ResizeCodecIndex(RESIZE_GROUP_PLAIN, RESIZE_COLUMN_SRGB8_LINA)](output, pixels * 4,
                                                                                               input);
}

// ---- Scalar kernels -----------------------------------------------------------------------------

namespace {

template <int Member>
float* DecodeScalar(float* output, int64_t count, const void* input) {
  // A compile-time constant, so each instantiation keeps just one conversion and one channel
  // order, with no branch on the type per value.
  constexpr MemberShape shape = ShapeOf(Member);
  const uint8_t* in = static_cast<const uint8_t*>(input);
  for (int64_t i = 0; i + shape.channels <= count; i += shape.channels)
    DecodePixel<shape.column, shape.group, shape.channels>(output, in, i);
  // The result points past count values even if count is not a multiple of the channels: for 7
  // values of a four-channel member, values 0 to 3 are decoded, 4 to 6 are left unwritten, and
  // output + 7 is returned. A negative count returns output itself.
  return output + (count > 0 ? count : 0);
}

template <int Member>
void EncodeScalar(void* output, int64_t count, const float* input) {
  constexpr MemberShape shape = ShapeOf(Member);
  uint8_t* out = static_cast<uint8_t*>(output);
  // Walking forward lets output and input be the same buffer: an encoded value takes at most the 4
  // bytes of its float, so a pixel's output stays within floats that have already been read.
  for (int64_t i = 0; i + shape.channels <= count; i += shape.channels)
    EncodePixel<shape.column, shape.group, shape.channels>(out, input, i);
}

float* DecodeFloatCopy(float* output, int64_t count, const void* input) {
  // The count test must precede the conversion to size_t, where a negative count would turn into a
  // huge size. A row decoded onto itself needs no work.
  if (count > 0 && output != input) ResizeCopyFloats(output, input, size_t(count) * 4);
  return output + (count > 0 ? count : 0);
}

void EncodeFloatCopy(void* output, int64_t count, const float* input) {
  if (count > 0 && output != input) ResizeCopyFloats(output, input, size_t(count) * 4);
}

// The working span holds 7 (3) floats a pixel; the decoded pixels of 4 (2) floats end where it ends.
void AlphaWeight4(float* span, int64_t count) {
  const int64_t n = count / 4;
  // The span is 7n floats and the decoded pixels fill its last 4n, so they start at 7n - 4n = 3n.
  const float* in = span + 3 * n;
  for (int64_t i = 0; i < n; ++i) {
    // The pixel is read into locals because the last one overlaps its own output. With n = 2,
    // pixel 0 reads floats 6 to 9 and writes 0 to 6, then pixel 1 reads 10 to 13 and writes 7 to
    // 13. Going forward, a write does not reach a pixel still to be read; going backward it would.
    const float r = in[4 * i], g = in[4 * i + 1], b = in[4 * i + 2], a = in[4 * i + 3];
    float* out = span + 7 * i;
    out[0] = r, out[1] = g, out[2] = b, out[3] = a;
    // The plain colours stay in the first three floats beside these weighted ones, because
    // AlphaUnweight4 falls back on them when the filtered alpha is too small to divide by.
    out[4] = a * r, out[5] = a * g, out[6] = a * b;
  }
}

void AlphaWeight2(float* span, int64_t count) {
  const int64_t n = count / 2;
  // The same layout with 3n floats in the span and 2n decoded, which therefore start at n.
  const float* in = span + n;
  for (int64_t i = 0; i < n; ++i) AlphaWeight2Pixel(span + 3 * i, in + 2 * i);
}

void AlphaUnweight4(float* row, int64_t count) {
  for (int64_t i = 0; i < count / 4; ++i) {
    const float* in = row + 7 * i;
    // Starts with the unweighted colours, which stand if alpha is below the minimum. The copy is
    // needed since the compacted output can overlap this pixel's input: pixel 1 reads floats 7 to
    // 13 and writes 4 to 7.
    float v[4] = {in[0], in[1], in[2], in[3]};
    // Dividing the filtered weighted colour by the filtered alpha undoes the weighting: 0.1 at
    // alpha 0.25 becomes 0.1 * 4 = 0.4. A NaN alpha also takes this branch and makes the colours
    // NaN.
    if (!(in[3] < RESIZE_MIN_ALPHA)) {
      const float inv = 1.0f / in[3];
      v[0] = in[4] * inv, v[1] = in[5] * inv, v[2] = in[6] * inv;
    }
    // Packs seven floats a pixel down to four in the same row; the write position 4i is at or
    // behind the read position 7i, so later pixels are still intact.
    for (int k = 0; k < 4; ++k) row[4 * i + k] = v[k];
  }
}

void AlphaUnweight2(float* row, int64_t count) {
  // Packs three floats a pixel down to two, front to back for the same reason as the four-channel
  // form.
  for (int64_t i = 0; i < count / 2; ++i) AlphaUnweight2Pixel(row + 2 * i, row + 3 * i);
}

// Works in place on four floats a pixel. Unlike AlphaWeight4 it keeps no copy of the plain colour,
// so a colour multiplied by an alpha of 0 cannot be recovered. An incomplete last pixel is left as
// it is.
void Premultiply4(float* row, int64_t count) {
  for (int64_t i = 0; i + 4 <= count; i += 4) {
    const float a = row[i + 3];
    row[i] = row[i] * a, row[i + 1] = row[i + 1] * a, row[i + 2] = row[i + 2] * a;
  }
}

void Premultiply2(float* row, int64_t count) {
  for (int64_t i = 0; i + 2 <= count; i += 2) Premultiply2Pixel(row + i);
}

void Unpremultiply4(float* row, int64_t count) {
  for (int64_t i = 0; i + 4 <= count; i += 4) {
    const float a = row[i + 3];
    // An alpha below the minimum, or NaN, leaves the pixel as it stands, which avoids dividing by
    // zero or by a tiny value.
    if (!(a >= RESIZE_MIN_ALPHA)) continue;
    const float inv = 1.0f / a;
    row[i] = row[i] * inv, row[i + 1] = row[i + 1] * inv, row[i + 2] = row[i + 2] * inv;
  }
}

void Unpremultiply2(float* row, int64_t count) {
  for (int64_t i = 0; i + 2 <= count; i += 2) Unpremultiply2Pixel(row + i);
}

// The position in the table is also the template argument, from which ShapeOf works out column,
// group and channels. The numbering of ResizeCodecIndex and ShapeOf must therefore stay in step.
template <size_t... Member>
void FillScalarCodecs(ResizePixelKernelTable* table, std::index_sequence<Member...>) {
  ((table->decode[Member] = DecodeScalar<int(Member)>), ...);
  ((table->encode[Member] = EncodeScalar<int(Member)>), ...);
}

}  // namespace

// The order matters: the scalar kernels fill every codec slot, the plain float copies replace two
// of them, and the SSE2 filler runs last so that its choices win. A slot it does not write keeps
// its scalar kernel, and a feature word of 0 gives the purely scalar table.
void ResizePixelKernelTableFill(ResizePixelKernelTable* table, uint32_t feature_word) {
  table->name = "c";
  FillScalarCodecs(table, std::make_index_sequence<RESIZE_CODEC_MEMBERS>());
  const int plainFloat = ResizeCodecIndex(RESIZE_GROUP_PLAIN, RESIZE_COLUMN_FLOAT);
  table->decode[plainFloat] = DecodeFloatCopy;
  table->encode[plainFloat] = EncodeFloatCopy;
  // The order here is the alpha member numbering and must match the names in
  // ResizeAlphaMemberName.
  const ResizeAlphaWeightKernel alpha[RESIZE_ALPHA_MEMBERS] = {AlphaWeight4, AlphaWeight2, AlphaUnweight4, AlphaUnweight2,
                                                               Premultiply4, Premultiply2, Unpremultiply4, Unpremultiply2};
  std::copy(alpha, alpha + RESIZE_ALPHA_MEMBERS, table->alpha);
  if (feature_word & CPU_SSE2) ResizePixelKernelsFillSse2(table);
}

const ResizePixelKernelTable* ResizePixelKernels() {
  // Built once, on the first call; the language makes simultaneous first callers wait for it. A
  // later change of the feature word does not alter the table.
  static const ResizePixelKernelTable table = [] {
    if (!(__atomic_load_n(&CpuFeatureWord, __ATOMIC_RELAXED) & CPU_PROBED)) CpuDetectFeatures(0, 0);
    ResizePixelKernelTable t;
    // The word is loaded again because the detection above may just have filled it in.
    ResizePixelKernelTableFill(&t, __atomic_load_n(&CpuFeatureWord, __ATOMIC_RELAXED));
    return t;
  }();
  return &table;
}

std::string ResizeCodecMemberName(int member, bool encode) {
  static constexpr const char* kColumns[RESIZE_CODEC_COLUMNS] = {"U8",        "U8Raw", "U16",   "U16Raw",
                                                                 "Srgb8LinA", "Srgb8", "Float", "Half"};
  static constexpr const char* kGroups[5] = {"", "Bgra", "Argb", "Abgr", "Ar"};
  if (member < 0 || member >= RESIZE_CODEC_MEMBERS) return "?";
  const MemberShape shape = ShapeOf(member);
  std::string name = std::string(encode ? "ResizeEncode" : "ResizeDecode") + kColumns[shape.column];
  // Two members share this group and column, the four-channel one in the grid and the extra
  // two-channel one, so the channel count tells them apart: ResizeDecodeSrgb8LinA4 and
  // ResizeDecodeSrgb8LinA2. Other names need no digit, as in ResizeEncodeU8Argb.
  if (shape.group == RESIZE_GROUP_PLAIN && shape.column == RESIZE_COLUMN_SRGB8_LINA)
    name += std::to_string(shape.channels);
  return name + kGroups[shape.group];
}

const char* ResizeAlphaMemberName(int member) {
  static constexpr const char* kNames[RESIZE_ALPHA_MEMBERS] = {
      "ResizeAlphaWeight4", "ResizeAlphaWeight2", "ResizeAlphaUnweight4", "ResizeAlphaUnweight2",
      "ResizePremultiply4", "ResizePremultiply2", "ResizeUnpremultiply4", "ResizeUnpremultiply2"};
  return member >= 0 && member < RESIZE_ALPHA_MEMBERS ? kNames[member] : "?";
}

// ---- Selection ----------------------------------------------------------------------------------

void ResizePointSampleTypes(bool both_axes_point, int* input_type, int* output_type) {
  const auto srgb = [](int type) { return type == RESIZE_TYPE_UINT8_SRGB || type == RESIZE_TYPE_UINT8_SRGB_ALPHA; };
  // Decoding and encoding again would give back the same code, so the bytes can go through the
  // cheaper linear conversion. Both types change together; changing just one would apply the sRGB
  // curve in one direction only. If either type is not sRGB, both stay.
  if (both_axes_point && srgb(*input_type) && srgb(*output_type)) *input_type = *output_type = RESIZE_TYPE_UINT8;
}

bool ResizeKeepIntegers(bool alpha_kernel_bound, int input_type, int output_type) {
  // Raw values skip the scaling to 0..1 and back, which cancels out only if both ends have the
  // same type: a raw 8-bit 255 written as 16-bit would stay 255 instead of 65535. The alpha
  // kernels multiply by alpha as a fraction, so they need scaled values. The sRGB types need their
  // curve and do not qualify.
  return !alpha_kernel_bound && input_type == output_type &&
         (input_type == RESIZE_TYPE_UINT8 || input_type == RESIZE_TYPE_UINT16);
}

int ResizeCodecMemberFor(int internal_layout, int type, bool keep_integers) {
  // Guards the lookups below, since neither ResizeLayoutClassOf nor the switch rejects a bad
  // number.
  if (ResizeLayoutChannels(internal_layout) == 0 || type < 0 || type >= RESIZE_TYPES) return -1;
  static constexpr int kGroupOfClass[7] = {RESIZE_GROUP_PLAIN, RESIZE_GROUP_BGRA, RESIZE_GROUP_ARGB, RESIZE_GROUP_ABGR,
                                           RESIZE_GROUP_PLAIN, RESIZE_GROUP_AR,   RESIZE_GROUP_PLAIN};
  const int layoutClass = ResizeLayoutClassOf(internal_layout);
  int column = 0;
  switch (type) {
    case RESIZE_TYPE_UINT8: column = keep_integers ? RESIZE_COLUMN_U8_RAW : RESIZE_COLUMN_U8; break;
    case RESIZE_TYPE_UINT8_SRGB:
      // Plain layouts have no alpha to exempt from the curve. The two-channel RA class needs its
      // own member because the plain group's linear-alpha member steps by four: on V A V A it
      // would treat only the fourth value as alpha and send the first A through the curve. The
      // remaining classes find the right pixel size in their own group.
      if (layoutClass == RESIZE_CLASS_PLAIN) column = RESIZE_COLUMN_SRGB8;
      else if (layoutClass == RESIZE_CLASS_RA) return RESIZE_CODEC_SRGB8_LINA2;
      else column = RESIZE_COLUMN_SRGB8_LINA;
      break;
    // Alpha goes through the sRGB curve like the colours here, so one column serves every layout.
    case RESIZE_TYPE_UINT8_SRGB_ALPHA: column = RESIZE_COLUMN_SRGB8; break;
    case RESIZE_TYPE_UINT16: column = keep_integers ? RESIZE_COLUMN_U16_RAW : RESIZE_COLUMN_U16; break;
    case RESIZE_TYPE_FLOAT: column = RESIZE_COLUMN_FLOAT; break;
    case RESIZE_TYPE_HALF: column = RESIZE_COLUMN_HALF; break;
  }
  return ResizeCodecIndex(kGroupOfClass[layoutClass], column);
}

ResizeDecodeKernel ResizeSelectDecode(const ResizePixelKernelTable* table, int internal_layout, int type,
                                      bool keep_integers) {
  const int member = ResizeCodecMemberFor(internal_layout, type, keep_integers);
  // Takes the internal layout number, not the public one. An invalid layout or type gives null,
  // which the caller has to check before calling the kernel.
  return member < 0 ? nullptr : table->decode[member];
}

ResizeEncodeKernel ResizeSelectEncode(const ResizePixelKernelTable* table, int internal_layout, int type,
                                      bool keep_integers) {
  // Pass the same keep_integers as to ResizeSelectDecode; mixing a raw decode with a scaled encode
  // would multiply 8-bit values by 255 and clamp nearly all of them to the top.
  const int member = ResizeCodecMemberFor(internal_layout, type, keep_integers);
  return member < 0 ? nullptr : table->encode[member];
}
