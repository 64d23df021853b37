// The window model's records, shared by the window table (window.cpp) and the dialog engine
// (dialog_engine.cpp). Every function here is called with tableLock held.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/ui/edit_text.h"
#include "host/ui/ui_backend.h"

namespace ui_model {

struct ThreadQueue;

struct Record {
  UiWindow handle = UI_NO_WINDOW;
  UiWindow parent = UI_NO_WINDOW;
  UiWindow owner = UI_NO_WINDOW;
  UiControlKind kind = UI_CONTROL_WINDOW;
  int32_t id = 0;
  uint32_t flags = 0;
  std::string text;
  UiRect rect = {};
  bool visible = false;
  bool enabled = true;
  int32_t check = 0;
  std::vector<std::string> items;
  int32_t selection = -1;
  std::vector<uint8_t> marked;  // lists with UI_CONTROL_MULTIPLE: 1 for each selected item
  int32_t anchor = -1;          // where a Shift click's range starts
  int32_t editStart = 0, editEnd = 0;          // edits: the selection's start and the caret (UiEditState)
  int32_t editScrollX = 0, editScrollY = 0;    // edits: how far the text is scrolled
  UiEditUndo editUndo;                         // edits: what Ctrl+Z takes the text back to
  UiWindowProc proc = nullptr;
  void* userData = nullptr;
  std::shared_ptr<ThreadQueue> queue;
  std::vector<UiWindow> children;
  UiWindow focus = UI_NO_WINDOW;
  UiWindow spaceDown = UI_NO_WINDOW;  // dialogs: the button, check box or radio Space went down on
  uint64_t inputPosted = 0, inputHandled = 0;  // keys and characters posted to the window, and handled
  bool paintPending = false;
  std::vector<UiDrawCommand> picture;
  int32_t scrollMax = 0, scrollPage = 1, scrollPosition = 0;
  bool scrollEnabled = false;
  int32_t progressLow = 0, progressHigh = 100, progressPosition = 0;
  std::vector<std::string> popupItems;
  int32_t popupX = 0, popupY = 0;
  int32_t popupResult = 0;
  std::vector<uint8_t> popupTicks, popupSeparators, popupGreyed;
  int32_t popupHighlight = -1;  // the menu's highlighted item from 0, -1 for none
  int32_t dropWidth = 0;  // combo boxes: the width of the open list, 0 for the box's own
  bool listOpen = false;  // combo boxes: the drop-down list is open
  int32_t listHighlight = -1;  // combo boxes: the open list's highlighted item, -1 for none
  uint32_t keyMoves = 0;  // lists: counts the moves of the selection by a key
  int32_t topIndex = 0;   // lists: the item asked to show first
  uint32_t topSets = 0;   // lists: counts those requests
  uint32_t activations = 0;  // windows: counts the calls of UiActivateWindow
  uint32_t activationTime = 0;  // windows: the input time of the last one
  uint32_t popupMessage = 0;  // a menu that does not wait posts its pick as this message
  UiRawInputHook rawHook = nullptr;
  void* rawUser = nullptr;
  UiGlContextRequest glRequest = {};
  UiWindowIcon smallIcon = UI_NO_ICON, bigIcon = UI_NO_ICON;
  UiWindowIcon icon = UI_NO_ICON;
  int32_t minW = 0, minH = 0;
  std::shared_ptr<UiSurface> surface;
  uint64_t pictureSerial = 0;
  UiGlDrawHook glHook = nullptr;
  void* glUser = nullptr;
};

extern std::mutex tableLock;

Record* Find(UiWindow window);
Record* FindControl(UiWindow dialog, int32_t id);
// An edit's text, caret, selection and scroll as the editing works on them.
UiEditState EditStateOf(const Record& edit);
// Keeps an edited state, scrolled so that its caret shows.
void StoreEditState(Record* edit, UiEditState state);
// A one-line edit has its whole text selected, so that typing replaces it; other controls are left.
void SelectWholeLine(Record* edit);
// A click on item index of a list: a list of several selections takes Ctrl (toggle the item) and
// Shift (select from the anchor to it) into account; a plain click selects the item alone.
void ClickListItem(Record* control, int32_t index, int32_t mods);

// Called without tableLock: gives a window the client size w x h, at least its smallest size, and
// tells it with UI_MSG_SIZE when that changed; withBar: w includes the window's scroll bar, if it has
// one.
void ResizeClient(UiWindow window, int32_t w, int32_t h, bool withBar);

// Called without tableLock: a press, double click or drag on a control (UI_MSG_CONTROL_POINTER).
void ControlPointer(const UiMessage& message);

}  // namespace ui_model
