/*
 * Exercises window icons from the text parser up to the windows and controls that show them. The
 * parser tests hand in their own vectors and look at the pictures directly; the later tests go
 * through UiAddWindowIcons, find a handle by name and wanted size, and turn it back into a picture
 * to see which one was chosen. Added icons outlive the test that added them, so the order of the
 * tests matters.
 */
#include "host/ui/window_icon.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace {

// Besides the plain case this mixes in lower and upper case hex digits, a comment after a colour,
// a blank line and two lines ending in CR LF. R is used again after the second colour line.
const char TWO_SIZES[] =
    "# a ring at two sizes\n"
    "colour R ff0000\n"
    "icon \"Ring\" 2\n"
    "R.\n"
    ".R\n"
    "colour G 00Ff00   # colours hold for the rest of the text\n"
    "\n"
    "icon \"Ring\" 4\r\n"
    "RGGR\r\n"
    "G..G\n"
    "G..G\n"
    "RGGR\n"
    "icon \"Dot\" 1\n"
    "G\n";

TEST(WindowIcons, ParsesPicturesWithTheirColours) {
  std::vector<UiIconPicture> icons;
  std::string error;
  ASSERT_TRUE(UiParseWindowIcons(TWO_SIZES, std::strlen(TWO_SIZES), &icons, &error)) << error;
  ASSERT_EQ(icons.size(), 3u);
  EXPECT_EQ(icons[0].name, "Ring");
  // A coloured pixel gets alpha FF in front of its RRGGBB; "." becomes 0 as a whole, alpha
  // included.
  EXPECT_EQ(icons[0].argb, (std::vector<uint32_t>{0xFFFF0000, 0, 0, 0xFFFF0000}));
  EXPECT_EQ(icons[1].size, 4);
  EXPECT_EQ(icons[1].argb[1], 0xFF00FF00u);
  // Index 5 is row 1, column 1 of the 4 pixel wide picture (1 * 4 + 1), a ".".
  EXPECT_EQ(icons[1].argb[5], 0u);
  EXPECT_EQ(icons[2].argb, (std::vector<uint32_t>{0xFF00FF00}));
}

TEST(WindowIcons, FaultsNameTheirLine) {
  // Lines count from 1, and a picture that ends early is reported at the last line present. Sizes
  // 0 and 257 lie just outside the accepted range. An unknown first word gets the icon line's
  // message.
  const std::pair<const char*, const char*> cases[] = {
      {"icon \"A\" 2\nXX\nXX\n", "line 2: a character has no colour"},
      {"colour X 123456\nicon \"A\" 2\nXX\nX\n", "line 4: a row is not as long as the size"},
      {"colour X 123456\nicon \"A\" 2\nXX\n", "line 3: the picture ends early"},
      {"icon \"A\" 0\n", "line 1: an icon line is 'icon \"NAME\" SIZE' with a size from 1 to 256"},
      {"icon \"A\" 257\n", "line 1: an icon line is 'icon \"NAME\" SIZE' with a size from 1 to 256"},
      {"icon \"\" 1\n.\n", "line 1: an icon line is 'icon \"NAME\" SIZE' with a size from 1 to 256"},
      {"icon \"A\" 2x\n", "line 1: an icon line is 'icon \"NAME\" SIZE' with a size from 1 to 256"},
      {"colour . 000000\n", "line 1: a colour line is \"colour C RRGGBB\""},
      {"colour X 12345\n", "line 1: a colour line is \"colour C RRGGBB\""},
      {"colour X 1234567\n", "line 1: a colour line is \"colour C RRGGBB\""},
      {"picture\n", "line 1: an icon line is 'icon \"NAME\" SIZE' with a size from 1 to 256"},
  };
  for (const auto& [text, expected] : cases) {
    std::vector<UiIconPicture> icons;
    std::string error;
    EXPECT_FALSE(UiParseWindowIcons(text, std::strlen(text), &icons, &error)) << text;
    EXPECT_EQ(error, expected) << text;
  }
  // X has no colour line in this text, so the add fails and must leave no icon behind.
  EXPECT_FALSE(UiAddWindowIcons("icon \"Broken\" 1\nX\n"));
  EXPECT_EQ(UiLoadWindowIcon("Broken", 1), UI_NO_ICON);
}

// The registry and the icons of windows share one test: the first name depends on what came first.
TEST(WindowIcons, LoadByNameAndNearestSizeAndSetOnWindows) {
  // Holds only while no earlier test has added icons successfully; a test that adds some belongs
  // after this one.
  EXPECT_EQ(UiFirstWindowIconName(), "");
  ASSERT_TRUE(UiAddWindowIcons(TWO_SIZES));
  EXPECT_EQ(UiFirstWindowIconName(), "Ring");
  // Name, wanted size, expected size. Case is ignored. Size 3 is equally far from 2 and 4 and
  // yields 2; 32 yields the largest, 4, and 1 the smallest, 2.
  const std::tuple<const char*, int32_t, int32_t> cases[] = {
      {"Ring", 2, 2}, {"RING", 4, 4}, {"ring", 3, 2}, {"Ring", 32, 4}, {"Ring", 1, 2}, {"Dot", 16, 1},
  };
  for (const auto& [name, wanted, size] : cases) {
    const UiIconPicture* picture = UiWindowIconPicture(UiLoadWindowIcon(name, wanted));
    ASSERT_NE(picture, nullptr) << name << " " << wanted;
    EXPECT_EQ(picture->size, size) << name << " " << wanted;
  }
  // A name must match in full, so the beginning of "Ring" finds nothing.
  EXPECT_EQ(UiLoadWindowIcon("Rin", 2), UI_NO_ICON);
  EXPECT_EQ(UiLoadWindowIcon(nullptr, 2), UI_NO_ICON);
  EXPECT_EQ(UiWindowIconPicture(12345), nullptr);

  UiWindowDesc desc = {"Iconic", UiDefWindowProc, UI_NO_WINDOW, {0, 0, 100, 50}, 0, nullptr};
  UiWindow window = UiCreateWindow(&desc);
  UiControlDesc button = {UI_CONTROL_BUTTON, 1, "OK", {0, 0, 50, 20}, 0};
  UiWindow control = UiAddControl(window, &button);
  EXPECT_EQ(UiGetWindowIcon(window, true), UI_NO_ICON);
  // The two icons have different names, so their handles differ and a mix-up of small and big
  // would show.
  UiWindowIcon small = UiLoadWindowIcon("Ring", UiWindowIconSize(false));
  UiWindowIcon big = UiLoadWindowIcon("Dot", UiWindowIconSize(true));
  UiSetWindowIcons(window, small, big);
  UiSetWindowIcons(control, small, big);  // controls have no icons
  EXPECT_EQ(UiGetWindowIcon(window, false), small);
  EXPECT_EQ(UiGetWindowIcon(window, true), big);
  EXPECT_EQ(UiGetWindowIcon(control, true), UI_NO_ICON);
  UiDestroyWindow(window);
  EXPECT_EQ(UiGetWindowIcon(window, true), UI_NO_ICON);
}

// Icons made from pixels, shown by buttons and by icon statics of a template, which load the icon
// their text names at their size.
TEST(WindowIcons, MadeFromPixelsAndShownByControls) {
  // Includes a half-transparent pixel: alpha must come back exactly as given.
  const uint32_t pixels[4] = {0xFF112233, 0x00000000, 0x80FFFFFF, 0xFF000000};
  const UiWindowIcon made = UiCreateWindowIcon(2, pixels);
  const UiIconPicture* picture = UiWindowIconPicture(made);
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(picture->size, 2);
  EXPECT_EQ(picture->argb, std::vector<uint32_t>(pixels, pixels + 4));
  EXPECT_EQ(UiCreateWindowIcon(0, pixels), UI_NO_ICON);
  EXPECT_EQ(UiCreateWindowIcon(257, pixels), UI_NO_ICON);
  EXPECT_EQ(UiCreateWindowIcon(2, nullptr), UI_NO_ICON);
  // Equal pixels still give a new handle.
  EXPECT_NE(UiCreateWindowIcon(2, pixels), made);

  ASSERT_TRUE(UiAddWindowIcons("colour K 000000\nicon \"Pic\" 2\nKK\nKK\nicon \"Pic\" 8\n"
                               "KKKKKKKK\nKKKKKKKK\nKKKKKKKK\nKKKKKKKK\nKKKKKKKK\nKKKKKKKK\nKKKKKKKK\nKKKKKKKK\n"));
  UiAddTemplates("dialog \"IconDialog\" \"\" 100 60\n  static 100 \"Pic\" 4 4 4 3 icon\n"
                 "  static 101 \"Pic\" 4 20 20 20\n  button 1 \"OK\" 40 4 20 20\nend\n");
  const UiWindow dialog = UiCreateDialog("IconDialog", UI_NO_WINDOW, UiDefWindowProc, nullptr);
  ASSERT_NE(dialog, UI_NO_WINDOW);
  UiRect rect;
  // The expected size comes from the control's real rectangle, whose shorter side counts, and not
  // from the template's 4 by 3.
  ASSERT_TRUE(UiGetWindowRect(UiGetControl(dialog, 100), &rect));
  EXPECT_EQ(UiGetControlIcon(dialog, 100), UiLoadWindowIcon("Pic", std::min(rect.w, rect.h)));
  // Without this the comparison above would also pass if both sides were UI_NO_ICON.
  EXPECT_NE(UiGetControlIcon(dialog, 100), UI_NO_ICON);
  EXPECT_EQ(UiGetControlIcon(dialog, 101), UI_NO_ICON);  // a plain static shows its text
  UiSetControlIcon(dialog, 1, made);
  EXPECT_EQ(UiGetControlIcon(dialog, 1), made);
  UiSetControlIcon(dialog, 1, UI_NO_ICON);
  EXPECT_EQ(UiGetControlIcon(dialog, 1), UI_NO_ICON);
  EXPECT_EQ(UiGetControlIcon(dialog, 999), UI_NO_ICON);
  UiDestroyWindow(dialog);
}

// A window's minimum size holds against the program's resizing as against the user's.
TEST(WindowIcons, MinimumSizeHoldsAgainstResizing) {
  UiWindowDesc desc = {"Small", UiDefWindowProc, UI_NO_WINDOW, {0, 0, 100, 50}, UI_WINDOW_RESIZABLE, nullptr};
  const UiWindow window = UiCreateWindow(&desc);
  // A minimum of 0 leaves the height free, as the heights below show.
  UiSetMinimumSize(window, 300, 0);
  UiRect rect;
  ASSERT_TRUE(UiGetWindowRect(window, &rect));
  EXPECT_EQ(rect.w, 300);  // grown at once
  EXPECT_EQ(rect.h, 50);
  // The width 120 is raised to 300 while the height 40 is taken as asked.
  UiResizeWindow(window, 120, 40);
  UiGetWindowRect(window, &rect);
  EXPECT_EQ(rect.w, 300);
  EXPECT_EQ(rect.h, 40);
  UiResizeWindow(window, 400, 10);
  UiGetWindowRect(window, &rect);
  EXPECT_EQ(rect.w, 400);
  int32_t w = -1, h = -1;
  UiGetMinimumSize(window, &w, &h);
  EXPECT_EQ(w, 300);
  EXPECT_EQ(h, 0);
  UiDestroyWindow(window);
  // w still holds 300 here, so reading 0 proves that the call writes it even for a destroyed
  // window.
  UiGetMinimumSize(window, &w, &h);
  EXPECT_EQ(w, 0);
}

}  // namespace
