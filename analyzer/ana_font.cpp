// Unpacking the built-in fonts, their textures and text drawn with them.
#include "analyzer/ana_font.h"

#include <cstring>
#include <vector>

#include "analyzer/grix_gl.h"

// Turns packed bitmaps and metrics into glyph records and alpha textures, then draws strings from
// both. AnaFontsLoad has to run with a current GL context before text is measured or drawn,
// because it fills the glyph tables and texture names the text functions read. Measuring and
// drawing walk a string through the same ForEachGlyph and add the same whole-pixel advances, so an
// alignment shift matches what is drawn.
AnaGlyph anaGlyphs[ANA_FONT_COUNT][ANA_GLYPH_COUNT];

namespace {

uint32_t fontTextures[ANA_FONT_COUNT];

// Reads the packed stream: one bit at a time, a 3-bit value never from two words.
struct BitReader {
  const uint32_t* words;
  size_t count;
  // Starts at 1 because the constructor has already loaded word 0.
  size_t next = 1;
  uint32_t word;
  int32_t available = 32;
  BitReader(const uint32_t* w, size_t n) : words(w), count(n), word(n ? w[0] : 0) {}
  void Fetch() {
    // Past the end the stream reads as zeros, which unpack to blank texels, so a short stream
    // never indexes beyond the array.
    word = next < count ? words[next] : 0;
    ++next;
    available = 32;
  }
  uint32_t Bit() {
    if (available == 0) Fetch();
    const uint32_t bit = word & 1;
    word >>= 1;
    --available;
    return bit;
  }
  uint32_t Three() {
    // One or two bits left in a word are dropped, not joined to the next word. With 2 left, the
    // value is the low three bits of the next word.
    if (available < 3) Fetch();
    const uint32_t value = word & 7;
    word >>= 3;
    available -= 3;
    return value;
  }
};

// Walks a text as glyph indices: characters 32..126 as themselves, anything else (a UTF-8 character
// of several bytes, a stray byte) as one "?".
template <class Visit>
void ForEachGlyph(const char* text, Visit visit) {
  // Unsigned, so that bytes above 127 pass the range tests below instead of comparing as negative.
  const unsigned char* c = reinterpret_cast<const unsigned char*>(text);
  while (*c) {
    unsigned char byte = *c++;
    if (byte >= 32 && byte <= 126) {
      visit(byte - 32);
      continue;
    }
    const int more = byte >= 0xF0 && byte < 0xF8 ? 3 : byte >= 0xE0 && byte < 0xF0 ? 2 : byte >= 0xC0 && byte < 0xE0 ? 1 : 0;
    // Stops at the first byte that is not a continuation, the terminating zero included, so a
    // cut-off character cannot run past the end. E2 82 AC gives one "?", E2 41 gives "?" and "A".
    for (int k = 0; k < more && (*c & 0xC0) == 0x80; ++k) ++c;
    visit('?' - 32);
  }
}

}  // namespace

// A blank texel takes one bit, any other four: the flag, then a level 0 to 7 that becomes 31 to
// 255. Row 0 and the first and last columns are not in the stream and stay 0.
void AnaUnpackBits(const uint32_t* words, size_t wordCount, int32_t width, int32_t height, int32_t lastRow,
                   uint8_t* image) {
  std::memset(image, 0, static_cast<size_t>(width) * height);
  BitReader reader(words, wordCount);
  for (int32_t y = 1; y <= lastRow && y < height; ++y)
    for (int32_t x = 1; x < width - 1; ++x)
      image[static_cast<size_t>(y) * width + x] = reader.Bit() ? static_cast<uint8_t>(reader.Three() * 32 + 31) : 0;
}

// Metrics are in texels. textureHeight both sizes the image and scales the t coordinates, so it
// must be the height the texture is uploaded with.
void AnaFontUnpack(const AnaFontData& font, AnaGlyph* glyphs, uint8_t* image, int32_t textureHeight,
                   int32_t glyphCount) {
  if (image) AnaUnpackBits(font.words, font.wordCount, font.width, textureHeight, font.lastRow, image);
  if (!glyphs) return;
  const float w = static_cast<float>(font.width), h = static_cast<float>(textureHeight);
  for (int32_t i = 0; i < glyphCount; ++i) {
    const float tx = font.textureX[i], ty = font.textureY[i];
    const float gw = font.glyphWidth[i], gh = font.glyphHeight[i];
    const int16_t xo = font.xOffset[i], yo = font.yOffset[i];
    AnaGlyph& g = glyphs[i];
    g.s0 = tx / w;
    g.t0 = ty / h;
    g.s1 = (tx + gw) / w;
    g.t1 = (ty + gh) / h;
    g.x0 = xo;
    g.y0 = yo;
    g.x1 = static_cast<int16_t>(xo + font.glyphWidth[i]);
    g.y1 = static_cast<int16_t>(yo + font.glyphHeight[i]);
    // Adding 8 rounds to the nearest pixel: 137 sixteenths (8.5625) become 145 >> 4 = 9.
    g.advance = (font.advance16[i] + 8) >> 4;
    // Texture and pixel rectangles both grow by half a unit on each side, so one texel still
    // covers one pixel.
    g.hs0 = (tx - 0.5f) / w;
    g.ht0 = (ty - 0.5f) / h;
    g.hs1 = (tx + gw + 0.5f) / w;
    g.ht1 = (ty + gh + 0.5f) / h;
    g.hx0 = xo - 0.5f;
    g.hy0 = yo - 0.5f;
    g.hx1 = xo + gw + 0.5f;
    g.hy1 = yo + gh + 0.5f;
    g.advanceF = font.advance16[i] * 0.0625f;
  }
}

uint32_t AnaMakeAlphaTexture(const uint8_t* pixels, int32_t width, size_t byteCount, bool nearest) {
  GLuint texture = 0;
  grixgl.glGenTextures(1, &texture);
  grixgl.glBindTexture(GL_TEXTURE_2D, texture);
  // Rows are packed one byte per texel; the default alignment of 4 would skew any width not
  // divisible by 4.
  grixgl.glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  grixgl.glTexImage2D(GL_TEXTURE_2D, 0, GL_ALPHA, width, static_cast<GLsizei>(byteCount / width), 0, GL_ALPHA,
                      GL_UNSIGNED_BYTE, pixels);
  grixgl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  grixgl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  // Must be set, as the default minifying filter expects mipmaps and none are uploaded.
  grixgl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, nearest ? GL_NEAREST : GL_LINEAR);
  grixgl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, nearest ? GL_NEAREST : GL_LINEAR);
  return texture;
}

void AnaFontsLoad() {
  for (int32_t f = 0; f < ANA_FONT_COUNT; ++f) {
    const AnaFontData& font = kAnaFonts[f];
    std::vector<uint8_t> image(static_cast<size_t>(font.width) * font.height);
    AnaFontUnpack(font, anaGlyphs[f], image.data(), font.height);
    fontTextures[f] = AnaMakeAlphaTexture(image.data(), font.width, image.size(), true);
  }
}

int32_t AnaTextWidth(int32_t font, const char* text) {
  int32_t width = 0;
  ForEachGlyph(text, [&](int32_t g) { width += anaGlyphs[font][g].advance; });
  return width;
}

void AnaDrawText(int32_t font, int32_t x, int32_t y, int32_t alignment, const char* text) {
  // For a width of 25 the pen starts 12 pixels to the left.
  if (alignment == 1) x -= AnaTextWidth(font, text) / 2;
  if (alignment == 2) x -= AnaTextWidth(font, text);
  grixgl.glBindTexture(GL_TEXTURE_2D, fontTextures[font]);
  grixgl.glEnable(GL_TEXTURE_2D);
  grixgl.glEnable(GL_BLEND);
  grixgl.glBegin(GL_QUADS);
  ForEachGlyph(text, [&](int32_t index) {
    const AnaGlyph& g = anaGlyphs[font][index];
    grixgl.glTexCoord2f(g.s0, g.t0);
    grixgl.glVertex2i(x + g.x0, y + g.y0);
    grixgl.glTexCoord2f(g.s1, g.t0);
    grixgl.glVertex2i(x + g.x1, y + g.y0);
    grixgl.glTexCoord2f(g.s1, g.t1);
    grixgl.glVertex2i(x + g.x1, y + g.y1);
    grixgl.glTexCoord2f(g.s0, g.t1);
    grixgl.glVertex2i(x + g.x0, y + g.y1);
    // x is captured by reference and serves as the pen.
    x += g.advance;
  });
  grixgl.glEnd();
  grixgl.glDisable(GL_TEXTURE_2D);
  grixgl.glDisable(GL_BLEND);
}

// A glyph point (gx, gy) lands at (x + gy, y - gx), and the pen moves up. Alignment therefore adds
// to y, starting the text lower.
void AnaDrawTextVertical(int32_t font, int32_t x, int32_t y, int32_t alignment, const char* text) {
  if (alignment == 1) y += AnaTextWidth(font, text) / 2;
  if (alignment == 2) y += AnaTextWidth(font, text);
  grixgl.glBindTexture(GL_TEXTURE_2D, fontTextures[font]);
  grixgl.glEnable(GL_TEXTURE_2D);
  grixgl.glEnable(GL_BLEND);
  grixgl.glBegin(GL_QUADS);
  ForEachGlyph(text, [&](int32_t index) {
    const AnaGlyph& g = anaGlyphs[font][index];
    grixgl.glTexCoord2f(g.s0, g.t0);
    grixgl.glVertex2i(x + g.y0, y - g.x0);
    grixgl.glTexCoord2f(g.s1, g.t0);
    grixgl.glVertex2i(x + g.y0, y - g.x1);
    grixgl.glTexCoord2f(g.s1, g.t1);
    grixgl.glVertex2i(x + g.y1, y - g.x1);
    grixgl.glTexCoord2f(g.s0, g.t1);
    grixgl.glVertex2i(x + g.y1, y - g.x0);
    y -= g.advance;
  });
  grixgl.glEnd();
  grixgl.glDisable(GL_TEXTURE_2D);
  grixgl.glDisable(GL_BLEND);
}
