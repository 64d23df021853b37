// The Korvane compressor's option dialog headless: saved switches through the controls and back,
// the enabling of the sound controls, and the lines it starts or queues through recorders.
#include "tools/korva_comp_dialog.h"

#include "tools/option_dialog.h"
#include "tools/testing/option_dialog_fixture.h"

namespace {

char* Saved() { return BrowserSwitches[SAVED_KORVA_COMP]; }

// Fills a dialog from saved, stores it, and gives the stored text.
std::string RoundTrip(const char* saved, const std::function<void(UiWindow)>& change = nullptr) {
  std::snprintf(Saved(), SWITCH_TEXT_SIZE, "%s", saved);
  TestDialog dialog("KRVCOMP", ToolDlgKorvaCompProc);
  if (change) change(dialog);
  EXPECT_TRUE(ToolDlgKorvaCompStore(dialog)) << saved;
  return Saved();
}

TEST(KorvaCompDialog, SavedSwitchesStoreInTheirCanonicalForm) {
  OptionDialogFixture f;
  KorvaCompDialog() = {};
  KorvaCompDialog().input = "clip.avi";
  const struct {
    const char *saved, *stored;
  } cases[] = {
      {"", ""},
      {"/O", " /o"},
      {"/nosound", " /nosound"},
      {"/L-1", " /nosound"},
      {"/L4", ""},  // the default level is never written
      {"/L6 /inputtrack2", " /L6 /inputtrack2"},
      {"/inputtrack0", ""},
      {"/v8 /autokey95", ""},
      {"/PreviewFrames16 /autokey50", " /v16 /autokey50"},
      {"/f30 /a25", " /f30 /a25"},
      {"/interlaced", " /interlaced"},
      {"/doubled /interlaced", " /doubled"},
      {"/ring", " /ring"},
      {"/d500000 /keyframes30", " /d500000 /keyframes30"},
      {"/d-1", " /d-1"},
      {"/outputsndrate48000", " /outputsndrate48000"},
      {"/palevery30 /palrotate5 /palstart10 /colors200", " /colors200 /palstart10 /palrotate5 /palevery30"},
      {"/palfile\"my pal.bmp\"", " /palfile\"my pal.bmp\""},
      {"/wincolors1", " /wincolors1"},
      {"/wincolors2", " /wincolors2"},
      {"/wincolors7", ""},
      {"/halftone1 /halftone2", " /halftone1"},  // a second switch of a shown group is dropped
      {"/Halftone5", ""},
      {"/palmode0", ""},
      {"/palmode1", ""},
      {"/palmode2", " /palmode2"},
      {"/palmode3", " /palmode3"},
      {"/PalMode9", ""},
      {"/xyz5 /f30", " /f30 /xyz5"},
      // A switch without a value takes along a quoted stretch after it that hid a "/": what the
      // quotes hid stays hidden.
      {"/interlaced'/keyframes30", " /interlaced"},
      {"/ring'/L6", " /ring"},
      {"/o'/", " /o"},
      // Taking "/L''" out keeps its neighbours apart, so the quote after it still hides "/f".
      {"/6x/L''\"/f/", " /6x \"/f/"},
      // The written order, whatever the saved one.
      {"/palmode2 /halftone2 /wincolors1 /palfile\"p.bmp\" /colors9 /outputsndrate8000 /d50 /ring /doubled "
       "/autokey20 /a12 /f24 /v4 /L2 /o",
       " /o /L2 /v4 /f24 /a12 /autokey20 /doubled /ring /d50 /outputsndrate8000 /colors9 /palfile\"p.bmp\" "
       "/wincolors1 /halftone2 /palmode2"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RoundTrip(c.saved), c.stored) << c.saved;
    EXPECT_EQ(RoundTrip(c.stored), c.stored) << c.saved;  // the canonical form stays as it is
  }
}

TEST(KorvaCompDialog, ControlsShowTheSavedSwitches) {
  OptionDialogFixture f;
  KorvaCompDialog() = {};
  KorvaCompDialog().input = "clip.avi";
  std::snprintf(Saved(), SWITCH_TEXT_SIZE, "%s", " /o /L6 /palmode1 /palfile\"p.bmp\" /wincolors2 /doubled /xyz");
  TestDialog d("KRVCOMP", ToolDlgKorvaCompProc);
  EXPECT_EQ(UiGetWindowText(d), "Korvane Compressor - clip.avi ...");
  EXPECT_EQ(UiGetControlText(d, 500), "clip.krv");
  EXPECT_EQ(UiGetCheck(d, 502), 1);
  EXPECT_EQ(UiGetControlText(d, 511), "6");
  EXPECT_EQ(UiGetCheck(d, 544), 1);  // palette mode 1: the existing palette
  EXPECT_EQ(UiGetCheck(d, 545) + UiGetCheck(d, 546), 0);
  EXPECT_EQ(UiGetCheck(d, 584), 1);
  EXPECT_EQ(UiGetCheck(d, 583), 0);
  EXPECT_EQ(UiGetControlText(d, 585), "p.bmp");
  EXPECT_EQ(UiGetCheck(d, 538), 1);
  EXPECT_EQ(UiGetControlText(d, 575), "Doubled (half height, lines doubled)");
  EXPECT_EQ(UiGetCheck(d, 575), 1);
  EXPECT_EQ(UiGetControlText(d, 306), "/xyz");
  // The sound controls follow their check box.
  for (int32_t id : {511, 559, 590, 591, 592, 593}) EXPECT_TRUE(UiIsWindowEnabled(UiGetControl(d, id))) << id;
  UiSetCheck(d, 587, 0);
  ToolDlgKorvaCompProc(d, UI_MSG_COMMAND, 587, 0);
  for (int32_t id : {511, 559, 590, 591, 592, 593}) EXPECT_FALSE(UiIsWindowEnabled(UiGetControl(d, id))) << id;
  ToolDlgKorvaCompSetScaling(d, 0);
  EXPECT_EQ(UiGetControlText(d, 575), "Set scaling compression options");
  EXPECT_EQ(UiGetCheck(d, 575), 0);
  ASSERT_TRUE(ToolDlgKorvaCompStore(d));
  EXPECT_STREQ(Saved(), " /o /nosound /palfile\"p.bmp\" /wincolors2 /xyz");
  // An output without an extension gets ".krv"; no output is no store.
  UiSetControlText(d, 500, "my out");
  ASSERT_TRUE(ToolDlgKorvaCompStore(d));
  EXPECT_EQ(KorvaCompDialog().inputOutput, "clip.avi \"my out.krv\"");
  UiSetControlText(d, 500, "  ");
  EXPECT_FALSE(ToolDlgKorvaCompStore(d));
}

TEST(KorvaCompDialog, RunsQueuesAndSaysWhatIsMissing) {
  OptionDialogFixture f;
  std::snprintf(Saved(), SWITCH_TEXT_SIZE, "%s", " /o");
  {
    FrontDialogDriver driver([](UiWindow dialog, const char*) { UiClickControl(dialog, 1); });
    ToolDlgKorvaComp(f.frame, "clip.avi");
  }
  const Calls calls = f.tools.AwaitCalls(1);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], (std::vector<std::string>{"ZELVideo64", "Korva", "clip.avi", "clip.krv", "/o", f.Owner()}));

  // "Ba&tch" without batch mode: one line after "cd".
  {
    FrontDialogDriver driver([](UiWindow dialog, const char*) { UiClickControl(dialog, 620); });
    ToolDlgKorvaComp(f.frame, "clip.avi");
  }
  EXPECT_EQ(queuedLines, (std::vector<std::string>{"cd " + f.folder.path.string(), "Korva clip.avi clip.krv  /o"}));

  // Batch mode: "&Korva" is greyed and each selected name gets its line, into the output folder.
  queuedLines.clear();
  UiSetScriptedAnswers("yes");
  bool runGreyed = false;
  std::string output;
  {
    FrontDialogDriver driver([&](UiWindow dialog, const char*) {
      runGreyed = !UiIsWindowEnabled(UiGetControl(dialog, 1));
      output = UiGetControlText(dialog, 500);
      UiSetControlText(dialog, 500, "/out");
      UiClickControl(dialog, 620);
    });
    ToolDlgKorvaComp(f.frame, "\"clip.avi\" \"my clip.kv2\"");
  }
  EXPECT_TRUE(runGreyed);
  EXPECT_EQ(output, f.folder.path.string());
  EXPECT_EQ(queuedLines, (std::vector<std::string>{"cd " + f.folder.path.string(), "Korva clip.avi \"/out/clip.krv\"  /o",
                                                   "Korva \"my clip.kv2\" \"/out/my clip.krv\"  /o"}));

  // An empty output keeps the dialog open with the notice; Cancel then still saves.
  std::string boxes = Boxes([&] {
    FrontDialogDriver driver([](UiWindow dialog, const char*) {
      UiSetControlText(dialog, 500, "");
      UiSetCheck(dialog, 588, 1);
      UiClickControl(dialog, 1);
      UiClickControl(dialog, 2);
    });
    ToolDlgKorvaComp(f.frame, "clip.avi");
  });
  EXPECT_EQ(boxes, "Notice...: No output name chosen.\n");
  EXPECT_STREQ(Saved(), " /o /ring");
  EXPECT_EQ(f.tools.Calls().size(), 1u);

  // Without a batch editor to take the lines, the first one dropped ends the hand-off: one notice.
  BrowserSetEntries(BrowserEntryTable{});
  UiSetScriptedAnswers("yes");
  boxes = Boxes([&] {
    FrontDialogDriver driver([](UiWindow dialog, const char*) { UiClickControl(dialog, 620); });
    ToolDlgKorvaComp(f.frame, "\"clip.avi\" \"my clip.kv2\"");
  });
  EXPECT_EQ(boxes.substr(boxes.find('\n') + 1), "Notice...: This tool is not available in this build.\n");
}

}  // namespace
