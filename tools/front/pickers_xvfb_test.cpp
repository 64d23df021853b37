// The open picker for real, on an X server of the test's own: over a.wav, b.wav and c.kv2 with the
// sound-file filter, two Ctrl-clicks select both sound files and OK gives them as a selection text;
// under a window manager the keys alone pick a file. The photographs stay in the build folder
// (ZEL_BUILD_DIR) as front_pick_open*.png.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "host/ui/file_dialog.h"
#include "tools/front/pickers.h"
#include "tools/front/testing/front_test_support.h"
#include "tools/front/testing/front_xvfb_test_support.h"

namespace {

const char kTitle[] = "Choose the files to add...";
const char kTemplate[] = "ZELFileDialogMultiple";

TEST(PickersXvfbChild, PickOpen) {
  const char* folder = std::getenv("ZEL_FRONT_PICK_FOLDER");
  if (!folder) GTEST_SKIP() << "runs only inside the test below";
  alarm(120);
  ASSERT_FALSE(UiIsHeadless());
  std::snprintf(BrowserFolder, sizeof BrowserFolder, "%s", folder);
  std::string picked = "nothing";
  const bool ok = ToolDlgPickOpenFiles(&picked, 3 | TOOL_PICK_MULTIPLE, kTitle, UI_NO_WINDOW);
  std::ofstream(std::string(folder) + "/picked.txt") << (ok ? picked : "cancelled");
}

// Whether most of a row's pixels are the highlight's blue, and whether it holds any ink at all.
int32_t CountPixels(const Picture& picture, UiRect r, bool (*wanted)(uint32_t)) {
  int32_t count = 0;
  for (int32_t y = r.y; y < r.y + r.h && y < picture.h; ++y)
    for (int32_t x = r.x; x < r.x + r.w && x < picture.w; ++x) count += wanted(picture.At(x, y));
  return count;
}
bool IsHighlight(uint32_t rgb) { return (rgb & 0xFF) > 0xB0 && ((rgb >> 16) & 0xFF) < 0x40; }
bool IsInk(uint32_t rgb) { return rgb != 0xFFFFFF; }

TEST(PickersUnderXvfb, TwoCtrlClicksAndOkGiveBothNames) {
  std::string missing;
  if (!ToolsForXvfb(&missing)) GTEST_SKIP() << missing;
  if (!OnPath("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  TestTempFolder folder;
  for (const char* name : {"a.wav", "b.wav", "c.kv2"}) folder.Write(name, "x");
  UiFileDialogAddTemplates();
  FrontXvfbDialog dialog;
  ASSERT_TRUE(dialog.Start("PickersXvfbChild.PickOpen", kTitle, {"ZEL_FRONT_PICK_FOLDER=" + folder.path.string()}))
      << dialog.server.State();
  PhotographDrawn(dialog.server.display, dialog.window, "front_pick_open_before.png");
  const UiRect list = FrontXvfbDialog::ControlRect(kTemplate, UI_FILE_ID_LIST);
  for (int32_t row : {0, 1}) {
    const UiRect r = UiListRowRect(list, row);
    dialog.Click(r.x + r.w / 3, r.y + r.h / 2, "ctrl");
  }
  dialog.MoveAway();
  const Picture picture = PhotographDrawn(dialog.server.display, dialog.window, "front_pick_open.png");
  ASSERT_GT(picture.w, 0);
  // Both rows highlighted (the inner part of each, away from the edges), the third empty.
  for (int32_t row : {0, 1}) {
    UiRect r = UiListRowRect(list, row);
    r = {r.x + 2, r.y + 2, r.w - 20, r.h - 4};
    EXPECT_GT(CountPixels(picture, r, IsHighlight), r.w * r.h / 2) << "row " << row;
  }
  UiRect third = UiListRowRect(list, 2);
  third = {third.x + 2, third.y + 2, third.w - 20, third.h - 4};
  EXPECT_EQ(CountPixels(picture, third, IsInk), 0);
  dialog.ClickControl(kTemplate, UI_FILE_ID_OK);
  const int status = dialog.child.WaitFor(60);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(folder.Read("picked.txt"), "\"a.wav\" \"b.wav\" ");
}

// Under a window manager, with the keys alone: a name typed at once goes into the name field, and
// Enter there presses "&Open"; the notice that the file is not there takes the keys from the picker
// (Enter closes it); Shift+Tab goes back to the list, where Down walks to the second file, and Enter
// takes it.
TEST(PickersUnderXvfb, KeysAloneTypeAnswerTheNoticeAndWalkTheList) {
  std::string missing;
  if (!ToolsForXvfbKeys(&missing)) GTEST_SKIP() << missing;
  TestTempFolder folder;
  for (const char* name : {"a.wav", "b.wav", "c.kv2"}) folder.Write(name, "x");
  FrontXvfbDialog dialog;
  ASSERT_TRUE(dialog.server.StartWindowManager()) << dialog.server.State();
  ASSERT_TRUE(dialog.Start("PickersXvfbChild.PickOpen", kTitle, {"ZEL_FRONT_PICK_FOLDER=" + folder.path.string()}))
      << dialog.server.State();
  PhotographDrawn(dialog.server.display, dialog.window, "front_pick_open_keys.png");
  const std::string& display = dialog.server.display;
  XvfbXdotool(display, "type --delay 50 nope.wav");
  XvfbXdotool(display, "key Return");
  // The notice has the picker's caption: a second window of that title.
  ASSERT_TRUE(Eventually([&] { return WindowsTitled(display, kTitle).size() == 2 || dialog.child.Ended(); }))
      << "no notice" << dialog.child.Ending();
  XvfbXdotool(display, "key Return");
  EXPECT_TRUE(Eventually([&] { return WindowsTitled(display, kTitle).size() == 1; }, 100, 30)) << "the notice stays";
  XvfbXdotool(display, "key shift+Tab Down Down");
  Sleep(500);
  XvfbXdotool(display, "key Return");
  const int status = dialog.child.WaitFor(60);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(folder.Read("picked.txt"), "b.wav");
}

// Under a window manager, keys as fast as a program sends them, a few times over: ten BackSpaces at
// once wipe ten typed letters, and the chord Ctrl+A selects the typed text, before the name that is
// then typed and taken by Enter.
TEST(PickersUnderXvfb, QuickBackSpacesAndCtrlAThenTypingGiveTheTypedName) {
  std::string missing;
  if (!ToolsForXvfbTyping(&missing)) GTEST_SKIP() << missing;
  TestTempFolder folder;
  for (const char* name : {"a.wav", "b.wav", "c.kv2"}) folder.Write(name, "x");
  FrontXvfbDialog dialog;
  ASSERT_TRUE(dialog.server.StartWindowManager()) << dialog.server.State();
  KeyRepeatOff(dialog.server.display);
  const struct {
    const char* what;
    std::vector<std::string> keys;
    std::string picked;
  } cases[] = {
      {"ten BackSpaces at once, then typing",
       {"type --delay 0 qqqqqqqqqq",
        "key --delay 0 BackSpace BackSpace BackSpace BackSpace BackSpace BackSpace BackSpace BackSpace BackSpace BackSpace",
        "type --delay 0 b.wav"},
       "b.wav"},
      {"the chord Ctrl+A, then typing", {"type --delay 0 zzz", "key ctrl+a", "type --delay 0 a.wav"}, "a.wav"},
  };
  for (int repetition = 0; repetition < 3; ++repetition)
    for (const auto& c : cases) {
      std::remove(folder.Name("picked.txt").c_str());
      ASSERT_TRUE(dialog.Start("PickersXvfbChild.PickOpen", kTitle, {"ZEL_FRONT_PICK_FOLDER=" + folder.path.string()}))
          << dialog.server.State();
      ASSERT_TRUE(dialog.HasTheKeyboard()) << c.what;
      for (const std::string& keys : c.keys) XvfbXdotool(dialog.server.display, keys);
      XvfbXdotool(dialog.server.display, "key Return");
      const int status = dialog.child.WaitFor(60);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.what << ", repetition " << repetition;
      ASSERT_EQ(folder.Read("picked.txt"), c.picked) << c.what << ", repetition " << repetition;
    }
}

}  // namespace
