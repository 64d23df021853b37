// Lines in display order, and the caret and selection of a line that mixes directions mapped between
// the stored text and the shown line.
#include "host/ui/display_order.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/ui/edit_text.h"
#include "host/ui/fonts.h"
#include "host/ui/ui.h"

namespace {

TEST(UiDisplayOrder, LinesReadAsTheDesktopShowsThem) {
  const struct {
    const char* stored;
    const char* shown;
  } cases[] = {
      {"clip_01.kv2", "clip_01.kv2"},
      // A left-to-right name with a Hebrew word: the word reads from the right, and the number after
      // it goes with it (the bidirectional algorithm, as desktops draw it).
      {"clip_\u05e9\u05dc\u05d5\u05dd_01.kv2", "clip_01_\u05dd\u05d5\u05dc\u05e9.kv2"},
      {"clip_\u05e9\u05dc\u05d5\u05dd.kv2", "clip_\u05dd\u05d5\u05dc\u05e9.kv2"},
      // A name that starts with a Hebrew letter is a right-to-left line: its extension is at the left.
      {"\u05e9\u05dc\u05d5\u05dd.kv2", "kv2.\u05dd\u05d5\u05dc\u05e9"},
      // Digits are no strong character: the Hebrew after them decides.
      {"12 \u05d0\u05d1", "\u05d1\u05d0 12"},
      // Brackets in a right-to-left run are mirrored.
      {"\u05e9 (1)", "(1) \u05e9"},
      // Arabic joined: initial seen, the final ligature of lam and alef, isolated meem.
      {"\u0633\u0644\u0627\u0645", "\ufee1\ufefc\ufeb3"},
      // Each line on its own; a carriage return stays at its line's end.
      {"\u05d0\u05d1\r\nx\n\u05d2\u05d3", "\u05d1\u05d0\r\nx\n\u05d3\u05d2"},
      // A malformed byte is the replacement character, as it is drawn, and moves with its neighbours.
      {"\xff\u05d0\u05d1", "\u05d1\u05d0\ufffd"},
      // A letter and its marks are the precomposed character where there is one: e and an acute
      // accent; o with a diaeresis, after which no precomposed o takes the acute too; two jamo, one
      // Hangul syllable. A mark with nothing to compose with stays.
      {"e\u0301te\u0301", "\u00e9t\u00e9"},
      {"o\u0308\u0301", "\u00f6\u0301"},
      {"\u1100\u1161", "\uac00"},
      {"x\u0301", "x\u0301"},
      {"\u0301", "\u0301"},
  };
  for (const auto& c : cases) EXPECT_EQ(UiShownText(c.stored), c.shown) << c.stored;
  // Width is the shown text's: the ligature is one letter.
  const std::string arabic = "\u0633\u0644\u0627\u0645", joined = "\ufee1\ufefc\ufeb3";
  EXPECT_EQ(UiTextWidth(arabic.data(), arabic.size(), false), UiTextWidth(joined.data(), joined.size(), false));
  // A composed letter is one glyph over the bytes of the letter and its mark: the caret goes round it.
  const std::string accented = "ae\u0301b";
  const UiShownLine line = UiShowLine(accented.data(), accented.size());
  ASSERT_EQ(line.glyphs.size(), 3u);
  EXPECT_EQ(line.glyphs[1].from, 1);
  EXPECT_EQ(line.glyphs[1].to, 4);
  EXPECT_EQ(line.text, "a\u00e9b");
}

// A paragraph is broken into lines in stored order, each line then shown in the paragraph's
// direction: a Hebrew paragraph's first words are on its first line, read from the right, and a line
// of it that holds Latin letters alone still ends at the left.
TEST(UiDisplayOrder, WrappedParagraphsBreakBeforeTheyAreOrdered) {
  // Words of two letters: alef bet, gimel dalet, he vav, zayin het, tet yod, kaf lamed, mem nun.
  const std::string ab = "\u05d0\u05d1", gd = "\u05d2\u05d3", hv = "\u05d4\u05d5", zh = "\u05d6\u05d7",
                    ty = "\u05d8\u05d9", kl = "\u05db\u05dc", mn = "\u05de\u05e0";
  const auto shown = [](const std::string& word) { return UiShownText(word); };  // a word's letters reversed
  const std::string three = ab + " " + gd + " " + hv;
  const int32_t width = UiTextWidth(three.data(), three.size(), false) + 2;  // three words fit, four do not
  const struct {
    std::string stored, wrapped;
  } cases[] = {
      {three + " " + zh + " " + ty + " " + kl + " " + mn,
       shown(hv) + " " + shown(gd) + " " + shown(ab) + "\n" + shown(kl) + " " + shown(ty) + " " + shown(zh) + "\n" +
           shown(mn)},
      // The full stop after Latin letters in a right-to-left paragraph stands at the left.
      {three + " ab.", shown(hv) + " " + shown(gd) + " " + shown(ab) + "\n.ab"},
      // Each paragraph on its own, a left-to-right one as it is stored.
      {"ab\r\n" + three + "  " + zh, "ab\n" + shown(hv) + " " + shown(gd) + " " + shown(ab) + "\n" + shown(zh)},
  };
  for (const auto& c : cases) EXPECT_EQ(UiShownWrappedText(c.stored, width), c.wrapped) << c.stored;
  // Left-to-right text breaks where ImGui's own wrapping breaks it.
  const std::string english = "The quick brown fox jumps over the lazy dog, twice:\nthe quick brown fox.";
  for (const int32_t narrow : {1, 40, 90, 200}) {
    const std::string wrapped = UiShownWrappedText(english, narrow);
    EXPECT_EQ(UiFontsMeasure(wrapped.data(), wrapped.size(), 0).y,
              UiFontsMeasure(english.data(), english.size(), static_cast<float>(narrow)).y)
        << narrow << ": " << wrapped;
  }
}

// "ab", four Hebrew letters, "cd": bytes a 0, b 1, shin 2, lamed 4, vav 6, final mem 8, c 10, d 11.
const std::string kMixed = "ab\u05e9\u05dc\u05d5\u05ddcd";

TEST(UiDisplayOrder, CaretAndSelectionOfAMixedLine) {
  const UiShownLine line = UiShowLine(kMixed.data(), kMixed.size());
  EXPECT_EQ(line.text, "ab\u05dd\u05d5\u05dc\u05e9cd");
  ASSERT_EQ(line.glyphs.size(), 8u);
  const int32_t froms[] = {0, 1, 8, 6, 4, 2, 10, 11};
  int32_t x = 0;
  for (size_t i = 0; i < line.glyphs.size(); ++i) {
    const UiShownGlyph& glyph = line.glyphs[i];
    EXPECT_EQ(glyph.from, froms[i]) << i;
    EXPECT_EQ(glyph.rightToLeft, i >= 2 && i <= 5) << i;
    EXPECT_EQ(glyph.x, x) << i;
    EXPECT_GT(glyph.width, 0) << i;
    x += glyph.width;
  }
  EXPECT_EQ(line.width, UiTextWidth(kMixed.data(), kMixed.size(), false));
  const auto left = [&](size_t glyph) { return line.glyphs[glyph].x; };
  const auto right = [&](size_t glyph) { return line.glyphs[glyph].x + line.glyphs[glyph].width; };

  // The caret before a Hebrew letter stands at its right edge, before "c" at c's left edge: at the
  // start of the Hebrew and after it the caret shows at the run's right end.
  const struct {
    int32_t at, x;
  } carets[] = {{0, 0}, {1, left(1)}, {2, right(5)}, {4, right(4)}, {8, right(2)}, {10, left(6)}, {12, line.width}};
  for (const auto& c : carets) EXPECT_EQ(UiShownCaretX(line, c.at), c.x) << c.at;

  // A click goes to the nearer edge of the letter under it, in that letter's direction.
  const struct {
    int32_t x, at;
  } clicks[] = {{-5, 0},         {left(1) + 1, 1},  {right(1) - 1, 2}, {left(5) + 1, 4}, {right(5) - 1, 2},
                {left(2) + 1, 10}, {right(2) - 1, 8}, {line.width + 9, 12}};
  for (const auto& c : clicks) EXPECT_EQ(UiShownOffsetAt(line, c.x), c.at) << c.x;

  // "b", shin and lamed selected: b, and shin and lamed at the run's right end.
  const std::vector<UiShownSpan> spans = UiShownSpans(line, 1, 6);
  ASSERT_EQ(spans.size(), 2u);
  EXPECT_EQ(spans[0].left, left(1));
  EXPECT_EQ(spans[0].right, right(1));
  EXPECT_EQ(spans[1].left, left(4));
  EXPECT_EQ(spans[1].right, right(5));
  ASSERT_EQ(UiShownSpans(line, 0, 12).size(), 1u);
  EXPECT_TRUE(UiShownSpans(line, 4, 4).empty());
}

TEST(UiDisplayOrder, LigaturesAndMarksAreOneGlyphEach) {
  // Seen 0, lam 2, alef 4, meem 6: the lam-alef ligature stands for bytes 2 to 6.
  const std::string arabic = "\u0633\u0644\u0627\u0645";
  const UiShownLine joined = UiShowLine(arabic.data(), arabic.size());
  ASSERT_EQ(joined.glyphs.size(), 3u);
  EXPECT_EQ(joined.glyphs[1].from, 2);
  EXPECT_EQ(joined.glyphs[1].to, 6);
  EXPECT_EQ(UiShownSpans(joined, 2, 4).size(), 1u);
  // A mark goes with its letter, in either direction: a click never lands between them.
  const struct {
    std::string text;  // a letter with a mark, then a letter
    int32_t split;     // where the second letter starts
  } marked[] = {{"e\u0301x", 3}, {"\u05e9\u05b8\u05dc", 4}};
  for (const auto& c : marked) {
    const UiShownLine line = UiShowLine(c.text.data(), c.text.size());
    ASSERT_EQ(line.glyphs.size(), 2u) << c.text;
    for (const UiShownGlyph& glyph : line.glyphs)
      EXPECT_TRUE((glyph.from == 0 && glyph.to == c.split) || glyph.from == c.split) << c.text;
    for (int32_t x = -1; x <= line.width + 1; ++x) {
      const int32_t at = UiShownOffsetAt(line, x);
      EXPECT_TRUE(at == 0 || at == c.split || at == static_cast<int32_t>(c.text.size())) << c.text << " " << x;
    }
  }
}

// A field keeps the caret in view where it is shown: typing Hebrew after "ab" leaves the caret
// between "b" and the Hebrew, at the field's left, however long the Hebrew grows.
TEST(UiDisplayOrder, FieldScrollsToTheCaretAsShown) {
  UiEditState edit;
  edit.area = {10, 10, 60, UiLineHeight()};
  edit.text = "ab";
  for (int i = 0; i < 20; ++i) {
    edit.caret = edit.anchor = static_cast<int32_t>(edit.text.size());
    UiEditType(&edit, "\u05e9");
    UiEditScrollToCaret(&edit);
  }
  EXPECT_EQ(edit.scrollX, 0);
  // A click at the left half of the first Hebrew letter shown (the last one typed) puts the caret at
  // the text's end; at its right half, before it.
  const UiShownLine line = UiShowLine(edit.text.data(), edit.text.size());
  const UiShownGlyph& first = line.glyphs[2];
  const int32_t end = static_cast<int32_t>(edit.text.size());
  UiEditPoint(&edit, edit.area.x + first.x + 1, edit.area.y + 2, UI_EDIT_PRESS);
  EXPECT_EQ(edit.caret, end);
  UiEditPoint(&edit, edit.area.x + first.x + first.width - 1, edit.area.y + 2, UI_EDIT_PRESS);
  EXPECT_EQ(edit.caret, end - 2);
}

}  // namespace
