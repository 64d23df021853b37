// Message boxes and text boxes, shown by the back end chosen at first use: the headless one when
// ZEL_HEADLESS=1 or no windowed back end can reach a display.
#pragma once

#include <cstdint>

// A window of this process, or UI_NO_WINDOW; owners are passed between processes as decimal numbers.
typedef uintptr_t UiWindow;
constexpr UiWindow UI_NO_WINDOW = 0;

enum UiIcon : int32_t {
  UI_ICON_NONE,
  UI_ICON_INFORMATION,
  UI_ICON_QUESTION,
  UI_ICON_WARNING,
  UI_ICON_ERROR,
};

enum UiButtons : int32_t {
  UI_BUTTONS_OK,
  UI_BUTTONS_OK_CANCEL,
  UI_BUTTONS_YES_NO,
  UI_BUTTONS_YES_NO_CANCEL,
};

enum UiButton : int32_t {
  UI_BUTTON_OK = 1,
  UI_BUTTON_CANCEL = 2,
  UI_BUTTON_YES = 3,
  UI_BUTTON_NO = 4,
};

// Shows a modal message box over owner and returns the button that closed it. defaultButton counts
// the set's buttons from 0 (0 first, 1 second, 2 third); a number outside the set means the first.
UiButton UiMessageBox(UiWindow owner, const char* caption, const char* text, UiIcon icon, UiButtons buttons,
                      int32_t defaultButton);

// Shows a modal box with a longer text (lines split by line feeds; a tab splits a line into a label
// and a value column) and returns when it is closed.
void UiTextBox(UiWindow owner, const char* title, const char* text);

// The button at a 0-based position of a set, the first one for positions outside it.
UiButton UiButtonAt(UiButtons buttons, int32_t position);
