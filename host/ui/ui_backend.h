// The interface every back end of host/ui fills in, and the view of the window model that back ends
// draw from. Back ends live in folders of their own below host/ui/ and are listed, in order of
// preference, in ui.cpp.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/ui/ui.h"

// One drawing step of a window's picture, recorded during UI_MSG_PAINT.
struct UiDrawCommand {
  enum Kind : int32_t { FILL, TEXT, CLIP } kind = FILL;
  UiRect rect = {};  // FILL, CLIP: the area; TEXT: x and y of the text
  UiColour colour = 0;
  bool bold = false;
  std::string text;
  bool operator==(const UiDrawCommand&) const = default;
};

// A window's picture of pixels (UiSetSurface), rows of width B, G, R, A pixels without padding.
struct UiSurface {
  int32_t width = 0, height = 0;
  std::vector<uint8_t> pixels;
  UiRect destination = {};
  uint64_t serial = 0;  // new with every UiSetSurface of the process
};

// A copy of a window or control as the back end draws it.
struct UiWindowView {
  UiWindow handle = UI_NO_WINDOW;
  UiWindow owner = UI_NO_WINDOW;  // windows: the window it was made over
  UiControlKind kind = UI_CONTROL_WINDOW;
  int32_t id = 0;
  uint32_t flags = 0;  // UI_WINDOW_* for windows, UI_CONTROL_* for controls
  std::string text;
  UiRect rect = {};
  bool visible = false, enabled = true;
  int32_t check = 0;
  int32_t editStart = 0, editEnd = 0;        // edits: the selection from its start to the caret, in bytes
  int32_t editScrollX = 0, editScrollY = 0;  // edits: pixels scrolled out to the left, lines out at the top
  std::vector<std::string> items;
  int32_t selection = -1;
  std::vector<uint8_t> marked;  // lists of several selections: 1 for each selected item
  int32_t scrollMax = 0, scrollPage = 1, scrollPosition = 0;
  bool scrollEnabled = false;
  int32_t progressLow = 0, progressHigh = 100, progressPosition = 0;  // progress bars
  std::vector<std::string> popupItems;  // a menu waiting for the user's choice
  std::vector<uint8_t> popupTicks, popupSeparators, popupGreyed;  // 1 for each ticked, separator, greyed item
  int32_t popupHighlight = -1;  // the menu's highlighted item from 0, -1 for none
  UiWindow focus = UI_NO_WINDOW;  // windows: the control with the keyboard focus
  uint64_t inputHandled = 0;      // windows: the keys and characters posted to it that its thread has handled
  uint32_t keyMoves = 0;  // lists: grows with each move of the selection by a key, which brings it into view
  int32_t topIndex = 0;   // lists: the item the program last asked to show first (UiListSetTopIndex)
  uint32_t topSets = 0;   // lists: grows with each such request
  uint32_t activations = 0;  // windows: grows with each UiActivateWindow
  uint32_t activationTime = 0;  // windows: the input time the last UiActivateWindow gave
  int32_t dropWidth = 0;  // combo boxes: the width of the open list, 0 for the box's own
  bool listOpen = false;  // combo boxes: the drop-down list is open
  int32_t listHighlight = -1;  // combo boxes: the open list's highlighted item, -1 for none
  UiGlContextRequest glRequest = {};
  int32_t popupX = 0, popupY = 0;
  std::vector<UiDrawCommand> picture;
  std::shared_ptr<const UiSurface> surface;  // null when the window shows none
  uint64_t pictureSerial = 0;  // new with every paint of the window
  UiGlDrawHook glHook = nullptr;
  void* glUser = nullptr;
  UiWindowIcon smallIcon = UI_NO_ICON, bigIcon = UI_NO_ICON;
  UiWindowIcon icon = UI_NO_ICON;  // controls: the picture shown in place of the text
  int32_t minW = 0, minH = 0;      // windows: the smallest client size
  std::vector<UiWindowView> controls;
  // Views that show the same (the picture of pixels compares as the same object).
  bool operator==(const UiWindowView&) const = default;
};

struct UiBackend {
  const char* name;
  // True when the back end can run here (a display is reachable, its library starts). The thread
  // that asks first becomes the back end's display thread.
  bool (*available)();
  UiButton (*messageBox)(UiWindow owner, const char* caption, const char* text, UiIcon icon, UiButtons buttons,
                         int32_t defaultButton);
  // Called by every thread that waits for messages: on the display thread, takes the native events
  // and draws the windows. Returns how long the caller may wait before it calls again, -1 for as
  // long as it likes.
  int32_t (*pump)();
  // The program changed a control's text (not the user; before is the old text) or a progress bar's
  // range or position (before is its text).
  void (*controlChanged)(UiWindow dialog, const UiWindowView& control, const std::string& before);
  // A top-level window is being destroyed; the view shows it and its controls as they are at the end.
  void (*windowDestroyed)(const UiWindowView& window);
  bool (*setClipboard)(const char* text);
  bool (*getClipboard)(std::string* text);
  UiRect (*workArea)(UiWindow owner);
  UiRect (*screenRect)();
  std::vector<UiDisplay> (*displays)();
  bool (*hasDisplayMode)(int32_t w, int32_t h);
  // OpenGL drawing of a window (see ui.h); false where the back end has none.
  bool (*glMakeCurrent)(UiWindow window);
  bool (*glPresent)(UiWindow window, int32_t interval);
};

// The message box drawn with this layer's own windows (message_box.cpp), for back ends that draw.
UiButton UiModelMessageBox(UiWindow owner, const char* caption, const char* text, UiIcon icon, UiButtons buttons,
                           int32_t defaultButton);

// The back end that needs no display (host/ui/headless/) and the SDL one (host/ui/sdl/).
const UiBackend* UiHeadlessBackend();
const UiBackend* UiSdlBackend();

// What a static that shows one line draws in a field width pixels wide: the text up to its first line
// break; when that is wider than the field, a path (UI_CONTROL_PATH) keeps its start and its file name
// with "…" between them ("…" and the start of the name when the name alone is too wide), and other
// texts keep what fits.
std::string UiSingleLineText(const std::string& text, int32_t width, uint32_t flags);
// True when a static of that height shows one line.
bool UiStaticIsSingleLine(const UiRect& rect);
// A caption as shown: "&Done" shows as "Done"; "&&" is one "&".
std::string UiWithoutMnemonic(const std::string& text);
// Where the letter a caption marks with "&" stands in the caption as shown (UiWithoutMnemonic), npos
// when it marks none.
size_t UiMnemonicPosition(const std::string& text);
// The padding above and below the line of a one-line field (edit, combo) or button of that height:
// three pixels where there is room, so that the field stays inside its rectangle.
int32_t UiEditFramePadding(int32_t height);

// The fraction of its range that a progress bar shows, 0 to 1.
double UiProgressFraction(const UiWindowView& bar);

// The usable areas of the screens the SDL back end sees, and the frame its window manager puts
// round a window (as measured on a window it framed; an estimate before that).
std::vector<UiRect> UiSdlWorkAreas();
UiFrameExtents UiSdlFrameExtents();
// The modifier keys of the SDL back end's keyboard state (UI_MOD_* flags).
int32_t UiSdlModifierState();
// The display's time of the last key or button press the SDL back end took (UiLastInputTime).
uint32_t UiSdlLastInputTime();
// Why the SDL back end's last UiGlMakeCurrent failed.
UiGlFailure UiSdlGlLastFailure();

// The back end in use; chosen on the first call.
const UiBackend* UiCurrentBackend();

// ---- The model as back ends see it ----

// Makes a window record as UiCreateWindow does, without sending UI_MSG_CREATE.
UiWindow UiModelAddWindow(const UiWindowDesc* desc);
// The visible top-level windows with their controls.
std::vector<UiWindowView> UiModelVisibleWindows();
// One top-level window with its controls, shown or not; false when it is gone.
bool UiModelWindowView(UiWindow window, UiWindowView* view);
// The pointer pressed (a double press: a second press soon after and close to the last one, which is
// a double click when it falls on the same control, row and word as that press) on a control, or dragged
// with the button held after a press on an edit: posted to the control's window as
// UI_MSG_CONTROL_POINTER, in turn with the keys. The control takes the focus; an edit places its caret
// or selection at the point, a list takes the row under it (Ctrl and Shift counting on a list of
// several selections). (x, y) are client pixels, for a list with its scroll added (the place on its
// rows as drawn). A right click on an edit the user can change (UI_POINTER_MENU) gives it the focus,
// its selection kept, and opens its menu (UiEditMenuItems) at the point; the item picked acts on it
// as its key would.
enum UiControlPointer : int32_t { UI_POINTER_PRESS, UI_POINTER_DOUBLE, UI_POINTER_DRAG, UI_POINTER_MENU };
void UiModelPostControlPointer(UiWindow control, UiControlPointer action, int32_t mods, int32_t x, int32_t y);
// The menu of a field the user can change, as the desktop's fields have it: Undo, a separator, Cut,
// Copy, Paste, Delete, a separator and Select All, each greyed where it would do nothing: Undo
// without an edit to undo, Cut, Copy and Delete without a selection, Paste with no text to paste
// (canPaste false), Select All with the whole text selected already.
struct UiEditState;
std::vector<UiMenuItem> UiEditMenuItems(const UiEditState& edit, bool canPaste);
// The keys and characters posted to a window so far, to compare with its view's inputHandled: once
// that has come to this count, everything posted up to now has been handled.
uint64_t UiModelInputPosted(UiWindow window);
// The headless back end's pick of a menu (its next scripted pick, or 0).
int32_t UiHeadlessMenuPick(const UiMenuItem* items, int32_t count);
// The user picked item (from 1) of the window's menu, or dismissed it (0).
void UiModelPopupDone(UiWindow window, int32_t item);
// A key pressed while the window's menu is open. Up and Down (going round), Home and End move the
// highlight over the items that can be picked (it starts on the first, or on none); Enter picks the
// highlighted item, Escape dismisses the menu. Each item answers the letter it marks with "&", or its
// first letter where it marks none: a key with a character that one item answers picks it at once,
// and one that several answer moves the highlight to the next of them.
void UiModelPopupKey(UiWindow window, int32_t key, int32_t character);
// The pointer moved over item (from 0) of the window's open menu: it is highlighted, unless it is a
// separator or greyed (then none is).
void UiModelPopupHighlight(UiWindow window, int32_t item);
// A combo box's drop-down list, which the keys work through the dialog engine (UiIsDialogMessage):
// the user opens it (with the selection highlighted) or closes it taking nothing; the pointer moves
// over item (from 0) of the open list, which is highlighted; a click takes item, which becomes the
// selection as by UiClickControl, and the list closes.
void UiModelComboOpen(UiWindow combo, bool open);
void UiModelComboHighlight(UiWindow combo, int32_t item);
void UiModelComboTake(UiWindow combo, int32_t item);
// The rows an open combo box list shows at most; Page Up and Page Down move its highlight by one fewer.
constexpr int32_t UI_COMBO_LIST_ROWS = 8;
// The character a text marks with "&" (lower case), 0 for none; "&&" shows an "&" and marks nothing.
int32_t UiMnemonicOf(const std::string& text);
// Gives the focus to the dialog's first control in tab order, unless one of its controls has it.
void UiModelFocusFirstTabStop(UiWindow dialog);
// The window's raw-input hook; false when it has none.
bool UiModelRawInputHook(UiWindow window, UiRawInputHook* hook, void** user);
// Every visible window the user can reach now (enabled: no modal box over it) is asked to close, as
// by its close button, and menus waiting for a choice are dismissed. Returns how many windows were
// asked. Back ends answer an interrupt of the process (Ctrl-C, SIGTERM) with it.
int32_t UiModelCloseActiveWindows();
// The window's picture of pixels, null when it has none.
std::shared_ptr<const UiSurface> UiModelSurface(UiWindow window);
// The user scrolled an edit of several lines (its scroll bar, the wheel) to show topLine first, held
// to the lines it has; the caret stays where it is.
void UiModelScrollEdit(UiWindow edit, int32_t topLine);
// The user resized a window to w x h inside its frame, its scroll bar included where it has one (a
// bar it may have gained since the back end last drew it): the client area is stored, and the window
// gets UI_MSG_SIZE.
void UiModelUserResize(UiWindow window, int32_t w, int32_t h);

// ---- The pointer on a window as a back end drew it ----

// The thumb of a scroll bar whose track is track pixels long, over the range 0..max with that page
// and position: its top in the track and its height, at least 12 pixels.
struct UiThumb {
  int32_t top = 0, height = 0;
};
UiThumb UiScrollThumb(int32_t track, int32_t max, int32_t page, int32_t position);
// The thumb of a window's own scroll bar (UI_WINDOW_VSCROLL), which runs down its right edge.
UiThumb UiWindowThumb(const UiWindowView& window);
// An edit's scroll bar: its rectangle (empty when it has none), the lines of its text, the whole
// lines it shows, and its thumb.
struct UiEditBar {
  UiRect rect;
  int32_t lines, rows;
  UiThumb thumb;
};
UiEditBar UiEditBarOf(const UiWindowView& edit);
// The control of a window's view under a point of its client area that takes the pointer (fields,
// buttons, marks, lists), null when there is none; a control drawn later lies over one drawn earlier.
const UiWindowView* UiControlAt(const UiWindowView& window, int32_t x, int32_t y);

// The pointer on a window, as a back end hands it on.
struct UiPointerEvent {
  enum Kind : int32_t { PRESS, RELEASE, MOVE, WHEEL } kind = MOVE;
  int32_t x = 0, y = 0;  // client pixels; right of the client area lies the window's scroll bar
  UiMouseButton button = UI_MOUSE_LEFT;  // PRESS, RELEASE
  int32_t clicks = 1;     // PRESS: its count of clicks, 2 or more for a double click
  bool leftHeld = false;  // MOVE: the left button is down
  int32_t wheel = 0;      // WHEEL: notches, positive away from the user; x and y: where the pointer is
  int32_t mods = 0;       // the modifier keys (UI_MOD_*) as the keys routed so far left them
  // What the back end's own drawing shows there: an item of its own that takes the pointer (a
  // button, a mark, a menu's item), and whether a menu or a drop-down list is open, which takes
  // presses for itself.
  bool overDrawnItem = false, menuOpen = false;
};
// What the pointer holds on a window from a press to its release; the back end keeps one for each
// window. It tells the model how far its lists are scrolled as it draws them.
struct UiPointerState {
  enum Grip : int32_t { NO_GRIP, WINDOW_THUMB, EDIT_THUMB } grip = NO_GRIP;  // a scroll bar's thumb dragged
  UiWindow gripped = UI_NO_WINDOW;        // EDIT_THUMB: the edit
  int32_t gripOffset = 0;                 // where in the thumb it was taken
  UiWindow pressedEdit = UI_NO_WINDOW;    // the edit the left button went down on, while it is held
  std::map<UiWindow, int32_t> listScroll;  // each list's pixels scrolled out at the top, as drawn last
};
// The pointer on a window as it was drawn last (shown, what the user pointed at). On the window's
// scroll bar and on an edit's, a press above or below the thumb scrolls a page and the thumb is
// dragged; the wheel scrolls an edit with a scroll bar three lines a notch. A left press on a
// control gives it the pointer (UiModelPostControlPointer; an edit then follows a drag with its
// selection), and the right button's release on an edit the user can change opens its menu there
// (UI_POINTER_MENU); a disabled control and a read-only edit take presses and do nothing. Everything else
// reaches the window as UI_MSG_MOUSE_* messages, but a press on a control or on the back end's own
// items, and the wheel over the back end's items.
void UiModelPointer(const UiWindowView& shown, UiPointerState* state, const UiPointerEvent& event);
