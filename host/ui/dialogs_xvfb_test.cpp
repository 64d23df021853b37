// Menus, message boxes and the file dialog of this layer on an X server of the test's own, with
// openbox, driven by xdotool as a user does: a menu's highlight follows the pointer that jumps onto
// an item in one move, and a click takes that item, as a letter that one item starts with does; a
// box answers the letters of its buttons, and Ctrl+C copies it; the file list stays on its rows
// while files come above them, so that a click takes the file aimed at, a list at its top shows a
// file that comes first, and a folder gone to opens at its first row; a right click on a field
// opens its menu; a folder typed into the name field and entered leaves the field empty for the
// next name; letters the keyboard map lacks, which xdotool types through a key it maps to each for
// a moment, arrive in the name field each once. Pictures stay in the build folder (ZEL_BUILD_DIR)
// as dialogs_*.png.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/ui/dialog_template.h"
#include "host/ui/file_dialog.h"
#include "host/ui/testing/xvfb_test_server.h"
#include "platform/testing/cpu_burners.h"
#include "platform/testing/test_temp_folder.h"

namespace {

const char kMenuTitle[] = "Menu window";
constexpr int32_t kMenuX = 20, kMenuY = 20;

// What a child does, and the file it writes its answers to, one a line.
const char* ChildCase() { return std::getenv("ZEL_DIALOGS_CASE"); }
void Answer(const std::string& line) { std::ofstream(std::getenv("ZEL_DIALOGS_OUT"), std::ios::app) << line << "\n"; }

// Items that mark no letter, as the frame-control editor's Add menu has them.
const UiMenuItem kLetterItems[] = {{"Include frames", false}, {nullptr, false}, {"Data rate override", false},
                                   {"Crop", false}, {"Pad", false}, {"Scale", false}, {"Contrast", false},
                                   {"Gamma", false}};

// A window that opens a menu of four items at (kMenuX, kMenuY) as a control does, and writes the pick;
// with ZEL_DIALOGS_LETTERS, two menus of kLetterItems one after the other.
TEST(DialogsXvfbChild, Menu) {
  if (!ChildCase()) GTEST_SKIP() << "runs only inside the tests below";
  alarm(2 * kXvfbPatienceSeconds);
  ASSERT_FALSE(UiIsHeadless());
  const UiWindowDesc desc = {kMenuTitle, UiDefWindowProc, UI_NO_WINDOW, {100, 100, 300, 240}, 0, nullptr};
  const UiWindow window = UiCreateWindow(&desc);
  UiShowWindow(window, true);
  if (std::getenv("ZEL_DIALOGS_LETTERS")) {
    for (int menu = 0; menu < 2; ++menu) Answer(std::to_string(UiPopupMenu(window, kLetterItems, 8, kMenuX, kMenuY)));
  } else {
    const char* const items[] = {"&First", "&Second", "&Third", "F&ourth"};
    Answer(std::to_string(UiPopupMenu(window, items, 4, kMenuX, kMenuY)));
  }
  UiDestroyWindow(window);
}

// An error box with an address in its text; its answer is written.
const char kCopiedText[] = "Couldn't open the page in a web browser: https://example.com/kivo/versions";
TEST(DialogsXvfbChild, Copy) {
  if (!ChildCase()) GTEST_SKIP() << "runs only inside the tests below";
  alarm(2 * kXvfbPatienceSeconds);
  ASSERT_FALSE(UiIsHeadless());
  Answer(std::to_string(UiMessageBox(UI_NO_WINDOW, "Kivo Help", kCopiedText, UI_ICON_ERROR, UI_BUTTONS_OK, 0)));
}

// Two Yes/No/Cancel boxes, one after the other; each answer is written.
TEST(DialogsXvfbChild, Boxes) {
  if (!ChildCase()) GTEST_SKIP() << "runs only inside the tests below";
  alarm(2 * kXvfbPatienceSeconds);
  ASSERT_FALSE(UiIsHeadless());
  for (const char* caption : {"First box", "Second box"})
    Answer(std::to_string(UiMessageBox(UI_NO_WINDOW, caption, "Keep the frames?", UI_ICON_QUESTION,
                                       UI_BUTTONS_YES_NO_CANCEL, 0)));
}

// The open dialog on the folder ZEL_DIALOGS_FOLDER; each OK writes the name text, and the dialog stays.
intptr_t RecordingHook(UiWindow dialog, uint32_t message, uintptr_t, intptr_t) {
  if (message != UI_FILE_MSG_FILE_OK) return 0;
  Answer(UiFileDialogGetSpec(dialog));
  return 1;
}

TEST(DialogsXvfbChild, Files) {
  if (!ChildCase()) GTEST_SKIP() << "runs only inside the tests below";
  alarm(4 * kXvfbPatienceSeconds);
  ASSERT_FALSE(UiIsHeadless());
  UiFileDialogDesc desc;
  desc.title = "Files";
  desc.folder = std::getenv("ZEL_DIALOGS_FOLDER");
  desc.filters = {{"Videos", "*.kv2"}};
  desc.hook = RecordingHook;
  UiFileDialogResult result;
  UiFileDialogRun(desc, &result);
}

// A control of the file dialog where it lies in its window as made, in pixels.
UiRect FileDialogRect(int32_t id) {
  UiFileDialogAddTemplates();
  UiTemplate made;
  if (UiFindTemplate("ZELFileDialog", &made))
    for (const UiTemplateControl& control : made.controls)
      if (control.id == id) return UiDialogRectToPixels(control.rect);
  return {};
}

class DialogsUnderXvfb : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string missing;
    if (!ToolsForXvfbKeys(&missing)) GTEST_SKIP() << missing;
    ASSERT_TRUE(server.StartWindowManager()) << server.State();
  }
  // Starts the child test and waits for its window.
  Geometry Start(const char* child, const std::string& title, std::vector<std::string> environment = {}) {
    environment.push_back("ZEL_DIALOGS_CASE=1");
    environment.push_back("ZEL_DIALOGS_OUT=" + folder.Name("answers.txt"));
    StartOnDisplay(&program, server.display, ThisTest(child), environment);
    return AwaitWindow(server.display, title, &program);
  }
  void Xdotool(const std::string& arguments) { XvfbXdotool(server.display, arguments); }
  void MoveTo(const Geometry& window, int32_t x, int32_t y) {
    Xdotool("mousemove --window " + window.id + " " + std::to_string(x) + " " + std::to_string(y));
  }
  void Cancel(const Geometry& window) {
    const UiRect cancel = FileDialogRect(UI_FILE_ID_CANCEL);
    MoveTo(window, cancel.x + cancel.w / 2, cancel.y + cancel.h / 2);
    Xdotool("click 1");
  }
  // Clicks the file list at (x, y), then OK, and returns the name the dialog took: the answers-th.
  std::string TakeRowAt(const Geometry& window, int32_t x, int32_t y, long answers) {
    const UiRect ok = FileDialogRect(UI_FILE_ID_OK);
    MoveTo(window, x, y);
    Xdotool("click 1");
    Sleep(400);  // apart enough not to be taken as a double click
    MoveTo(window, ok.x + ok.w / 2, ok.y + ok.h / 2);
    Xdotool("click 1");
    std::string lines;
    Eventually([&] {
      lines = folder.Read("answers.txt");
      return std::count(lines.begin(), lines.end(), '\n') >= answers;
    });
    return lines.empty() ? lines : lines.substr(lines.rfind('\n', lines.size() - 2) + 1);
  }
  std::string TakeFirstRow(const Geometry& window, long answers) {
    const UiRect row = UiListRowRect(FileDialogRect(UI_FILE_ID_LIST), 0);
    return TakeRowAt(window, row.x + 30, row.y + row.h / 2, answers);
  }
  // The child's answers once it has ended.
  std::string Answers() {
    const int status = program.WaitFor();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    return folder.Read("answers.txt");
  }
  XServer server;
  TestTempFolder folder;
  Child program;
};

// Whether row y of the picture shows the highlight's blue at x.
bool Highlighted(const Picture& picture, int32_t x, int32_t y) { return picture.At(x, y) == UI_COLOUR_HIGHLIGHT; }

// The middle rows of the lines of dark text between x and x + w, from the top.
std::vector<int32_t> TextLines(const Picture& picture, int32_t x, int32_t w) {
  std::vector<int32_t> middles;
  int32_t start = -1;
  for (int32_t y = 0; y <= picture.h; ++y) {
    bool ink = false;
    for (int32_t i = x; y < picture.h && i < x + w && !ink; ++i) {
      const uint32_t p = picture.At(i, y);
      ink = (p >> 16) < 0x60 && ((p >> 8) & 0xFF) < 0x60 && (p & 0xFF) < 0x60;
    }
    if (ink && start < 0) start = y;
    if (!ink && start >= 0) middles.push_back((start + y - 1) / 2), start = -1;
  }
  return middles;
}

TEST_F(DialogsUnderXvfb, AMenuHighlightFollowsAPointerThatJumpsAndTheClickTakesThatItem) {
  const Geometry window = Start("DialogsXvfbChild.Menu", kMenuTitle);
  ASSERT_FALSE(window.id.empty()) << server.State();
  MoveTo(window, 280, 220);  // away from the menu
  // The menu opened by the program starts on its first item, in white on the highlight: the lines
  // of dark text are the other three items.
  const int32_t column = kMenuX + 56;  // right of the items' texts
  std::vector<int32_t> lines;
  ASSERT_TRUE(Eventually([&] {
    const Picture picture = Photograph(server.display, window);
    return picture.w > 0 && Highlighted(picture, column, kMenuY + 4) &&
           (lines = TextLines(picture, kMenuX + 2, 40)).size() == 3;
  })) << lines.size();
  // One jump onto an item's middle, then nothing: the highlight comes to it, and leaves the others.
  for (const int32_t item : {2, 1}) {
    MoveTo(window, kMenuX + 20, lines[item - 1]);
    EXPECT_TRUE(Eventually([&] {
      const Picture picture = Photograph(server.display, window);
      return picture.w > 0 && Highlighted(picture, column, lines[item - 1]) && !Highlighted(picture, column, kMenuY + 4) &&
             !Highlighted(picture, column, lines[2 - item]);
    })) << "item " << item;
  }
  XvfbKeep(server.display, window, "dialogs_menu.png");
  // The click takes the item under the pointer, the second.
  Xdotool("click 1");
  EXPECT_EQ(Answers(), "2\n");
}

TEST_F(DialogsUnderXvfb, ABoxAnswersTheLettersOfItsButtons) {
  // "n" answers the first box No; Alt+C the second Cancel.
  const struct {
    const char* caption;
    const char* keys;
  } boxes[] = {{"First box", "n"}, {"Second box", "alt+c"}};
  Start("DialogsXvfbChild.Boxes", boxes[0].caption);
  for (const auto& box : boxes) {
    const Geometry window = AwaitWindow(server.display, box.caption, &program);
    ASSERT_FALSE(window.id.empty()) << box.caption << server.State();
    PhotographDrawn(server.display, window, "dialogs_box.png");
    Xdotool("key " + std::string(box.keys));
    EXPECT_TRUE(Eventually([&] { return FindWindow(WindowTree(server.display), box.caption).id.empty(); }))
        << box.caption << " stayed open after " << box.keys;
  }
  EXPECT_EQ(Answers(), std::to_string(UI_BUTTON_NO) + "\n" + std::to_string(UI_BUTTON_CANCEL) + "\n");
}

// A letter that one item of a menu starts with, where no item marks a letter, takes that item at once;
// one that several items start with moves the highlight among them, and Enter takes it.
TEST_F(DialogsUnderXvfb, AMenuLetterOfOneItemTakesItAndOneOfSeveralMovesAmongThem) {
  const Geometry window = Start("DialogsXvfbChild.Menu", kMenuTitle, {"ZEL_DIALOGS_LETTERS=1"});
  ASSERT_FALSE(window.id.empty()) << server.State();
  const auto menuShown = [&] {
    return Eventually([&] {
      const Picture picture = Photograph(server.display, window);
      return picture.w > 0 && Highlighted(picture, kMenuX + 56, kMenuY + 4);
    });
  };
  const auto answers = [&](long count) {
    return Eventually([&] {
      const std::string lines = folder.Read("answers.txt");
      return std::count(lines.begin(), lines.end(), '\n') >= count;
    });
  };
  ASSERT_TRUE(menuShown());
  XvfbKeep(server.display, window, "dialogs_letters.png");
  Xdotool("windowfocus --sync " + window.id + " key --delay 100 g");
  ASSERT_TRUE(answers(1)) << "\"g\" did not take \"Gamma\"";
  ASSERT_TRUE(menuShown());
  Xdotool("windowfocus --sync " + window.id + " key --delay 100 c c Return");
  EXPECT_EQ(Answers(), "8\n7\n");  // "Gamma", then the second item of "c", "Contrast"
}

// Ctrl+C in a box puts its caption, text and button on the clipboard, and the box stays for its answer.
TEST_F(DialogsUnderXvfb, CtrlCInABoxCopiesItAsText) {
  if (!OnPath("xclip")) GTEST_SKIP() << "xclip is not installed";
  const Geometry window = Start("DialogsXvfbChild.Copy", "Kivo Help");
  ASSERT_FALSE(window.id.empty()) << server.State();
  PhotographDrawn(server.display, window, "dialogs_copy_box.png");
  Xdotool("windowfocus --sync " + window.id + " key --delay 100 ctrl+c");
  const std::string dashes = "---------------------------\n";
  const std::string expected = dashes + "Kivo Help\n" + dashes + kCopiedText + "\n" + dashes + "OK\n" + dashes;
  std::string copied;
  EXPECT_TRUE(Eventually([&] {
    copied = Output("timeout 10 xclip -display " + server.display + " -selection clipboard -o 2>/dev/null");
    return copied == expected;
  })) << copied;
  EXPECT_FALSE(FindWindow(WindowTree(server.display), "Kivo Help").id.empty()) << "Ctrl+C closed the box";
  Xdotool("windowfocus --sync " + window.id + " key Escape");
  EXPECT_EQ(Answers(), std::to_string(UI_BUTTON_OK) + "\n");
}

// The part of a picture inside a rectangle, row by row.
std::vector<uint32_t> Part(const Picture& picture, const UiRect& r) {
  std::vector<uint32_t> part;
  for (int32_t y = r.y; y < r.y + r.h && y < picture.h; ++y)
    for (int32_t x = r.x; x < r.x + r.w && x < picture.w; ++x) part.push_back(picture.At(x, y));
  return part;
}

// Files that a tool writes above the rows in view do not move them: the rows show as before, and a
// click at the same point takes the same file as before they came.
TEST_F(DialogsUnderXvfb, FilesThatComeAboveTheViewLeaveTheRowsUnderThePointer) {
  for (int i = 10; i < 50; ++i) folder.Write("clip" + std::to_string(i) + ".kv2", "");
  const Geometry window = Start("DialogsXvfbChild.Files", "Files", {"ZEL_DIALOGS_FOLDER=" + folder.path.string()});
  ASSERT_FALSE(window.id.empty()) << server.State();
  const UiRect list = FileDialogRect(UI_FILE_ID_LIST), ok = FileDialogRect(UI_FILE_ID_OK);
  const int32_t x = list.x + 30, y = list.y + list.h / 2;
  MoveTo(window, x, y);
  Xdotool("click --repeat 4 --delay 100 5");  // the wheel scrolls the list down
  const auto takeRowAt = [&](long answers) { return TakeRowAt(window, x, y, answers); };
  const std::string aimed = takeRowAt(1);
  ASSERT_NE(aimed.rfind("clip", 0), std::string::npos) << aimed;
  ASSERT_NE(aimed, "clip10.kv2\n") << "the list did not scroll";
  MoveTo(window, ok.x + ok.w / 2, ok.y + ok.h / 2);
  const Picture before = PhotographDrawn(server.display, window, "dialogs_files_before.png");
  for (const char* name : {"a1.kv2", "a2.kv2", "a3.kv2"}) folder.Write(name, "");
  // The list is listed again: its scroll bar shows more rows.
  Picture after;
  ASSERT_TRUE(Eventually([&] { return Part(after = Photograph(server.display, window), list) != Part(before, list); }));
  after = PhotographDrawn(server.display, window, "dialogs_files_after.png");
  const UiRect rows = {list.x + 2, list.y + 2, list.w - 24, list.h - 4};  // without the scroll bar
  EXPECT_TRUE(Part(after, rows) == Part(before, rows)) << "the rows moved";
  EXPECT_EQ(takeRowAt(2), aimed);
  Cancel(window);
  Answers();
}

// A folder the dialog goes to opens at its first row, whatever the folder before was scrolled to.
TEST_F(DialogsUnderXvfb, AFolderGoneToOpensAtItsFirstRow) {
  for (int i = 10; i < 60; ++i) folder.Write("clip" + std::to_string(i) + ".kv2", "");
  std::filesystem::create_directory(folder.Name("sub"));
  for (int i = 10; i < 50; ++i) folder.Write("sub/s" + std::to_string(i) + ".kv2", "");
  const Geometry window = Start("DialogsXvfbChild.Files", "Files", {"ZEL_DIALOGS_FOLDER=" + folder.path.string()});
  ASSERT_FALSE(window.id.empty()) << server.State();
  const UiRect list = FileDialogRect(UI_FILE_ID_LIST), name = FileDialogRect(UI_FILE_ID_NAME);
  PhotographDrawn(server.display, window, "dialogs_top_before.png");
  MoveTo(window, list.x + 30, list.y + list.h / 2);
  Xdotool("click --repeat 4 --delay 100 5");  // the wheel scrolls the list down
  const std::string scrolled = TakeFirstRow(window, 1);
  ASSERT_NE(scrolled, "clip10.kv2\n") << "the list did not scroll";
  // The folder's path typed into the name field and entered.
  MoveTo(window, name.x + name.w / 2, name.y + name.h / 2);
  Xdotool("click 1");
  Xdotool("key --delay 100 ctrl+a");
  Xdotool("type --delay 50 '" + folder.Name("sub") + "'");
  Xdotool("key Return");
  PhotographDrawn(server.display, window, "dialogs_top_entered.png");
  EXPECT_EQ(TakeFirstRow(window, 2), "s10.kv2\n");
  Cancel(window);
  Answers();
}

// A name that comes first while the list is at its top shows there, above the rows that were.
TEST_F(DialogsUnderXvfb, ANameThatComesFirstShowsAtTheTopOfAListAtItsTop) {
  for (int i = 10; i < 50; ++i) folder.Write("clip" + std::to_string(i) + ".kv2", "");
  const Geometry window = Start("DialogsXvfbChild.Files", "Files", {"ZEL_DIALOGS_FOLDER=" + folder.path.string()});
  ASSERT_FALSE(window.id.empty()) << server.State();
  const UiRect list = FileDialogRect(UI_FILE_ID_LIST), ok = FileDialogRect(UI_FILE_ID_OK);
  MoveTo(window, ok.x + ok.w / 2, ok.y + ok.h / 2);
  const Picture before = PhotographDrawn(server.display, window, "dialogs_first_before.png");
  folder.Write("0new.kv2", "");
  ASSERT_TRUE(Eventually([&] { return Part(Photograph(server.display, window), list) != Part(before, list); }))
      << "the list was not listed again";
  PhotographDrawn(server.display, window, "dialogs_first_after.png");
  EXPECT_EQ(TakeFirstRow(window, 1), "0new.kv2\n");
  Cancel(window);
  Answers();
}

// A right click on a field that has no focus gives it the focus and opens its menu; its letters pick
// Select All, Copy, Cut and Paste as the field's keys would.
TEST_F(DialogsUnderXvfb, ARightClickOnAFieldOpensItsMenu) {
  if (!OnPath("xclip")) GTEST_SKIP() << "xclip is not installed";
  const Geometry window = Start("DialogsXvfbChild.Files", "Files", {"ZEL_DIALOGS_FOLDER=" + folder.path.string()});
  ASSERT_FALSE(window.id.empty()) << server.State();
  const UiRect look = FileDialogRect(UI_FILE_ID_FOLDER), name = FileDialogRect(UI_FILE_ID_NAME);
  PhotographDrawn(server.display, window, "dialogs_field_before.png");
  Xdotool("type --delay 50 clip.kv2");
  // The focus goes to the folder line; the right click brings it back to the name.
  MoveTo(window, look.x + look.w / 2, look.y + look.h / 2);
  Xdotool("click 1");
  // The menu opens at the pointer, below it or, where the window has no room, above it: either way
  // it covers a strip right of the pointer above or below the field, where the empty list and the
  // combo box show else.
  const int32_t x = name.x + name.w / 2, y = name.y + name.h / 2;
  const UiRect above = {x + 8, name.y - 16, 40, 12}, below = {x + 8, name.y + name.h + 4, 40, 12};
  MoveTo(window, x, y);
  const Picture plain = PhotographDrawn(server.display, window, "dialogs_field_typed.png");
  const auto covered = [&] {
    const Picture now = Photograph(server.display, window);
    return Part(now, above) != Part(plain, above) || Part(now, below) != Part(plain, below);
  };
  const auto menu = [&](const char* letter, const char* shot) {
    MoveTo(window, x, y);
    Xdotool("click 3");
    EXPECT_TRUE(Eventually(covered)) << "no menu for " << letter;
    if (shot) PhotographDrawn(server.display, window, shot);
    Xdotool("key --delay 100 " + std::string(letter));
    EXPECT_TRUE(Eventually([&] { return !covered(); })) << "the menu stayed after " << letter;
  };
  menu("a", "dialogs_field_menu.png");  // Select All
  menu("c", nullptr);                    // Copy
  std::string copied;
  EXPECT_TRUE(Eventually([&] {
    copied = Output("timeout 10 xclip -display " + server.display + " -selection clipboard -o 2>/dev/null");
    return copied == "clip.kv2";
  })) << copied;
  menu("t", nullptr);  // Cut
  Xdotool("type --delay 50 new_");
  menu("p", nullptr);  // Paste
  Xdotool("key Return");
  EXPECT_TRUE(Eventually([&] { return !folder.Read("answers.txt").empty(); }));
  EXPECT_EQ(folder.Read("answers.txt"), "new_clip.kv2\n");
  Cancel(window);
  Answers();
}

// A folder's path typed into the name field and entered takes the dialog there and leaves the field
// empty: a name typed next is that name alone.
TEST_F(DialogsUnderXvfb, AFolderEnteredFromTheNameFieldLeavesItEmpty) {
  std::filesystem::create_directory(folder.Name("sub"));
  folder.Write("sub/c.kv2", "");
  const Geometry window = Start("DialogsXvfbChild.Files", "Files", {"ZEL_DIALOGS_FOLDER=" + folder.path.string()});
  ASSERT_FALSE(window.id.empty()) << server.State();
  const UiRect list = FileDialogRect(UI_FILE_ID_LIST);
  const Picture before = PhotographDrawn(server.display, window, "dialogs_name_before.png");
  Xdotool("type --delay 50 '" + folder.Name("sub") + "'");
  Xdotool("key Return");
  ASSERT_TRUE(Eventually([&] { return Part(Photograph(server.display, window), list) != Part(before, list); }))
      << "the dialog did not enter the folder";
  PhotographDrawn(server.display, window, "dialogs_name_entered.png");
  Xdotool("type --delay 50 c.kv2");
  Xdotool("key Return");
  EXPECT_TRUE(Eventually([&] { return !folder.Read("answers.txt").empty(); }));
  EXPECT_EQ(folder.Read("answers.txt"), "c.kv2\n");
  Cancel(window);
  Answers();
}

// The 22 Hebrew letters typed on a us keyboard map: xdotool maps a key the map leaves without a
// symbol to each letter, presses it and maps it back to none about 10 ms later, one letter after
// another, as on-screen keyboards and password managers' auto-type do. The field takes each letter
// once, as the key meant it when it went down, however late the program's drawing thread gets to
// it, on a quiet machine and with every core busy.
TEST_F(DialogsUnderXvfb, LettersTypedThroughARemappedKeyArriveEachOnce) {
  const std::string letters = "\u05d0\u05d1\u05d2\u05d3\u05d4\u05d5\u05d6\u05d7\u05d8\u05d9\u05db"
                              "\u05dc\u05de\u05e0\u05e1\u05e2\u05e4\u05e6\u05e7\u05e8\u05e9\u05ea";
  const Geometry window = Start("DialogsXvfbChild.Files", "Files", {"ZEL_DIALOGS_FOLDER=" + folder.path.string()});
  ASSERT_FALSE(window.id.empty()) << server.State();
  ASSERT_TRUE(WindowHasTheKeyboard(server.display, "Files"));
  size_t answers = 0;
  for (const bool loaded : {false, true}) {
    Burners burners(loaded);
    for (int run = 1; run <= 5; ++run) {
      Xdotool("key ctrl+a");
      Xdotool("type --delay 40 '" + letters + "'");
      Xdotool("key Return");
      std::string lines;
      ASSERT_TRUE(Eventually([&] {
        lines = folder.Read("answers.txt");
        return size_t(std::count(lines.begin(), lines.end(), '\n')) > answers;
      })) << "no answer" << (loaded ? ", loaded" : "") << ", run " << run;
      ++answers;
      lines.pop_back();
      EXPECT_EQ(lines.substr(lines.rfind('\n') + 1), letters) << (loaded ? "loaded" : "quiet") << ", run " << run;
    }
  }
  Cancel(window);
  Answers();
}

}  // namespace
