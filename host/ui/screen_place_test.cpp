// Stored places brought onto the screen, the scrolling of an edit with its own scroll bar, and the
// icons a window shows that has none of its own.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "host/ui/edit_text.h"
#include "host/ui/ui.h"
#include "host/ui/ui_backend.h"

namespace {

// UiFitIntoArea places a client area, so the frame is taken off first: from 1280x1000 with a frame
// of 4, 30, 4, 4 (left, top, right, bottom), x may run from 4 to 1276 and y from 30 to 996, which
// leaves 1272x966.
TEST(UiPlace, AStoredPlaceOfAnyValuesComesBackInsideTheWorkArea) {
  const UiRect area = {0, 0, 1280, 1000};
  const UiFrameExtents frame = {4, 30, 4, 4};
  struct Case {
    const char* what;
    UiRect stored, expected;
  };
  // Each expected start is the stored one held between the room's start and its end less the
  // length. Off the right edge, 4 + 1272 - 600 gives 676, and off the bottom 30 + 966 - 400 gives
  // 596. The INT_MAX and INT_MIN row holds only because those sums are made in 64 bits.
  const Case cases[] = {
      {"inside: kept", {100, 100, 600, 400}, {100, 100, 600, 400}},
      {"off the left and top edges", {-500, -300, 600, 400}, {4, 30, 600, 400}},
      {"off the right and bottom edges", {1200, 900, 600, 400}, {676, 596, 600, 400}},
      {"larger than the screen (closed maximised)", {0, 29, 1280, 1000}, {4, 30, 1272, 966}},
      {"on a screen that is gone", {3000, 200, 800, 600}, {476, 200, 800, 600}},
      {"huge values", {INT_MAX, INT_MIN, INT_MAX, INT_MAX}, {4, 30, 1272, 966}},
      {"negative and zero sizes take the minimum", {10, 50, -40, 0}, {10, 50, 200, 100}},
  };
  for (const Case& c : cases) {
    const UiRect fitted = UiFitIntoArea(c.stored, area, frame, 200, 100);
    EXPECT_EQ(fitted, c.expected) << c.what << ": " << fitted.x << "," << fitted.y << " " << fitted.w << "x" << fitted.h;
  }
  // A minimum larger than the area wins over the area, at its top left corner.
  EXPECT_EQ(UiFitIntoArea({500, 500, 100, 100}, {0, 0, 300, 200}, {}, 400, 300), (UiRect{0, 0, 400, 300}));
  // A work area that does not start at the origin (a second screen, a panel on the left).
  EXPECT_EQ(UiFitIntoArea({-20, 5, 300, 200}, {1280, 24, 1024, 744}, {}, 0, 0), (UiRect{1280, 24, 300, 200}));
}

TEST(UiPlace, HeadlessAPlaceGoesOntoTheWorkArea) {
  const UiRect area = UiWorkArea(UI_NO_WINDOW);
  // Both axes start far outside, the width is far larger than a screen and the height of 50 lies
  // below the minimum. The upper bounds checked below hold only while the work area is at least
  // 320x200, since a minimum wins over a smaller area.
  const UiRect placed = UiPlaceOnScreen({-100000, 100000, 1 << 30, 50}, 320, 200);
  EXPECT_GE(placed.x, area.x);
  EXPECT_GE(placed.y, area.y);
  EXPECT_LE(placed.x + placed.w, area.x + area.w);
  EXPECT_LE(placed.y + placed.h, area.y + area.h);
  EXPECT_EQ(placed.h, 200);
}

// The two edits differ in vscroll alone, so the test can compare their text areas. Their order
// matters too: the last check finds edit 11 as the second control of the view.
const char kScrollTemplate[] = R"(
dialog "edit_scroll_test" "Edit Scroll" 200 120
  edit 10 "" 5 5 150 60 multiline vscroll
  edit 11 "" 5 70 150 40 multiline
end
)";

TEST(UiEditScroll, TheBarTakesItsWidthFromTheTextAndScrollingStaysInsideTheLines) {
  UiAddTemplates(kScrollTemplate);
  const UiWindow dialog = UiCreateDialog("edit_scroll_test", UI_NO_WINDOW, UiDefWindowProc, nullptr);
  ASSERT_NE(dialog, UI_NO_WINDOW);
  const UiWindow withBar = UiGetControl(dialog, 10), without = UiGetControl(dialog, 11);
  UiRect r;
  ASSERT_TRUE(UiGetWindowRect(withBar, &r));
  const uint32_t flags = UI_CONTROL_MULTILINE | UI_CONTROL_VSCROLL;
  const UiRect bar = UiEditScrollBarRect(r, flags), area = UiEditTextArea(r, flags);
  EXPECT_EQ(bar.w, UiScrollBarWidth());
  EXPECT_EQ(UiEditTextArea(r, UI_CONTROL_MULTILINE).w - area.w, bar.w);
  EXPECT_LE(area.x + area.w, bar.x) << "the text stays left of the bar";
  EXPECT_EQ(UiEditScrollBarRect(r, UI_CONTROL_MULTILINE).w, 0);

  std::string text;
  for (int line = 1; line <= 30; ++line) text += "line " + std::to_string(line) + "\r\n";
  text.pop_back(), text.pop_back();
  UiSetControlText(dialog, 10, text.c_str());
  UiSetEditSelection(dialog, 10, 0, 0);
  const int32_t rows = UiEditRows(area);
  ASSERT_LT(rows, 30);
  // Reads the scroll from a new view on every call, as a view is a copy of the model's state; -1,
  // which no step expects, means the control was not found.
  const auto top = [&] {
    UiWindowView view;
    UiModelWindowView(dialog, &view);
    for (const UiWindowView& control : view.controls)
      if (control.handle == withBar) return control.editScrollY;
    return -1;
  };
  struct Step {
    int32_t to, expected;
  };
  // Targets are absolute first lines, not distances, and are held to 0 .. 30 - rows: with 4 rows,
  // 100 would end at 26.
  for (const Step& step : {Step{3, 3}, Step{100, 30 - rows}, Step{-5, 0}, Step{12, 12}}) {
    UiModelScrollEdit(withBar, step.to);
    EXPECT_EQ(top(), step.expected) << "scrolled to " << step.to;
  }
  // The caret stays where it was; a key brings it back into view.
  int32_t start, end;
  UiGetEditSelection(dialog, 10, &start, &end);
  EXPECT_EQ(end, 0);
  // An edit whose text fits does not scroll; a control that is no edit is left alone.
  UiSetControlText(dialog, 11, "one\r\ntwo");
  UiModelScrollEdit(without, 5);
  UiModelScrollEdit(dialog, 5);
  UiWindowView view;
  UiModelWindowView(dialog, &view);
  EXPECT_EQ(view.controls[1].editScrollY, 0);
  UiDestroyWindow(dialog);
}

TEST(UiIcons, AWindowWithoutIconsShowsItsOwnersElseTheProgramsIcons) {
  const uint32_t pixels[4] = {0xFF112233, 0xFF445566, 0xFF778899, 0xFFAABBCC};
  const UiWindowIcon program = UiCreateWindowIcon(1, pixels), own = UiCreateWindowIcon(2, pixels);
  UiSetDefaultWindowIcons(program, program);
  // One description serves all four windows; only its owner changes between the calls, which
  // builds the chain boxOfBox, box, owner.
  UiWindowDesc desc = {"Owner", UiDefWindowProc, UI_NO_WINDOW, {0, 0, 100, 100}, 0, nullptr};
  const UiWindow owner = UiCreateWindow(&desc);
  desc.owner = owner;
  const UiWindow box = UiCreateWindow(&desc);
  desc.owner = box;
  const UiWindow boxOfBox = UiCreateWindow(&desc);
  desc.owner = 987654321;  // a window of another process
  const UiWindow foreign = UiCreateWindow(&desc);
  const auto shown = [](UiWindow window) {
    UiWindowView view;
    UiModelWindowView(window, &view);
    return std::make_pair(view.smallIcon, view.bigIcon);
  };
  EXPECT_EQ(shown(boxOfBox), std::make_pair(program, program)) << "nobody has icons: the program's";
  // Icons are taken as a pair from the nearest window that has either one. The owner has only a
  // small icon here, so the big one stays empty and is not filled in from the program's.
  UiSetWindowIcons(owner, own, UI_NO_ICON);
  EXPECT_EQ(shown(boxOfBox), std::make_pair(own, UI_NO_ICON)) << "the nearest owner's";
  UiSetWindowIcons(box, UI_NO_ICON, own);
  EXPECT_EQ(shown(boxOfBox), std::make_pair(UI_NO_ICON, own));
  EXPECT_EQ(shown(foreign), std::make_pair(program, program));
  EXPECT_EQ(UiGetWindowIcon(boxOfBox, false), UI_NO_ICON) << "what the window itself was given is unchanged";
  // The default icons belong to the whole program, so they are cleared here lest later tests see
  // them.
  UiSetDefaultWindowIcons(UI_NO_ICON, UI_NO_ICON);
  for (UiWindow window : {foreign, boxOfBox, box, owner}) UiDestroyWindow(window);
}

}  // namespace
