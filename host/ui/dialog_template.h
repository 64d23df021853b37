// Dialog templates: a text of our own format, one or more dialogs each with its controls.
//
//   # a comment runs to the end of the line
//   dialog "example" "An Example" 220 100         name, caption, width, height, flags...
//     static 100 "Working..." 7 7 206 10          kind, id, text, x, y, width, height, flags...
//     edit 101 "" 7 20 206 56 multiline readonly
//     button 2 "Cancel" 163 80 50 14 default
//   end
//
// Kinds: static, edit, button, check, radio, combo, list, group, progress. Flags: default,
// multiline, readonly, group (a radio that starts a new group), disabled, hidden, status (a field of
// the window's status line), path (a static that shortens a path in its middle), multiple (a list of
// several selections), icon (a static showing the icon its text names), vscroll (an edit of several
// lines with a vertical scroll bar). A dialog's flag: resizable (the user may size it). Texts are in double quotes
// with \" \\ \n and \t. Sizes and positions are dialog units: a quarter of the average character
// width across, an eighth of the line height down.
#pragma once

#include <string>
#include <vector>

#include "host/ui/ui.h"

struct UiTemplateControl {
  UiControlKind kind;
  int32_t id;
  std::string text;
  UiRect rect;  // dialog units
  uint32_t flags;
};

struct UiTemplate {
  std::string name;
  std::string caption;
  int32_t w, h;  // dialog units
  uint32_t flags;  // UI_WINDOW_RESIZABLE
  std::vector<UiTemplateControl> controls;
};

// Parses every dialog of text. On a fault, false with "line N: what" in error.
bool UiParseTemplates(const char* text, size_t length, std::vector<UiTemplate>* dialogs, std::string* error);

// The registered template of that name (names compare without case); false when there is none.
bool UiFindTemplate(const char* name, UiTemplate* found);

// Dialog units to pixels, by the average character width and the line height of the font drawn.
int32_t UiDialogUnitsToPixelsX(int32_t units);
int32_t UiDialogUnitsToPixelsY(int32_t units);
// A rectangle's edges in pixels, so that rectangles that meet in dialog units meet in pixels.
UiRect UiDialogRectToPixels(const UiRect& units);
