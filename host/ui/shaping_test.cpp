// Shaped runs as the text layer lays them out: each HarfBuzz cluster one glyph, drawn through the
// glyph characters of the fonts, so that the caret and clicks stop only where a cluster starts or
// ends, or between the characters as a reader counts them inside it. The fonts are Noto Sans Thai, Devanagari, Khmer and Myanmar (scripts/deps).
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "host/ui/display_order.h"
#include "host/ui/ui.h"

namespace {

bool AllGlyphCharacters(const std::string& shown) {
  for (size_t at = 0; at < shown.size(); at += 3)
    if (static_cast<unsigned char>(shown[at]) != 0xEE && static_cast<unsigned char>(shown[at]) != 0xEF) return false;
  return !shown.empty() && shown.size() % 3 == 0;
}

TEST(UiShaping, ClustersAreTheCaretStops) {
  const struct {
    const char* stored;
    std::vector<int32_t> stops;  // byte offsets where the caret may stand, in stored order
  } cases[] = {
      // Ha and the vowel sign i shown before it; the conjunct kssa; "hindi": a half form is a cluster
      // of its own.
      {"\u0939\u093f", {0, 6}},
      {"\u0915\u094d\u0937", {0, 9}},
      {"\u0939\u093f\u0928\u094d\u0926\u0940", {0, 6, 12, 18}},
      // Thai "sawatdi": a vowel sign or tone mark over its consonant goes with it.
      {"\u0e2a\u0e27\u0e31\u0e2a\u0e14\u0e35", {0, 3, 9, 12, 18}},
      // Khmer "khmer": kha, the sign that puts mo under it and the vowel sign are one glyph, which holds
      // two characters as a reader counts them (kha with the sign, mo with the vowel sign): the caret
      // may stand between them, inside the glyph.
      {"\u1781\u17d2\u1798\u17c2\u179a", {0, 6, 12, 15}},
      // Latin round a shaped run, and a shaped run inside a right-to-left line.
      {"ab \u0939\u093f cd", {0, 1, 2, 3, 9, 10, 11, 12}},
      {"\u05e9\u05dc\u05d5\u05dd \u0939\u093f", {0, 2, 4, 6, 8, 9, 15}},
      // An Arabic word with a fatha on its first beh: the fatha goes with its letter.
      {"\u0628\u064e\u0628\u0628", {0, 4, 6, 8}},
  };
  for (const auto& c : cases) {
    const std::string stored = c.stored;
    const UiShownLine line = UiShowLine(stored.data(), stored.size());
    std::set<int32_t> stops;
    for (const UiShownGlyph& glyph : line.glyphs) stops.insert({glyph.from, glyph.to});
    EXPECT_EQ(std::vector<int32_t>(stops.begin(), stops.end()), c.stops) << stored;
    EXPECT_EQ(UiTextWidth(stored.data(), stored.size(), false), line.width) << stored;
    // A click anywhere puts the caret on a stop, and the caret at each stop stands on the line.
    for (int32_t x = -2; x <= line.width + 2; ++x) EXPECT_EQ(stops.count(UiShownOffsetAt(line, x)), 1u) << stored << " at " << x;
    for (const int32_t stop : c.stops) {
      const int32_t caret = UiShownCaretX(line, stop);
      EXPECT_TRUE(caret >= 0 && caret <= line.width) << stored << " stop " << stop;
    }
  }
  // The caret between the two characters of the Khmer glyph stands inside it.
  const std::string khmer = "\u1781\u17d2\u1798\u17c2\u179a";
  const UiShownLine line = UiShowLine(khmer.data(), khmer.size());
  EXPECT_LT(UiShownCaretX(line, 0), UiShownCaretX(line, 6));
  EXPECT_LT(UiShownCaretX(line, 6), UiShownCaretX(line, 12));
  // A run of a shaped script is drawn through glyph characters alone; a private-use character of the
  // text itself is the box, never a glyph of a shaped run.
  EXPECT_TRUE(AllGlyphCharacters(UiShownText("\u0915\u094d\u0937")));
  EXPECT_TRUE(AllGlyphCharacters(UiShownText("\u0e2a\u0e27\u0e31\u0e2a\u0e14\u0e35")));
  EXPECT_TRUE(AllGlyphCharacters(UiShownText("\u0628\u064e\u0628\u0628")));
  EXPECT_EQ(UiShownText("\ue000x\uf8ff"), "\ufffdx\ufffd");
}

}  // namespace
