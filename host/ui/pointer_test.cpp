// The pointer applied to a window as a back end drew it: its scroll bar, the scroll bars of edits,
// the wheel, presses on controls and the drags they start.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "host/ui/edit_text.h"
#include "host/ui/ui.h"
#include "host/ui/ui_backend.h"

namespace {

// What the window's procedure heard of the pointer, as "down 1 10,20", "vscroll 3 0", "wheel 240".
std::vector<std::string> heard;

// Sits in place of a real window procedure: it names six pointer and scroll messages, records
// those, and lets everything else pass unrecorded. Each test's expectations are therefore exact
// lists, and one message too many fails them as surely as a missing one.
intptr_t Recording(UiWindow window, uint32_t message, uintptr_t first, intptr_t second) {
  const char* name = message == UI_MSG_MOUSE_DOWN           ? "down"
                     : message == UI_MSG_MOUSE_UP           ? "up"
                     : message == UI_MSG_MOUSE_DOUBLE_CLICK ? "double"
                     : message == UI_MSG_MOUSE_MOVE         ? "move"
                     : message == UI_MSG_MOUSE_WHEEL        ? "wheel"
                     : message == UI_MSG_VSCROLL            ? "vscroll"
                                                            : nullptr;
  if (name && message == UI_MSG_MOUSE_WHEEL) {
    // The wheel's amount travels as an unsigned 32-bit value, so a notch towards the user arrives
    // as 4294967176; the cast to int32_t brings back -120.
    heard.push_back(std::string(name) + " " + std::to_string(static_cast<int32_t>(first)));
  } else if (name && message == UI_MSG_VSCROLL) {
    // Here second is a plain position, not a packed point: it holds the place a dragged thumb asks
    // for and is 0 for page presses.
    heard.push_back(std::string(name) + " " + std::to_string(first) + " " + std::to_string(second));
  } else if (name) {
    // For presses and releases first is the button (1 left, 2 right, 3 middle); a move carries 0
    // there.
    heard.push_back(std::string(name) + " " + std::to_string(first) + " " + std::to_string(UiPointX(second)) + "," +
                    std::to_string(UiPointY(second)));
  }
  // Recorded or not, the message still gets its default handling, so recording takes nothing away
  // from the window.
  return UiDefWindowProc(window, message, first, second);
}

// Everything posted so far handled; what the procedure heard of it.
std::vector<std::string> Heard() {
  // UiModelPointer only posts its messages, so nothing is in heard until this loop has dispatched
  // them.
  UiMessage message;
  while (UiPeekMessage(&message)) UiDispatchMessage(&message);
  // Leaves heard empty, so each call reports only what came since the one before; the tests also
  // call this after their setup just to throw away what that caused.
  return std::exchange(heard, {});
}

// A fresh copy of the window as it is now. The tests take one for each event, as a back end that
// redraws between events would, so a scroll made by one event is seen by the next.
UiWindowView Shown(UiWindow window) {
  UiWindowView view;
  UiModelWindowView(window, &view);
  return view;
}

// The result refers into the view passed in. With a temporary from Shown it is good only until the
// end of that full expression, so take a value from it there and keep no reference.
const UiWindowView& ControlOf(const UiWindowView& window, int32_t id) {
  for (const UiWindowView& control : window.controls)
    if (control.id == id) return control;
  ADD_FAILURE() << "no control " << id;
  // The failure above doesn't stop the test, and a reference must refer to something, so the
  // window's own view stands in for the control.
  return window;
}

UiPointerEvent Press(int32_t x, int32_t y, UiMouseButton button = UI_MOUSE_LEFT, int32_t clicks = 1) {
  UiPointerEvent event;
  event.kind = UiPointerEvent::PRESS;
  event.x = x, event.y = y, event.button = button, event.clicks = clicks;
  return event;
}
UiPointerEvent Release(int32_t x, int32_t y, UiMouseButton button = UI_MOUSE_LEFT) {
  // Keeps the single click count of Press, which does not matter: UiModelPointer looks at clicks
  // for presses only.
  UiPointerEvent event = Press(x, y, button);
  event.kind = UiPointerEvent::RELEASE;
  return event;
}
// leftHeld matters only to a selection dragged in an edit; a gripped scroll bar thumb follows
// moves without looking at it, until the release.
UiPointerEvent Move(int32_t x, int32_t y, bool leftHeld) {
  UiPointerEvent event;
  event.kind = UiPointerEvent::MOVE;
  event.x = x, event.y = y, event.leftHeld = leftHeld;
  return event;
}
// Positive notches turn away from the user and scroll up; the window hears 120 for each of them.
UiPointerEvent Wheel(int32_t x, int32_t y, int32_t notches) {
  UiPointerEvent event;
  event.kind = UiPointerEvent::WHEEL;
  event.x = x, event.y = y, event.wheel = notches;
  return event;
}

TEST(UiPointer, TheWindowsScrollBarPagesAndItsThumbIsDragged) {
  UiWindowDesc desc = {"Bar", Recording, UI_NO_WINDOW, {0, 0, 200, 200}, UI_WINDOW_VSCROLL, nullptr};
  const UiWindow window = UiCreateWindow(&desc);
  // The range is 99 + 1 = 100 and the track is the window's height of 200, so a page of 10 gives a
  // thumb of 200 * 10 / 100 = 20 pixels.
  UiSetScrollBar(window, 99, 10, 0, true);
  const UiThumb thumb = UiWindowThumb(Shown(window));
  EXPECT_EQ(thumb.top, 0);
  EXPECT_EQ(thumb.height, 20) << "a tenth of the track for a tenth of the range";
  EXPECT_EQ(UiScrollThumb(100, 999, 1, 0).height, 12) << "never thinner than 12 pixels";
  EXPECT_EQ(UiScrollThumb(100, 9, 10, 0).height, 100) << "a page of the whole range fills the track";

  UiPointerState state;
  // The bar lies to the right of the client area, from x = 200 on, which is how UiModelPointer
  // tells it from the content.
  const int32_t bar = 200 + UiScrollBarWidth() / 2;
  UiModelPointer(Shown(window), &state, Press(bar, 100));
  UiModelPointer(Shown(window), &state, Release(bar, 100));
  EXPECT_EQ(Heard(), std::vector<std::string>{"vscroll " + std::to_string(UI_SCROLL_PAGE_DOWN) + " 0"})
      << "a press below the thumb pages down; neither it nor its release reach the window";

  // The top is (200 - 20) * 45 / 90 = 90, as 180 pixels of free track stand for 90 positions.
  UiSetScrollBar(window, 99, 10, 45, true);  // the thumb at 90..110
  UiModelPointer(Shown(window), &state, Press(bar, 10));
  UiModelPointer(Shown(window), &state, Press(bar, 95));  // on the thumb, 5 pixels into it
  // 95 less the grip's 5 pixels is 90, and 90 * 90 / 180 gives position 45 again: a thumb that has
  // not moved vertically must not jump. The x beyond the bar plays no part.
  UiModelPointer(Shown(window), &state, Move(bar + 40, 5 + 180 / 2, true));
  // 995 * 90 / 180 is 497, which is clamped to 90, the last position that still shows a full page.
  UiModelPointer(Shown(window), &state, Move(bar, 1000, true));
  UiModelPointer(Shown(window), &state, Release(bar + 40, 0));
  // With the grip gone this is an ordinary move, and moves reach the window even over its bar;
  // only presses and releases there are dropped.
  UiModelPointer(Shown(window), &state, Move(bar, 50, false));
  const std::string thumbTo = "vscroll " + std::to_string(UI_SCROLL_THUMB) + " ";
  EXPECT_EQ(Heard(), (std::vector<std::string>{"vscroll " + std::to_string(UI_SCROLL_PAGE_UP) + " 0", thumbTo + "45",
                                               thumbTo + "90", "move 0 " + std::to_string(bar) + ",50"}))
      << "the thumb follows the pointer, kept to the range, wherever the pointer goes until the release";

  UiSetScrollBar(window, 99, 100, 0, false);  // a disabled bar does nothing, and its presses reach nobody
  // A disabled bar is refused by the bar's own handling, then the press is dropped because its x
  // is past the client area.
  UiModelPointer(Shown(window), &state, Press(bar, 100));
  UiModelPointer(Shown(window), &state, Press(100, 100, UI_MOUSE_RIGHT));
  EXPECT_EQ(Heard(), std::vector<std::string>{"down 2 100,100"});
  UiDestroyWindow(window);
}

TEST(UiPointer, AnEditsScrollBarAndTheWheelScrollItsLines) {
  UiWindowDesc desc = {"Edits", Recording, UI_NO_WINDOW, {0, 0, 300, 300}, 0, nullptr};
  const UiWindow window = UiCreateWindow(&desc);
  const UiControlDesc withBar = {UI_CONTROL_EDIT, 10, "", {10, 10, 200, 100}, UI_CONTROL_MULTILINE | UI_CONTROL_VSCROLL};
  const UiControlDesc without = {UI_CONTROL_EDIT, 11, "", {10, 150, 200, 100}, UI_CONTROL_MULTILINE};
  UiAddControl(window, &withBar);
  UiAddControl(window, &without);
  std::string text;
  for (int line = 1; line <= 60; ++line) text += "line " + std::to_string(line) + "\r\n";
  UiSetControlText(window, 10, text.c_str());
  UiSetControlText(window, 11, text.c_str());
  // The steps below count from the first line, so both edits are put at their start before
  // anything is measured.
  UiSetEditSelection(window, 10, 0, 0);
  UiSetEditSelection(window, 11, 0, 0);
  Heard();
  const UiEditBar bar = UiEditBarOf(ControlOf(Shown(window), 10));
  ASSERT_GT(bar.rect.w, 0);
  // One row less than the edit shows, as EditBarPointer reckons a page, so that one line stays in
  // view across it.
  const int32_t page = bar.rows - 1, barX = bar.rect.x + bar.rect.w / 2;
  // Edits are scrolled at once, not by a posted message, so this can be read without calling Heard
  // first.
  const auto top = [&](int32_t id) { return ControlOf(Shown(window), id).editScrollY; };

  struct Step {
    const char* what;
    UiPointerEvent event;
    int32_t top;  // of the edit with the bar afterwards
  };
  UiPointerState state;
  // The steps build on each other: each expected top includes the scrolls before it, so they can't
  // be reordered or dropped singly.
  const Step steps[] = {
      {"a press below the thumb: a page down", Press(barX, bar.rect.y + bar.rect.h - 2), page},
      {"and another", Press(barX, bar.rect.y + bar.rect.h - 2), 2 * page},
      {"a press above it: a page up", Press(barX, bar.rect.y + 1), page},
      {"a wheel notch towards the user: three lines down", Wheel(50, 50, -1), page + 3},
      {"two away from the user: six up", Wheel(50, 50, 2), page - 3},
      {"the wheel over the edit without a bar scrolls nothing", Wheel(50, 200, -1), page - 3},
      {"the wheel past the first line stops there", Wheel(50, 50, 100), 0},
  };
  for (const Step& step : steps) {
    UiModelPointer(Shown(window), &state, step.event);
    EXPECT_EQ(top(10), step.top) << step.what;
  }
  EXPECT_EQ(top(11), 0);
  EXPECT_EQ(Heard(), std::vector<std::string>{"wheel -120"}) << "only the wheel over the edit without a bar reaches the window";

  // The thumb dragged to the bottom of the track shows the last lines, and its release ends the drag.
  const UiEditBar atTop = UiEditBarOf(ControlOf(Shown(window), 10));
  UiModelPointer(Shown(window), &state, Press(barX, atTop.rect.y + atTop.thumb.top + 1));
  UiModelPointer(Shown(window), &state, Move(0, 1000, true));
  EXPECT_EQ(top(10), atTop.lines - atTop.rows);
  UiModelPointer(Shown(window), &state, Move(0, atTop.rect.y + 1, true));
  EXPECT_EQ(top(10), 0);
  UiModelPointer(Shown(window), &state, Release(0, 0));
  // Says the button is still held, so that only the release can have ended the drag.
  UiModelPointer(Shown(window), &state, Move(0, 1000, true));
  EXPECT_EQ(top(10), 0) << "the drag ended with the release";
  EXPECT_EQ(Heard(), (std::vector<std::string>{"move 0 0,1000"})) << "the drag's moves and release are the bar's";

  // A disabled edit's bar and wheel do nothing there: the window hears of them.
  UiEnableControl(window, 10, false);
  UiModelPointer(Shown(window), &state, Wheel(50, 50, -1));
  EXPECT_EQ(top(10), 0);
  EXPECT_EQ(Heard(), std::vector<std::string>{"wheel -120"});
  UiDestroyWindow(window);
}

TEST(UiPointer, APressOnAControlIsTheControlsAndTheRestReachesTheWindow) {
  UiWindowDesc desc = {"Controls", Recording, UI_NO_WINDOW, {0, 0, 300, 300}, 0, nullptr};
  const UiWindow window = UiCreateWindow(&desc);
  const UiControlDesc controls[] = {
      {UI_CONTROL_EDIT, 10, "abcdef", {10, 10, 200, 24}, 0},
      {UI_CONTROL_EDIT, 11, "log", {10, 40, 200, 24}, UI_CONTROL_READONLY},
      {UI_CONTROL_BUTTON, 12, "Off", {10, 70, 80, 24}, 0},
      {UI_CONTROL_LIST, 13, "", {10, 100, 200, 100}, 0},
  };
  for (const UiControlDesc& control : controls) UiAddControl(window, &control);
  UiEnableControl(window, 12, false);
  for (const char* item : {"one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "ten"})
    UiListAdd(window, 13, item);
  Heard();
  // Row 0 as it lies in the unscrolled list, in the window's coordinates; the list press at the
  // end is measured from it.
  const UiRect row0 = UiListRowRect(ControlOf(Shown(window), 13).rect, 0);

  struct Case {
    const char* what;
    std::vector<UiPointerEvent> events;
    std::vector<std::string> heard;
  };
  // Both carry a flag that only the back end can know. The second lies over the edit on purpose:
  // with a menu open the control is passed over and the window hears the press.
  UiPointerEvent onItem = Press(250, 250), duringMenu = Press(20, 20);
  onItem.overDrawnItem = true;
  duringMenu.menuOpen = true;
  const Case cases[] = {
      {"on nothing: down, double and up", {Press(250, 250), Press(250, 250, UI_MOUSE_LEFT, 2), Release(250, 250)},
       {"down 1 250,250", "double 1 250,250", "up 1 250,250"}},
      {"on an edit: its own; the release reaches the window", {Press(20, 20), Release(20, 20)}, {"up 1 20,20"}},
      {"a right press on a control is nobody's", {Press(20, 20, UI_MOUSE_RIGHT), Release(20, 20, UI_MOUSE_RIGHT)},
       {"up 2 20,20"}},
      {"a read-only edit and a disabled button take presses", {Press(20, 50), Press(20, 80)}, {}},
      {"on an item the back end draws", {onItem}, {}},
      {"while a menu is open, a press goes to the window", {duringMenu}, {"down 1 20,20"}},
      {"the middle button", {Press(250, 10, UI_MOUSE_MIDDLE)}, {"down 3 250,10"}},
  };
  for (const Case& c : cases) {
    // New for each case, so that an edit pressed in one case is not still being dragged in the
    // next.
    UiPointerState state;
    for (const UiPointerEvent& event : c.events) UiModelPointer(Shown(window), &state, event);
    EXPECT_EQ(Heard(), c.heard) << c.what;
  }

  // A press on the edit puts its caret there and gives it the focus; a drag with the button held
  // selects, and stops with the release.
  UiPointerState state;
  const UiRect area = UiEditTextArea(ControlOf(Shown(window), 10).rect, 0);
  // The left edge of the text area is the place before the first character, so the selection
  // starts at 0; the move then goes the width of "abc" to reach 3.
  UiModelPointer(Shown(window), &state, Press(area.x, 20));
  UiModelPointer(Shown(window), &state, Move(area.x + UiTextWidth("abc", 3, false), 20, true));
  // The press and the drag are posted to the edit, so they must be dispatched before its selection
  // and the focus are read.
  Heard();
  int32_t start = -1, end = -1;
  UiGetEditSelection(window, 10, &start, &end);
  EXPECT_EQ(UiGetFocus(window), UiGetControl(window, 10));
  EXPECT_EQ(start, 0);
  EXPECT_EQ(end, 3);
  UiModelPointer(Shown(window), &state, Release(area.x, 20));
  // leftHeld is true here as well: the edit is left alone because the release made the state
  // forget it, not because the button is up.
  UiModelPointer(Shown(window), &state, Move(area.x + 200, 20, true));
  EXPECT_EQ(Heard(), (std::vector<std::string>{"up 1 " + std::to_string(area.x) + ",20", "move 0 " +
                                                   std::to_string(area.x + 200) + ",20"}));
  UiGetEditSelection(window, 10, &start, &end);
  EXPECT_EQ(end, 3) << "a move after the release selects nothing";

  // A press on a list takes the row drawn under it, with the list's scroll as the back end drew it.
  state.listScroll[UiGetControl(window, 13)] = 3 * row0.h;
  // One pixel into the second row shown; PressControl adds the 3 rows of scroll to y, which lands
  // in row 1 + 3 = 4, counted from 0.
  UiModelPointer(Shown(window), &state, Press(row0.x + 5, row0.y + row0.h + 1));
  Heard();
  EXPECT_EQ(UiListGetSelection(window, 13), 4) << "row 1 shown, 3 rows scrolled out";
  UiDestroyWindow(window);
}

}  // namespace
