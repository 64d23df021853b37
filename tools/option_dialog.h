// What the option dialogs of the file browser share: reading a saved switch text into controls
// group by group (each read removes what it took, so what is left over is known), writing controls
// back as switch text in a fixed order, and the small pieces around them (menu points, the tools
// program's path, the saved texts by name).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "host/ui/ui.h"
#include "shell/switches.h"

// The saved switch texts of the browser (BrowserSwitches) by use.
enum BrowserSavedSwitches : int32_t {
  SAVED_KIVO_PLAY = 0,
  SAVED_KORVA_PLAY = 1,
  SAVED_KIVO_COMP = 2,
  SAVED_KIVO_MIX = 3,
  SAVED_KORVA_COMP = 4,
  SAVED_KORVA_MIX = 5,
  SAVED_KIVO_CONV = 6,
};

// The longest switch text a dialog stores.
constexpr size_t DLG_SWITCH_LIMIT = SWITCH_TEXT_SIZE - 1;

// A working copy of a switch text, a SWITCH_TEXT_SIZE buffer (longer texts are cut).
std::vector<char> DlgSwitchCopy(const char* text);

// Reads a string value of the group into the control's text ("" when none qualifies); true when
// one did.
bool DlgFillString(UiWindow dialog, int32_t id, char* copy, const char* group);
// Checks the control when a switch of the group stands there without a value.
bool DlgFillPresent(UiWindow dialog, int32_t id, char* copy, const char* group);
// A check box with a count or value field: checked when the group stands there with a value (shown
// in the field) or without one (the field empty).
void DlgFillCheckedValue(UiWindow dialog, int32_t checkId, int32_t valueId, char* copy, const char* group);
// Removes every switch of the groups that is still in the copy: a second switch of a group a control
// shows is not an extra switch (the tool reads one of them), and kept there it would take the
// control's place once the first one is stored as the default, which writes nothing.
void DlgDropGroups(char* copy, std::initializer_list<const char*> groups);
// What is left of the copy, trimmed.
std::string DlgLeftover(char* copy);

// The text without blanks (bytes 1 to 32, as switches count them) at either end.
std::string DlgTrimmed(const std::string& text);
// The control's text without blanks at either end.
std::string DlgText(UiWindow dialog, int32_t id);
// A value to write after a switch name: the control's text without double quotes, which no value
// can carry, and without blanks at either end.
std::string DlgValue(UiWindow dialog, int32_t id);
bool DlgChecked(UiWindow dialog, int32_t id);

// Appends " /" name and the value as DlgValue cleans it, written so that it reads back as the same
// value: in double quotes when it would not (it begins with a letter or holds a blank, "/" or a
// quote).
void DlgAppendValue(std::string* text, const char* name, const std::string& value);
// Appends the value switch unless the cleaned value is empty or equal to skip (null: nothing skipped).
void DlgAppendValueUnless(std::string* text, const char* name, const std::string& value, const char* skip);

// Finishes a stored text: the extra switches after a blank when the whole stays below 32,768
// characters; then the text (cut to DLG_SWITCH_LIMIT) goes into saved, a SWITCH_TEXT_SIZE buffer.
void DlgStoreSwitches(char* saved, std::string text, const std::string& extras);

// What the run, batch, cancel and defaults buttons of an option dialog do with it.
struct DlgButtons {
  bool (*store)(UiWindow dialog);
  void (*fill)(UiWindow dialog);
  char* saved;  // the saved switch text that "&Defaults" empties
  // The notice when a store for run or batch fails, null for none (the store has said why).
  const char* (*failure)(UiWindow dialog);
};
// Run (1) and "Ba&tch" (620) store and end the dialog with their id when the store holds, else show
// the failure notice; "&Cancel" (2) stores and ends it; "&Defaults" (600) empties the saved switches
// and fills again. False for other ids.
bool DlgHandleButton(UiWindow dialog, int32_t id, const DlgButtons& buttons);

// Where a menu button's menu opens: its left + 16, top - 16, in the dialog's client pixels.
void DlgMenuPoint(UiWindow dialog, int32_t button, int32_t* x, int32_t* y);

// The tools program in the tools folder, in double quotes.
std::string DlgProgram();
// The number of a window as the owner switch writes it.
std::string DlgWindowNumber(UiWindow window);
// A name for a command line: in double quotes where it holds a blank or begins with "/".
std::string DlgQuoted(const std::string& name);
// The names of a selection text, in order, up to the first empty one.
std::vector<std::string> DlgSelectionNames(const char* selection);
// Hands the lines to the batch editor, "cd" and `Path` first; a line it drops ends the hand-off, so
// that no line goes without the ones before it.
void DlgQueueLines(const std::vector<std::string>& lines);
// Sets the current folder to `Path` (when it is a folder), as tool lines expect.
void DlgEnterPath();
// The name without a folder part when that folder is `Path`.
std::string DlgDropPath(const std::string& name);
// `Path` with a "/" at its end (empty stays empty).
std::string DlgPathFolder(const std::string& folder);
