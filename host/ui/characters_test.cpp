// The caret, the editing keys, clicks and selections of a field step over characters as a reader sees
// them: a letter with its marks, a Hangul syllable of jamo, never a part of one.
#include "host/ui/characters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/ui/display_order.h"
#include "host/ui/edit_text.h"
#include "host/ui/testing/character_table.h"
#include "host/ui/ui.h"

namespace {

UiEditKeyResult Press(UiEditState* edit, int32_t key, int32_t mods = 0) {
  std::string copied;
  return UiEditKey(edit, key, mods, false, "", &copied);
}

bool IsStop(const CharacterCase& c, int32_t at) { return std::count(c.stops.begin(), c.stops.end(), at) == 1; }

// The table's text on a line of its own between before and after: a field of one line holds it
// alone, a field of several has lines round it.
void RunTable(bool multiline, const std::string& before, const std::string& after) {
  const int32_t start = static_cast<int32_t>(before.size());
  for (const CharacterCase& c : CharacterCases()) {
    SCOPED_TRACE(std::string(c.what) + (multiline ? ", several lines" : ", one line"));
    const std::string line = c.text;
    const int32_t end = start + static_cast<int32_t>(line.size());
    UiEditState edit;
    edit.multiline = multiline;
    edit.area = {10, 10, 400, multiline ? 5 * UiLineHeight() : UiLineHeight()};
    edit.text = before + line + after;
    const auto at = [&](int32_t offset) { edit.anchor = edit.caret = start + offset; };

    // Right from the line's start and Left from its end stop at each character.
    at(0);
    for (size_t i = 1; i < c.stops.size(); ++i) {
      Press(&edit, UI_KEY_RIGHT);
      EXPECT_EQ(edit.caret - start, c.stops[i]) << "Right " << i;
    }
    at(static_cast<int32_t>(line.size()));
    for (size_t i = c.stops.size() - 1; i-- > 0;) {
      Press(&edit, UI_KEY_LEFT);
      EXPECT_EQ(edit.caret - start, c.stops[i]) << "Left to stop " << i;
    }
    // Shift+Left from the end selects the last character whole, Shift+Right from the start the first.
    at(static_cast<int32_t>(line.size()));
    Press(&edit, UI_KEY_LEFT, UI_MOD_SHIFT);
    EXPECT_EQ(edit.anchor, end);
    EXPECT_EQ(edit.caret - start, c.stops[c.stops.size() - 2]);
    at(0);
    Press(&edit, UI_KEY_RIGHT, UI_MOD_SHIFT);
    EXPECT_EQ(edit.anchor, start);
    EXPECT_EQ(edit.caret - start, c.stops[1]);
    // Ctrl+Left from the end goes to the word's start, past all its characters.
    at(static_cast<int32_t>(line.size()));
    Press(&edit, UI_KEY_LEFT, UI_MOD_CTRL);
    EXPECT_EQ(edit.caret, start);

    // A selected character shows as one span of its own.
    const UiShownLine shown = UiShowLine(line.data(), line.size());
    for (size_t i = 0; i + 1 < c.stops.size(); ++i) {
      const std::vector<UiShownSpan> spans = UiShownSpans(shown, c.stops[i], c.stops[i + 1]);
      ASSERT_EQ(spans.size(), 1u) << "character " << i;
      EXPECT_GT(spans[0].right, spans[0].left) << "character " << i;
    }
    // A click anywhere on the line puts the caret at a stop.
    const int32_t y = edit.area.y + (multiline ? UiLineHeight() : 0) + 2;
    for (int32_t x = -2; x <= shown.width + 2; ++x) {
      UiEditPoint(&edit, edit.area.x + x, y, UI_EDIT_PRESS);
      EXPECT_TRUE(IsStop(c, edit.caret - start)) << "a click at " << x << " put the caret at " << edit.caret - start;
    }

    // BackSpace and Delete.
    at(c.at);
    EXPECT_EQ(Press(&edit, UI_KEY_BACKSPACE), UI_EDIT_KEY_CHANGED);
    EXPECT_EQ(edit.text, before + c.backspaced + after);
    EXPECT_EQ(edit.caret, edit.anchor);
    EXPECT_EQ(edit.text.substr(static_cast<size_t>(edit.caret)), line.substr(static_cast<size_t>(c.at)) + after);
    edit.text = before + line + after;
    at(*(std::find(c.stops.begin(), c.stops.end(), c.at) - 1));
    EXPECT_EQ(Press(&edit, UI_KEY_DELETE), UI_EDIT_KEY_CHANGED);
    EXPECT_EQ(edit.text, before + c.deleted + after);
  }
}

TEST(UiCharacters, CaretStopsDeletionsAndSelectionsOfAField) { RunTable(false, "", ""); }

// In a text of several lines Up and Down land on characters too, and the line break goes whole.
TEST(UiCharacters, CaretStopsDeletionsAndSelectionsOfSeveralLines) {
  RunTable(true, "ab\r\n", "\r\nxy");
  for (const CharacterCase& c : CharacterCases()) {
    SCOPED_TRACE(c.what);
    UiEditState edit;
    edit.multiline = true;
    edit.area = {10, 10, 400, 5 * UiLineHeight()};
    edit.text = std::string("abcdefghijkl\r\n") + c.text + "\r\nabcdefghijkl";
    const int32_t start = 14, lineEnd = start + static_cast<int32_t>(std::string(c.text).size());
    for (int32_t column = 0; column <= 12; ++column) {
      edit.anchor = edit.caret = column;
      Press(&edit, UI_KEY_DOWN);
      EXPECT_TRUE(IsStop(c, edit.caret - start)) << "Down from column " << column;
      edit.anchor = edit.caret = lineEnd + 2 + column;
      Press(&edit, UI_KEY_UP);
      EXPECT_TRUE(IsStop(c, edit.caret - start)) << "Up from column " << column;
    }
    // Right at the line's end steps over its break, BackSpace at the next line's start deletes it.
    edit.anchor = edit.caret = lineEnd;
    Press(&edit, UI_KEY_RIGHT);
    EXPECT_EQ(edit.caret, lineEnd + 2);
    Press(&edit, UI_KEY_BACKSPACE);
    EXPECT_EQ(edit.text, std::string("abcdefghijkl\r\n") + c.text + "abcdefghijkl");
  }
}

// Word moves and a double click keep a mark with the blank it stands on.
TEST(UiCharacters, WordsKeepAMarkWithItsCharacter) {
  const std::string text = "ab \u0301cd";  // the blank and the mark, bytes 2 to 5, are one character
  UiEditState edit;
  edit.area = {10, 10, 400, UiLineHeight()};
  edit.text = text;
  Press(&edit, UI_KEY_RIGHT, UI_MOD_CTRL);
  EXPECT_EQ(edit.caret, 5);
  edit.anchor = edit.caret = 7;
  Press(&edit, UI_KEY_LEFT, UI_MOD_CTRL);
  EXPECT_EQ(edit.caret, 2);
  const int32_t c = UiTextWidth("ab \u0301c", 6, false) - 2;
  UiEditPoint(&edit, edit.area.x + c, edit.area.y + 2, UI_EDIT_WORD);
  EXPECT_EQ(std::min(edit.anchor, edit.caret), 2);
  EXPECT_EQ(std::max(edit.anchor, edit.caret), 7);
}

// Boundaries of malformed and cut text stay inside it and go forward.
TEST(UiCharacters, BoundariesOfMalformedText) {
  for (const std::string& text : {std::string("\xff\xfe"), std::string("a\xcc"), std::string("\xe2\x82"),
                                 std::string("e\u0301\xcc\x81"), std::string("\r\n\r"), std::string()}) {
    const std::vector<int32_t> stops = UiCharacterBoundaries(text);
    EXPECT_EQ(stops.front(), 0);
    EXPECT_EQ(stops.back(), static_cast<int32_t>(text.size()));
    for (size_t i = 1; i < stops.size(); ++i) {
      EXPECT_GT(stops[i], stops[i - 1]);
      EXPECT_EQ(UiNextCharacter(text, stops[i - 1]), stops[i]);
      EXPECT_EQ(UiPreviousCharacter(text, stops[i]), stops[i - 1]);
    }
    for (int32_t at = -1; at <= static_cast<int32_t>(text.size()) + 1; ++at) {
      const int32_t start = UiCharacterStart(text, at), back = UiBackspaceStart(text, at);
      EXPECT_TRUE(std::count(stops.begin(), stops.end(), start) == 1) << at;
      EXPECT_GE(back, 0);
      EXPECT_LE(back, std::max(at, 0));
    }
  }
}

}  // namespace
