// Text as the windows show it. Text is kept in reading order; a line is drawn in display order by the
// bidirectional algorithm (FriBidi), so that Hebrew and Arabic read right to left inside left-to-right
// text and the other way round, with Arabic letters in their joined forms and brackets mirrored in
// right-to-left runs. A line's direction comes from its first strong character (left to right when it
// has none), as desktops take it for file names: "clip_<Hebrew>_01.kv2" is a left-to-right line with
// a right-to-left word in it, a name that starts with a Hebrew letter reads from the right. Lines stay
// at the left of their controls, as every control of a left-to-right dialog puts them (a static text
// keeps its alignment whatever its direction).
//
// Every back end measures and draws the shown text, and fields map their caret and selection, which
// are byte offsets into the stored text, to places on the shown line and back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A character as shown, with the marks drawn over it: the stored bytes it stands for and its place
// on the line.
struct UiShownGlyph {
  int32_t from = 0, to = 0;  // byte offsets into the stored line
  int32_t x = 0, width = 0;  // pixels from the line's left
  bool rightToLeft = false;
};

struct UiShownLine {
  // What is drawn, left to right: a mark after its letter, or before it where its font draws it right
  // of the pen (UiFontsMarkLeansRight), so that it stands over its own letter either way.
  std::string text;
  std::vector<UiShownGlyph> glyphs;  // left to right
  int32_t width = 0;
};

// The text as it is drawn: each of its lines (up to a line feed; a carriage return before the feed
// stays at the line's end) in display order.
std::string UiShownText(const char* text, size_t length);
inline std::string UiShownText(const std::string& text) { return UiShownText(text.data(), text.size()); }

// The text as a box width pixels wide shows it, wrapped: each of its lines broken into lines where
// its words wrap, in stored order, the blanks at each break left out; then each line in display order
// in the direction of the line of text it came from (from that line's first strong character), so
// that a wrapped right-to-left paragraph reads from its first line down.
std::string UiShownWrappedText(const std::string& text, int32_t width);

// A line that paragraph was broken into, to be shown in the paragraph's direction: led by a direction
// mark (which is not drawn) where its own first strong character reads the other way.
std::string UiInParagraphDirection(const std::string& paragraph, const std::string& line);

// One stored line (no line feed in it) laid out as it is drawn.
UiShownLine UiShowLine(const char* text, size_t length);

// Where the caret at byte offset at of the stored line stands, in pixels from the line's left: at the
// edge of the character it comes before where that character starts (its right edge in a right-to-left
// run), and after the last character at the line's end.
int32_t UiShownCaretX(const UiShownLine& line, int32_t at);

// The byte offset of the stored line that a click x pixels from the line's left puts the caret at: the
// nearer edge of the character under it.
int32_t UiShownOffsetAt(const UiShownLine& line, int32_t x);

// The pixel spans, left to right, that show the stored bytes from from to to: a selection of a line
// that mixes directions shows as several spans.
struct UiShownSpan {
  int32_t left = 0, right = 0;
};
std::vector<UiShownSpan> UiShownSpans(const UiShownLine& line, int32_t from, int32_t to);
