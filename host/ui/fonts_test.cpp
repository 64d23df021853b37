// Text beyond the built-in font: measured as the atlas a window draws with lays it out, drawn from
// an installed font where one has the character and as a box where none has. The fonts the tests
// rely on (DejaVu Sans, Droid Sans Fallback) are installed by scripts/deps.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "host/ui/display_order.h"
#include "host/ui/fonts.h"
#include "host/ui/ui.h"

namespace {

const ImWchar kBox = 0xFFFD;

// A file name of 255 bytes: "名" (three bytes) 85 times.
std::string LongName() {
  std::string name;
  while (name.size() < 255) name += "\u540d";
  return name;
}

// Texts of every kind a file name may hold.
const std::vector<std::string> kTexts = {
    "\u03a9\u0436\u65e5\u672c.png",                           // Greek, Cyrillic, CJK
    "abc",                                                     // the built-in font only
    "e\u0301te\u0301 a\u0308",                                 // combining marks
    "\u05e9\u05dc\u05d5\u05dd \u0645\u0631\u062d\u0628\u0627",  // right-to-left letters
    "\u0378\U0001F600\uE000",                                  // unassigned, beyond 16 bits, private use
    "bad \xFF\xC3 bytes \xE6\x97",                             // broken UTF-8
    "\u2026/clip.kv2",                                         // the ellipsis of shortened paths
    "\u0939\u093f\u0928\u094d\u0926\u0940 \u0e2a\u0e27\u0e31\u0e2a\u0e14\u0e35",  // shaped runs
    LongName(),
};

// Text is drawn as it is shown (display order, Arabic joined), and measured so.
TEST(UiFonts, TextIsMeasuredAsTheDrawingAtlasLaysItOut) {
  for (const std::string& text : kTexts) {
    const std::string shown = UiShownText(text);
    UiFontsNote(shown.data(), shown.size());
  }
  ImFontAtlas atlas;
  uint32_t generation = 0;
  ImFont* font = UiFontsBuildAtlas(&atlas, &generation);
  EXPECT_EQ(generation, UiFontsGeneration());
  for (const std::string& text : kTexts) {
    const std::string shown = UiShownText(text);
    const ImVec2 drawn = font->CalcTextSizeA(font->FontSize, FLT_MAX, 0, shown.data(), shown.data() + shown.size());
    EXPECT_EQ(UiTextWidth(text.data(), text.size(), false), static_cast<int32_t>(std::ceil(drawn.x))) << text;
  }
  // Wrapped text breaks where the atlas's font breaks it.
  const std::string words = "\u65e5\u672c\u8a9e\u306e \u30d5\u30a1\u30a4\u30eb\u540d abc \u03a9\u0436";
  const ImVec2 wrapped = font->CalcTextSizeA(font->FontSize, FLT_MAX, 60, words.data(), words.data() + words.size());
  EXPECT_EQ(UiFontsMeasure(words.data(), words.size(), 60).y, std::ceil(wrapped.y));
  EXPECT_GT(wrapped.y, font->FontSize);
}

TEST(UiFonts, InstalledFontsDrawWhatTheBuiltInFontLacksAndABoxStandsForTheRest) {
  const std::string text = "\u03a9\u0436\u65e5\u672c\u0378";
  UiFontsNote(text.data(), text.size());
  ImFontAtlas atlas;
  uint32_t generation = 0;
  ImFont* font = UiFontsBuildAtlas(&atlas, &generation);
  EXPECT_EQ(font->FallbackChar, kBox);
  for (ImWchar found : {0x03a9, 0x0436, 0x65e5, 0x672c, 0x2026}) {
    const ImFontGlyph* glyph = font->FindGlyphNoFallback(found);
    ASSERT_NE(glyph, nullptr) << std::hex << found;
    EXPECT_GT(glyph->X1 - glyph->X0, 0) << std::hex << found;
  }
  EXPECT_EQ(font->FindGlyphNoFallback(0x0378), nullptr);
  EXPECT_EQ(font->FindGlyph(0x0378), font->FindGlyph(kBox));
  // The box and the dots take the built-in font's cell, as "?" did.
  for (const char* cell : {"\u0378", "\U0001F600", "\xFF", "\u2026", "?"})
    EXPECT_EQ(UiTextWidth(cell, std::strlen(cell), false), 7) << cell;
  // An installed font's small letters stand as tall as the built-in font's x, whatever room the font
  // leaves over and under them: Greek kappa, Cyrillic pe, Thai ko kai.
  const std::string small = "\u03ba\u043f\u0e01";
  UiFontsNote(small.data(), small.size());
  font = UiFontsBuildAtlas(&atlas, &generation);
  const float x = font->FindGlyph('x')->Y1 - font->FindGlyph('x')->Y0;
  for (ImWchar letter : {0x03ba, 0x043f, 0x0e01}) {
    const ImFontGlyph* glyph = font->FindGlyphNoFallback(letter);
    ASSERT_NE(glyph, nullptr) << std::hex << letter;
    EXPECT_NEAR(glyph->Y1 - glyph->Y0, x, 1) << std::hex << letter;
  }
  // A CJK letter is wider than a cell; a combining mark takes no room of its own.
  EXPECT_GT(UiTextWidth("\u65e5", 3, false), 7);
  EXPECT_EQ(UiTextWidth("e\u0301", 3, false), 7);
}

// A character noted after an atlas was built is a new generation: the window builds its atlas again.
TEST(UiFonts, ANewCharacterIsANewGeneration) {
  const uint32_t before = UiFontsGeneration();
  UiFontsNote("\u0416", 2);  // Cyrillic capital Zhe, in no other test
  EXPECT_EQ(UiFontsGeneration(), before + 1);
  UiFontsNote("\u0416 abc", 6);
  EXPECT_EQ(UiFontsGeneration(), before + 1);
}

// Threads measuring new characters of several scripts at once, shaped or not, get the widths one
// thread gets.
TEST(UiFontsThreads, MeasuringFromManyThreadsAgrees) {
  const std::vector<std::string> texts = {"\u4e00\u4e01\u4e03", "\u0410\u0411\u0412", "\u05d0\u05d1\u05d2",
                                          "\u0391\u0392\u0393", "\u3042\u3044\u3046", "\uac00\uac01\uac02",
                                          // shaped runs: Bengali, Khmer, Arabic with harakat
                                          "\u09ac\u09be\u0982\u09b2\u09be", "\u1781\u17d2\u1798\u17c2\u179a",
                                          "\u0645\u064e\u0631\u0652\u062d\u064e\u0628\u064b\u0627"};
  std::vector<std::vector<int32_t>> widths(4);
  std::vector<std::thread> threads;
  for (auto& seen : widths)
    threads.emplace_back([&texts, &seen] {
      for (int round = 0; round < 20; ++round)
        for (const std::string& text : texts) seen.push_back(UiTextWidth(text.data(), text.size(), false));
    });
  for (std::thread& thread : threads) thread.join();
  for (const auto& seen : widths) EXPECT_EQ(seen, widths[0]);
}

}  // namespace
