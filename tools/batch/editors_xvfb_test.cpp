// The batch editor, the list-file editor and the video-to-executable tool for real, each in a child
// of this program on an X server of the test's own: the batch editor running a line and scrolling a
// long list by the wheel, the list editor over three files, and the tool's caption with its
// percentage while it copies, then "Done!". Under openbox, the batch editor and the finished tool
// keep the control that had the keyboard when Alt+Tab takes it to another program and back. The
// photographs stay in the build folder (ZEL_BUILD_DIR) as batch_editor_running.png,
// batch_editor_top.png, batch_editor_scrolled.png, list_editor.png, to_exe_copying.png and
// to_exe_done.png.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <thread>

#include "host/ui/edit_text.h"
#include "kivo/decode/kivo_decoders.h"
#include "player/testing/player_test_clip.h"
#include "resources/resources.h"
#include "shell/switches.h"
#include "shell/testing/self_play_test_file.h"
#include "tools/batch/batch_editor.h"
#include "tools/front/testing/front_test_support.h"
#include "tools/front/testing/front_xvfb_test_support.h"
#include "tools/list_editor/list_editor.h"
#include "tools/to_exe/to_exe.h"

namespace {

// The folder a child works in, or null outside the parents below.
const char* ChildFolder() {
  const char* folder = std::getenv("ZEL_EDITORS_FOLDER");
  if (folder) {
    alarm(120);
    ResourcesRegister();
    if (chdir(folder) != 0) return nullptr;
  }
  return folder;
}

TEST(EditorsXvfbChild, Batch) {
  const char* folder = ChildFolder();
  if (!folder) GTEST_SKIP() << "runs only inside the test below";
  std::vector<char> text(SWITCH_TEXT_SIZE);
  std::snprintf(text.data(), text.size(), "jobs.zlst /R");
  BatchCommand(nullptr, text.data(), 1);
}

TEST(EditorsXvfbChild, BatchToEdit) {
  const char* folder = ChildFolder();
  if (!folder) GTEST_SKIP() << "runs only inside the test below";
  std::vector<char> text(SWITCH_TEXT_SIZE);
  std::snprintf(text.data(), text.size(), "thirty.zlst");
  BatchCommand(nullptr, text.data(), 1);
}

// The editor on its list, waiting for the user; what its text control shows goes to "shown.txt"
// whenever it changes.
TEST(EditorsXvfbChild, BatchWaiting) {
  const char* folder = ChildFolder();
  if (!folder) GTEST_SKIP() << "runs only inside the test below";
  std::thread([] {
    std::string written = "\n";  // no text the control shows
    while (true) {
      const UiWindow dialog = BatchEditorDialog();
      const std::string shown = dialog ? UiGetControlText(dialog, 300) : written;
      if (shown != written) {
        std::ofstream("shown.new", std::ios::binary) << shown;
        std::rename("shown.new", "shown.txt");
        written = shown;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }).detach();
  std::vector<char> text(SWITCH_TEXT_SIZE);
  std::snprintf(text.data(), text.size(), "jobs.zlst");
  BatchCommand(nullptr, text.data(), 1);
}

TEST(EditorsXvfbChild, List) {
  const char* folder = ChildFolder();
  if (!folder) GTEST_SKIP() << "runs only inside the test below";
  std::snprintf(BrowserFolder, sizeof BrowserFolder, "%s", folder);
  ListEditOpen(nullptr, UI_NO_WINDOW, "\"c.kv2\" \"B.png\" \"a.kv2 /i(1-2) /Loop2\"");
}

TEST(EditorsXvfbChild, ToExe) {
  const char* folder = ChildFolder();
  if (!folder) GTEST_SKIP() << "runs only inside the test below";
  KivoInstallDecoders();
  // After the first piece the caption gets its percentage; after the second the copy waits until the
  // parent has taken its photograph. The id of the control with the window's focus goes to
  // "focus.txt" whenever it changes.
  static int pieces = 0;
  static std::atomic<UiWindow> window = UI_NO_WINDOW;
  std::thread([] {
    std::string written;
    while (true) {
      const UiWindow dialog = window.load();
      const UiWindow focus = dialog ? UiGetFocus(dialog) : UI_NO_WINDOW;
      const std::string id = focus && focus != dialog ? std::to_string(UiGetControlId(focus)) : "";
      if (id != written) {
        std::ofstream("focus.new") << id;
        std::rename("focus.new", "focus.txt");
        written = id;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }).detach();
  ToExeSetCopyHook([](UiWindow dialog, uint64_t) {
    window = dialog;
    if (++pieces == 1) std::this_thread::sleep_for(std::chrono::milliseconds(600));
    for (int i = 0; pieces == 2 && i < 600 && access("go", F_OK) != 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
  });
  std::vector<char> text(SWITCH_TEXT_SIZE);
  std::snprintf(text.data(), text.size(), "player out \"/L\" a.kv2");
  ToExeCommand(nullptr, text.data(), 1);
}

// The first window whose title matches the pattern, with its title; no id when there is none.
Geometry WindowMatching(const std::string& display, const std::string& pattern, std::string* title) {
  const std::string tree = Output("xwininfo -display " + display + " -root -tree 2>/dev/null");
  std::smatch match;
  if (!std::regex_search(tree, match, std::regex("\"(" + pattern + ")\""))) return {};
  *title = match[1];
  return FindWindow(tree, *title);
}

class EditorsUnderXvfb : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string missing;
    if (!ToolsForXvfb(&missing)) GTEST_SKIP() << missing;
    ResourcesRegister();
  }
  bool Start(const char* child, const std::string& title) {
    return dialog.Start(child, title, {"ZEL_EDITORS_FOLDER=" + folder.path.string(), "XDG_RUNTIME_DIR=" + folder.path.string(),
                                       "SDL_AUDIODRIVER=dummy", "ZEL_CONFIG_DIR=" + folder.path.string()});
  }
  // The editor on a list of one line, waiting for the user under a window manager, its text shown.
  void StartWaiting() {
    folder.Write("jobs.zlst", list);
    ASSERT_TRUE(dialog.server.StartWindowManager()) << dialog.server.State();
    ASSERT_TRUE(Start("EditorsXvfbChild.BatchWaiting", "ZEL Batch Editor")) << dialog.server.State();
    ASSERT_TRUE(Eventually([&] { return folder.Read("shown.txt") == list; })) << folder.Read("shown.txt");
  }
  const std::string list = "Kivoc a.png a.kv2\r\n";
  TestTempFolder folder;
  FrontXvfbDialog dialog;
};

TEST_F(EditorsUnderXvfb, TheBatchEditorRunningALine) {
  folder.Write("jobs.zlst", "sh -c \"sleep 2\"\r\n# a comment\r\nWait 5 m\r\n");
  ASSERT_TRUE(Start("EditorsXvfbChild.Batch", "ZEL Batch Editor")) << dialog.server.State();
  Sleep(1000);
  const Picture picture = PhotographDrawn(dialog.server.display, dialog.window, "batch_editor_running.png");
  EXPECT_GT(picture.w, 0);
}

// The top of the thumb of an edit's scroll bar in the picture; -1 when the bar shows none.
int32_t ThumbTop(const Picture& picture, const UiRect& bar) {
  for (int32_t y = bar.y; y < bar.y + bar.h && y < picture.h; ++y)
    if (picture.At(bar.x + bar.w / 2, y) == 0xA0A0A0) return y;
  return -1;
}

// A list of thirty lines shows a scroll bar whose thumb the wheel moves; the window keeps the size
// its template gives it.
TEST_F(EditorsUnderXvfb, TheBatchEditorScrollsThirtyLinesByTheWheel) {
  std::string lines;
  for (int line = 1; line <= 30; ++line) lines += "echo line " + std::to_string(line) + "\r\n";
  folder.Write("thirty.zlst", lines);
  ASSERT_TRUE(Start("EditorsXvfbChild.BatchToEdit", "ZEL Batch Editor")) << dialog.server.State();
  const UiRect edit = FrontXvfbDialog::ControlRect("zelbatch", 300);
  const UiRect bar = UiEditScrollBarRect(edit, UI_CONTROL_MULTILINE | UI_CONTROL_VSCROLL);
  ASSERT_GT(bar.w, 0);
  const std::string display = dialog.server.display, over = "mousemove --window " + dialog.window.id + " " +
                                                             std::to_string(edit.x + edit.w / 2) + " " +
                                                             std::to_string(edit.y + edit.h / 2);
  XvfbXdotool(display, over + " click --repeat 20 --delay 10 4");
  Picture picture;
  EXPECT_TRUE(Eventually([&] {
    picture = PhotographDrawn(display, dialog.window, "batch_editor_top.png");
    return ThumbTop(picture, bar) == bar.y;
  })) << "the thumb is not at the top of the bar: " << ThumbTop(picture, bar);
  XvfbXdotool(display, over + " click --repeat 2 --delay 10 5");
  EXPECT_TRUE(Eventually([&] {
    picture = PhotographDrawn(display, dialog.window, "batch_editor_scrolled.png");
    return ThumbTop(picture, bar) > bar.y;
  })) << "the wheel did not scroll the list";
  // A frame of fixed size: the smallest and the largest size are the same.
  const std::string hints = Output("xprop -display " + display + " -id " + dialog.window.id + " WM_NORMAL_HINTS");
  std::smatch smallest, largest;
  ASSERT_TRUE(std::regex_search(hints, smallest, std::regex("minimum size: ([0-9]+ by [0-9]+)"))) << hints;
  ASSERT_TRUE(std::regex_search(hints, largest, std::regex("maximum size: ([0-9]+ by [0-9]+)"))) << hints;
  EXPECT_EQ(smallest[1], largest[1]);
}

// Under a window manager, while the question "Clear this batch list?" is open, a click on the
// editor's text brings the question back to the front with the keys: "n" answers it No (the list
// stays) rather than going to the editor. Three times over.
TEST_F(EditorsUnderXvfb, AClickOnTheEditorUnderItsQuestionLeavesTheKeysToTheQuestion) {
  std::string missing;
  if (!ToolsForXvfbKeys(&missing)) GTEST_SKIP() << missing;
  StartWaiting();
  if (HasFatalFailure()) return;
  const std::string& display = dialog.server.display;
  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(dialog.HasTheKeyboard()) << "round " << round;
    XvfbXdotool(display, "key alt+r");
    // The question has the editor's caption.
    std::string question;
    ASSERT_TRUE(Eventually([&] {
      for (const std::string& id : WindowsTitled(display, "ZEL Batch Editor"))
        if (id != dialog.window.id) question = id;
      return !question.empty();
    })) << "round " << round;
    ASSERT_TRUE(Eventually([&] { return KeyboardWindow(display) == std::stoul(question, nullptr, 16); }))
        << "round " << round;
    // The question stands over the middle of the editor: the click goes near the text's top left corner.
    const UiRect text = FrontXvfbDialog::ControlRect("ZELBATCH", 300);
    dialog.Click(text.x + 12, text.y + 8);
    XvfbXdotool(display, "key n");
    EXPECT_TRUE(Eventually([&] { return WindowsTitled(display, "ZEL Batch Editor").size() == 1; }))
        << "round " << round << ": the question is still open";
    EXPECT_EQ(folder.Read("shown.txt"), list) << "round " << round;
  }
  XvfbXdotool(display, "key alt+c");
  const int status = dialog.child.WaitFor();
  EXPECT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(folder.Read("shown.txt"), list);
}

// Alt+Tab as the user presses it, at typing speed: openbox's own binding, which cycles while Alt is
// held and gives the keyboard to the window it stopped at when Alt comes up. Whether the keyboard then
// comes to the window of that id (hexadecimal, as xwininfo gives it).
bool AltTabTo(const std::string& display, const std::string& window) {
  XvfbXdotool(display, "keydown alt sleep 0.1 key Tab sleep 0.1 keyup alt");
  return Eventually([&] { return KeyboardWindow(display) == std::stoul(window, nullptr, 16); });
}

// Another program's window, which ends with the X server; it takes the keyboard as it opens. Its id
// once it has the keyboard, empty when it did not come.
std::string OpenElsewhere(const std::string& display) {
  if (std::system(("xmessage -display " + display + " -title Elsewhere Elsewhere >/dev/null 2>&1 &").c_str()) != 0) return "";
  const std::string window = AwaitWindow(display, "Elsewhere").id;
  if (window.empty()) return "";
  return Eventually([&] { return KeyboardWindow(display) == std::stoul(window, nullptr, 16); }) ? window : "";
}

// The editor given the keyboard again by Alt+Tab, after it went to another program's window, gives it
// to its text, which had it: typing goes on where it was, not on the Start button.
TEST_F(EditorsUnderXvfb, TheBatchEditorKeepsItsFocusWhenActivatedAgain) {
  std::string missing;
  if (!ToolsForXvfbKeys(&missing)) GTEST_SKIP() << missing;
  if (!OnPath("xmessage")) GTEST_SKIP() << "xmessage is not installed (package x11-utils)";
  StartWaiting();
  if (HasFatalFailure()) return;
  const std::string& display = dialog.server.display;
  const std::string elsewhere = OpenElsewhere(display);
  ASSERT_FALSE(elsewhere.empty());
  ASSERT_TRUE(AltTabTo(display, dialog.window.id));
  // From Start, which has the focus, back into the text.
  XvfbXdotool(display, "key --delay 100 shift+Tab ctrl+Home");
  XvfbXdotool(display, "type --delay 100 X1");
  ASSERT_TRUE(Eventually([&] { return folder.Read("shown.txt") == "X1" + list; })) << folder.Read("shown.txt");
  ASSERT_TRUE(AltTabTo(display, elsewhere));
  ASSERT_TRUE(AltTabTo(display, dialog.window.id));
  XvfbXdotool(display, "type --delay 100 Y1");
  EXPECT_TRUE(Eventually([&] { return folder.Read("shown.txt") == "X1Y1" + list; })) << folder.Read("shown.txt");
}

TEST_F(EditorsUnderXvfb, TheListEditorOverThreeFiles) {
  ASSERT_TRUE(Start("EditorsXvfbChild.List", "List file editor - Untitled.lst")) << dialog.server.State();
  const Picture picture = PhotographDrawn(dialog.server.display, dialog.window, "list_editor.png");
  EXPECT_GT(picture.w, 0);
}

}  // namespace

namespace {

// The caption shows the percentage while the copy runs (slowed by the child), then "Done!". Then,
// where keys can be typed, Tab takes the focus from Done to View, and Alt+Tab to another program's
// window and back, twice, leaves it there: the next Tab goes on to About (on Done it would come to
// View), so Enter would view, not close.
TEST_F(EditorsUnderXvfb, TheVideoToExeCaptionWhileCopyingAndDone) {
  std::string missing;
  const bool keys = ToolsForXvfbKeys(&missing) && OnPath("xmessage");
  if (keys) {
    ASSERT_TRUE(dialog.server.StartWindowManager()) << dialog.server.State();
  }
  folder.Write("player", SelfPlayTestPlayer(SELF_PLAY_WIDE_512, "", 3000) + std::string(100 << 20, 'p'));
  folder.Write("a.kv2", PlayerTestBytes(PlayerTestMakeClip({}).bytes));
  StartOnDisplay(&dialog.child, dialog.server.display, ThisTest("EditorsXvfbChild.ToExe"),
                 {"ZEL_EDITORS_FOLDER=" + folder.path.string(), "ZEL_CONFIG_DIR=" + folder.path.string()});
  std::string copying, done;
  Geometry window;
  ASSERT_TRUE(Eventually([&] {
    window = WindowMatching(dialog.server.display, "[0-9]+% - ZEL Video to Exe", &copying);
    return !window.id.empty() || dialog.child.Ended();
  }));
  ASSERT_FALSE(window.id.empty()) << dialog.server.State();
  ASSERT_TRUE(Eventually([&] {
    window = WindowMatching(dialog.server.display, "[1-9][0-9]?% - ZEL Video to Exe", &copying);
    return !window.id.empty() || dialog.child.Ended();
  }));
  PhotographDrawn(dialog.server.display, window, "to_exe_copying.png");
  EXPECT_TRUE(std::regex_match(copying, std::regex("[1-9][0-9]?% - ZEL Video to Exe"))) << copying;
  folder.Write("go", "");
  ASSERT_TRUE(Eventually([&] {
    return !WindowMatching(dialog.server.display, "ZEL Video to EXE - Done!", &done).id.empty() || dialog.child.Ended();
  }));
  EXPECT_EQ(done, "ZEL Video to EXE - Done!");
  PhotographDrawn(dialog.server.display, window, "to_exe_done.png");
  EXPECT_GT(folder.Read("out.exe").size(), 100u << 20);
  if (!keys) GTEST_SKIP() << "the keys are not tried: " << (missing.empty() ? "xmessage is not installed" : missing);

  const std::string& display = dialog.server.display;
  ASSERT_TRUE(Eventually([&] { return KeyboardWindow(display) == std::stoul(window.id, nullptr, 16); }));
  ASSERT_TRUE(Eventually([&] { return folder.Read("focus.txt") == "2"; })) << folder.Read("focus.txt");
  XvfbXdotool(display, "key Tab");
  ASSERT_TRUE(Eventually([&] { return folder.Read("focus.txt") == "500"; })) << folder.Read("focus.txt");
  const std::string elsewhere = OpenElsewhere(display);
  ASSERT_FALSE(elsewhere.empty());
  ASSERT_TRUE(AltTabTo(display, window.id));
  ASSERT_TRUE(AltTabTo(display, elsewhere));
  ASSERT_TRUE(AltTabTo(display, window.id));
  XvfbXdotool(display, "key Tab");
  EXPECT_TRUE(Eventually([&] { return folder.Read("focus.txt") == "501"; })) << folder.Read("focus.txt");
}

}  // namespace
