// Lists and new windows on an X server of the test's own, with openbox, as a user sees them: a list
// whose last row is wider than the list keeps its horizontal bar wherever it is scrolled, shows its
// last row whole above that bar when scrolled to the end, and brings an entry added and selected by
// the program into view; a window that appears shows its own face from its first frame, never the
// pixels of the window behind it; resizable dialogs stop at a size that keeps their controls. Pictures
// stay in the build folder (ZEL_BUILD_DIR) as lists_*.png.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>

#include "host/ui/dialog_template.h"
#include "host/ui/file_dialog.h"
#include "host/ui/testing/xvfb_test_server.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

const char kListTemplate[] = R"(
dialog "liststest" "Lists Test" 200 130
  list 10 "" 7 7 140 90
  button 20 "&Add" 153 7 40 14
  button 2 "Close" 153 110 40 14
end
)";
constexpr int32_t LIST = 10, ADD = 20;
constexpr int32_t kRows = 20;
const char kWideRow[] = "the last row: e5-e s10-s20 t5.5-t10 and a long tail of frames that runs far past the list";

intptr_t ListProc(UiWindow dialog, uint32_t message, uintptr_t first, intptr_t) {
  if (message == UI_MSG_CREATE) {
    for (int32_t row = 0; row + 1 < kRows; ++row) UiListAdd(dialog, LIST, ("row " + std::to_string(row)).c_str());
    UiListAdd(dialog, LIST, kWideRow);
    UiListSetSelection(dialog, LIST, kRows - 1);
  }
  if (message == UI_MSG_COMMAND && (first & 0xFFFF) == ADD) {
    UiListSetSelection(dialog, LIST, UiListAdd(dialog, LIST, "a new entry, added and selected"));
  }
  if (message == UI_MSG_COMMAND && (first & 0xFFFF) == 2) UiEndDialog(dialog, 2);
  return 0;
}

TEST(ListsXvfbChild, List) {
  if (!std::getenv("ZEL_LISTS_CASE")) GTEST_SKIP() << "runs only inside the tests below";
  alarm(2 * kXvfbPatienceSeconds);
  UiAddTemplates(kListTemplate);
  UiDialogRun("liststest", UI_NO_WINDOW, ListProc, nullptr);
}

TEST(ListsXvfbChild, Picker) {
  if (!std::getenv("ZEL_LISTS_CASE")) GTEST_SKIP() << "runs only inside the tests below";
  alarm(2 * kXvfbPatienceSeconds);
  UiFileDialogDesc desc;
  desc.kind = UI_FILE_SAVE;
  desc.title = "Picker";
  desc.folder = "/";
  UiFileDialogResult result;
  UiFileDialogRun(desc, &result);
}

UiRect ListRect() {
  UiAddTemplates(kListTemplate);
  UiTemplate made;
  UiFindTemplate("liststest", &made);
  for (const UiTemplateControl& control : made.controls)
    if (control.id == LIST) return UiDialogRectToPixels(control.rect);
  return {};
}

// The lines of pixels inside the list that show the selection's highlight: the height of the
// selected row as far as it shows.
int32_t HighlightedLines(const Picture& picture, const UiRect& list) {
  int32_t lines = 0;
  for (int32_t y = list.y + 1; y < list.y + list.h - 1 && y < picture.h; ++y)
    for (int32_t x = list.x + 2; x < list.x + list.w - 2 && x < picture.w; ++x)
      if (picture.At(x, y) == UI_COLOUR_HIGHLIGHT) {
        ++lines;
        break;
      }
  return lines;
}

// Whether the bottom strip of the list holds a horizontal scroll bar: a grey run (its grab) far
// wider than any letter.
bool HasHorizontalBar(const Picture& picture, const UiRect& list) {
  for (int32_t y = list.y + list.h - 16; y < list.y + list.h - 1; ++y) {
    int32_t run = 0;
    for (int32_t x = list.x + 1; x < list.x + list.w - 1; ++x) {
      const uint32_t p = picture.At(x, y);
      const bool grey = (p >> 16) == (p & 0xFF) && (p & 0xFF) < 0xD0 && (p & 0xFF) > 0x40;
      run = grey ? run + 1 : 0;
      if (run >= 30) return true;
    }
  }
  return false;
}

class ListsUnderXvfb : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string missing;
    if (!ToolsForXvfbKeys(&missing)) GTEST_SKIP() << missing;
    ASSERT_TRUE(server.StartWindowManager()) << server.State();
  }
  Geometry Start(const char* child, const std::string& title) {
    StartOnDisplay(&program, server.display, ThisTest(child), {"ZEL_LISTS_CASE=1"});
    return AwaitWindow(server.display, title, &program);
  }
  void Xdotool(const std::string& arguments) { XvfbXdotool(server.display, arguments); }
  // A picture once the list shows the highlight as it should and has settled.
  Picture Settled(const Geometry& window, const char* shot, const std::function<bool(const Picture&)>& done) {
    Picture picture;
    Eventually([&] { return done(picture = PhotographDrawn(server.display, window, shot)); }, 100);
    return picture;
  }
  // Escape in the window closes it, and its program ends well.
  void Close(const Geometry& window) {
    Xdotool("windowfocus --sync " + window.id + " key Escape");
    EXPECT_EQ(program.WaitFor(), 0);
  }
  XServer server;
  Child program;
};

TEST_F(ListsUnderXvfb, TheLastRowShowsWholeAboveTheBarAndANewEntryComesIntoView) {
  const Geometry window = Start("ListsXvfbChild.List", "Lists Test");
  ASSERT_FALSE(window.id.empty()) << server.State() << program.Ending();
  const UiRect list = ListRect();
  const int32_t rowH = UiListRowRect(list, 0).h;
  const auto wholeRow = [&](const Picture& p) { return HighlightedLines(p, list) >= rowH; };

  // The program selected the wide last row: it is scrolled into view, whole above the bar.
  Picture picture = Settled(window, "lists_selected_last.png", wholeRow);
  EXPECT_GE(HighlightedLines(picture, list), rowH) << "the selected last row is cut";
  EXPECT_TRUE(HasHorizontalBar(picture, list));

  // At the top the wide row is out of view, and the bar stays.
  const std::string over = "mousemove --window " + window.id + " " + std::to_string(list.x + list.w / 2) + " " +
                           std::to_string(list.y + list.h / 3);
  Xdotool(over + " click --repeat 30 --delay 10 4");
  picture = Settled(window, "lists_top.png", [&](const Picture& p) { return HighlightedLines(p, list) == 0; });
  EXPECT_EQ(HighlightedLines(picture, list), 0) << "the wheel did not scroll the list up";
  EXPECT_TRUE(HasHorizontalBar(picture, list)) << "the bar went with the wide row";

  // Scrolled to the end by the wheel, the last row shows whole above the bar.
  Xdotool(over + " click --repeat 30 --delay 10 5");
  picture = Settled(window, "lists_end.png", wholeRow);
  EXPECT_GE(HighlightedLines(picture, list), rowH) << "the last row is cut by the bar";
  EXPECT_TRUE(HasHorizontalBar(picture, list));

  // Back at the top, an entry the program adds and selects comes into view.
  Xdotool(over + " click --repeat 30 --delay 10 4");
  Settled(window, "lists_top_again.png", [&](const Picture& p) { return HighlightedLines(p, list) == 0; });
  Xdotool("mousemove --window " + window.id + " " + std::to_string(list.x + list.w + 30) + " " +
          std::to_string(list.y + 10) + " click 1");
  picture = Settled(window, "lists_added.png", wholeRow);
  EXPECT_GE(HighlightedLines(picture, list), rowH) << "the new entry is not in view";
  Close(window);
}

// The first picture of a window the test did not draw, taken as soon as the X server shows it.
struct FirstPictures {
  Display* display = nullptr;
  ::Window red = 0;
  explicit FirstPictures(const std::string& name) {
    // Windows come and go while they are looked at: an error names one that went, and is no fault.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    display = XOpenDisplay(name.c_str());
    if (!display) return;
    // A red window over the whole screen, below every window that comes after it.
    const int screen = DefaultScreen(display);
    XSetWindowAttributes attributes = {};
    attributes.override_redirect = True;
    attributes.background_pixel = 0xFF0000;
    red = XCreateWindow(display, RootWindow(display, screen), 0, 0, DisplayWidth(display, screen),
                        DisplayHeight(display, screen), 0, CopyFromParent, InputOutput, CopyFromParent,
                        CWOverrideRedirect | CWBackPixel, &attributes);
    XMapWindow(display, red);
    XSync(display, False);
  }
  ~FirstPictures() {
    if (display) XCloseDisplay(display);
  }
  // The window of that name, once it can be seen; 0 while there is none.
  ::Window Viewable(::Window under, const char* title) {
    ::Window root, parent, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, under, &root, &parent, &children, &count)) return 0;
    ::Window found = 0;
    for (unsigned int i = 0; i < count && !found; ++i) {
      char* name = nullptr;
      XWindowAttributes attributes;
      if (XFetchName(display, children[i], &name) && name && std::string(name) == title &&
          XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable)
        found = children[i];
      if (name) XFree(name);
      if (!found) found = Viewable(children[i], title);
    }
    if (children) XFree(children);
    return found;
  }
  // The red pixels the window shows now.
  int64_t RedPixels(::Window window) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes)) return -1;
    XImage* image = XGetImage(display, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    if (!image) return -1;
    int64_t red = 0;
    for (int y = 0; y < image->height; ++y)
      for (int x = 0; x < image->width; ++x) red += (XGetPixel(image, x, y) & 0xFFFFFF) == 0xFF0000;
    XDestroyImage(image);
    return red;
  }
};

TEST_F(ListsUnderXvfb, ANewWindowShowsItsOwnPictureFromItsFirstFrame) {
  // Each start of a program is a new chance to show a frame with the pixels behind it.
  for (int start = 0; start < 3; ++start) {
    FirstPictures pictures(server.display);
    ASSERT_NE(pictures.display, nullptr);
    StartOnDisplay(&program, server.display, ThisTest("ListsXvfbChild.List"), {"ZEL_LISTS_CASE=1"});
    ::Window shown = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(kXvfbPatienceSeconds);
    while (!shown && !program.Ended() && std::chrono::steady_clock::now() < end)
      shown = pictures.Viewable(DefaultRootWindow(pictures.display), "Lists Test");
    ASSERT_NE(shown, 0u) << "start " << start << server.State() << program.Ending();
    // The first pictures, as fast as they can be taken, show none of the red window behind.
    for (int shot = 0; shot < 20; ++shot) {
      const int64_t red = pictures.RedPixels(shown);
      if (red < 0) break;
      ASSERT_EQ(red, 0) << "start " << start << ", picture " << shot;
    }
    const Geometry window = AwaitWindow(server.display, "Lists Test");
    XvfbKeep(server.display, window, "lists_first_frame.png");
    Close(window);
  }
}

// Sized by the user far below their controls, a picker stops where its buttons still show.
TEST_F(ListsUnderXvfb, APickerKeepsItsButtonsAtItsSmallestSize) {
  const Geometry window = Start("ListsXvfbChild.Picker", "Picker");
  ASSERT_FALSE(window.id.empty()) << server.State() << program.Ending();
  Xdotool("windowsize --sync " + window.id + " 120 80");
  Geometry small;
  Picture picture;
  ASSERT_TRUE(Eventually([&] {
    small = FindWindow(WindowTree(server.display), "Picker");
    picture = PhotographDrawn(server.display, small, "lists_picker_smallest.png");
    return small.w > 120 && picture.w == small.w;
  }));
  UiFileDialogAddTemplates();
  UiTemplate made;
  ASSERT_TRUE(UiFindTemplate("ZELFileDialog", &made));
  EXPECT_GE(small.w, UiDialogUnitsToPixelsX(made.w) * 2 / 3);
  EXPECT_GE(small.h, UiDialogUnitsToPixelsY(made.h) * 2 / 3);
  // Both buttons lie inside the window, at their size, right and bottom as the layout puts them.
  for (int32_t id : {UI_FILE_ID_OK, UI_FILE_ID_CANCEL}) {
    UiRect button = {};
    for (const UiTemplateControl& control : made.controls)
      if (control.id == id) button = UiDialogRectToPixels(control.rect);
    const int32_t dw = small.w - UiDialogUnitsToPixelsX(made.w), dh = small.h - UiDialogUnitsToPixelsY(made.h);
    EXPECT_GE(button.x + dw, 0) << id;
    EXPECT_LE(button.x + dw + button.w, small.w) << id;
    EXPECT_LE(button.y + dh + button.h, small.h) << id;
  }
  Close(window);
}

}  // namespace
