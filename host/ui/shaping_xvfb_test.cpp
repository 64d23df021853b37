// Thai and Devanagari on an X server of the test's own, with openbox, judged by where the ink falls:
// Thai letters in a field and a list row stand as tall as the Latin letters beside them; a Devanagari
// vowel sign that is written after its consonant stands before it, in a label and in a field; a
// conjunct is one glyph, narrower than its two consonants side by side and with no virama under it;
// an Arabic fatha stands over the word's first letter, at its right.
// The fonts are Noto Sans Thai and Noto Sans Devanagari (scripts/deps). The picture stays in the build
// folder (ZEL_BUILD_DIR) as shaping.png.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>

#include "host/ui/edit_text.h"
#include "host/ui/testing/xvfb_test_server.h"
#include "host/ui/ui.h"
#include "platform/testing/test_temp_folder.h"

namespace {

const char kTitle[] = "Shaping";
constexpr int32_t kWidth = 320, kHeight = 200;

// Four Latin x, a blank, then Thai letters that stand on the baseline and reach the x-height alone
// (ko kai, no nu, mo ma, o ang): no vowel or tone marks over or under them.
const char kLatin[] = "xxxx ";
const char kThai[] = "\u0e01\u0e19\u0e21\u0e2d";
// Ha; ha with the vowel sign i, which is stored after it and shown before it; ka and ssa side by
// side; ka, virama, ssa: the conjunct kssa.
const char kHa[] = "\u0939", kHaI[] = "\u0939\u093f", kKaSsa[] = "\u0915\u0937", kKssa[] = "\u0915\u094d\u0937";
// Three behs joined, and the same with a fatha on the first.
const char kBehs[] = "\u0628\u0628\u0628", kFathaBehs[] = "\u0628\u064e\u0628\u0628";

const UiRect kThaiField = {10, 10, 200, 22}, kThaiList = {10, 40, 200, 24}, kHaLabel = {10, 80, 60, 16},
             kHaILabel = {10, 100, 60, 16}, kKaSsaLabel = {10, 120, 60, 16}, kKssaLabel = {10, 140, 60, 16},
             kHaIField = {100, 100, 100, 22}, kButton = {230, 160, 80, 24}, kBehsLabel = {230, 80, 60, 16},
             kFathaBehsLabel = {230, 110, 60, 16};

TEST(ShapingXvfbChild, Run) {
  const char* done = std::getenv("ZEL_SHAPING_CHILD_DONE");
  if (!done) GTEST_SKIP() << "runs only inside the test below";
  alarm(3 * kXvfbPatienceSeconds);
  const UiWindowDesc desc = {kTitle, UiDefWindowProc, UI_NO_WINDOW, {100, 100, kWidth, kHeight}, 0, nullptr};
  const UiWindow window = UiCreateWindow(&desc);
  const std::string thaiLine = std::string(kLatin) + kThai;
  const UiControlDesc controls[] = {{UI_CONTROL_BUTTON, 10, "OK", kButton, 0},
                                    {UI_CONTROL_EDIT, 11, thaiLine.c_str(), kThaiField, 0},
                                    {UI_CONTROL_LIST, 12, "", kThaiList, 0},
                                    {UI_CONTROL_STATIC, 13, kHa, kHaLabel, 0},
                                    {UI_CONTROL_STATIC, 14, kHaI, kHaILabel, 0},
                                    {UI_CONTROL_STATIC, 15, kKaSsa, kKaSsaLabel, 0},
                                    {UI_CONTROL_STATIC, 16, kKssa, kKssaLabel, 0},
                                    {UI_CONTROL_EDIT, 17, kHaI, kHaIField, 0},
                                    {UI_CONTROL_STATIC, 18, kBehs, kBehsLabel, 0},
                                    {UI_CONTROL_STATIC, 19, kFathaBehs, kFathaBehsLabel, 0}};
  for (const UiControlDesc& control : controls) UiAddControl(window, &control);
  UiListAdd(window, 12, thaiLine.c_str());
  UiShowWindow(window, true);
  // The button has the keyboard: no caret stands in a field.
  UiSetFocus(UiGetControl(window, 10));
  while (!Exists(done)) PumpMessagesFor(10);
  UiDestroyWindow(window);
}

// Dark: the ink of black text, antialiased edges at least half covered.
bool Ink(uint32_t p) { return ((p >> 16) & 255) + ((p >> 8) & 255) + (p & 255) < 3 * 128; }

// The rows and columns of a part of the picture that hold ink: first and last of each, or -1 for
// none. Columns left to right, rows top to bottom, each counted from the part's corner.
struct InkBox {
  int32_t left = -1, right = -1, top = -1, bottom = -1;
  int32_t Height() const { return top < 0 ? 0 : bottom - top + 1; }
  int32_t Width() const { return left < 0 ? 0 : right - left + 1; }
};

InkBox InkIn(const Picture& picture, int32_t x, int32_t y, int32_t w, int32_t h) {
  InkBox box;
  for (int32_t row = 0; row < h; ++row)
    for (int32_t column = 0; column < w; ++column) {
      if (!Ink(picture.At(x + column, y + row))) continue;
      if (box.top < 0) box.top = row;
      box.bottom = row;
      box.left = box.left < 0 ? column : std::min(box.left, column);
      box.right = std::max(box.right, column);
    }
  return box;
}

// The height of the ink in a part of the picture, to a fraction of a pixel: over its rows, the
// coverage of the darkest pixel of each (its darkness against the window's face), so that a faint
// row counts for less than a full one.
double InkHeight(const Picture& picture, int32_t x, int32_t y, int32_t w, int32_t h) {
  const auto grey = [](uint32_t p) { return (((p >> 16) & 255) + ((p >> 8) & 255) + (p & 255)) / 3.0; };
  const double face = grey(UI_COLOUR_FACE);
  double height = 0;
  for (int32_t row = 0; row < h; ++row) {
    double darkest = 0;
    for (int32_t column = 0; column < w; ++column)
      darkest = std::max(darkest, (face - grey(picture.At(x + column, y + row))) / face);
    height += std::clamp(darkest, 0.0, 1.0);
  }
  return height;
}

// How far right of (x, y) the picture shows the w by h pixels at (fromX, fromY), within a few pixels
// either way: the shift with the fewest pixels that differ, as ink or no ink.
int32_t ShiftOf(const Picture& picture, int32_t fromX, int32_t fromY, int32_t w, int32_t h, int32_t x, int32_t y) {
  int32_t best = 0, fewest = INT32_MAX;
  for (int32_t dx = -3; dx <= 10; ++dx) {
    int32_t differing = 0;
    for (int32_t row = 0; row < h; ++row)
      for (int32_t column = 0; column < w; ++column)
        differing += Ink(picture.At(fromX + column, fromY + row)) != Ink(picture.At(x + dx + column, y + row));
    if (differing < fewest) {
      fewest = differing;
      best = dx;
    }
  }
  return best;
}

TEST(ShapingUnderXvfb, ThaiStandsAsTallAsLatinAndDevanagariIsShaped) {
  std::string missing;
  if (!ToolsForXvfbKeys(&missing)) GTEST_SKIP() << missing;
  XServer server;
  ASSERT_GT(server.pid, 0) << "Xvfb did not start";
  ASSERT_TRUE(server.StartWindowManager());
  TestTempFolder folder;
  const std::string done = folder.path.string() + "/done";
  Child child;
  StartOnDisplay(&child, server.display, ThisTest("ShapingXvfbChild.Run"), {"ZEL_SHAPING_CHILD_DONE=" + done});
  const Geometry window = AwaitWindow(server.display, kTitle, &child);
  ASSERT_FALSE(window.id.empty()) << "the window did not show" << child.Ending() << server.State();
  const Picture picture = PhotographDrawn(server.display, window, "shaping.png");
  ASSERT_EQ(picture.w, kWidth);

  // Thai letters within a fifth of the Latin x-height, in the field and in the list row.
  const int32_t latinWidth = UiTextWidth("xxxx", 4, false), thaiX = UiTextWidth(kLatin, sizeof kLatin - 1, false);
  const int32_t thaiWidth = UiTextWidth(kThai, sizeof kThai - 1, false);
  const UiRect area = UiEditTextArea(kThaiField, 0), row = UiListRowRect(kThaiList, 0);
  const struct {
    const char* where;
    int32_t x, y, h;
  } lines[] = {{"field", area.x, kThaiField.y + 1, kThaiField.h - 2}, {"list row", row.x, row.y, row.h}};
  for (const auto& line : lines) {
    const double latinHeight = InkHeight(picture, line.x, line.y, latinWidth, line.h);
    const double thaiHeight = InkHeight(picture, line.x + thaiX, line.y, thaiWidth, line.h);
    ASSERT_GT(latinHeight, 3) << line.where;
    EXPECT_LE(std::abs(thaiHeight - latinHeight), latinHeight / 5)
        << "in the " << line.where << " Thai letters are " << thaiHeight << " pixels tall, Latin x " << latinHeight;
    EXPECT_EQ(InkIn(picture, line.x + thaiX, line.y, thaiWidth, line.h).bottom,
              InkIn(picture, line.x, line.y, latinWidth, line.h).bottom)
        << "Thai letters stand on the Latin baseline in the " << line.where;
  }

  // Ha shows after the vowel sign i: to the right of where it stands alone, with the sign's ink
  // before it. The same in a field.
  const int32_t haWidth = UiTextWidth(kHa, sizeof kHa - 1, false);
  const UiRect haIArea = UiEditTextArea(kHaIField, 0);
  const struct {
    const char* where;
    int32_t x, y;
  } signs[] = {{"label", kHaILabel.x, kHaILabel.y}, {"field", haIArea.x, haIArea.y}};
  for (const auto& sign : signs) {
    const int32_t shift = ShiftOf(picture, kHaLabel.x, kHaLabel.y, haWidth, kHaLabel.h, sign.x, sign.y);
    EXPECT_GE(shift, 2) << "the vowel sign i does not stand before ha in the " << sign.where;
    EXPECT_GT(InkIn(picture, sign.x, sign.y, std::max(shift, 1), kHaLabel.h).Height(), 4)
        << "no sign before ha in the " << sign.where;
  }

  // Kssa is one glyph: narrower than ka and ssa side by side, nothing under their baseline.
  const InkBox apart = InkIn(picture, kKaSsaLabel.x, kKaSsaLabel.y, kKaSsaLabel.w, kKaSsaLabel.h);
  const InkBox conjunct = InkIn(picture, kKssaLabel.x, kKssaLabel.y, kKssaLabel.w, kKssaLabel.h);
  ASSERT_GT(apart.Width(), 8);
  EXPECT_LE(conjunct.Width(), apart.Width() - 3) << "ka, virama and ssa are not joined";
  EXPECT_LE(conjunct.bottom, apart.bottom + 1) << "a virama shows under the conjunct";

  // The fatha: the ink over the tops of the letters, which stand as they do without it. It stands over
  // the word, at its right, where its first letter is.
  const InkBox behs = InkIn(picture, kBehsLabel.x, kBehsLabel.y, kBehsLabel.w, kBehsLabel.h);
  ASSERT_GT(behs.top, 0);
  const InkBox fatha = InkIn(picture, kFathaBehsLabel.x, kFathaBehsLabel.y, kFathaBehsLabel.w, behs.top);
  ASSERT_GT(fatha.Width(), 0) << "no fatha over the letters";
  EXPECT_GE(fatha.left, behs.left) << "the fatha stands past the word";
  EXPECT_LE(fatha.right, behs.right + 1) << "the fatha stands past the word";
  EXPECT_GT(fatha.left + fatha.right, behs.left + behs.right) << "the fatha is not over the first letter";

  std::ofstream(done) << "done";
  const int status = child.WaitFor();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
