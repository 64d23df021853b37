// The fonts every back end measures and draws text with. ImGui's built-in font draws the characters
// it has (its cells set the dialogs' metrics); any other character comes from the first installed
// font that fontconfig offers for it, looked up and loaded the first time a text holding it is
// measured or noted for drawing. A character that no installed font has is drawn as a box of the
// built-in font's cell; "…" is three dots in one cell. An installed font's letters are sized to the
// built-in font's letters, not to its line.
//
// Runs of text that a font draws shaped (its glyphs chosen and placed by HarfBuzz from the run as a
// whole) are drawn through characters of the Private Use Area, each standing for one glyph of a font
// at one place; the private-use characters of a text draw as the box.
//
// Measuring and noting may run on any thread. Building an atlas allocates through ImGui, which counts
// allocations in the current context, so it runs on the thread that draws with that context.
#pragma once

#include <imgui.h>

struct hb_font_t;

#include <cstddef>
#include <cstdint>

// Looks up the fonts of the text's characters that were not seen before.
void UiFontsNote(const char* text, size_t length);

// Grows each time a character is taken from a font other than the built-in one: an atlas built at
// an earlier count lacks its glyph.
uint32_t UiFontsGeneration();

// Builds the atlas anew with the built-in font and every character noted so far, the box and the
// dots included, and gives the generation it holds. Returns the font to draw with.
ImFont* UiFontsBuildAtlas(ImFontAtlas* atlas, uint32_t* generation);

// The size of text as a font of UiFontsBuildAtlas lays it out, rounded up to whole pixels as
// ImGui::CalcTextSize does; wrapped at wrapWidth when that is above 0. Notes the text's characters.
ImVec2 UiFontsMeasure(const char* text, size_t length, float wrapWidth);

// Where a line of text wrapped at wrapWidth ends as a font of UiFontsBuildAtlas breaks it (as ImGui
// does, after the last word that fits; inside a word that does not fit alone): its bytes, which may be
// none when not even the first character fits. Notes the text's characters.
size_t UiFontsWrapPoint(const char* text, size_t length, float wrapWidth);

// An installed font for shaping runs of text: HarfBuzz's font of it, which measures in the font's
// units, and the pixels per unit that its letters are drawn at.
struct UiFontsShaper {
  int32_t face = -1;
  hb_font_t* font = nullptr;  // kept for the process, not to be changed
  float scale = 0;
};

// The installed font that draws the character, as UiFontsNote picks it; false for the built-in font's
// characters and for those that no installed font has.
bool UiFontsShaperOf(uint32_t character, UiFontsShaper* shaper);

// The character that draws glyph glyph (by its index in the font) of the shaper's face dx pixels
// right of and dy pixels below where the character is drawn, the next one advance pixels further
// on: taken for it the first time, which starts a new generation. 0 when none is left.
ImWchar UiFontsGlyphCharacter(int32_t face, uint32_t glyph, int32_t dx, int32_t dy, int32_t advance);

// Whether a mark that takes no room (a character whose advance is 0) is drawn over the character
// shown after it: fonts draw the marks of right-to-left scripts right of the pen, over the letter
// drawn next, and those of left-to-right scripts left of it, over the letter drawn before. Notes the
// character.
bool UiFontsMarkLeansRight(unsigned int character);

// The line height of the built-in font.
float UiFontsLineHeight();
