// The text box's window and state, for its tests: TextBoxShow is TextBoxCreate, TextBoxRun and
// TextBoxClose, or the printed text when the window layer draws nothing.
#pragma once

#include <string>
#include <vector>

#include "host/ui/display_order.h"
#include "host/ui/ui.h"
#include "shell/window_cascade.h"

// One line of the text: a label and, after the line's first tab, a value (maybe empty: a heading).
struct TextBoxLine {
  const char* label;
  int32_t labelBytes, labelChars;
  const char* value;  // nullptr for a line without a tab
  int32_t valueBytes, valueChars;
};

struct TextBoxState {
  UiWindow window, owner, okButton;
  std::string text;  // the copy the lines point into, carriage returns removed
  std::vector<TextBoxLine> lines;
  int32_t lineHeight, tabColumn, margin, buttonWidth, buttonHeight, buttonArea;
  int32_t clientWidth, clientHeight;
  bool scrollBar;
  int32_t topLine, pageLines, labelColumn;
  int32_t anchorLine, anchorChar, endLine, endChar;
  bool selection, dragging, done;
  SysCascadeSlot slot;  // boxes open at once, in any process, stand apart by their slots
};

// Makes the box (shown, its owner disabled) and returns its window; its state is the window's data.
// It takes the lowest free cascade place (window_cascade.h) right and down of the centre.
UiWindow TextBoxCreate(UiWindow owner, const char* title, const char* text);
TextBoxState* TextBoxStateOf(UiWindow window);
// The box's own message loop, until it is to close (a quit message is posted again and ends it).
void TextBoxRun(UiWindow window);
// The icon for a box titled title at size: "KRVVID" when the title holds "Korva" in any case,
// otherwise "ZELVID"; the first icon the program has when that one is missing.
UiWindowIcon TextBoxLoadIcon(const char* title, int32_t size);
// Enables the owner again and destroys the box.
void TextBoxClose(UiWindow window);

// Characters of a line: the label's, and one for the tab and the value's on a line with a tab. They
// count in stored order; the label and the value are each shown in display order
// (host/ui/display_order.h), at the left margin and at the value column.
int32_t TextBoxLineLength(const TextBoxLine& line);
// The character boundary a point of the client area puts the selection's end at: the nearer edge of
// the character under it, as it is shown.
void TextBoxHitTest(const TextBoxState& box, int32_t x, int32_t y, int32_t* line, int32_t* character);
// Where a line shows its selected characters, in client x, within its label and its value left to
// right: several spans where a part mixes directions, the tab's gap when the tab is selected, and a
// little past the line's end when the selection goes on to the next line. None without a selection.
std::vector<UiShownSpan> TextBoxSelectionSpans(const TextBoxState& box, int32_t line);
// The selection (or everything without one) as plain text, as the copy command puts it.
std::string TextBoxSelectedText(const TextBoxState& box);
