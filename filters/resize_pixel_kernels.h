// The resizer's pixel layouts and channel data types, the two shared sRGB tables, and the pixel
// kernels that turn rows of stored pixels into rows of 32-bit floats (decode) and back (encode),
// with the alpha kernels that premultiply, weight and divide between the two.
//
// Decoders move every layout with alpha into one working order, colour first and alpha last
// (R, G, B, A or R, A); encoders put it back. One table type holds all 41 decoders, 41 encoders
// and 8 alpha kernels; the filler starts from the scalar kernels and upgrades them by the CPU
// feature word. Every variant gives the values of the scalar one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// ---- Pixel layouts ------------------------------------------------------------------------------

// Public layout numbers (what callers pass).
enum ResizePixelLayout : int32_t {
  RESIZE_LAYOUT_BGR = 0,
  RESIZE_LAYOUT_ONE_CHANNEL = 1,
  RESIZE_LAYOUT_TWO_CHANNELS = 2,
  RESIZE_LAYOUT_RGB = 3,
  RESIZE_LAYOUT_RGBA = 4,
  RESIZE_LAYOUT_FOUR_CHANNELS = 5,  // four channels, none of them alpha
  RESIZE_LAYOUT_BGRA = 6,
  RESIZE_LAYOUT_ARGB = 7,
  RESIZE_LAYOUT_ABGR = 8,
  RESIZE_LAYOUT_RA = 9,  // value, alpha
  RESIZE_LAYOUT_AR = 10,
  // The orders of 4 and 6 to 10 with colour premultiplied by alpha.
  RESIZE_LAYOUT_RGBA_PM = 11,
  RESIZE_LAYOUT_BGRA_PM = 12,
  RESIZE_LAYOUT_ARGB_PM = 13,
  RESIZE_LAYOUT_ABGR_PM = 14,
  RESIZE_LAYOUT_RA_PM = 15,
  RESIZE_LAYOUT_AR_PM = 16,
};
constexpr int RESIZE_LAYOUTS = 17;

// The internal number of a public layout: 0 to 4 plain (no alpha channel), 5 to 10 straight alpha,
// 11 to 16 their premultiplied twins. -1 for a number outside 0..16.
int ResizeInternalLayout(int public_layout);

// Channels of an internal layout (0 outside 0..16).
int ResizeLayoutChannels(int internal_layout);

// Layout class of an internal layout: the memory order of its alpha layout ((internal - 5) mod 6),
// or plain (channels stay in memory order).
enum ResizeLayoutClass : int32_t {
  RESIZE_CLASS_RGBA = 0,
  RESIZE_CLASS_BGRA = 1,
  RESIZE_CLASS_ARGB = 2,
  RESIZE_CLASS_ABGR = 3,
  RESIZE_CLASS_RA = 4,
  RESIZE_CLASS_AR = 5,
  RESIZE_CLASS_PLAIN = 6,
};
int ResizeLayoutClassOf(int internal_layout);

// ---- Channel data types -------------------------------------------------------------------------

enum ResizeDataType : int32_t {
  RESIZE_TYPE_UINT8 = 0,
  RESIZE_TYPE_UINT8_SRGB = 1,        // sRGB colour, linear alpha
  RESIZE_TYPE_UINT8_SRGB_ALPHA = 2,  // sRGB on every channel, alpha included
  RESIZE_TYPE_UINT16 = 3,
  RESIZE_TYPE_FLOAT = 4,
  RESIZE_TYPE_HALF = 5,
};
constexpr int RESIZE_TYPES = 6;

// Bytes per stored channel (0 outside 0..5).
int ResizeTypeBytes(int type);

// ---- sRGB tables --------------------------------------------------------------------------------

// Linear value of each 8-bit sRGB code (IEC 61966-2-1, six decimals).
extern const float SRGB_TO_LINEAR_TABLE[256];
// (bias << 16) | scale of each of the 104 segments of the float-to-sRGB8 encode.
extern const uint32_t FLOAT_TO_SRGB8_TABLE[104];

const float* ResizeGetSrgbToLinearTable();

// ---- Kernels ------------------------------------------------------------------------------------

// Decodes count stored values (pixels x channels) into floats; returns output + count. Output and
// input are separate buffers (the plain float decoder alone also takes output == input).
using ResizeDecodeKernel = float* (*)(float* output, int64_t count, const void* input);
// Encodes count floats (pixels x channels) into stored values. Output may be the input row itself:
// every encoder works front to back and reads what it overwrites first.
using ResizeEncodeKernel = void (*)(void* output, int64_t count, const float* input);
// In place on a float row; count is pixels x input channels (weighting) or pixels x output
// channels (unweighting).
using ResizeAlphaWeightKernel = void (*)(float* span, int64_t count);
using ResizeAlphaUnweightKernel = ResizeAlphaWeightKernel;

// Decoders and encoders sit in one grid: a member's index is group * 8 + column. Group 0 is memory
// order (plain layouts, RGBA and RA); its sRGB-with-linear-alpha column holds the four-channel
// member (Srgb8LinA4), and index 40 the two-channel one (Srgb8LinA2).
enum ResizeCodecGroup : int32_t {
  RESIZE_GROUP_PLAIN = 0,
  RESIZE_GROUP_BGRA = 1,
  RESIZE_GROUP_ARGB = 2,
  RESIZE_GROUP_ABGR = 3,
  RESIZE_GROUP_AR = 4,
};
enum ResizeCodecColumn : int32_t {
  RESIZE_COLUMN_U8 = 0,
  RESIZE_COLUMN_U8_RAW = 1,  // integers carried as 0..255 in the floats
  RESIZE_COLUMN_U16 = 2,
  RESIZE_COLUMN_U16_RAW = 3,  // integers carried as 0..65535
  RESIZE_COLUMN_SRGB8_LINA = 4,
  RESIZE_COLUMN_SRGB8 = 5,
  RESIZE_COLUMN_FLOAT = 6,
  RESIZE_COLUMN_HALF = 7,
};
constexpr int RESIZE_CODEC_COLUMNS = 8;
constexpr int RESIZE_CODEC_SRGB8_LINA2 = 40;
constexpr int RESIZE_CODEC_MEMBERS = 41;

constexpr int ResizeCodecIndex(int group, int column) { return group * RESIZE_CODEC_COLUMNS + column; }

enum ResizeAlphaMember : int32_t {
  RESIZE_ALPHA_WEIGHT4 = 0,  // (R, G, B, A) -> (R, G, B, A, A*R, A*G, A*B), expanding in place
  RESIZE_ALPHA_WEIGHT2 = 1,  // (V, A) -> (V, A, V*A)
  RESIZE_ALPHA_UNWEIGHT4 = 2,  // seven floats back to four
  RESIZE_ALPHA_UNWEIGHT2 = 3,  // three floats back to two
  RESIZE_PREMULTIPLY4 = 4,
  RESIZE_PREMULTIPLY2 = 5,
  RESIZE_UNPREMULTIPLY4 = 6,
  RESIZE_UNPREMULTIPLY2 = 7,
};
constexpr int RESIZE_ALPHA_MEMBERS = 8;

// Alpha below this (2^-120) is not divided by: the colour stays as it is.
constexpr float RESIZE_MIN_ALPHA = 7.523163845262640e-37f;

struct ResizePixelKernelTable {
  const char* name;  // "c" or "sse2"
  ResizeDecodeKernel decode[RESIZE_CODEC_MEMBERS];
  ResizeEncodeKernel encode[RESIZE_CODEC_MEMBERS];
  ResizeAlphaWeightKernel alpha[RESIZE_ALPHA_MEMBERS];
};

// Fills the table with the scalar kernels, then with those of the processor features of
// feature_word (CPU_* bits).
void ResizePixelKernelTableFill(ResizePixelKernelTable* table, uint32_t feature_word);

// The process's table, filled on first use from CpuFeatureWord.
const ResizePixelKernelTable* ResizePixelKernels();

// Names of the members, such as "ResizeDecodeU8Bgra", "ResizeEncodeSrgb8LinA2", "ResizeAlphaWeight4".
std::string ResizeCodecMemberName(int member, bool encode);
const char* ResizeAlphaMemberName(int member);

// ---- Selection ----------------------------------------------------------------------------------

// Point sampling on both axes with both types sRGB (1 or 2) is exact in the encoded values: both
// types are then taken as 0.
void ResizePointSampleTypes(bool both_axes_point, int* input_type, int* output_type);

// Integer channels are carried unscaled (0..255, 0..65535) when no alpha kernel is bound and both
// types are 0 or both are 3.
bool ResizeKeepIntegers(bool alpha_kernel_bound, int input_type, int output_type);

// The member for a side of the resize: its internal layout, its data type and the keep-integers
// flag. -1 for a layout or type out of range.
int ResizeCodecMemberFor(int internal_layout, int type, bool keep_integers);

ResizeDecodeKernel ResizeSelectDecode(const ResizePixelKernelTable* table, int internal_layout, int type,
                                      bool keep_integers);
ResizeEncodeKernel ResizeSelectEncode(const ResizePixelKernelTable* table, int internal_layout, int type,
                                      bool keep_integers);

// ---- Rows the resizer and the frame filters share -----------------------------------------------

// Copies bytes: from 64 bytes up in 64-byte blocks (the first block, then blocks from the next
// 64-byte-aligned destination address, the last block the final 64 bytes of the range), from 16 in
// 16-byte blocks the same way, below that byte by byte. Each block is read whole before it is written.
void ResizeCopyFloats(void* destination, const void* source, size_t bytes);

// Stores float B, G, R, A pixels as 8-bit B, G, R, A: colour through the sRGB8 encode, alpha
// linearly (ResizeEncodeSrgb8LinA4 over pixels x 4 values).
void ResizeFloatToSrgb8Row(uint8_t* output, int64_t pixels, const float* input);
