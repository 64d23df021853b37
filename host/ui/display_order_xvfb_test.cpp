// Right-to-left and joined text on an X server of the test's own, with openbox: a label and a list row
// holding a name that mixes directions, and a right-to-left Arabic name, show the same pixels as the
// name's characters painted one by one in the order a desktop shows them (Arabic in the joined forms
// written out here); a field with that mixed name shows its selection on the selected characters,
// wherever the line puts them, and its caret where the next character typed goes. An Arabic label cut
// to its width ends in a letter form that only the cut text has: the window still shows its text once
// the fonts take that form in. The picture stays in the build folder (ZEL_BUILD_DIR) as
// display_order.png.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "host/ui/display_order.h"
#include "host/ui/edit_text.h"
#include "host/ui/testing/xvfb_test_server.h"
#include "host/ui/ui.h"
#include "platform/testing/test_temp_folder.h"

namespace {

const char kTitle[] = "Directions";
constexpr int32_t kWidth = 320, kHeight = 200;
constexpr int32_t kStaticId = 10, kArabicId = 11, kListId = 12, kFieldId = 13, kCutId = 14;

// "clip_", a Hebrew word (shin, lamed, vav, final mem), "_01.kv2": a left-to-right line, the number
// after the Hebrew going with it.
const char kMixed[] = "clip_\u05e9\u05dc\u05d5\u05dd_01.kv2";
const std::vector<std::string> kMixedShown = {"c", "l", "i", "p", "_", "0", "1", "_",
                                              "\u05dd", "\u05d5", "\u05dc", "\u05e9", ".", "k", "v", "2"};
constexpr size_t kShownShin = 11;
// Marhaba (meem, reh, hah, beh, alef) ".kv2": a right-to-left line, its letters joined.
const char kArabic[] = "\u0645\u0631\u062d\u0628\u0627.kv2";
const std::vector<std::string> kArabicShown = {"k", "v", "2", ".", "\ufe8e", "\ufe92", "\ufea3", "\ufeae", "\ufee3"};
const char kLongArabic[] = "\u0645\u0631\u062d\u0628\u0627 \u0645\u0631\u062d\u0628\u0627 \u0645\u0631\u062d\u0628\u0627 \u0645\u0631\u062d\u0628\u0627";

// Rows a line and a bit high, so that a label shows its line at its top.
const UiRect kStatic = {10, 10, 200, 16}, kArabicStatic = {10, 60, 200, 16}, kList = {10, 110, 200, 24},
             kField = {10, 150, 200, 22}, kCut = {230, 10, 60, 16};
constexpr int32_t kReferenceY = 35, kArabicReferenceY = 85;
// The field's selection: "p", "_" and shin, stored at bytes 3 to 7; its caret after shin.
constexpr int32_t kSelectFrom = 3, kSelectTo = 7;

// The x of each character painted one after the other from x.
std::vector<int32_t> Places(const std::vector<std::string>& characters, int32_t x) {
  std::vector<int32_t> places;
  for (const std::string& character : characters) {
    places.push_back(x);
    x += UiTextWidth(character.data(), character.size(), false);
  }
  places.push_back(x);
  return places;
}

intptr_t DirectionsProc(UiWindow window, uint32_t message, uintptr_t first, intptr_t second) {
  if (message != UI_MSG_PAINT) return UiDefWindowProc(window, message, first, second);
  UiPainter* painter = reinterpret_cast<UiPainter*>(first);
  UiPaintFill(painter, {0, 0, kWidth, kHeight}, UI_COLOUR_FACE);
  for (const auto& [characters, y] : {std::pair{kMixedShown, kReferenceY}, std::pair{kArabicShown, kArabicReferenceY}}) {
    const std::vector<int32_t> places = Places(characters, kStatic.x);
    for (size_t i = 0; i < characters.size(); ++i)
      UiPaintText(painter, places[i], y, characters[i].data(), characters[i].size(), false, UI_COLOUR_TEXT);
  }
  return 0;
}

TEST(DisplayOrderXvfbChild, Run) {
  const char* done = std::getenv("ZEL_DIRECTIONS_CHILD_DONE");
  if (!done) GTEST_SKIP() << "runs only inside the test below";
  alarm(3 * kXvfbPatienceSeconds);
  const UiWindowDesc desc = {kTitle, DirectionsProc, UI_NO_WINDOW, {100, 100, kWidth, kHeight}, 0, nullptr};
  const UiWindow window = UiCreateWindow(&desc);
  const UiControlDesc controls[] = {{UI_CONTROL_STATIC, kStaticId, kMixed, kStatic, 0},
                                    {UI_CONTROL_STATIC, kArabicId, kArabic, kArabicStatic, 0},
                                    {UI_CONTROL_LIST, kListId, "", kList, 0},
                                    {UI_CONTROL_EDIT, kFieldId, kMixed, kField, 0},
                                    {UI_CONTROL_STATIC, kCutId, kLongArabic, kCut, 0}};
  for (const UiControlDesc& control : controls) UiAddControl(window, &control);
  UiListAdd(window, kListId, kMixed);
  UiShowWindow(window, true);
  UiSetFocus(UiGetControl(window, kFieldId));
  UiSetEditSelection(window, kFieldId, kSelectFrom, kSelectTo);
  while (!Exists(done)) PumpMessagesFor(10);
  UiDestroyWindow(window);
}

bool Ink(uint32_t p) { return ((p >> 16) & 255) + ((p >> 8) & 255) + (p & 255) < 3 * 128; }

// Pixels that differ, as ink or no ink, between the line shown near (x, y) and the line painted at
// (kStatic.x, ry), over width pixels and a line and a half: the fewest over the places a few pixels
// round (x, y). The ink of the painted line in *ink.
int32_t Differing(const Picture& picture, int32_t x, int32_t y, int32_t ry, int32_t width, int32_t* ink) {
  *ink = 0;
  for (int32_t row = -1; row < UiLineHeight() + 3; ++row)
    for (int32_t column = -1; column < width + 2; ++column) *ink += Ink(picture.At(kStatic.x + column, ry + row));
  int32_t fewest = INT32_MAX;
  for (int32_t dy = -2; dy <= 2; ++dy)
    for (int32_t dx = -2; dx <= 2; ++dx) {
      int32_t differing = 0;
      for (int32_t row = -1; row < UiLineHeight() + 3; ++row)
        for (int32_t column = -1; column < width + 2; ++column)
          differing += Ink(picture.At(kStatic.x + column, ry + row)) != Ink(picture.At(x + dx + column, y + dy + row));
      fewest = std::min(fewest, differing);
    }
  return fewest;
}

// Xvfb with openbox, and a child test of this file that shows a window until the file done is there.
class DisplayOrderUnderXvfb : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string missing;
    if (!ToolsForXvfbKeys(&missing)) GTEST_SKIP() << missing;
    server.emplace();
    ASSERT_GT(server->pid, 0) << "Xvfb did not start";
    ASSERT_TRUE(server->StartWindowManager());
  }
  // Starts the child test and waits for its window titled title.
  Geometry Show(const char* test, const char* title) {
    StartOnDisplay(&child, server->display, ThisTest(test), {"ZEL_DIRECTIONS_CHILD_DONE=" + done});
    const Geometry window = AwaitWindow(server->display, title, &child);
    EXPECT_FALSE(window.id.empty()) << "the window did not show" << child.Ending() << server->State();
    return window;
  }
  // Lets the child go on to its end, which must be a good one.
  void Finish() {
    std::ofstream(done) << "done";
    const int status = child.WaitFor();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }

  std::optional<XServer> server;
  TestTempFolder folder;
  const std::string done = folder.path.string() + "/done";
  Child child;
};

TEST_F(DisplayOrderUnderXvfb, MixedAndArabicNamesReadAsTheDesktopShowsThem) {
  const Geometry window = Show("DisplayOrderXvfbChild.Run", kTitle);
  ASSERT_FALSE(window.id.empty());
  // The field shows its caret once the window has the keyboard.
  const UiRect area = UiEditTextArea(kField, 0);
  const std::vector<int32_t> places = Places(kMixedShown, area.x);
  Picture picture;
  Eventually(
      [&] {
        picture = PhotographDrawn(server->display, window, "display_order.png");
        return picture.w == kWidth && picture.At(places[kShownShin], area.y + UiLineHeight() / 2) == UI_COLOUR_TEXT;
      },
      250);
  ASSERT_EQ(picture.w, kWidth);

  const std::vector<int32_t> mixed = Places(kMixedShown, kStatic.x), arabic = Places(kArabicShown, kStatic.x);
  const UiRect row = UiListRowRect(kList, 0);
  const struct {
    const char* where;
    int32_t x, y, referenceY, width;
  } lines[] = {{"label", kStatic.x, kStatic.y, kReferenceY, mixed.back() - kStatic.x},
               {"list row", row.x, row.y + (row.h - UiLineHeight()) / 2, kReferenceY, mixed.back() - kStatic.x},
               {"Arabic label", kArabicStatic.x, kArabicStatic.y, kArabicReferenceY, arabic.back() - kStatic.x}};
  for (const auto& line : lines) {
    int32_t ink = 0;
    const int32_t differing = Differing(picture, line.x, line.y, line.referenceY, line.width, &ink);
    EXPECT_LE(differing, ink / 20) << "the " << line.where << " does not read as the desktop shows it";
    EXPECT_GT(ink, 60) << line.where;
  }

  // The selection covers "p", "_" (shown 3 and 4) and shin, not what is shown between.
  const int32_t middle = area.y + UiLineHeight() / 2;
  for (size_t i = 0; i + 1 < places.size(); ++i) {
    const bool selected = i == 3 || i == 4 || i == kShownShin;
    int32_t highlighted = 0;
    for (int32_t x = places[i] + 1; x < places[i + 1]; ++x) highlighted += picture.At(x, middle - 3) == UI_COLOUR_HIGHLIGHT;
    if (selected)
      EXPECT_GT(highlighted, 0) << "shown character " << i << " is selected";
    else
      EXPECT_EQ(highlighted, 0) << "shown character " << i << " is not selected";
  }
  // The caret, after shin, stands at shin's left edge: where a next Hebrew letter is shown.
  int32_t caretRows = 0;
  for (int32_t y = area.y; y < area.y + UiLineHeight(); ++y) caretRows += picture.At(places[kShownShin], y) == UI_COLOUR_TEXT;
  EXPECT_GE(caretRows, UiLineHeight() - 2);

  Finish();
}

// ---- Marks ----

const char kMarksTitle[] = "Marks";
constexpr int32_t kMarksWidth = 360, kMarksHeight = 170;
// Each text with its marks and without them: Hebrew points (qamats on alef, at a word's right end and
// inside it; qamats and shin dot on shin, holam on vav), an Arabic fatha on the first beh.
const struct {
  const char* marked;
  const char* bare;
} kMarked[] = {
    {"n1_\u05d0\u05b8\u05d1\u05d2", "n1_\u05d0\u05d1\u05d2"},
    {"n2_\u05d1\u05d2\u05d0\u05b8", "n2_\u05d1\u05d2\u05d0"},
    {"n3_\u0628\u064e\u0628\u0628", "n3_\u0628\u0628\u0628"},
    {"\u05e9\u05b8\u05c1\u05dc\u05d5\u05b9\u05dd", "\u05e9\u05dc\u05d5\u05dd"},
};
constexpr int32_t kMarkedCount = 4;
// Labels a line high, with marks at the left, without at the right; the last text also in a field.
UiRect MarkedRect(int32_t row, bool bare) { return {bare ? 190 : 10, 10 + 28 * row, 160, 13}; }
const UiRect kMarkedField = {10, 130, 160, 22};

TEST(DisplayOrderXvfbChild, Marks) {
  const char* done = std::getenv("ZEL_DIRECTIONS_CHILD_DONE");
  if (!done) GTEST_SKIP() << "runs only inside the test below";
  alarm(3 * kXvfbPatienceSeconds);
  const UiWindowDesc desc = {kMarksTitle, UiDefWindowProc, UI_NO_WINDOW, {100, 100, kMarksWidth, kMarksHeight}, 0, nullptr};
  const UiWindow window = UiCreateWindow(&desc);
  for (int32_t row = 0; row < kMarkedCount; ++row)
    for (const bool bare : {false, true}) {
      const UiControlDesc label = {UI_CONTROL_STATIC, 10 + 2 * row + bare, bare ? kMarked[row].bare : kMarked[row].marked,
                                   MarkedRect(row, bare), 0};
      UiAddControl(window, &label);
    }
  const UiControlDesc field = {UI_CONTROL_EDIT, 30, kMarked[kMarkedCount - 1].marked, kMarkedField, 0};
  UiAddControl(window, &field);
  UiShowWindow(window, true);
  while (!Exists(done)) PumpMessagesFor(10);
  UiDestroyWindow(window);
}

// A pixel darker than the background it is drawn on by a fifth at least: the faint edges of small
// marks count, on the face as on a field's white.
int32_t Sum(uint32_t p) { return static_cast<int32_t>(((p >> 16) & 255) + ((p >> 8) & 255) + (p & 255)); }
bool Shade(uint32_t p, uint32_t background) { return 5 * Sum(p) < 4 * Sum(background); }

// Where the marks of a line fall. The line drawn with its marks near (x, y) is laid over the same
// line drawn without them at (bareX, bareY), where every pixel of the bare
// line has its ink in the marked one (a pixel either way: a field's frame stands three pixels off); what
// the marked line has beyond that is its marks. Each mark's
// pixels, given to the nearest letter that has marks, must stand over that letter: their middle
// inside it, none more than two pixels past its edges.
void ExpectMarksOverTheirLetters(const Picture& picture, const char* text, int32_t x, int32_t y, int32_t bareX,
                                 int32_t bareY, const char* where) {
  const UiShownLine line = UiShowLine(text, std::strlen(text));
  const int32_t rows = UiLineHeight() + 1, columns = line.width + 4;
  // Left of the lines, where nothing is drawn.
  const uint32_t face = picture.At(x - 3, y + 2), bareFace = picture.At(bareX - 3, bareY + 2);
  const auto marked = [&](int32_t column, int32_t row) { return Shade(picture.At(column, row), face); };
  const auto bare = [&](int32_t column, int32_t row) { return Shade(picture.At(column, row), bareFace); };
  int32_t fewest = INT32_MAX, bestX = 0, bestY = 0;
  for (int32_t dy = -1; dy <= 1; ++dy)
    for (int32_t dx = -1; dx <= 1; ++dx) {
      int32_t missing = 0;
      for (int32_t row = -1; row < rows; ++row)
        for (int32_t column = -2; column < columns; ++column)
          missing += bare(bareX + column, bareY + row) && !marked(x + dx + column, y + dy + row);
      if (missing < fewest) fewest = missing, bestX = x + dx, bestY = y + dy;
    }
  EXPECT_LE(fewest, 3) << where << ": the letters are not those of the line without marks";
  std::vector<const UiShownGlyph*> letters;  // those with marks
  for (const UiShownGlyph& glyph : line.glyphs) {
    int32_t codePoints = 0;
    for (int32_t at = glyph.from; at < glyph.to; ++at) codePoints += (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
    if (codePoints > 1) letters.push_back(&glyph);
  }
  std::vector<int32_t> sum(letters.size(), 0), count(letters.size(), 0);
  for (int32_t row = -1; row < rows; ++row)
    for (int32_t column = -2; column < columns; ++column) {
      if (!marked(bestX + column, bestY + row) || bare(bareX + column, bareY + row)) continue;
      size_t nearest = 0;
      int32_t distance = INT32_MAX;
      for (size_t i = 0; i < letters.size(); ++i) {
        const int32_t away = std::max({letters[i]->x - column, column - (letters[i]->x + letters[i]->width - 1), 0});
        if (away < distance) distance = away, nearest = i;
      }
      EXPECT_LE(distance, 2) << where << ": a mark's pixel at column " << column << ", row " << row << " stands over no letter with marks";
      sum[nearest] += column;
      ++count[nearest];
    }
  for (size_t i = 0; i < letters.size(); ++i) {
    ASSERT_GT(count[i], 0) << where << ": the marks of the letter at " << letters[i]->x << " do not show";
    const double middle = static_cast<double>(sum[i]) / count[i];
    EXPECT_GE(middle, letters[i]->x) << where << ": letter at " << letters[i]->x;
    EXPECT_LE(middle, letters[i]->x + letters[i]->width) << where << ": letter at " << letters[i]->x;
  }
}

// Hebrew points and an Arabic fatha in labels and in a field stand over their own letters, in
// right-to-left words inside a left-to-right line and in a right-to-left line. The picture stays in
// the build folder as marks.png.
TEST_F(DisplayOrderUnderXvfb, MarksStandOverTheirLetters) {
  const Geometry window = Show("DisplayOrderXvfbChild.Marks", kMarksTitle);
  ASSERT_FALSE(window.id.empty());
  const Picture picture = PhotographDrawn(server->display, window, "marks.png");
  ASSERT_EQ(picture.w, kMarksWidth);
  // A label a line high shows its line a row higher.
  for (int32_t row = 0; row < kMarkedCount; ++row) {
    const UiRect marked = MarkedRect(row, false), bare = MarkedRect(row, true);
    ExpectMarksOverTheirLetters(picture, kMarked[row].marked, marked.x, marked.y - 1, bare.x, bare.y - 1,
                                kMarked[row].marked);
  }
  const UiRect area = UiEditTextArea(kMarkedField, 0), bare = MarkedRect(kMarkedCount - 1, true);
  ExpectMarksOverTheirLetters(picture, kMarked[kMarkedCount - 1].marked, area.x, area.y, bare.x, bare.y - 1, "field");

  Finish();
}

// ---- Wrapped lines ----

const char kWrappedTitle[] = "Wrapped", kBoxCaption[] = "Not found";
constexpr int32_t kWrappedWidth = 320, kWrappedHeight = 150;
const UiRect kWrappedLabel = {10, 10, 220, 100};
constexpr int32_t kExtensionX = 10, kExtensionY = 120;

// A message that begins in English and ends with twenty Hebrew words and an extension: a left-to-right
// paragraph, each of whose lines keeps the extension on the right.
std::string NotFound() {
  std::string text = "File not found: ";
  for (int i = 0; i < 20; ++i) text += (i ? " " : "") + std::string("\u05d0\u05d1\u05d2\u05d3");
  return text + ".kv2";
}

intptr_t WrappedProc(UiWindow window, uint32_t message, uintptr_t first, intptr_t second) {
  if (message != UI_MSG_PAINT) return UiDefWindowProc(window, message, first, second);
  UiPainter* painter = reinterpret_cast<UiPainter*>(first);
  UiPaintFill(painter, {0, 0, kWrappedWidth, kWrappedHeight}, UI_COLOUR_FACE);
  UiPaintText(painter, kExtensionX, kExtensionY, ".kv2", 4, false, UI_COLOUR_TEXT);
  return 0;
}

// A label of several lines and the extension alone, then, once they are photographed, a message box
// with the same text.
TEST(DisplayOrderXvfbChild, Wrapped) {
  const char* photographed = std::getenv("ZEL_DIRECTIONS_CHILD_DONE");  // then the box shows
  if (!photographed) GTEST_SKIP() << "runs only inside the test below";
  alarm(3 * kXvfbPatienceSeconds);
  const UiWindowDesc desc = {kWrappedTitle, WrappedProc, UI_NO_WINDOW, {100, 100, kWrappedWidth, kWrappedHeight}, 0, nullptr};
  const UiWindow window = UiCreateWindow(&desc);
  const std::string text = NotFound();
  const UiControlDesc label = {UI_CONTROL_STATIC, 10, text.c_str(), kWrappedLabel, 0};
  UiAddControl(window, &label);
  UiShowWindow(window, true);
  while (!Exists(photographed)) PumpMessagesFor(10);
  UiMessageBox(window, kBoxCaption, text.c_str(), UI_ICON_NONE, UI_BUTTONS_OK, 0);
  UiDestroyWindow(window);
}

// The ink of the last line of text inside area (the lowest rows with ink, a line high) must end at
// the right with the extension as the window paints it alone.
void ExpectExtensionAtTheRight(const Picture& picture, const Picture& window, const UiRect& area, const char* where) {
  const uint32_t face = picture.At(area.x + 1, area.y + 1), windowFace = window.At(kExtensionX - 3, kExtensionY + 2);
  int32_t bottom = -1, right = -1;
  for (int32_t y = area.y; y < area.y + area.h; ++y)
    for (int32_t x = area.x; x < area.x + area.w; ++x)
      if (Shade(picture.At(x, y), face)) bottom = y;
  ASSERT_GE(bottom, 0) << where << " shows no text";
  for (int32_t y = bottom - UiLineHeight() + 1; y <= bottom; ++y)
    for (int32_t x = area.x; x < area.x + area.w; ++x)
      if (Shade(picture.At(x, y), face)) right = std::max(right, x);
  // The extension's ink, from its bottom right corner.
  int32_t inkBottom = -1, inkRight = -1, inkLeft = INT32_MAX, inkTop = INT32_MAX;
  for (int32_t y = kExtensionY - 1; y < kExtensionY + UiLineHeight() + 1; ++y)
    for (int32_t x = kExtensionX - 1; x < kExtensionX + 40; ++x)
      if (Shade(window.At(x, y), windowFace)) {
        inkBottom = std::max(inkBottom, y), inkRight = std::max(inkRight, x);
        inkLeft = std::min(inkLeft, x), inkTop = std::min(inkTop, y);
      }
  ASSERT_GE(inkRight, 0);
  int32_t differing = 0, ink = 0;
  for (int32_t y = inkTop; y <= inkBottom; ++y)
    for (int32_t x = inkLeft; x <= inkRight; ++x) {
      const bool painted = Shade(window.At(x, y), windowFace);
      ink += painted;
      differing += painted != Shade(picture.At(right - (inkRight - x), bottom - (inkBottom - y)), face);
    }
  EXPECT_LE(differing, ink / 10) << where << ": its last line does not end with \".kv2\" at the right";
}

// The last line of a wrapped message that begins in English, in a message box and in a label of
// several lines, starts with Hebrew words: it still reads left to right, the extension at its right
// end. The pictures stay in the build folder as wrapped_box.png and wrapped_label.png.
TEST_F(DisplayOrderUnderXvfb, WrappedLinesKeepTheirParagraphsDirection) {
  const Geometry window = Show("DisplayOrderXvfbChild.Wrapped", kWrappedTitle);
  ASSERT_FALSE(window.id.empty());
  const Picture windowPicture = PhotographDrawn(server->display, window, "wrapped_label.png");
  ASSERT_EQ(windowPicture.w, kWrappedWidth);
  std::ofstream(done) << "done";  // the child shows the box
  const Geometry box = AwaitWindow(server->display, kBoxCaption, &child);
  ASSERT_FALSE(box.id.empty()) << "the box did not show" << child.Ending() << server->State();
  const Picture boxPicture = PhotographDrawn(server->display, box, "wrapped_box.png");
  ASSERT_GT(boxPicture.w, 0);
  // The box's text stands on white above the strip of buttons, which starts at the first grey row.
  int32_t strip = 0;
  while (strip < boxPicture.h && boxPicture.At(2, strip) == 0xFFFFFF) ++strip;
  ExpectExtensionAtTheRight(boxPicture, windowPicture, {2, 2, boxPicture.w - 4, strip - 4}, "the box");
  ExpectExtensionAtTheRight(windowPicture, windowPicture, kWrappedLabel, "the label");

  XvfbXdotool(server->display, "windowfocus --sync " + box.id);
  XvfbXdotool(server->display, "key Escape");
  Finish();
}

}  // namespace
