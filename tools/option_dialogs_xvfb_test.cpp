// The option dialogs for real, each in a child of this program on an X server of the test's own, with
// saved switches that set several controls: check marks only in the checked boxes, the selected
// items of the player's lists, the run button greyed in batch mode, the format's icon in the dialog and
// its caption, the scaling and output-type menus opening, and a click on "C&onvert" giving the
// recorded line. The photographs stay in the build folder (ZEL_BUILD_DIR) as option_dialog_*.png.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>

#include "host/ui/window_icon.h"
#include "resources/resources.h"
#include "tools/conv_dialog.h"
#include "tools/front/testing/front_test_support.h"
#include "tools/front/testing/front_xvfb_test_support.h"
#include "tools/korva_comp_dialog.h"
#include "tools/mix_dialogs.h"
#include "tools/option_dialog.h"
#include "tools/play_dialogs.h"
#include "tools/to_exe_dialog.h"

namespace {

void SetSaved(int32_t which, const char* text) { std::snprintf(BrowserSwitches[which], SWITCH_TEXT_SIZE, "%s", text); }

TEST(OptionDialogsXvfbChild, Open) {
  const char* folder = std::getenv("ZEL_DLG_FOLDER");
  if (!folder) GTEST_SKIP() << "runs only inside the tests below";
  alarm(120);
  ResourcesRegister();
  ASSERT_EQ(chdir(folder), 0);
  std::snprintf(BrowserFolder, sizeof BrowserFolder, "%s", folder);
  std::snprintf(ProgramFolder, sizeof ProgramFolder, "%s", std::getenv("ZEL_DLG_TOOLS"));
  const std::string which = std::getenv("ZEL_DLG_CASE");
  if (which == "KRVCOMP") {
    // Batch mode, as after Yes to "Batch process?".
    SetSaved(SAVED_KORVA_COMP, " /o /L6 /palmode2 /halftone1 /wincolors2 /doubled /d500000 /xyz");
    KorvaCompDialog() = {};
    KorvaCompDialog().input = "clip.avi";
    KorvaCompDialog().selection = "\"clip.avi\" \"b.avi\"";
    KorvaCompDialog().batch = 1;
    UiDialogRun("KRVCOMP", UI_NO_WINDOW, ToolDlgKorvaCompProc, nullptr);
  } else if (which == "KRVCOMP-one") {
    // One input: the output's name in the field; "&Korva" starts the compressor.
    SetSaved(SAVED_KORVA_COMP, " /o");
    ToolDlgKorvaComp(UI_NO_WINDOW, "\"clip.avi\"");
  } else if (which == "KIVOMDLG") {
    SetSaved(SAVED_KIVO_MIX, " /o /L6 /t2 /outputsndrate48000");
    ToolDlgKivoMix(UI_NO_WINDOW, "\"c.wav\" \"clip.kv2\"");
  } else if (which == "KRVMDLG") {
    SetSaved(SAVED_KORVA_MIX, " /L2 /t3 /f15");
    ToolDlgKorvaMix(UI_NO_WINDOW, "\"clip.krv\" \"c.wav\"");
  } else if (which == "KIVOVDLG") {
    SetSaved(SAVED_KIVO_CONV, " /o /f30 /noaudio /alpha /alphapremulin /smooth1 /xyz");
    ToolDlgConv(UI_NO_WINDOW, "clip.avi");
  } else if (which == "KIVOPLAY") {
    SetSaved(SAVED_KIVO_PLAY, " /L3 /f30 /ontop /speakers6 /directsound /noalpha /flipalpha /draw2d /nocaption /s");
    ToolDlgKivoPlay(UI_NO_WINDOW, " \"clip.kv2\"");
  } else if (which == "KRVPLAY") {
    SetSaved(SAVED_KORVA_PLAY, " /L /window2 /directsound /s /disable5");
    ToolDlgKorvaPlay(UI_NO_WINDOW, " \"clip.krv\"");
  } else {
    ToolDlgRunToExe(UI_NO_WINDOW, which == "ZEL2EXED-kivo" ? "\"clip.kv2\"" : "\"clip.krv\"", "/L /nocaption",
                    which == "ZEL2EXED-kivo");
  }
}

// Pixels of a rectangle of the picture that differ from its most common colour.
int32_t Ink(const Picture& picture, UiRect r) {
  std::map<uint32_t, int32_t> counts;
  for (int32_t y = r.y; y < r.y + r.h && y < picture.h; ++y)
    for (int32_t x = r.x; x < r.x + r.w && x < picture.w; ++x) ++counts[picture.At(x, y)];
  int32_t total = 0, most = 0;
  for (const auto& [colour, count] : counts) total += count, most = std::max(most, count);
  return total - most;
}
// The darkest grey level of a rectangle (0 black, 255 white).
int32_t Darkest(const Picture& picture, UiRect r) {
  int32_t darkest = 255;
  for (int32_t y = r.y; y < r.y + r.h && y < picture.h; ++y)
    for (int32_t x = r.x; x < r.x + r.w && x < picture.w; ++x) {
      const uint32_t p = picture.At(x, y);
      darkest = std::min<int32_t>(darkest, (((p >> 16) & 255) + ((p >> 8) & 255) + (p & 255)) / 3);
    }
  return darkest;
}

class OptionDialogsUnderXvfb : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string missing = FrontXvfbMissingTools();
    if (!missing.empty()) GTEST_SKIP() << missing;
    ResourcesRegister();
    folder.Write("clip.kv2", std::string("VK2n") + std::string(60, '\0'));
    folder.Write("clip.krv", std::string("KRV2") + std::string(60, '\0'));
    folder.Write("c.wav", "RIFF....WAVE");
    folder.Write("clip.avi", "RIFF....AVI ");
  }
  // Starts the child on a dialog and photographs it once drawn.
  Picture Open(const std::string& which, const std::string& title) {
    if (!dialog.Start("OptionDialogsXvfbChild.Open", title,
                      {"ZEL_DLG_FOLDER=" + folder.path.string(), "ZEL_DLG_TOOLS=" + tools.path.string() + "/",
                       "ZEL_DLG_CASE=" + which, "ZEL_CONFIG_DIR=" + folder.path.string(),
                       "XDG_RUNTIME_DIR=" + folder.path.string(), "SDL_AUDIODRIVER=dummy"}))
      return {};
    return PhotographDrawn(dialog.server.display, dialog.window, ("option_dialog_" + which + ".png").c_str());
  }
  static UiRect Rect(const char* name, int32_t id) { return FrontXvfbDialog::ControlRect(name, id); }
  static UiRect Box(const char* name, int32_t id) { return FrontXvfbDialog::MarkRect(name, id); }
  // Cancel, and the child ends well.
  void Close(const char* name) {
    dialog.ClickControl(name, 2);
    const int status = dialog.child.WaitFor(60);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  TestTempFolder folder;
  FrontRecordingTools tools;
  FrontXvfbDialog dialog;
};

TEST_F(OptionDialogsUnderXvfb, KorvaneCompressorInBatchModeAndItsScalingMenu) {
  const char* name = "KRVCOMP";
  const Picture picture = Open(name, "Korvane Compressor - clip.avi ...");
  ASSERT_GT(picture.w, 0) << dialog.server.State();
  EXPECT_GT(Ink(picture, Box(name, 502)), Ink(picture, Box(name, 588)) + 8);  // overwrite checked, ring not
  EXPECT_GT(Ink(picture, Box(name, 538)), Ink(picture, Box(name, 536)) + 8);  // system colours "Never"
  EXPECT_GT(Ink(picture, Box(name, 545)), Ink(picture, Box(name, 544)) + 8);  // palette mode "Create new"
  // "&Korva" greyed: its darkest ink is lighter than that of "Ba&tch".
  EXPECT_GT(Darkest(picture, Rect(name, 1)), Darkest(picture, Rect(name, 620)) + 40);
  // The frame-control list shows its entry.
  EXPECT_GT(Ink(picture, Rect(name, 650)), 20);
  // The scaling menu opens at its button.
  dialog.ClickControl(name, 575);
  dialog.MoveAway();
  const UiRect button = Rect(name, 575);
  const UiRect menu = {button.x + 20, button.y - 12, 200, 40};
  const Picture open = PhotographDrawn(dialog.server.display, dialog.window, "option_dialog_KRVCOMP_menu.png");
  EXPECT_NE(Ink(open, menu), Ink(picture, menu));
  dialog.Click(2, 2);  // away from the menu, which closes it
  Close(name);
}

TEST_F(OptionDialogsUnderXvfb, MixersWithTheirSavedSwitches) {
  for (const auto& [name, title] : {std::pair{"KIVOMDLG", "Kivo Audio Mixer - clip.kv2 ..."},
                                    std::pair{"KRVMDLG", "Korvane Audio Mixer - clip.krv ..."}}) {
    const Picture picture = Open(name, title);
    ASSERT_GT(picture.w, 0) << dialog.server.State();
    EXPECT_GT(Ink(picture, Rect(name, 500)), 20) << name;  // the sound name
    EXPECT_GT(Ink(picture, Rect(name, 505)), 10) << name;  // the level
    Close(name);
  }
}

TEST_F(OptionDialogsUnderXvfb, ConverterMenuAndARunClickGiveTheLine) {
  const char* name = "KIVOVDLG";
  const Picture picture = Open(name, "Kivo Converter - clip.avi ...");
  ASSERT_GT(picture.w, 0) << dialog.server.State();
  EXPECT_GT(Ink(picture, Box(name, 504)), Ink(picture, Box(name, 551)) + 8);  // video checked, audio not
  dialog.ClickControl(name, 502);
  dialog.MoveAway();
  const UiRect button = Rect(name, 502);
  const UiRect menu = {button.x + 20, button.y - 12, 60, 120};
  const Picture open = PhotographDrawn(dialog.server.display, dialog.window, "option_dialog_KIVOVDLG_menu.png");
  EXPECT_NE(Ink(open, menu), Ink(picture, menu));
  dialog.Click(2, 2);
  dialog.ClickControl(name, 1);
  const int status = dialog.child.WaitFor(60);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const auto calls = tools.AwaitCalls(1);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(std::vector<std::string>(calls[0].begin(), calls[0].begin() + 4),
            (std::vector<std::string>{"ZELVideo64", "KivoConv", "\"clip.avi\"", "\"clip.mp4\""}));
}

// Under a window manager, with keys: the output-type menu (opened by a click) goes down two items
// to its third, "WAV file", and takes it with Enter. "C&onvert" and the group " &Output file info: "
// mark the same letter, so Alt+O only moves the focus to one of them (the button, or the field after
// the caption); Enter then presses "C&onvert", the focused or the default button.
TEST_F(OptionDialogsUnderXvfb, ConverterMenuByArrowsAndEnterThenAltAndAMarkedLetter) {
  std::string missing;
  if (!ToolsForXvfbKeys(&missing)) GTEST_SKIP() << missing;
  ASSERT_TRUE(dialog.server.StartWindowManager()) << dialog.server.State();
  const char* name = "KIVOVDLG";
  const Picture picture = Open(name, "Kivo Converter - clip.avi ...");
  ASSERT_GT(picture.w, 0) << dialog.server.State();
  dialog.ClickControl(name, 502);
  const UiRect button = Rect(name, 502);
  const UiRect menu = {button.x + 20, button.y - 12, 60, 120};
  const Picture open = PhotographDrawn(dialog.server.display, dialog.window, "option_dialog_KIVOVDLG_menu_keys.png");
  ASSERT_NE(Ink(open, menu), Ink(picture, menu)) << "the menu did not open";
  XvfbXdotool(dialog.server.display, "key Down Down Return");
  Sleep(500);
  XvfbXdotool(dialog.server.display, "key alt+o");
  Sleep(500);
  XvfbXdotool(dialog.server.display, "key Return");
  const int status = dialog.child.WaitFor(60);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const auto calls = tools.AwaitCalls(1);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(std::vector<std::string>(calls[0].begin(), calls[0].begin() + 4),
            (std::vector<std::string>{"ZELVideo64", "KivoConv", "\"clip.avi\"", "\"clip.wav\""}));
}

TEST_F(OptionDialogsUnderXvfb, PlayersShowTheirListsAndBoxes) {
  const char* name = "KIVOPLAY";
  Picture picture = Open(name, "Kivo Player - \"clip.kv2\" ...");
  ASSERT_GT(picture.w, 0) << dialog.server.State();
  EXPECT_GT(Ink(picture, Box(name, 576)), Ink(picture, Box(name, 506)) + 8);  // on top, not no-skip
  EXPECT_GT(Ink(picture, Box(name, 527)), Ink(picture, Box(name, 526)) + 8);  // no caption
  // "DirectSound 5.1" shows in the Sound list; planes 6 select no item, so that list shows none.
  const UiRect sound = Rect(name, 513), planes = Rect(name, 524);
  EXPECT_GT(Ink(picture, {sound.x + 2, sound.y + 2, sound.w * 2 / 3, sound.h - 4}),
            Ink(picture, {planes.x + 2, planes.y + 2, planes.w * 2 / 3, planes.h - 4}) + 20);
  Close(name);

  name = "KRVPLAY";
  picture = Open(name, "Korvane Player - \"clip.krv\" ...");
  ASSERT_GT(picture.w, 0) << dialog.server.State();
  EXPECT_GT(Ink(picture, Box(name, 534)), Ink(picture, Box(name, 526)) + 8);  // thin border
  EXPECT_GT(Ink(picture, Box(name, 531)), Ink(picture, Box(name, 530)) + 8);  // disable 1 and 4
  Close(name);
}

// The pixels of a rectangle of the picture.
std::vector<uint32_t> Part(const Picture& picture, UiRect r) {
  std::vector<uint32_t> pixels;
  for (int32_t y = r.y; y < r.y + r.h && y < picture.h; ++y)
    for (int32_t x = r.x; x < r.x + r.w && x < picture.w; ++x) pixels.push_back(picture.At(x, y));
  return pixels;
}
// Which pixels of a rectangle are text (dark), whatever the colour behind it.
std::vector<bool> TextOf(const Picture& picture, UiRect r) {
  std::vector<bool> text;
  for (uint32_t p : Part(picture, r)) text.push_back(((p >> 16) & 255) + ((p >> 8) & 255) + (p & 255) < 3 * 96);
  return text;
}

// The player's "Draw:" list (saved as 2D, its second item) with keys, as a user has them: the list
// opened by a click takes Down and Enter for itself; Alt+Down opens it, and Escape closes only the
// list; F4, Home and Enter take the first item; closed, a typed "3" chooses "3D blitting ...". Enter
// with the list closed plays, once, with that choice. A click outside the open list closes it.
TEST_F(OptionDialogsUnderXvfb, ThePlayersDrawListWorksByKeys) {
  std::string missing;
  if (!ToolsForXvfbKeys(&missing)) GTEST_SKIP() << missing;
  ASSERT_TRUE(dialog.server.StartWindowManager()) << dialog.server.State();
  const char* name = "KIVOPLAY";
  const Picture start = Open(name, "Kivo Player - \"clip.kv2\" ...");
  ASSERT_GT(start.w, 0) << dialog.server.State();
  const UiRect draw = Rect(name, 525);
  const UiRect box = {draw.x + 4, draw.y + 4, draw.w - draw.h - 8, draw.h - 8};  // the text, not the arrow
  const UiRect below = {draw.x, draw.y + draw.h + 4, draw.w, 2 * draw.h};      // where the list opens
  const auto keys = [&](const std::string& keys, const char* shot) {
    XvfbXdotool(dialog.server.display, "key " + keys);
    dialog.MoveAway();
    return PhotographDrawn(dialog.server.display, dialog.window, shot);
  };

  dialog.ClickControl(name, 525);
  dialog.MoveAway();
  const Picture open = PhotographDrawn(dialog.server.display, dialog.window, "option_dialog_draw_open.png");
  EXPECT_NE(Part(open, below), Part(start, below)) << "the list did not open";
  const Picture taken = keys("Down Return", "option_dialog_draw_taken.png");
  ASSERT_GT(taken.w, 0) << dialog.child.Ending();
  EXPECT_EQ(Part(taken, below), Part(start, below)) << "the list did not close";
  EXPECT_NE(TextOf(taken, box), TextOf(start, box)) << "Enter did not take the item";

  const Picture escaped = keys("alt+Down Up Escape", "option_dialog_draw_escaped.png");
  ASSERT_GT(escaped.w, 0) << "Escape closed the dialog" << dialog.child.Ending();
  EXPECT_EQ(Part(escaped, below), Part(start, below)) << "the list did not close";
  EXPECT_EQ(TextOf(escaped, box), TextOf(taken, box)) << "Escape took an item";

  const Picture first = keys("F4 Home Return", "option_dialog_draw_first.png");
  EXPECT_NE(TextOf(first, box), TextOf(taken, box));
  EXPECT_NE(TextOf(first, box), TextOf(start, box));
  const Picture typed = keys("3", "option_dialog_draw_typed.png");
  EXPECT_EQ(TextOf(typed, box), TextOf(taken, box)) << "3 did not choose \"3D blitting ...\"";

  // Opened by a click, the list closes at a click outside it.
  dialog.ClickControl(name, 525);
  dialog.Click(2, 2);
  dialog.MoveAway();
  const Picture outside = PhotographDrawn(dialog.server.display, dialog.window, "option_dialog_draw_outside.png");
  EXPECT_EQ(Part(outside, below), Part(start, below)) << "a click outside did not close the list";
  EXPECT_EQ(TextOf(outside, box), TextOf(taken, box));

  EXPECT_TRUE(tools.Calls().empty()) << "played with the list open";
  XvfbXdotool(dialog.server.display, "key Return");
  const auto calls = tools.AwaitCalls(1);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_NE(std::find(calls[0].begin(), calls[0].end(), "/drawd3d11"), calls[0].end());
  Close(name);
  EXPECT_EQ(tools.Calls().size(), 1u);
}

// A dialog that nothing changes is not drawn again: at rest it uses a small share of a core.
TEST_F(OptionDialogsUnderXvfb, ADialogAtRestUsesLittleProcessorTime) {
  if (kSanitizerName)
    GTEST_SKIP() << "processor time is judged only in a build without a sanitizer: " << kSanitizerName << " multiplies it";
  std::string missing;
  if (!ToolsForXvfbKeys(&missing)) GTEST_SKIP() << missing;
  ASSERT_TRUE(dialog.server.StartWindowManager()) << dialog.server.State();
  const char* name = "KIVOPLAY";
  ASSERT_GT(Open(name, "Kivo Player - \"clip.kv2\" ...").w, 0) << dialog.server.State();
  const double share = ProcessorShare(dialog.child.pid, 10);
  std::printf("the option dialog at rest: %.1f %% of a core\n", share * 100);
  EXPECT_GE(share, 0) << dialog.child.Ending();
  EXPECT_LT(share, 0.05);
  Close(name);
}

// The caption's icon, as the window manager gets it, is the format's own at the big icon size.
void ExpectCaptionIcon(const FrontXvfbDialog& dialog, const char* resource) {
  const UiIconPicture* icon = UiWindowIconPicture(UiLoadWindowIcon(resource, UiWindowIconSize(true)));
  ASSERT_NE(icon, nullptr);
  std::vector<uint32_t> expected = {static_cast<uint32_t>(icon->size), static_cast<uint32_t>(icon->size)};
  expected.insert(expected.end(), icon->argb.begin(), icon->argb.end());
  EXPECT_TRUE(WindowIconWords(dialog.server.display, dialog.window) == expected) << "not the icon " << resource;
}

TEST_F(OptionDialogsUnderXvfb, VideoToExecutableShowsTheFormatsIcon) {
  const char* name = "ZEL2EXED";
  const UiRect icon = Rect(name, 100);
  Picture kivo = Open("ZEL2EXED-kivo", "ZEL Video to EXE Compiler...");
  ASSERT_GT(kivo.w, 0) << dialog.server.State();
  EXPECT_GT(Ink(kivo, icon), 20);
  ExpectCaptionIcon(dialog, "ZELVID");
  const UiRect box = Box(name, 510);
  const int32_t enabledBox = Darkest(kivo, {box.x + box.w, box.y, Rect(name, 510).w - box.w, box.h});
  Close(name);
  Picture korva = Open("ZEL2EXED-korva", "ZEL Video to EXE Compiler...");
  ASSERT_GT(korva.w, 0) << dialog.server.State();
  EXPECT_GT(Ink(korva, icon), 20);
  ExpectCaptionIcon(dialog, "KRVVID");
  // Another picture in the icon's place, and the screen-saver box greyed.
  int32_t differing = 0;
  for (int32_t y = icon.y; y < icon.y + icon.h; ++y)
    for (int32_t x = icon.x; x < icon.x + icon.w; ++x) differing += kivo.At(x, y) != korva.At(x, y);
  EXPECT_GT(differing, 20);
  EXPECT_GT(Darkest(korva, {box.x + box.w, box.y, Rect(name, 510).w - box.w, box.h}), enabledBox + 40);
  Close(name);
}

// Under a window manager, keys as fast as a program sends them, a few times over: a click in the
// older-format compressor's output field, the chord Ctrl+A and a name typed replace the proposed
// name; ten BackSpaces at once wipe ten typed letters before the name typed after them. Enter starts
// the compressor with the name typed.
TEST_F(OptionDialogsUnderXvfb, CompressorOutputTypedAfterCtrlAOrQuickBackSpacesIsTheNameUsed) {
  std::string missing;
  if (!ToolsForXvfbTyping(&missing)) GTEST_SKIP() << missing;
  ASSERT_TRUE(dialog.server.StartWindowManager()) << dialog.server.State();
  KeyRepeatOff(dialog.server.display);
  const char* name = "KRVCOMP";
  const struct {
    const char* what;
    std::vector<std::string> keys;
    std::string output;
  } cases[] = {
      {"the chord Ctrl+A, then typing", {"key ctrl+a", "type --delay 0 clip2.krv"}, "clip2.krv"},
      {"ten BackSpaces at once, then typing",
       {"key ctrl+a", "type --delay 0 qqqqqqqqqq",
        "key --delay 0 BackSpace BackSpace BackSpace BackSpace BackSpace BackSpace BackSpace BackSpace BackSpace BackSpace",
        "type --delay 0 clip3.krv"},
       "clip3.krv"},
  };
  size_t calls = 0;
  for (int repetition = 0; repetition < 3; ++repetition)
    for (const auto& c : cases) {
      ASSERT_GT(Open("KRVCOMP-one", "Korvane Compressor - clip.avi ...").w, 0) << dialog.server.State();
      ASSERT_TRUE(dialog.HasTheKeyboard()) << c.what;
      dialog.ClickControl(name, 500);
      for (const std::string& keys : c.keys) XvfbXdotool(dialog.server.display, keys);
      XvfbXdotool(dialog.server.display, "key Return");
      const int status = dialog.child.WaitFor(60);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
      const auto started = tools.AwaitCalls(++calls);
      ASSERT_EQ(started.size(), calls) << c.what << ", repetition " << repetition;
      const std::vector<std::string>& call = started.back();
      ASSERT_GE(call.size(), 4u);
      EXPECT_EQ(std::vector<std::string>(call.begin(), call.begin() + 4),
                (std::vector<std::string>{"ZELVideo64", "Korva", "clip.avi", c.output}))
          << c.what << ", repetition " << repetition;
    }
}

}  // namespace
