// Menus, drop-down lists and mnemonic letters as drawn on an X server of the test's own: a window
// painted red behind a menu and behind the open list of a drop-down shows no red through them, their
// last item (with descenders) is drawn whole above the bottom frame, no item text touches the left
// frame and shortcuts are as dark as their items; while Alt is held the letters marked with "&" are underlined, and not otherwise; a list whose
// row is wider than it shows a horizontal scroll bar. Pictures
// stay in the build folder (ZEL_BUILD_DIR) as popup_*.png.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>

#include "host/ui/testing/xvfb_test_server.h"
#include "host/ui/ui.h"
#include "platform/testing/test_temp_folder.h"

namespace {

const char kTitle[] = "Popups over red";
constexpr int32_t kWidth = 480, kHeight = 260, kMenuX = 220, kMenuY = 20;
const UiRect kCombo = {20, 20, 150, 22}, kButton = {300, 210, 80, 24}, kCheck = {20, 210, 120, 20},
             kList = {160, 214, 130, 40};
const char* const kComboItems[] = {"Automatic", "Sound only", "Quietly jumping gypsy"};
const UiMenuItem kMenu[] = {{"&Open", false},
                            {"Greyed &item", false, true},
                            {nullptr, false},
                            {"&Save\tCtrl+S", false},
                            {"Quickly jumping gypsy", false}};

const char* pickedFile = nullptr;  // the child writes the menu's pick there

intptr_t RedProc(UiWindow window, uint32_t message, uintptr_t first, intptr_t second) {
  if (message == UI_MSG_PRIVATE) {
    std::ofstream(pickedFile) << first;
    return 0;
  }
  if (message != UI_MSG_PAINT) return UiDefWindowProc(window, message, first, second);
  UiPaintFill(reinterpret_cast<UiPainter*>(first), {0, 0, kWidth, kHeight}, 0xFF0000);
  return 0;
}

TEST(PopupDrawChild, Run) {
  const char* done = std::getenv("ZEL_POPUP_CHILD_DONE");
  if (!done) GTEST_SKIP() << "runs only inside the tests below";
  pickedFile = std::getenv("ZEL_POPUP_CHILD_PICKED");
  alarm(3 * kXvfbPatienceSeconds);
  ASSERT_FALSE(UiIsHeadless());
  const UiWindowDesc desc = {kTitle, RedProc, UI_NO_WINDOW, {100, 100, kWidth, kHeight}, 0, nullptr};
  const UiWindow window = UiCreateWindow(&desc);
  const UiControlDesc controls[] = {{UI_CONTROL_COMBO, 10, "", kCombo, 0},
                                    {UI_CONTROL_BUTTON, 11, "&Done", kButton, 0},
                                    {UI_CONTROL_CHECK, 12, "&Repeat", kCheck, 0},
                                    {UI_CONTROL_LIST, 13, "", kList, 0}};
  for (const UiControlDesc& control : controls) UiAddControl(window, &control);
  for (const char* item : kComboItems) UiListAdd(window, 10, item);
  UiListAdd(window, 13, "Data rate 500,000 bytes/sec - frames 1-30 e5-e");
  UiShowWindow(window, true);
  PumpMessagesFor(100);
  ASSERT_TRUE(UiOpenMenu(window, kMenu, 5, kMenuX, kMenuY, UI_MSG_PRIVATE));
  while (!Exists(done)) PumpMessagesFor(10);
  UiDestroyWindow(window);
}

bool Red(uint32_t p) { return p == 0xFF0000; }
// A trace of red under a pixel that should be opaque: more red in it than green and blue.
bool Tinged(uint32_t p) {
  const int32_t r = (p >> 16) & 255, g = (p >> 8) & 255, b = p & 255;
  return r > g + 3 && r > b + 3;
}
// Text, black or greyed, and marks; not the highlight's blue.
bool Ink(uint32_t p) { return ((p >> 16) & 255) < 128 && ((p >> 8) & 255) < 128 && (p & 255) < 128; }

// The bounds of the pixels of an area that are not the red behind: the popup drawn there.
UiRect Popup(const Picture& picture, const UiRect& area) {
  int32_t left = area.x + area.w, top = area.y + area.h, right = area.x - 1, bottom = area.y - 1;
  for (int32_t y = area.y; y < area.y + area.h && y < picture.h; ++y)
    for (int32_t x = area.x; x < area.x + area.w && x < picture.w; ++x)
      if (!Red(picture.At(x, y))) {
        left = std::min(left, x), right = std::max(right, x);
        top = std::min(top, y), bottom = std::max(bottom, y);
      }
  return {left, top, right - left + 1, bottom - top + 1};
}

// What is wrong with the popup in the area: red showing through inside its frame, the lowest text on
// or next to the bottom frame, text on or next to the left frame. Empty when nothing is.
std::string PopupFaults(const Picture& picture, const UiRect& area) {
  const UiRect popup = Popup(picture, area);
  if (popup.w < 20 || popup.h < 20) return "no popup is drawn in the area";
  std::string faults;
  int32_t tinged = 0, lowestInk = -1, leftmostInk = popup.x + popup.w;
  for (int32_t y = popup.y + 1; y < popup.y + popup.h - 1; ++y)
    for (int32_t x = popup.x + 1; x < popup.x + popup.w - 1; ++x) {
      const uint32_t p = picture.At(x, y);
      tinged += Tinged(p);
      if (Ink(p)) lowestInk = std::max(lowestInk, y), leftmostInk = std::min(leftmostInk, x);
    }
  if (tinged) faults += std::to_string(tinged) + " pixels show the red behind; ";
  if (lowestInk < 0) return faults + "no text is drawn";
  if (lowestInk > popup.y + popup.h - 3)
    faults += "the last item's lowest row " + std::to_string(lowestInk) + " meets the bottom frame at " +
              std::to_string(popup.y + popup.h - 1) + "; ";
  if (leftmostInk < popup.x + 3)
    faults += "text at column " + std::to_string(leftmostInk) + " meets the left frame at " + std::to_string(popup.x);
  return faults;
}

// The contrast of a colour against white, as the ratio of their relative luminances (each plus 0.05).
double ContrastOnWhite(uint32_t p) {
  const auto linear = [](uint32_t channel) {
    const double c = channel / 255.0;
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  const double luminance = 0.2126 * linear((p >> 16) & 255) + 0.7152 * linear((p >> 8) & 255) + 0.0722 * linear(p & 255);
  return 1.05 / (luminance + 0.05);
}

// The highest contrast against white right of the widest label, where the shortcut stands, on the
// rows outside the highlight (the separator's grey shows there too); 1 when nothing is drawn there.
double ShortcutContrast(const Picture& picture, const UiRect& area) {
  const UiRect popup = Popup(picture, area);
  const int32_t labelsEnd = popup.x + 8 + UiTextWidth("Quickly jumping gypsy", 21, false);
  double contrast = 1;
  for (int32_t y = popup.y + 1; y < popup.y + popup.h - 1; ++y) {
    bool highlighted = false;
    for (int32_t x = popup.x + 1; x < popup.x + popup.w - 1; ++x) highlighted |= picture.At(x, y) == UI_COLOUR_HIGHLIGHT;
    for (int32_t x = labelsEnd; x < popup.x + popup.w - 3 && !highlighted; ++x)
      contrast = std::max(contrast, ContrastOnWhite(picture.At(x, y)));
  }
  return contrast;
}

// Pixels of the scroll bar's grey along the bottom of the list, inside its frame.
int32_t ScrollBarPixels(const Picture& picture) {
  int32_t grey = 0;
  for (int32_t y = kList.y + kList.h - 12; y < kList.y + kList.h - 2; ++y)
    for (int32_t x = kList.x + 2; x < kList.x + kList.w - 2; ++x) {
      const uint32_t p = picture.At(x, y);
      const int32_t r = (p >> 16) & 255, g = (p >> 8) & 255, b = p & 255;
      grey += r == g && g == b && r >= 120 && r <= 220;
    }
  return grey;
}

// Dark pixels on the row under a caption's marked letter, where the underline goes: the caption's
// text as UiLayOutControl places it, the letter's cell less its last column.
int32_t UnderlineInk(const Picture& picture, UiControlKind kind, const UiRect& rect, const char* caption,
                     int32_t letterOffset) {
  const UiRect text = UiLayOutControl(kind, 0, rect, caption).text;
  const int32_t cell = UiAverageCharWidth(), row = text.y + UiLineHeight() - 2;
  const int32_t left = text.x + letterOffset * cell;
  int32_t ink = 0;
  for (int32_t x = left; x < left + cell - 1; ++x) ink += Ink(picture.At(x, row));
  return ink;
}

TEST(PopupsUnderXvfb, MenusAndListsAreOpaqueAndWholeAndAltShowsTheMnemonics) {
  std::string missing;
  if (!ToolsForXvfbKeys(&missing)) GTEST_SKIP() << missing;
  XServer server;
  ASSERT_GT(server.pid, 0) << "Xvfb did not start";
  ASSERT_TRUE(server.StartWindowManager());
  TestTempFolder folder;
  const std::string done = folder.path.string() + "/done";
  Child child;
  StartOnDisplay(&child, server.display, ThisTest("PopupDrawChild.Run"),
                 {"ZEL_POPUP_CHILD_DONE=" + done, "ZEL_POPUP_CHILD_PICKED=" + folder.Name("picked")});
  const Geometry window = AwaitWindow(server.display, kTitle, &child);
  ASSERT_FALSE(window.id.empty()) << "the window did not show" << child.Ending() << server.State();

  // The menu, opened at once, over the red right of the drop-down.
  const UiRect menuArea = {kMenuX - 2, kMenuY - 2, kWidth - kMenuX + 2, kButton.y - kMenuY - 4};
  Picture picture;
  EXPECT_TRUE(Eventually([&] {
    picture = Photograph(server.display, window);
    return picture.w == kWidth && PopupFaults(picture, menuArea).empty();
  }, 250)) << PopupFaults(picture, menuArea);
  XvfbKeep(server.display, window, "popup_menu.png");
  EXPECT_GE(ShortcutContrast(picture, menuArea), 4.5) << "a shortcut is drawn lighter than its item";

  // A letter no item marks moves the highlight to the item that starts with it, and Enter picks
  // that; a click then opens the drop-down's list, below the box.
  XvfbXdotool(server.display, "key --delay 30 q Return");
  EXPECT_TRUE(Eventually([&] { return folder.Read("picked") == "5"; })) << "q, Enter: " << folder.Read("picked");
  XvfbXdotool(server.display, "mousemove --window " + window.id + " " + std::to_string(kCombo.x + kCombo.w / 2) + " " +
                                  std::to_string(kCombo.y + kCombo.h / 2) + " click 1");
  const UiRect listArea = {kCombo.x - 2, kCombo.y + kCombo.h, kMenuX - kCombo.x - 4, kButton.y - kCombo.y - kCombo.h - 24};
  EXPECT_TRUE(Eventually([&] {
    picture = Photograph(server.display, window);
    return picture.w == kWidth && PopupFaults(picture, listArea).empty() && Popup(picture, menuArea).w <= 0;
  }, 250)) << PopupFaults(picture, listArea);
  XvfbKeep(server.display, window, "popup_list.png");
  XvfbXdotool(server.display, "key Escape");
  XvfbXdotool(server.display, "mousemove --window " + window.id + " 300 120 click 1");

  // Without Alt no letter is underlined; with Alt held, the "D" of "&Done" and the "R" of "&Repeat" are.
  auto underlined = [&](const Picture& p) {
    return UnderlineInk(p, UI_CONTROL_BUTTON, kButton, "&Done", 0) > 2 &&
           UnderlineInk(p, UI_CONTROL_CHECK, kCheck, "&Repeat", 0) > 2;
  };
  EXPECT_TRUE(Eventually([&] {
    picture = Photograph(server.display, window);
    return picture.w == kWidth && Popup(picture, listArea).w <= 0 && UnderlineInk(picture, UI_CONTROL_BUTTON, kButton, "&Done", 0) == 0 &&
           UnderlineInk(picture, UI_CONTROL_CHECK, kCheck, "&Repeat", 0) == 0;
  }, 250)) << "a letter is underlined without Alt";
  XvfbXdotool(server.display, "keydown alt");
  EXPECT_TRUE(Eventually([&] {
    picture = Photograph(server.display, window);
    return picture.w == kWidth && underlined(picture);
  }, 250)) << "no underline while Alt is held";
  XvfbKeep(server.display, window, "popup_mnemonics.png");
  XvfbXdotool(server.display, "keyup alt");
  EXPECT_GT(ScrollBarPixels(picture), kList.w) << "the list's wide row brings no scroll bar";

  std::ofstream(done) << "done";
  const int status = child.WaitFor();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
