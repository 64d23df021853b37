// The compressor's options dialog for real, in a test child on an X server of the test's own: saved
// switches with the three codec menus set, overwrite and three frame-control entries show as checked
// boxes, marked menu buttons and three list lines; with "Kivo 1" the menu buttons are gone. The Add
// menu opens over the dialog, and "&Kivo" starts the recorded compressor line. The photographs stay
// in the build folder (ZEL_BUILD_DIR) as kivocomp*.png, with the crop entry's dialog beside them.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "resources/resources.h"
#include "tools/range_editor.h"
#include "shell/entry.h"
#include "shell/switches.h"
#include "tools/kivo_comp_dialog.h"
#include "tools/front/testing/front_test_support.h"
#include "tools/front/testing/front_xvfb_test_support.h"

namespace {

const char kTitle[] = "Kivo Compressor - clip.avi ...";
const char kSaved[] = " /v3 /slices8 /novaq /nodeblock /o /i(1-50) /d500000 /smooth1";
const char kSavedKivo1[] = " /v1 /o /i(1-50) /d500000 /smooth1";

TEST(KivoCompXvfbChild, Show) {
  const char* folder = std::getenv("ZEL_KIVOCOMP_FOLDER");
  const char* tools = std::getenv("ZEL_KIVOCOMP_TOOLS");
  if (!folder || !tools) GTEST_SKIP() << "runs only inside the tests below";
  alarm(120);
  ASSERT_FALSE(UiIsHeadless());
  ResourcesRegister();
  std::snprintf(BrowserFolder, sizeof BrowserFolder, "%s", folder);
  std::snprintf(ProgramFolder, sizeof ProgramFolder, "%s", tools);
  std::snprintf(KivoCompSavedSwitches(), SWITCH_TEXT_SIZE, "%s", std::getenv("ZEL_KIVOCOMP_KIVO1") ? kSavedKivo1 : kSaved);
  ToolDlgKivoComp(UI_NO_WINDOW, "clip.avi");
}

// A kind dialog of the frame-range editor alone: a new crop entry.
TEST(KivoCompXvfbChild, Crop) {
  if (!std::getenv("ZEL_KIVOCOMP_CROP")) GTEST_SKIP() << "runs only inside the tests below";
  alarm(120);
  ASSERT_FALSE(UiIsHeadless());
  ResourcesRegister();
  RangeEditEntry entry;
  EXPECT_FALSE(RangeEditDlgRun(UI_NO_WINDOW, RANGE_KIND_CROP, 3, &entry, true));
}

int32_t Count(const Picture& picture, UiRect r, bool (*wanted)(uint32_t)) {
  int32_t count = 0;
  for (int32_t y = r.y; y < r.y + r.h && y < picture.h; ++y)
    for (int32_t x = r.x; x < r.x + r.w && x < picture.w; ++x) count += wanted(picture.At(x, y));
  return count;
}
// The check mark's and the held-down button's blues of the light style, and anything but white.
bool IsMark(uint32_t rgb) { return (rgb & 0xFF) > 0xC0 && ((rgb >> 16) & 0xFF) < 0x80; }
bool IsHeld(uint32_t rgb) { return (rgb & 0xFF) > 0xE0 && ((rgb >> 16) & 0xFF) < 0x30; }
bool IsInk(uint32_t rgb) { return rgb != 0xFFFFFF; }
bool IsFace(uint32_t rgb) { return rgb == UI_COLOUR_FACE; }

UiRect Rect(int32_t id) { return FrontXvfbDialog::ControlRect("KIVOCOMP", id); }
UiRect Box(int32_t id) { return FrontXvfbDialog::MarkRect("KIVOCOMP", id); }

struct CompOnXvfb {
  TestTempFolder folder;
  FrontRecordingTools tools;
  FrontXvfbDialog dialog;
  bool Start(bool kivo1) {
    ResourcesRegister();
    std::vector<std::string> environment = {"ZEL_KIVOCOMP_FOLDER=" + folder.path.string(),
                                            std::string("ZEL_KIVOCOMP_TOOLS=") + ProgramFolder};
    if (kivo1) environment.push_back("ZEL_KIVOCOMP_KIVO1=1");
    return dialog.Start("KivoCompXvfbChild.Show", kTitle, environment);
  }
};

TEST(KivoCompOnXvfbDialog, ShowsTheSavedSwitchesAndRunsTheCompressor) {
  std::string missing;
  if (!ToolsForXvfb(&missing)) GTEST_SKIP() << missing;
  if (!OnPath("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  CompOnXvfb run;
  ASSERT_TRUE(run.Start(false)) << run.dialog.server.State();
  run.dialog.MoveAway();
  const Picture picture = PhotographDrawn(run.dialog.server.display, run.dialog.window, "kivocomp.png");
  ASSERT_GT(picture.w, 0);
  for (int32_t id : {KIVOCOMP_ID_OVERWRITE, KIVOCOMP_ID_SOUND}) EXPECT_GT(Count(picture, Box(id), IsMark), 4) << id;
  for (int32_t id : {KIVOCOMP_ID_DEBLOCK, KIVOCOMP_ID_VAQ, KIVOCOMP_ID_SLICES}) {
    const UiRect r = Rect(id);
    EXPECT_GT(Count(picture, r, IsHeld), r.w * r.h / 2) << id;
  }
  const UiRect add = Rect(KIVOCOMP_ID_LIST + 1);
  EXPECT_LT(Count(picture, add, IsHeld), add.w * add.h / 10);
  const UiRect list = Rect(KIVOCOMP_ID_LIST);
  for (int32_t row = 0; row < 4; ++row) {
    UiRect r = UiListRowRect(list, row);
    r = {r.x + 2, r.y + 2, r.w - 20, r.h - 4};
    if (row < 3)
      EXPECT_GT(Count(picture, r, IsInk), 10) << row;
    else
      EXPECT_EQ(Count(picture, r, IsInk), 0);
  }

  // The Add menu opens below its button, over the list.
  run.dialog.ClickControl("KIVOCOMP", KIVOCOMP_ID_LIST + 1);
  run.dialog.MoveAway();
  const Picture menu = PhotographDrawn(run.dialog.server.display, run.dialog.window, "kivocomp_add_menu.png");
  const UiRect below = {add.x + 4, add.y + add.h + 4, 40, 40};
  EXPECT_LT(Count(menu, below, IsFace), below.w * below.h);
  run.dialog.Click(3, 3);  // outside the menu: it closes

  run.dialog.ClickControl("KIVOCOMP", UI_BUTTON_OK);
  const int status = run.dialog.child.WaitFor(60);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(run.tools.AwaitCalls(1),
            (std::vector<std::vector<std::string>>{{"ZELVideo64", "Kivo2c", "clip.avi", "clip.kv2", "/v3", "/slices8",
                                                    "/nodeblock", "/novaq", "/o", "/i(1-50)", "/d500000", "/smooth1",
                                                    "/#0"}}));
}

TEST(KivoCompOnXvfbDialog, KivoOneHidesTheMenuButtons) {
  std::string missing;
  if (!ToolsForXvfb(&missing)) GTEST_SKIP() << missing;
  if (!OnPath("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  CompOnXvfb run;
  ASSERT_TRUE(run.Start(true)) << run.dialog.server.State();
  run.dialog.MoveAway();
  const Picture picture = PhotographDrawn(run.dialog.server.display, run.dialog.window, "kivocomp_kivo1.png");
  ASSERT_GT(picture.w, 0);
  for (int32_t id : {KIVOCOMP_ID_DEBLOCK, KIVOCOMP_ID_VAQ, KIVOCOMP_ID_SLICES}) {
    const UiRect r = Rect(id);
    EXPECT_EQ(Count(picture, r, IsFace), r.w * r.h) << id;
  }
  run.dialog.ClickControl("KIVOCOMP", UI_BUTTON_CANCEL);
  const int status = run.dialog.child.WaitFor(60);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(run.tools.Calls().empty());
}

TEST(KivoCompOnXvfbDialog, TheCropDialogShowsItsFields) {
  std::string missing;
  if (!ToolsForXvfb(&missing)) GTEST_SKIP() << missing;
  if (!OnPath("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  ResourcesRegister();
  FrontXvfbDialog dialog;
  ASSERT_TRUE(dialog.Start("KivoCompXvfbChild.Crop", "Crop", {"ZEL_KIVOCOMP_CROP=1"})) << dialog.server.State();
  dialog.MoveAway();
  const Picture picture = PhotographDrawn(dialog.server.display, dialog.window, "kivocomp_crop.png");
  ASSERT_GT(picture.w, 0);
  // The four labels hold ink; Cancel ends the dialog without an entry.
  for (int32_t id = 701; id <= 704; ++id) {
    const UiRect r = FrontXvfbDialog::ControlRect("RANGEEDIT_CROP", id);
    EXPECT_GT(Count(picture, r, [](uint32_t rgb) { return rgb != UI_COLOUR_FACE; }), 10) << id;
  }
  dialog.ClickControl("RANGEEDIT_CROP", UI_BUTTON_CANCEL);
  const int status = dialog.child.WaitFor(60);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
