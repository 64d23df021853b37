// The message box as a window of this layer, for its tests: UiModelMessageBox is UiBoxCreate,
// UiBoxRun and UiBoxClose.
#pragma once

#include <string>
#include <vector>

#include "host/ui/ui.h"

struct UiBoxState {
  UiWindow window, owner;
  bool ownerWasEnabled;  // a box over a disabled owner (under another box) leaves it disabled
  UiIcon icon;
  UiButtons buttons;
  UiButton defaultAnswer;  // the default button: Enter
  UiButton closeAnswer;    // Escape and closing: Cancel when the set has it, else No, else OK
  UiButton answer;         // 0 while the box is open
  std::string caption, text;  // as the caller gave them
  std::vector<std::string> lines;  // the text as wrapped into the box
  UiRect iconRect;         // client pixels; empty without an icon
  int32_t textX, textY;    // the first line's top left corner
  int32_t stripTop;        // the button strip runs from here to the bottom
  int32_t clientWidth, clientHeight;
};

// Makes the box (shown, centred over its owner, the owner disabled) and returns its window; its
// state is the window's data.
UiWindow UiBoxCreate(UiWindow owner, const char* caption, const char* text, UiIcon icon, UiButtons buttons,
                     int32_t defaultButton);
UiBoxState* UiBoxStateOf(UiWindow box);
// The box's own message loop, until a button or a close answers it; a quit message is posted again
// and answers it as a close.
UiButton UiBoxRun(UiWindow box);
// Enables the owner again (unless it was disabled before the box) and destroys the box.
void UiBoxClose(UiWindow box);

// The text's lines (split at line feeds, carriage returns dropped) broken at blanks so that none is
// wider than width pixels; a word wider than that is broken between characters. Each line reads in
// the direction of the line of text it came from (UiInParagraphDirection).
std::vector<std::string> UiBoxWrap(const char* text, int32_t width);
// What Ctrl+C in a box puts on the clipboard, laid out as the desktop's boxes copy themselves: its
// caption, its text and its buttons' captions (three blanks apart), each part between lines of
// dashes.
std::string UiBoxClipboardText(const UiBoxState& box);
// The colour that fills an icon kind's shape (the circle or the triangle), 0 for UI_ICON_NONE.
UiColour UiBoxIconColour(UiIcon icon);
