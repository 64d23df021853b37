// The window layer: windows with a procedure, numbered messages with a queue per UI thread, timers,
// dialogs built from templates, message boxes and the clipboard. The back end is chosen at first use:
// the headless one when ZEL_HEADLESS=1 or no windowed back end can reach a display.
//
// Threads: every window belongs to the thread that created it; its procedure runs on that thread,
// from UiDispatchMessage or UiSendMessage. UiPostMessage and the text, state and list operations on
// windows and controls may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A window or a control of this process, or UI_NO_WINDOW; owners are passed between processes as
// decimal numbers below 2^31. Handles are never reused, so a stale one simply names no window, and a
// process never gives one of its windows the number of another process's window that it was handed
// as an owner.
typedef uintptr_t UiWindow;
constexpr UiWindow UI_NO_WINDOW = 0;

// ---- Message boxes ----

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

// Shows a modal message box over owner (disabled meanwhile) and returns the button that closed it.
// defaultButton counts the set's buttons from 0 (0 first, 1 second, 2 third); a number outside the
// set means the first. Closing the box (its close button, Escape, an interrupt of the process)
// answers Cancel where the set has it and the default button otherwise, as the headless back end
// answers every box. Ctrl+C in a box puts its caption, text and buttons on the clipboard as text.
UiButton UiMessageBox(UiWindow owner, const char* caption, const char* text, UiIcon icon, UiButtons buttons,
                      int32_t defaultButton);

// The button at a 0-based position of a set, the first one for positions outside it.
UiButton UiButtonAt(UiButtons buttons, int32_t position);

// True when the back end in use draws nothing (tests, no display).
bool UiIsHeadless();

// Answers of the headless back end's next message boxes, in order, as a text of words separated by
// commas: "yes", "no", "ok", "cancel" (any case). A box takes the next answer when its set has that
// button, else its default; once the answers are used up every box takes its default again. Replaces
// earlier answers; null or "" clears them. Without a call, the variable ZEL_HEADLESS_ANSWERS gives
// the answers of the process. False, with nothing changed, when a word is none of the four.
bool UiSetScriptedAnswers(const char* answers);

// Headless nobody presses a window's buttons, so a window that would wait for a press once its work
// is done (a tool window's Done) closes by itself instead. A test that presses them itself, from
// another thread, says so first (true), and such windows then stay until it closes them; false ends
// that. The windowed back ends ignore it.
void UiSetHeadlessPresser(bool present);
// True where someone can press a window's buttons: the user of a display, or headless a test that
// said so with UiSetHeadlessPresser.
bool UiButtonsCanBePressed();

// True once the headless back end took an interrupt of the process (Ctrl-C, SIGTERM): the windows
// were asked to close, and nobody is there to answer a question about it, so a window that would ask
// (a tool's Cancel) stops its work as cancelled instead.
bool UiInterruptedHeadless();

// ---- Messages ----

// Messages of the layer itself. Numbers from UI_MSG_PRIVATE up are free for a window's own use.
enum : uint32_t {
  UI_MSG_CREATE = 1,         // sent once the window exists, before it is shown
  UI_MSG_DESTROY,            // sent while the window is destroyed
  UI_MSG_CLOSE,              // the user asks to close; the default procedure destroys the window
  UI_MSG_QUERY_END_SESSION,  // the session ends; non-zero allows it
  UI_MSG_COMMAND,            // first: control id | notification << 16
  UI_MSG_TIMER,              // first: timer id
  UI_MSG_SET_FOCUS,          // the window got the keyboard focus
  UI_MSG_SIZE,               // the client size changed; first: width, second: height
  UI_MSG_PAINT,              // first: UiPainter*; draw the client area
  UI_MSG_KEY_DOWN,           // first: UiKey, second: UI_MOD_* flags
  UI_MSG_MOUSE_DOWN,         // first: UiMouseButton, second: UiPackPoint(x, y) in client pixels
  UI_MSG_MOUSE_UP,
  UI_MSG_MOUSE_DOUBLE_CLICK,
  UI_MSG_MOUSE_MOVE,
  UI_MSG_MOUSE_WHEEL,        // first: wheel delta, 120 per notch, positive away from the user
  UI_MSG_VSCROLL,            // first: UiScrollAction, second: thumb position
  UI_MSG_QUIT,               // ends UiGetMessage; first: the code
  UI_MSG_WAKE,               // nothing to do: wakes the window's thread
  UI_MSG_CHAR,               // a typed character; first: its code (13 Enter, 27 Escape, else the text typed)
  UI_MSG_KILL_FOCUS,         // the window lost the keyboard focus
  // The layer's own: a press, double press or drag of the pointer on a control, in turn with the
  // keys. UiDispatchMessage acts on it (focus, caret, a list's row); procedures never see it.
  UI_MSG_CONTROL_POINTER,
  UI_MSG_KEY_UP,             // a key was released; first: UiKey, second: UI_MOD_* flags
  UI_MSG_PRIVATE = 0x400,
};

// Notifications in the high 16 bits of UI_MSG_COMMAND's first parameter.
enum : uint32_t {
  UI_NOTIFY_CLICKED = 0,
  UI_NOTIFY_CHANGED = 1,  // an edit's text or a list's selection changed
  UI_NOTIFY_DOUBLE_CLICKED = 2,  // an item of a list was double-clicked (after its UI_NOTIFY_CHANGED)
};

enum UiKey : int32_t {
  UI_KEY_OTHER = 0,
  UI_KEY_ENTER,
  UI_KEY_ESCAPE,
  UI_KEY_TAB,
  UI_KEY_UP,
  UI_KEY_DOWN,
  UI_KEY_PAGE_UP,
  UI_KEY_PAGE_DOWN,
  UI_KEY_HOME,
  UI_KEY_END,
  UI_KEY_INSERT,
  UI_KEY_LEFT,
  UI_KEY_RIGHT,
  UI_KEY_F5,
  UI_KEY_F4,  // opens and closes a combo box's list
  UI_KEY_BACKSPACE,
  UI_KEY_DELETE,
  UI_KEY_SPACE,
  UI_KEY_A = 'A',  // letters are their capital ASCII codes
  UI_KEY_C = 'C',
  UI_KEY_V = 'V',
  UI_KEY_X = 'X',
  UI_KEY_Z = 'Z',
};
enum : int32_t { UI_MOD_CTRL = 1, UI_MOD_SHIFT = 2, UI_MOD_ALT = 4 };

// The modifier keys held now (UI_MOD_* flags). Headless nothing is held unless a test injected a
// state with UiInjectModifierState, which the windowed back ends ignore.
int32_t UiGetModifierState();
void UiInjectModifierState(int32_t mods);

enum UiMouseButton : int32_t { UI_MOUSE_LEFT = 1, UI_MOUSE_RIGHT = 2, UI_MOUSE_MIDDLE = 3 };

enum UiScrollAction : int32_t {
  UI_SCROLL_LINE_UP,
  UI_SCROLL_LINE_DOWN,
  UI_SCROLL_PAGE_UP,
  UI_SCROLL_PAGE_DOWN,
  UI_SCROLL_THUMB,  // the thumb was dragged to the position in the second parameter
  UI_SCROLL_TOP,
  UI_SCROLL_BOTTOM,
};

inline intptr_t UiPackPoint(int32_t x, int32_t y) {
  return static_cast<intptr_t>((static_cast<uint64_t>(static_cast<uint32_t>(y)) << 32) | static_cast<uint32_t>(x));
}
inline int32_t UiPointX(intptr_t packed) { return static_cast<int32_t>(static_cast<uint64_t>(packed) & 0xFFFFFFFFu); }
inline int32_t UiPointY(intptr_t packed) { return static_cast<int32_t>(static_cast<uint64_t>(packed) >> 32); }

struct UiMessage {
  UiWindow window;
  uint32_t message;
  uintptr_t first;
  intptr_t second;
};

typedef intptr_t (*UiWindowProc)(UiWindow window, uint32_t message, uintptr_t first, intptr_t second);

// What a window does with a message its procedure does not handle: UI_MSG_CLOSE destroys it,
// UI_MSG_QUERY_END_SESSION allows the end; everything else gives 0.
intptr_t UiDefWindowProc(UiWindow window, uint32_t message, uintptr_t first, intptr_t second);

// Queues a message for the window's thread; any thread may call it. False when the window is gone.
bool UiPostMessage(UiWindow window, uint32_t message, uintptr_t first, intptr_t second);
// Calls the window's procedure and returns its result. From another thread the call waits until the
// window's thread takes it from its queue. 0 when the window is gone.
intptr_t UiSendMessage(UiWindow window, uint32_t message, uintptr_t first, intptr_t second);
// Queues UI_MSG_QUIT with code on the calling thread's queue.
void UiPostQuitMessage(int32_t code);
// Waits for the next message of the calling thread; false for UI_MSG_QUIT (its code in first).
bool UiGetMessage(UiMessage* message);
// Takes the next message without waiting; false when there is none. UI_MSG_QUIT is returned too.
bool UiPeekMessage(UiMessage* message);
// Runs the message's window procedure (nothing for a window that is gone) and returns its result.
intptr_t UiDispatchMessage(const UiMessage* message);
// Dialog navigation by the keys of a UI_MSG_KEY_DOWN for the dialog or one of its controls. Enter
// presses the focused push button, else the default button, and Escape the control with id 2 (both
// as UI_MSG_COMMAND). Tab and Shift+Tab move the focus along the tab stops (shown, enabled buttons,
// check boxes, radios, combo and list boxes and edits other than read-only ones, in the order they
// were added). Alt and a letter act on the control whose text marks the letter with "&": a button is
// pressed, a check box or radio takes the focus and is clicked, a static or group gives the focus to
// the tab stop after it; when several controls mark the same letter, each Alt and letter only moves
// the focus to the next of them. Space (down, then up: UI_MSG_KEY_UP) clicks a focused button, check
// box or radio, and the arrows move the focus and the selection among the radios of a group. On a
// focused list or combo box, Up, Down, Home, End, Page Up and Page Down move the selection
// (UI_NOTIFY_CHANGED), and a character typed selects the next item that starts with it. An edit
// with the focus takes the typed characters (UI_MSG_CHAR) and the editing keys: they change its
// text, caret and selection in the order they come (UI_NOTIFY_CHANGED when the text changed), with
// the modifiers each key carries; a multi-line edit keeps Enter for a new line. Giving a one-line edit the focus selects its
// text, so that typing replaces it. True when the message was one of these for the dialog and has
// been handled.
bool UiIsDialogMessage(UiWindow dialog, const UiMessage* message);

// Timer id of window fires every periodMs milliseconds as UI_MSG_TIMER on the window's thread.
// Setting an existing id restarts it. False when the window is gone.
bool UiSetTimer(UiWindow window, uint32_t id, uint32_t periodMs);
void UiKillTimer(UiWindow window, uint32_t id);

// ---- Windows ----

struct UiRect {
  int32_t x, y, w, h;
  bool operator==(const UiRect&) const = default;
};

enum : uint32_t {
  UI_WINDOW_RESIZABLE = 1,
  UI_WINDOW_VSCROLL = 2,  // a vertical scroll bar at the right edge, outside the client area
  UI_WINDOW_BOX = 4,      // a box: a close button but no minimise or maximise; kept over its owner
  UI_WINDOW_NO_CAPTION = 8,    // neither caption nor frame (a window manager gives no frame without a caption)
  UI_WINDOW_ON_TOP = 16,       // kept above other windows
  UI_WINDOW_HIDE_CURSOR = 32,  // no pointer while it is over the window
  UI_WINDOW_FULLSCREEN = 64,   // full screen in the display mode of the client size (UiDisplayHasMode)
  // Its owner draws every frame with OpenGL and presents it (UiGlPresent): the back end never clears
  // or draws it by itself, and adds only its menus before the swap.
  UI_WINDOW_OWNER_DRAWN = 128,
  UI_WINDOW_DEFAULT_POSITION = 256,  // the system places it; the client's x and y are not used
};

struct UiWindowDesc {
  const char* title;
  UiWindowProc proc;
  UiWindow owner;  // may name a window of another process, which is then only remembered
  UiRect client;   // screen position and size of the client area
  uint32_t flags;
  void* userData;
};

// Creates a hidden top-level window on the calling thread and sends it UI_MSG_CREATE.
UiWindow UiCreateWindow(const UiWindowDesc* desc);
// Destroys the window, its controls and timers, and sends it UI_MSG_DESTROY. Call it on the window's
// thread; nothing happens for a window that is gone.
void UiDestroyWindow(UiWindow window);
bool UiIsWindow(UiWindow window);
void UiShowWindow(UiWindow window, bool shown);
bool UiIsWindowVisible(UiWindow window);
void UiEnableWindow(UiWindow window, bool enabled);
bool UiIsWindowEnabled(UiWindow window);
// The title of a window, the text of a control. Texts are UTF-8.
void UiSetWindowText(UiWindow window, const char* text);
std::string UiGetWindowText(UiWindow window);
// Client area in screen pixels for a window, in the dialog's client pixels for a control.
bool UiGetWindowRect(UiWindow window, UiRect* rect);
void UiMoveWindow(UiWindow window, int32_t x, int32_t y);
// The widths of the frame the window manager puts around a shown window. False, with widths of 0,
// headless or for a window without a native one.
struct UiFrameExtents {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
};
bool UiGetFrameMargins(UiWindow window, UiFrameExtents* frame);
void UiResizeWindow(UiWindow window, int32_t w, int32_t h);
// The smallest client size a window may be given, by the user or by UiResizeWindow (0: no limit).
void UiSetMinimumSize(UiWindow window, int32_t w, int32_t h);
void UiGetMinimumSize(UiWindow window, int32_t* w, int32_t* h);
void* UiGetWindowData(UiWindow window);
UiWindow UiGetOwner(UiWindow window);
// Gives the keyboard focus to a window or control; a window is sent UI_MSG_SET_FOCUS.
void UiSetFocus(UiWindow window);
// The focused control of a window, or the window itself.
UiWindow UiGetFocus(UiWindow window);
// Brings a top-level window in front of the others and gives it the keyboard focus, as a click on it
// would: for a window that another process asks to come forward. inputTime is the display's time of
// the user's input that led to the request (UiLastInputTime of the asking process): a window manager
// lets a window come forward over the one the user works in only with it; 0 when there is none. Any
// thread may call it; headless it is only counted (the view's `activations`).
void UiActivateWindow(UiWindow window, uint32_t inputTime = 0);
// The display's time of the user's last key or button press in the windows of this process, for
// another process that is to bring a window forward on that input (UiActivateWindow); 0 headless
// and before any input.
uint32_t UiLastInputTime();
// Asks for a UI_MSG_PAINT on the window's thread; several requests before it is handled give one.
void UiInvalidate(UiWindow window);
// The vertical scroll bar of a window: range 0..max, page, position; a disabled bar is drawn but does
// not move. A window made without UI_WINDOW_VSCROLL gains the bar once an enabled range is more than
// a page: the bar takes its width from the client area (the window keeps its size on the screen),
// and the window gets UI_MSG_SIZE. Once there, the bar stays.
void UiSetScrollBar(UiWindow window, int32_t max, int32_t page, int32_t position, bool enabled);
// A menu item: its text may mark a key with "&" and carry a right-hand text after a tab.
struct UiMenuItem {
  const char* text;  // null: a separator
  bool ticked;       // shown with a check mark
  bool greyed = false;  // shown, but cannot be picked
};
// A menu at a point of the window's client area. Serves the calling thread's messages until the user
// picks an item or dismisses the menu, and returns the item's number from 1, or 0. The keys go to an
// open menu: Up and Down move its highlight (which starts on the first item that can be picked, or on
// none for a menu opened where the pointer is, and follows the pointer), Enter picks the highlighted
// item, a letter the one item that marks it with "&" (or starts with it, where it marks none; a letter
// several items answer moves the highlight among them), and Escape dismisses the menu. Headless the menu
// takes the next scripted pick (UiSetScriptedMenuPicks), else 0.
int32_t UiPopupMenu(UiWindow window, const UiMenuItem* items, int32_t count, int32_t x, int32_t y);
int32_t UiPopupMenu(UiWindow window, const char* const* items, int32_t count, int32_t x, int32_t y);
// Picks of the headless back end's next menus, in order, as item numbers from 1 separated by commas
// ("2,0,5"; 0 dismisses). A pick of a separator, a greyed item or a number past the menu's end
// dismisses it; once the picks are used up every menu is dismissed again. Replaces earlier picks;
// null or "" clears them. Without a call, the variable ZEL_HEADLESS_MENU_PICKS gives the picks of the
// process. False, with nothing changed, when a word is not a number.
bool UiSetScriptedMenuPicks(const char* picks);
// Width in pixels the scroll bar takes beside the client area.
int32_t UiScrollBarWidth();
// The usable area of the screen that shows owner (the primary screen without one), in pixels.
UiRect UiWorkArea(UiWindow owner);
// Where a window of that size goes: centred over the owner where it is a window of this process,
// otherwise on the work area, and kept inside the work area.
UiRect UiCentredOver(UiWindow owner, int32_t width, int32_t height);
// The size of the primary screen.
UiRect UiScreenRect();
// Where a window whose client area was stored at `place` opens now: on the work area of the screen
// that holds the most of it (the primary one where none does: a screen that is gone, values of any
// size or sign), moved and shrunk so that the client area and the frame round it are inside that
// area, but never below minW x minH.
UiRect UiPlaceOnScreen(const UiRect& place, int32_t minW, int32_t minH);
// The same inside a given area, for a frame of the given extents round the client area.
UiRect UiFitIntoArea(const UiRect& place, const UiRect& area, const UiFrameExtents& frame, int32_t minW, int32_t minH);

// A display the windowed back end sees and its current mode; there are none headless.
struct UiDisplay {
  std::string name;
  int32_t w, h, bitsPerPixel, refreshHz;
};
std::vector<UiDisplay> UiDisplays();

// True when the display has a full-screen mode of w x h pixels; never headless.
bool UiDisplayHasMode(int32_t w, int32_t h);

// ---- Pixel surfaces ----

// A window may show a picture of B, G, R, A pixels (the fourth byte is not shown): the back end fills
// the client area black and draws the picture scaled into `destination` (client pixels) with
// nearest-neighbour sampling, under what the window paints. The pixels are copied, so the caller may
// change them at once; headless nothing is drawn. Any thread may call it.
void UiSetSurface(UiWindow window, const uint8_t* pixels, int32_t pitch, int32_t width, int32_t height,
                  UiRect destination);
// The window shows what it paints again, without a picture.
void UiClearSurface(UiWindow window);

// ---- OpenGL drawing of a window ----
//
// A window may draw its client area with OpenGL itself. The windowed back end gives each native
// window a context: OpenGL 3.3 core where the driver offers it, else OpenGL 2.1 (the layer's own
// drawing works on both; the caller checks the version it needs). Each frame of such a window is
// the hook's drawing, then the picture of pixels and what the window paints (UI_MSG_PAINT) on top,
// then the swap. A window with a hook is drawn when it is presented, when what it paints changes,
// and when it is resized or uncovered; not on a timer.
//
// Only the thread that draws the windows (the one that first used the layer, normally the main
// thread) may call these; elsewhere, headless or for a window that is gone they fail.

// Makes the window's native window (hidden until the window is shown) and its context, and makes
// the context current on the calling thread. The context lives until the window is destroyed: its
// owner frees its OpenGL objects at UI_MSG_DESTROY at the latest.
bool UiGlMakeCurrent(UiWindow window);
// The hook draws into the window's default framebuffer, given its size in pixels, with the context
// current; it leaves the OpenGL state as it found it. Null removes it.
typedef void (*UiGlDrawHook)(void* user, int32_t width, int32_t height);
void UiSetGlDrawHook(UiWindow window, UiGlDrawHook hook, void* user);
// Draws a frame of the window now and swaps, the swap waiting for `interval` vertical blanks
// (0: at once).
bool UiGlPresent(UiWindow window, int32_t interval);

// The context a window asks for instead of the layer's own choice, set before its first
// UiGlMakeCurrent: a version (major 0: the layer's choice), the compatibility profile, a debug context.
struct UiGlContextRequest {
  int32_t major, minor;
  bool compatibility, debug;
  bool operator==(const UiGlContextRequest&) const = default;
};
void UiSetGlContextRequest(UiWindow window, const UiGlContextRequest& request);
// Why the last UiGlMakeCurrent failed.
enum UiGlFailure : int32_t { UI_GL_OK, UI_GL_NO_WINDOW, UI_GL_NO_PIXEL_FORMAT, UI_GL_NO_CONTEXT };
UiGlFailure UiGlLastFailure();
// An OpenGL entry point of the current context's driver, null when there is none or no context.
void* UiGlGetProcAddress(const char* name);

// ---- Raw input ----
//
// A window may take its input as the devices report it, on the drawing thread while it pumps
// (UiPeekMessage and friends), before the window's messages are made from it. Keys come as scancodes
// (USB keyboard usage numbers) with every auto-repeat; buttons with their click count; while a menu of
// the window is open its buttons are withheld. The window still gets its messages.

enum UiRawKind : int32_t {
  UI_RAW_KEY,          // scancode, down, repeat, numLock
  UI_RAW_TEXT,         // text: the UTF-8 characters typed
  UI_RAW_BUTTON,       // button (0 left, 1 middle, 2 right), down, clicks, x, y, modifiers
  UI_RAW_WHEEL,        // wheel in notches, away from the user positive
  UI_RAW_MOTION,       // dx, dy: relative motion; x, y: the new client position
  UI_RAW_MINIMISED,
  UI_RAW_RESTORED,
  UI_RAW_PAD_ADDED,    // a game controller came or went
  UI_RAW_PAD_REMOVED,
};

// Modifier keys held at a button event.
enum : int32_t {
  UI_RAW_LSHIFT = 1,
  UI_RAW_RSHIFT = 2,
  UI_RAW_LCTRL = 4,
  UI_RAW_RCTRL = 8,
  UI_RAW_LALT = 16,
  UI_RAW_RALT = 32,
};

struct UiRawInput {
  UiRawKind kind;
  int32_t scancode;
  bool down, repeat, numLock;
  int32_t button, clicks, modifiers;
  int32_t x, y, dx, dy;
  float wheel;
  char text[32];
};
typedef void (*UiRawInputHook)(void* user, const UiRawInput& input);
// Null removes the hook.
void UiSetRawInputHook(UiWindow window, UiRawInputHook hook, void* user);

// The devices as they are now: keys down by scancode, the three buttons, Num Lock, and the pointer
// relative to the window's client area. False headless or for a window without a native one.
struct UiRawState {
  uint8_t keys[512];
  uint8_t buttons[3];  // left, middle, right
  bool numLock;
  int32_t cursorX, cursorY;
};
bool UiGetRawState(UiWindow window, UiRawState* state);
// The character the current keyboard layout puts on the key of a scancode (lower case for letters),
// 0 when it is not a character or nothing can say.
int32_t UiKeyLayoutCharacter(int32_t scancode);

// ---- Menus that do not wait ----

// Opens a menu (items as for UiPopupMenu) at a point of the window's client area and returns at once. The user's pick is posted
// to the window as `message` with the item's number from 1 in first; dismissing it posts nothing.
// Headless nothing opens. UiMenuOpen tells whether it is still open.
bool UiOpenMenu(UiWindow window, const UiMenuItem* items, int32_t count, int32_t x, int32_t y, uint32_t message);
bool UiMenuOpen(UiWindow window);

// ---- Game controllers ----
//
// Up to four game controllers in the Xbox layout, numbered 0..3 in the order they are first read; a
// number stays with its controller until it is unplugged. They work with or without a display; while
// a window of the layer has a raw-input hook, a controller plugged in or out reaches it as
// UI_RAW_PAD_ADDED or UI_RAW_PAD_REMOVED.

// Buttons of UiPadState.
enum : uint16_t {
  UI_PAD_DPAD_UP = 0x1,
  UI_PAD_DPAD_DOWN = 0x2,
  UI_PAD_DPAD_LEFT = 0x4,
  UI_PAD_DPAD_RIGHT = 0x8,
  UI_PAD_START = 0x10,
  UI_PAD_BACK = 0x20,
  UI_PAD_LEFT_THUMB = 0x40,
  UI_PAD_RIGHT_THUMB = 0x80,
  UI_PAD_LEFT_SHOULDER = 0x100,
  UI_PAD_RIGHT_SHOULDER = 0x200,
  UI_PAD_A = 0x1000,
  UI_PAD_B = 0x2000,
  UI_PAD_X = 0x4000,
  UI_PAD_Y = 0x8000,
};
// Sticks -32768..32767 with x to the right and y upwards; triggers 0..255.
struct UiPadState {
  int16_t leftX, leftY, rightX, rightY;
  uint8_t leftTrigger, rightTrigger;
  uint16_t buttons;
};
// Starts reading game controllers; false when the system offers none (every read then fails).
bool UiPadsStart();
// The controller of a number as it is now; false when none is plugged in under it.
bool UiPadRead(int32_t index, UiPadState* state);

// ---- Painting (inside UI_MSG_PAINT) ----

struct UiPainter;
typedef uint32_t UiColour;  // 0xRRGGBB
enum : UiColour {
  UI_COLOUR_FACE = 0xF0F0F0,
  UI_COLOUR_TEXT = 0x000000,
  UI_COLOUR_HIGHLIGHT = 0x0078D7,
  UI_COLOUR_HIGHLIGHT_TEXT = 0xFFFFFF,
};
void UiPaintFill(UiPainter* painter, UiRect rect, UiColour colour);
// Draws length bytes of UTF-8 text with its top left corner at (x, y).
void UiPaintText(UiPainter* painter, int32_t x, int32_t y, const char* text, size_t length, bool bold,
                 UiColour colour);
// Later drawing stays inside rect (client pixels) until the next clip.
void UiPaintClip(UiPainter* painter, UiRect rect);

// Text metrics of the font every back end draws with, measured from its glyphs: a text's width, the
// height of a line, and the average character width that dialog units scale by.
int32_t UiTextWidth(const char* text, size_t length, bool bold);
int32_t UiLineHeight();
int32_t UiAverageCharWidth();
// The first `characters` characters of a UTF-8 text (all of it when it has fewer).
std::string UiTextPrefix(const std::string& text, int32_t characters);

// ---- Dialogs and controls ----

enum UiControlKind : int32_t {
  UI_CONTROL_WINDOW,  // a top-level window, not a control
  UI_CONTROL_STATIC,
  UI_CONTROL_EDIT,
  UI_CONTROL_BUTTON,
  UI_CONTROL_CHECK,
  UI_CONTROL_RADIO,
  UI_CONTROL_COMBO,
  UI_CONTROL_LIST,
  UI_CONTROL_GROUP,
  UI_CONTROL_PROGRESS,  // a bar filled to its position in its range
};

enum : uint32_t {
  UI_CONTROL_DEFAULT = 1,     // the default push button (Enter)
  UI_CONTROL_MULTILINE = 2,   // edit of several lines
  UI_CONTROL_READONLY = 4,    // edit the user cannot change
  UI_CONTROL_GROUP_START = 8, // a radio that begins a new group of radios
  UI_CONTROL_DISABLED = 16,
  UI_CONTROL_HIDDEN = 32,
  // A field of the window's progress: drawn as text (headless), the window's fields so marked make up
  // its status line, and what all of its fields show at its end is printed once.
  UI_CONTROL_STATUS = 64,
  // A static that shows a path: too long for its field, it loses characters in its middle, not its
  // file name. A static lower than two lines shows one line in any case; other texts are cut.
  UI_CONTROL_PATH = 128,
  UI_CONTROL_MULTIPLE = 0x100,  // a list of which several items may be selected
  // A static that shows the icon its text names, loaded at the nearer of its sides when it is added.
  UI_CONTROL_ICON = 0x200,
  // An edit of several lines with a vertical scroll bar at the right inside its frame: the bar and
  // the wheel over the edit scroll its lines.
  UI_CONTROL_VSCROLL = 0x400,
};

struct UiControlDesc {
  UiControlKind kind;
  int32_t id;
  const char* text;
  UiRect rect;  // client pixels
  uint32_t flags;
};

// Adds a control to a window and returns its handle.
UiWindow UiAddControl(UiWindow window, const UiControlDesc* desc);
// The control with id in the dialog, UI_NO_WINDOW when there is none.
UiWindow UiGetControl(UiWindow dialog, int32_t id);
// The controls of a window in the order they were added.
size_t UiControlCount(UiWindow window);
UiWindow UiControlAt(UiWindow window, size_t index);
UiControlKind UiGetControlKind(UiWindow control);
uint32_t UiGetControlFlags(UiWindow control);
int32_t UiGetControlId(UiWindow control);

// By control id; nothing happens when the dialog has no such control.
void UiSetControlText(UiWindow dialog, int32_t id, const char* text);
std::string UiGetControlText(UiWindow dialog, int32_t id);
void UiEnableControl(UiWindow dialog, int32_t id, bool enabled);
void UiShowControl(UiWindow dialog, int32_t id, bool shown);
// Check boxes and radios: 0 unchecked, 1 checked; a checked push button is drawn held down.
void UiSetCheck(UiWindow dialog, int32_t id, int32_t state);
int32_t UiGetCheck(UiWindow dialog, int32_t id);
// The selection of an edit, in bytes: it runs from start to end, where the caret is. The log of a
// tool keeps it at the end. A text set while everything was selected is selected whole; otherwise
// the caret goes to its end.
void UiSetEditSelection(UiWindow dialog, int32_t id, int32_t start, int32_t end);
void UiGetEditSelection(UiWindow dialog, int32_t id, int32_t* start, int32_t* end);
// Combo and list boxes: items and a selection (-1 none).
int32_t UiListAdd(UiWindow dialog, int32_t id, const char* text);
void UiListClear(UiWindow dialog, int32_t id);
int32_t UiListCount(UiWindow dialog, int32_t id);
std::string UiListItem(UiWindow dialog, int32_t id, int32_t index);
void UiListSetSelection(UiWindow dialog, int32_t id, int32_t index);
int32_t UiListGetSelection(UiWindow dialog, int32_t id);
// The width in pixels of a combo box's drop-down list when it opens; 0 (the start) gives the box's
// own width, and a width below it counts as 0.
void UiSetComboDropWidth(UiWindow dialog, int32_t id, int32_t width);
int32_t UiGetComboDropWidth(UiWindow dialog, int32_t id);
// Progress bars: a range of 16-bit values, low to high, and a position in it (held inside the range);
// a bar starts with the range 0 to 100 at 0. Outside 0..65535 values are clamped; a range whose high
// end is not above its low end shows an empty bar.
void UiSetProgressRange(UiWindow dialog, int32_t id, int32_t low, int32_t high);
void UiSetProgressPosition(UiWindow dialog, int32_t id, int32_t position);
int32_t UiGetProgressPosition(UiWindow dialog, int32_t id);
void UiGetProgressRange(UiWindow dialog, int32_t id, int32_t* low, int32_t* high);
// Lists with UI_CONTROL_MULTIPLE keep a set of selected items; UiListSetSelection selects one item
// alone, UiListGetSelection gives the item clicked last. Other lists answer with their one selection.
std::vector<int32_t> UiListSelectedItems(UiWindow dialog, int32_t id);
// Selects the items given and no others (a list of one selection takes the last of them) and makes
// `current` the item clicked last (-1: none); indexes outside the list are left out. No notification.
void UiListSetSelectedItems(UiWindow dialog, int32_t id, const std::vector<int32_t>& items, int32_t current);
// A list shows its rows from item index on (as far as they go: its last rows fill it), as a list
// filled anew for other items does; until then a list whose items change keeps the rows it shows in
// view, and one at its top stays at its top.
void UiListSetTopIndex(UiWindow dialog, int32_t id, int32_t index);
// Where row `row` of a list lies in the dialog's client pixels when the list shows its first rows;
// the same in every back end.
UiRect UiListRowRect(UiRect list, int32_t row);
// Where a control of that kind, flags, rectangle (client pixels) and text draws, the same in every
// back end: its caption's whole text (empty for a control that shows none), the part of the
// rectangle the caption shows in uncut, the box or circle of a check box or radio button, and the
// frame of a field, button, list, bar or group (a group's top line runs through its caption).
struct UiControlLayout {
  UiRect text, room, mark, frame;
};
UiControlLayout UiLayOutControl(UiControlKind kind, uint32_t flags, const UiRect& rect, const std::string& text);
// What a click on the control does: a check box toggles, a radio checks itself and clears the other
// radios of its group, a list takes selection index (ignored for other kinds); then the dialog gets
// UI_MSG_COMMAND. Nothing happens for a disabled or missing control. Tests drive dialogs with it.
// On a list of several selections the modifier keys held (UiGetModifierState) count: Ctrl toggles
// the item, Shift selects the items from the last plain or Ctrl click to it.
void UiClickControl(UiWindow dialog, int32_t id, int32_t index = -1);
// A double click on item index of a list: it is selected alone, then the dialog gets
// UI_NOTIFY_CHANGED and UI_NOTIFY_DOUBLE_CLICKED.
void UiDoubleClickControl(UiWindow dialog, int32_t id, int32_t index);

// Dialog templates: texts of our own format (see dialog_template.h) registered by name.
// UiCreateDialog builds a hidden window from the named template (names compare without case), with
// the template's caption and controls, over owner, and sends UI_MSG_CREATE; UI_NO_WINDOW when no
// registered template has that name or it does not parse.
void UiAddTemplates(const char* text);
UiWindow UiCreateDialog(const char* templateName, UiWindow owner, UiWindowProc proc, void* userData);

// Runs the named template as a modal dialog over owner: the dialog is made (its procedure gets
// UI_MSG_CREATE with the controls in place; UiGetWindowData gives user), centred over the owner (a
// window of this process, else the work area), its first tab stop focused unless the procedure
// focused a control, shown, and served by a loop of its own (keys through UiIsDialogMessage) until
// UiEndDialog; the owner is disabled meanwhile (unless it was already). Escape and the close box
// come to the procedure as UI_MSG_COMMAND with id 2. Returns the result given to UiEndDialog, -1
// when the template is missing; a quit message ends the dialog with 2 and is posted again. Headless
// without a test hook nobody can answer: the dialog gets id 2 at once and ends with 2 when it has
// not ended once the messages waiting are handled.
intptr_t UiDialogRun(const char* templateName, UiWindow owner, UiWindowProc proc, void* user);
// Ends a dialog of UiDialogRun with result; its loop destroys it. Nothing for other windows.
void UiEndDialog(UiWindow dialog, intptr_t result);
// Tests: hook(dialog, template name, user) runs once each modal dialog shows, on its thread, so
// that a test drives it by control id (UiClickControl, UiSetControlText, ...). Null removes it.
typedef void (*UiDialogTestHook)(UiWindow dialog, const char* templateName, void* user);
void UiSetDialogTestHook(UiDialogTestHook hook, void* user);

// ---- Window icons ----

// An icon picture of one size, or UI_NO_ICON. Icons live as long as the process.
typedef uintptr_t UiWindowIcon;
constexpr UiWindowIcon UI_NO_ICON = 0;

// Registers the icons of a text of our own format (see window_icon.h); false, with nothing
// registered, when it does not parse.
bool UiAddWindowIcons(const char* text);
// The icon of that name (names compare without case) at the size nearest to size; UI_NO_ICON when
// no icon has the name.
UiWindowIcon UiLoadWindowIcon(const char* name, int32_t size);
// The name of the first icon registered, empty when there is none.
std::string UiFirstWindowIconName();
// The sizes of a window's small (caption) and big (task switcher) icon.
int32_t UiWindowIconSize(bool big);
// The icons a top-level window shows; UI_NO_ICON clears one. Headless they are only recorded.
void UiSetWindowIcons(UiWindow window, UiWindowIcon small, UiWindowIcon big);
UiWindowIcon UiGetWindowIcon(UiWindow window, bool big);
// The icons a window shows that has none of its own and no owner of this process that shows some:
// the program's icons. Until they are set such a window shows none.
void UiSetDefaultWindowIcons(UiWindowIcon small, UiWindowIcon big);
// An icon made from size x size pixels 0xAARRGGBB (straight alpha), without a name; UI_NO_ICON for a
// size outside 1..256.
UiWindowIcon UiCreateWindowIcon(int32_t size, const uint32_t* argb);
// The picture a button or a static shows centred in place of its text; UI_NO_ICON shows the text.
void UiSetControlIcon(UiWindow dialog, int32_t id, UiWindowIcon icon);
UiWindowIcon UiGetControlIcon(UiWindow dialog, int32_t id);

// ---- Clipboard ----

bool UiSetClipboardText(const char* text);
bool UiGetClipboardText(std::string* text);
