// The analyzer's four built-in bitmap fonts (rows of 9, 14, 18 and 24 pixels, characters 32 to 126)
// and text drawn with them as one textured quad per character, tinted by the current colour.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int32_t ANA_FONT_COUNT = 4;
constexpr int32_t ANA_GLYPH_COUNT = 95;  // characters 32 to 126
constexpr int32_t ANA_FONT_GRAPH = 2;    // every text of the graph
constexpr int32_t ANA_FONT_STATS = 3;    // the statistics boxes

// A font as it is built in: the packed alpha bitmap (a bit stream of words, least significant bit
// first, of the inner texels of rows 1 to lastRow) and seven metrics of each glyph.
struct AnaFontData {
  const uint32_t* words;
  size_t wordCount;
  int32_t width, height;  // of its texture
  int32_t lastRow;
  int32_t rowHeight;
  const int16_t* xOffset;
  const int16_t* yOffset;
  const uint16_t* glyphWidth;
  const uint16_t* glyphHeight;
  const uint16_t* textureX;
  const uint16_t* textureY;
  const uint16_t* advance16;  // in 1/16 pixel
};
extern const AnaFontData kAnaFonts[ANA_FONT_COUNT];
// The window layer's debug font (characters 32 to 127, 128 x 128 texels).
extern const AnaFontData kGrixDebugFont;
constexpr int32_t GRIX_DEBUG_GLYPH_COUNT = 96;

struct AnaGlyph {
  float s0, t0, s1, t1;             // texture corners
  int16_t x0, y0, x1, y1;           // pixels from the pen, y downwards
  int32_t advance;                  // pixels
  float hs0, ht0, hs1, ht1;         // texture rectangle grown by half a texel
  float hx0, hy0, hx1, hy1;         // pixel rectangle grown by half a pixel
  float advanceF;
};

// The glyph tables of the four fonts, filled by AnaFontsLoad or AnaFontUnpack.
extern AnaGlyph anaGlyphs[ANA_FONT_COUNT][ANA_GLYPH_COUNT];

// Unpacks a packed bitmap into image (width x textureHeight bytes, cleared first) when it is given and
// fills the glyph records (glyphCount of them) when they are given.
void AnaFontUnpack(const AnaFontData& font, AnaGlyph* glyphs, uint8_t* image, int32_t textureHeight,
                   int32_t glyphCount = ANA_GLYPH_COUNT);
// The unpacking of the bit stream alone (image of width x height bytes, rows 1..lastRow inner texels).
void AnaUnpackBits(const uint32_t* words, size_t wordCount, int32_t width, int32_t height, int32_t lastRow,
                   uint8_t* image);

// An alpha texture of the pixels (height = byteCount / width), clamped, nearest or linear.
uint32_t AnaMakeAlphaTexture(const uint8_t* pixels, int32_t width, size_t byteCount, bool nearest);
// Unpacks all four fonts and uploads them as textures (nearest filtering).
void AnaFontsLoad();

// Alignment: 0 left, 1 centred, 2 right. Bytes outside 32..126 draw and measure as "?", one for each
// UTF-8 character or stray byte.
void AnaDrawText(int32_t font, int32_t x, int32_t y, int32_t alignment, const char* text);
// The text turned a quarter so that it reads upwards from (x, y).
void AnaDrawTextVertical(int32_t font, int32_t x, int32_t y, int32_t alignment, const char* text);
int32_t AnaTextWidth(int32_t font, const char* text);
