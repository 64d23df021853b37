// The video-to-executable options dialog headless: what it shows for each format, the output's
// extension by the screen-saver box, the stored switches, and its run and batch lines.
#include "tools/to_exe_dialog.h"

#include "tools/option_dialog.h"
#include "tools/testing/option_dialog_fixture.h"

namespace {

// Both formats go through the same checks. The dialog reads its input from the one shared
// ToExeDialog() state, so each pass resets it before filling it; otherwise the second pass would
// start from the output and switches stored by the first.
TEST(ToExeDialog, ShowsTheFormatsPlayerAndSwitchesTheExtension) {
  OptionDialogFixture f;
  for (int32_t format : {1, 0}) {
    ToExeDialog() = {};
    ToExeDialog().format = format;
    ToExeDialog().videos = "\"clip.kv2\" \"b.kv2\"";
    ToExeDialog().compileSwitches = "/L /nocaption";
    TestDialog d("ZEL2EXED", ToolDlgToExeProc);
    // No output was given, so the name comes from the first video of the quoted list: "clip.kv2"
    // gives clip.exe, and b.kv2 plays no part.
    EXPECT_EQ(UiGetControlText(d, 502), "clip.exe");
    // Control 510 is the screen-saver box, which can be ticked in the main format only.
    EXPECT_EQ(UiIsWindowEnabled(UiGetControl(d, 510)), format == 1);
    // Only the format's icon shows, and the caption shows the same.
    EXPECT_EQ(UiIsWindowVisible(UiGetControl(d, 100)), format == 1);
    EXPECT_EQ(UiIsWindowVisible(UiGetControl(d, 101)), format == 0);
    const char* icon = format ? "ZELVID" : "KRVVID";
    for (bool big : {true, false})
      EXPECT_EQ(UiGetWindowIcon(d, big), UiLoadWindowIcon(icon, UiWindowIconSize(big))) << icon << " " << big;
    if (format == 1) {
      // The pending messages are dispatched after each click, so a handler that runs from the
      // queue has changed the extension before the field is read.
      UiClickControl(d, 510);
      UiMessage m;
      while (UiPeekMessage(&m)) UiDispatchMessage(&m);
      EXPECT_EQ(UiGetControlText(d, 502), "clip.scr");
      UiClickControl(d, 510);
      while (UiPeekMessage(&m)) UiDispatchMessage(&m);
      EXPECT_EQ(UiGetControlText(d, 502), "clip.exe");
    }
    // The stored switches are cut to fit: of 300 characters 253 stay, which with the two quotes
    // makes 255.
    UiSetControlText(d, 505, std::string(300, 'x').c_str());
    // A name typed without an extension gets one at the store; the box is unticked by now, so
    // "bundle" becomes bundle.exe.
    UiSetControlText(d, 502, "bundle");
    ASSERT_TRUE(ToolDlgToExeStore(d));
    EXPECT_EQ(ToExeDialog().output, "bundle.exe");
    EXPECT_EQ(ToExeDialog().compileSwitches, "\"" + std::string(253, 'x') + "\"");
    // A videos field holding only a space counts as empty, so the store fails although an output
    // is still given.
    UiSetControlText(d, 500, " ");
    EXPECT_FALSE(ToolDlgToExeStore(d));
  }
}

TEST(ToExeDialog, RunsOneLineForAllOrQueuesOnePerVideo) {
  OptionDialogFixture f;
  const std::string folder = ProgramFolder;
  std::string runGreyed, group;
  // Each dialog adds one character, "g" when its compile button is greyed, so the string also
  // counts the dialogs opened.
  FrontDialogDriver driver([&](UiWindow dialog, const char*) {
    runGreyed += UiIsWindowEnabled(UiGetControl(dialog, 1)) ? "-" : "g";
    group = UiGetControlText(dialog, 1502);
    UiClickControl(dialog, 1);
    UiClickControl(dialog, 620);
  });
  // Two videos answered No: one executable with both after the owner switch.
  UiSetScriptedAnswers("no");
  // The "|8192" offset is dropped from the second video and the blanks around the switches are
  // trimmed.
  Boxes([&] { ToolDlgRunToExe(f.frame, " \"clip.kv2\" \"x.exe|8192\"", " /L /nocaption ", 1); });
  Calls calls = f.tools.AwaitCalls(1);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], (std::vector<std::string>{"ZELVideo64", "ZEL2EXE", "\"" + folder + "kivoplay\"", "\"clip.exe\"",
                                                "\"/L /nocaption\"", f.Owner(), "\"clip.kv2\"", "\"x.exe\""}));
  // The older format: its player, and the overwrite box kept from the last run.
  ToExeOverwrite() = 1;
  // Empty switches still go out as a pair of quotes, so the arguments after them keep their
  // places.
  Boxes([&] { ToolDlgRunToExe(f.frame, "\"clip.krv\"", "", 0); });
  calls = f.tools.AwaitCalls(2);
  // The recorded calls add up over the test, so the new one is at index 1.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1], (std::vector<std::string>{"ZELVideo64", "ZEL2EXE", "\"" + folder + "korvaplw\"", "\"clip.exe\"",
                                                "\"\"", "/o", f.Owner(), "\"clip.krv\""}));
  EXPECT_EQ(runGreyed, "--");

  // Batch: "Co&mpile" greyed, the output folder, one queued line per video.
  FrontDialogDriver queue([&](UiWindow dialog, const char*) {
    runGreyed += UiIsWindowEnabled(UiGetControl(dialog, 1)) ? "-" : "g";
    group = UiGetControlText(dialog, 1502);
    UiClickControl(dialog, 620);
  });
  UiSetScriptedAnswers("yes");
  Boxes([&] { ToolDlgRunToExe(f.frame, " \"clip.kv2\" \"my clip.kv2\"", "/L", 1); });
  EXPECT_EQ(runGreyed, "--g");
  EXPECT_EQ(group, " &Output directory info: ");
  const std::string player = "\"" + folder + "kivoplay\"";
  // The /o comes from the overwrite box still set by the earlier run. Here file names get quotes
  // only when they hold a space, while the switches always have them.
  EXPECT_EQ(queuedLines, (std::vector<std::string>{"cd " + f.folder.path.string(),
                                                   "Zel2Exe " + player + " clip.exe \"/L\" /o clip.kv2",
                                                   "Zel2Exe " + player + " \"my clip.exe\" \"/L\" /o \"my clip.kv2\""}));
  queuedLines.clear();
  ToExeOverwrite() = 0;
  UiSetScriptedAnswers("no");
  Boxes([&] { ToolDlgRunToExe(f.frame, " \"clip.kv2\" \"my clip.kv2\"", "/L", 1); });
  // Answering No gives a single line named after the first video, with both videos quoted, and /o
  // is gone with the box cleared.
  EXPECT_EQ(queuedLines, (std::vector<std::string>{"cd " + f.folder.path.string(),
                                                   "Zel2Exe " + player + " clip.exe \"/L\" \"clip.kv2\" \"my clip.kv2\""}));

  // Cancel asks nothing more; an empty list is refused.
  UiSetScriptedAnswers("cancel");
  EXPECT_EQ(Boxes([&] { ToolDlgRunToExe(f.frame, "\"a.kv2\" \"b.kv2\"", "", 1); }),
            "Batch process?: You have selected multiple files, do you want to convert in them into separate EXE files "
            "(if no, then we will convert them into one big EXE file)?\n");
  EXPECT_EQ(Boxes([&] { ToolDlgRunToExe(f.frame, "  ", "", 1); }), "Notice...: You haven't highlighted a file.\n");
  // Still two calls: queueing, cancelling and the refused list started no tool.
  EXPECT_EQ(f.tools.Calls().size(), 2u);
}

TEST(ToExeDialog, ListShowsThePlayersHelpOrSaysItCannot) {
  OptionDialogFixture f;
  ToExeDialog() = {};
  ToExeDialog().videos = "clip.kv2";
  TestDialog d("ZEL2EXED", ToolDlgToExeProc);
  ToolDlgToExeProc(d, UI_MSG_COMMAND, 506, 0);
  const Calls calls = f.tools.AwaitCalls(1);
  ASSERT_EQ(calls.size(), 1u);
  // The player is asked for its help and gets the dialog's handle after /#.
  EXPECT_EQ(calls[0], (std::vector<std::string>{"kivoplay", "/?", "/#" + std::to_string(d.dialog)}));
  // Pointing the shared program folder at a missing path makes the player's start fail, which must
  // end in a notice.
  std::snprintf(ProgramFolder, sizeof ProgramFolder, "%s", "/nonexistent/zel tools/");
  EXPECT_EQ(Boxes([&] { ToolDlgToExeProc(d, UI_MSG_COMMAND, 506, 0); }), "Notice...: Error loading the player.\n");
}

}  // namespace
