// The editing of a field's text, kept by the window model: the text, its caret and selection, and
// how far it is scrolled, changed by typed characters, editing keys and the pointer. Positions are
// byte offsets into the UTF-8 text, always at the start of a character. Every back end draws a field
// from this state, so that what the user sees is what the keys and clicks were applied to.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/ui/ui.h"

// What Ctrl+Z takes the field back to: its text, selection and caret before the last edit. A run of
// characters typed one after the other is one edit; undoing again takes the undone edit back.
struct UiEditUndo {
  std::string text;
  int32_t anchor = 0, caret = 0;
  bool held = false;       // there is an edit to undo
  int32_t typedTo = -1;    // where the run of typing the undo takes back ends; -1: the run is over
};

struct UiEditState {
  std::string text;
  int32_t anchor = 0, caret = 0;  // the selection runs between them; the caret is where typing goes
  int32_t scrollX = 0;            // pixels of the lines scrolled out to the left
  int32_t scrollY = 0;            // lines scrolled out at the top (fields of several lines)
  bool multiline = false;
  UiRect area = {};               // where the text shows, in the dialog's client pixels
  UiEditUndo undo;
};

// Where an edit of that rectangle and flags shows its text: inside the frame's padding, a line high
// for a field of one line.
UiRect UiEditTextArea(const UiRect& rect, uint32_t flags);
// The scroll bar inside the frame of an edit of several lines with UI_CONTROL_VSCROLL; empty for
// other edits.
UiRect UiEditScrollBarRect(const UiRect& rect, uint32_t flags);
// The whole lines a text area of several lines shows, at least 1.
int32_t UiEditRows(const UiRect& area);

// The byte offsets where the text's lines start (the first is 0); a line ends before the next
// line's start, less its line break.
std::vector<int32_t> UiEditLineStarts(const std::string& text);
// The end of the line that starts at start, before its line break.
int32_t UiEditLineEnd(const std::string& text, int32_t start);

// Characters typed: they replace the selection. Line breaks go only into fields of several lines
// (a field of one line takes what comes before the first). False when nothing changed.
bool UiEditInsert(UiEditState* edit, const std::string& typed);

// Characters typed by the user: inserted as UiEditInsert does, and a run of them is undone as one.
bool UiEditType(UiEditState* edit, const std::string& typed);

// What an editing key did.
enum UiEditKeyResult : int32_t {
  UI_EDIT_KEY_NOT_MINE,  // the key edits nothing here
  UI_EDIT_KEY_TAKEN,     // the caret or selection may have moved, the text is as it was
  UI_EDIT_KEY_CHANGED,   // the text changed
};
// An editing key with the modifiers it came with (characters are those a reader sees, as
// host/ui/characters.h takes them): Left, Right, Home, End (with Shift they select,
// with Ctrl they go by words or to the text's ends), BackSpace, Delete, Ctrl+A, the clipboard's
// Ctrl+C, Ctrl+X, Ctrl+V, Ctrl+Insert, Shift+Insert and Shift+Delete, and Ctrl+Z or Alt+BackSpace,
// which undo the last edit (and again redo it); in a field of several lines also Up, Down, Page Up,
// Page Down and Enter. clipboard is what a paste takes; *copied is set to the
// text a copy or cut gives the clipboard (and left alone otherwise). A read-only field only moves
// and copies.
UiEditKeyResult UiEditKey(UiEditState* edit, int32_t key, int32_t mods, bool readOnly, const std::string& clipboard,
                          std::string* copied);

// The pointer at (x, y), client pixels: a press puts the caret at the character boundary nearest to
// it (with extend, the selection grows to it from where it starts); a double press selects the word
// under it.
enum UiEditPointer : int32_t { UI_EDIT_PRESS, UI_EDIT_EXTEND, UI_EDIT_WORD };
void UiEditPoint(UiEditState* edit, int32_t x, int32_t y, UiEditPointer action);

// Selects the whole text, the caret at its end.
void UiEditSelectAll(UiEditState* edit);

// Scrolls so that the caret shows, and no further than the text needs.
void UiEditScrollToCaret(UiEditState* edit);
