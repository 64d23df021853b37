// Text drawn whole on an X server of the test's own: one-line fields and labels show the descenders
// of "gjpqy"; Greek, Cyrillic and CJK letters in a field and in a list row are the letters the
// installed fonts draw (as fontconfig picks them and stb_truetype rasterizes them), not "?"; long
// names in any script, with combining marks, right-to-left letters and characters no font has, stay
// inside their controls. Pictures stay in the build folder (ZEL_BUILD_DIR) as fonts_*.png.
#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>
#include <stb_truetype.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/ui/edit_text.h"
#include "host/ui/fonts.h"
#include "host/ui/testing/xvfb_test_server.h"
#include "host/ui/ui.h"
#include "platform/testing/test_temp_folder.h"

namespace {

const char kTitle[] = "Scripts";
constexpr int32_t kWidth = 400, kHeight = 200;
const char kDescenders[] = "gjpqy";
const char kScripts[] = "\u03a9\u0436\u65e5\u672c";
// Fields with one and with three rows between their line and their frame; a field and a list row
// holding the scripts; beside them, long names of every kind.
const UiRect kButton = {10, 160, 80, 24}, kLowField = {10, 10, 160, 15}, kField = {10, 35, 160, 22},
             kScriptField = {10, 67, 160, 22}, kScriptList = {10, 99, 160, 40}, kLongField = {200, 10, 180, 22},
             kLongList = {200, 42, 180, 60}, kLongStatic = {200, 112, 180, 14}, kLowStatic = {100, 165, 100, 13};

std::string Repeated(const std::string& piece, size_t bytes) {
  std::string text;
  while (text.size() + piece.size() <= bytes) text += piece;
  return text;
}

// Names of at most 255 bytes: CJK; Hebrew and Arabic; letters with combining marks; characters that
// no font has (unassigned, beyond 16 bits).
const std::vector<std::string> kLongNames = {
    Repeated("\u540d", 255), Repeated("\u05e9\u05dc\u05d5\u05dd \u0645\u0631\u062d\u0628\u0627 ", 255),
    Repeated("e\u0301\u0323a\u0308\u0304", 255), Repeated("\u0378\U0001F600x", 255)};

TEST(FontsXvfbChild, Run) {
  const char* done = std::getenv("ZEL_FONTS_CHILD_DONE");
  if (!done) GTEST_SKIP() << "runs only inside the tests below";
  alarm(3 * kXvfbPatienceSeconds);
  ASSERT_FALSE(UiIsHeadless());
  const UiWindowDesc desc = {kTitle, UiDefWindowProc, UI_NO_WINDOW, {100, 100, kWidth, kHeight}, 0, nullptr};
  const UiWindow window = UiCreateWindow(&desc);
  const UiControlDesc controls[] = {{UI_CONTROL_BUTTON, 10, "OK", kButton, 0},
                                    {UI_CONTROL_EDIT, 11, kDescenders, kLowField, 0},
                                    {UI_CONTROL_EDIT, 12, kDescenders, kField, 0},
                                    {UI_CONTROL_EDIT, 13, kScripts, kScriptField, 0},
                                    {UI_CONTROL_LIST, 14, "", kScriptList, 0},
                                    {UI_CONTROL_EDIT, 15, kLongNames[0].c_str(), kLongField, 0},
                                    {UI_CONTROL_LIST, 16, "", kLongList, 0},
                                    {UI_CONTROL_STATIC, 17, kLongNames[1].c_str(), kLongStatic, 0},
                                    {UI_CONTROL_STATIC, 18, kDescenders, kLowStatic, 0}};
  for (const UiControlDesc& control : controls) UiAddControl(window, &control);
  UiListAdd(window, 14, kScripts);
  for (const std::string& name : kLongNames) UiListAdd(window, 16, name.c_str());
  UiShowWindow(window, true);
  while (!Exists(done)) PumpMessagesFor(10);
  UiDestroyWindow(window);
}

// Dark: the ink of black text, antialiased edges at least half covered.
bool Ink(uint32_t p) { return ((p >> 16) & 255) + ((p >> 8) & 255) + (p & 255) < 3 * 128; }

// Ink on the row where the descenders of a line of text end, the line's fourteenth row; the line
// starts at top and runs from x over width pixels.
int32_t DescenderInk(const Picture& picture, int32_t x, int32_t top, int32_t width) {
  int32_t ink = 0;
  for (int32_t column = x; column < x + width; ++column) ink += Ink(picture.At(column, top + 13));
  return ink;
}

// A one-line field's line starts at its text area, a row higher when its frame leaves less than two
// rows above it.
int32_t FieldDescenderInk(const Picture& picture, const UiRect& field) {
  const UiRect frame = UiLayOutControl(UI_CONTROL_EDIT, 0, field, "").frame;
  const UiRect area = UiEditTextArea(field, 0);
  return DescenderInk(picture, area.x, area.y - (area.y - frame.y >= 2 ? 0 : 1), area.w);
}

// The text as the font library draws it: each character from the font fontconfig matches for it,
// rasterized by stb_truetype at the size the fonts give that font's letters (host/ui/fonts.h) on the
// baseline of the built-in font's letters (under row 10 of the line), one after the other by their
// advances rounded to whole pixels. 255 where a pixel is fully covered.
struct Coverage {
  int32_t w = 0, h = 16;
  std::vector<uint8_t> values;
  uint8_t At(int32_t x, int32_t y) const { return values[static_cast<size_t>(y) * w + x]; }
};

// The installed font fontconfig matches for a character in sans-serif text, read whole; its index in
// a collection in *index. Empty when none matches.
std::vector<unsigned char> FontFor(FcConfig* config, uint32_t character, int* index) {
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif"));
  FcCharSet* wanted = FcCharSetCreate();
  FcCharSetAddChar(wanted, character);
  FcPatternAddCharSet(pattern, FC_CHARSET, wanted);
  FcConfigSubstitute(config, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result;
  FcPattern* match = FcFontMatch(config, pattern, &result);
  FcChar8* file = nullptr;
  std::vector<unsigned char> bytes;
  if (match && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) {
    FcPatternGetInteger(match, FC_INDEX, 0, index);
    std::ifstream stream(reinterpret_cast<const char*>(file), std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
  }
  if (match) FcPatternDestroy(match);
  FcCharSetDestroy(wanted);
  FcPatternDestroy(pattern);
  return bytes;
}

// The characters of valid UTF-8 text of two- and three-byte characters.
std::vector<uint32_t> Characters(const std::string& text) {
  std::vector<uint32_t> characters;
  for (size_t at = 0; at < text.size();) {
    const unsigned char lead = static_cast<unsigned char>(text[at]);
    const size_t length = lead >= 0xE0 ? 3 : 2;
    uint32_t character = lead & (length == 3 ? 0x0F : 0x1F);
    for (size_t i = 1; i < length; ++i) character = character << 6 | (static_cast<unsigned char>(text[at + i]) & 0x3F);
    characters.push_back(character);
    at += length;
  }
  return characters;
}

Coverage DrawnByTheFontLibrary(const std::string& text) {
  const std::vector<uint32_t> characters = Characters(text);
  Coverage coverage;
  coverage.w = 16 * static_cast<int32_t>(characters.size());  // wider than any glyph at this size
  coverage.values.assign(static_cast<size_t>(coverage.w) * coverage.h, 0);
  FcConfig* config = FcInitLoadConfigAndFonts();
  int32_t pen = 0;
  for (uint32_t character : characters) {
    int index = 0;
    const std::vector<unsigned char> bytes = FontFor(config, character, &index);
    stbtt_fontinfo font;
    if (bytes.empty() || !stbtt_InitFont(&font, bytes.data(), stbtt_GetFontOffsetForIndex(bytes.data(), index))) {
      ADD_FAILURE() << "no font for " << std::hex << character;
      continue;
    }
    UiFontsShaper drawing;
    if (!UiFontsShaperOf(character, &drawing)) ADD_FAILURE() << "the fonts have no font for " << std::hex << character;
    const float scale = drawing.scale;
    int x0, y0, x1, y1, advance, bearing;
    stbtt_GetCodepointBitmapBox(&font, static_cast<int>(character), scale, scale, &x0, &y0, &x1, &y1);
    std::vector<uint8_t> glyph(static_cast<size_t>(std::max(x1 - x0, 0)) * std::max(y1 - y0, 0));
    stbtt_MakeCodepointBitmap(&font, glyph.data(), x1 - x0, y1 - y0, x1 - x0, scale, scale, static_cast<int>(character));
    for (int32_t y = y0; y < y1; ++y)
      for (int32_t x = x0; x < x1; ++x)
        if (pen + x >= 0 && pen + x < coverage.w && 11 + y >= 0 && 11 + y < coverage.h)
          coverage.values[static_cast<size_t>(11 + y) * coverage.w + pen + x] =
              glyph[static_cast<size_t>(y - y0) * (x1 - x0) + (x - x0)];
    stbtt_GetCodepointHMetrics(&font, static_cast<int>(character), &advance, &bearing);
    pen += static_cast<int32_t>(static_cast<float>(advance) * scale + 0.5f);
  }
  FcConfigDestroy(config);
  // Cut to the pen's end.
  Coverage cut;
  cut.w = std::clamp(pen, 1, coverage.w);
  for (int32_t y = 0; y < coverage.h; ++y)
    for (int32_t x = 0; x < cut.w; ++x) cut.values.push_back(coverage.At(x, y));
  return cut;
}

// How many pixels differ, as ink or no ink, between the picture's text whose line starts near (x, y)
// and the font library's: the fewest over the places a few pixels round it. The count of the
// library's ink pixels in *ink.
int32_t Mismatches(const Picture& picture, int32_t x, int32_t y, const Coverage& drawn, int32_t* ink) {
  *ink = 0;
  for (uint8_t value : drawn.values) *ink += value >= 128;
  int32_t fewest = INT32_MAX;
  for (int32_t dy = -2; dy <= 2; ++dy)
    for (int32_t dx = -2; dx <= 2; ++dx) {
      int32_t differing = 0;
      for (int32_t row = 0; row < drawn.h; ++row)
        for (int32_t column = 0; column < drawn.w; ++column)
          differing += (drawn.At(column, row) >= 128) != Ink(picture.At(x + dx + column, y + dy + row));
      fewest = std::min(fewest, differing);
    }
  return fewest;
}

// Pixels outside every control that are not the window's face: text drawn over a neighbour.
int32_t InkOutsideControls(const Picture& picture) {
  const UiRect controls[] = {kButton,    kLowField,  kField,      kScriptField, kScriptList,
                             kLongField, kLongList, kLongStatic, kLowStatic};
  int32_t outside = 0;
  for (int32_t y = 0; y < kHeight; ++y)
    for (int32_t x = 0; x < kWidth; ++x) {
      bool inside = false;
      for (const UiRect& r : controls) inside |= x >= r.x - 1 && x <= r.x + r.w && y >= r.y - 1 && y <= r.y + r.h;
      outside += !inside && picture.At(x, y) != UI_COLOUR_FACE;
    }
  return outside;
}

TEST(FontsUnderXvfb, FieldsShowDescendersAndEveryScriptAsTheFontLibraryDrawsIt) {
  std::string missing;
  if (!ToolsForXvfbKeys(&missing)) GTEST_SKIP() << missing;
  XServer server;
  ASSERT_GT(server.pid, 0) << "Xvfb did not start";
  ASSERT_TRUE(server.StartWindowManager());
  TestTempFolder folder;
  const std::string done = folder.path.string() + "/done";
  Child child;
  StartOnDisplay(&child, server.display, ThisTest("FontsXvfbChild.Run"), {"ZEL_FONTS_CHILD_DONE=" + done});
  const Geometry window = AwaitWindow(server.display, kTitle, &child);
  ASSERT_FALSE(window.id.empty()) << "the window did not show" << child.Ending() << server.State();
  const Picture picture = PhotographDrawn(server.display, window, "fonts_scripts.png");
  ASSERT_EQ(picture.w, kWidth);

  EXPECT_GE(FieldDescenderInk(picture, kLowField), 5) << "a field one row off its frame cuts the descenders";
  EXPECT_GE(FieldDescenderInk(picture, kField), 5) << "a field cuts the descenders";
  // A label a line high shows its line a row higher.
  EXPECT_GE(DescenderInk(picture, kLowStatic.x, kLowStatic.y - 1, kLowStatic.w), 5) << "a label cuts the descenders";

  const Coverage drawn = DrawnByTheFontLibrary(kScripts);
  const UiRect area = UiEditTextArea(kScriptField, 0), row = UiListRowRect(kScriptList, 0);
  const struct {
    const char* where;
    int32_t x, y;
  } places[] = {{"field", area.x, area.y}, {"list row", row.x, row.y + (row.h - UiLineHeight()) / 2}};
  for (const auto& place : places) {
    int32_t ink = 0;
    const int32_t differing = Mismatches(picture, place.x, place.y, drawn, &ink);
    EXPECT_GT(ink, 40);
    EXPECT_LE(differing, ink / 10) << "the " << place.where << " does not show the letters the font library draws";
  }
  EXPECT_EQ(InkOutsideControls(picture), 0) << "text runs over a neighbour";

  std::ofstream(done) << "done";
  const int status = child.WaitFor();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
