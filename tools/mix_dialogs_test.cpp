// The sound mixers' option dialogs headless: which name is the video, the proposed output, saved
// switches through the controls and back, and the lines they start or queue.
#include "tools/mix_dialogs.h"

#include "tools/option_dialog.h"
#include "tools/testing/option_dialog_fixture.h"

namespace {

// Checks that a store after a fill normalises the switch text: defaults dropped, order fixed,
// unknown switches kept at the end.
TEST(MixDialog, SavedSwitchesStoreInTheirCanonicalForm) {
  OptionDialogFixture f;
  const struct {
    int32_t kivo;
    const char *saved, *stored;
  } cases[] = {
      {1, "", ""},
      {1, "/O /L4", " /o"},
      {1, "/L6 /t0", " /L6"},  // the main-format mixer leaves out track 0
      {0, "/L6 /t0", " /L6 /t0"},
      {0, "/L100", ""},
      {1, "/L100", " /L100"},
      {0, "/L100\"", ""},  // a stray quote after the value: still a level the older format does not show
      {1, "/L4\" /o", " /o"},
      {1, "/L4 /L6 /o /O", " /o"},  // the second of a shown group would take the first's place next time
      {1, "/xyz /inputtrack2 /outputsndrate48000 /f30 /TrackID3 /L2 /o",
       " /o /L2 /t3 /f30 /outputsndrate48000 /inputtrack2 /xyz"},
  };
  for (const auto& c : cases) {
    // Each case runs twice, from the saved text and then from the expected result. The second pass
    // shows that the stored form is stable, so opening and storing again changes nothing.
    for (const char* saved : {c.saved, c.stored}) {
      // The state is filled by hand because this test creates the dialog without going through the
      // mixers' entry functions, which would otherwise set it.
      MixDialog() = {};
      MixDialog().kivo = c.kivo;
      MixDialog().video = "clip.kvo";
      MixDialog().sound = "c.wav";
      char* text = BrowserSwitches[c.kivo ? SAVED_KIVO_MIX : SAVED_KORVA_MIX];
      std::snprintf(text, SWITCH_TEXT_SIZE, "%s", saved);
      TestDialog d(c.kivo ? "KIVOMDLG" : "KRVMDLG", ToolDlgMixProc);
      // The store reports true since the sound is set above and the output is proposed from the
      // video's name.
      EXPECT_TRUE(c.kivo ? ToolDlgKivoMixStore(d) : ToolDlgKorvaMixStore(d));
      EXPECT_STREQ(text, c.stored) << c.kivo << " " << saved;
    }
  }
}

// Checks the names the dialog shows when it opens, then the selections that must be refused before
// any dialog appears.
TEST(MixDialog, VideoComesFirstAndTheOutputTakesItsFormat) {
  OptionDialogFixture f;
  struct Seen {
    std::string name, title, sound, output;
  } seen;
  FrontDialogDriver driver([&](UiWindow dialog, const char* name) {
    seen = {name, UiGetWindowText(dialog), UiGetControlText(dialog, 500), UiGetControlText(dialog, 502)};
    // Button 2 closes the dialog without a mix, so the test can look at the fields and start no
    // process.
    UiClickControl(dialog, 2);
  });
  // A WAV first and a video second are swapped; a second-generation video proposes ".kv2".
  ToolDlgKivoMix(f.frame, "\"c.wav\" \"clip.kv2\"");
  EXPECT_EQ(seen.name, "KIVOMDLG");
  EXPECT_EQ(seen.title, "Kivo Audio Mixer - clip.kv2 ...");
  EXPECT_EQ(seen.sound, "c.wav");
  EXPECT_EQ(seen.output, "New_clip.kv2");
  ToolDlgKivoMix(f.frame, "old1.kvo");
  EXPECT_EQ(seen.sound, "");
  EXPECT_EQ(seen.output, "New_old1.kvo");
  ToolDlgKorvaMix(f.frame, "\"c.wav\" \"clip.krv\"");
  EXPECT_EQ(seen.name, "KRVMDLG");
  EXPECT_EQ(seen.title, "Korvane Audio Mixer - clip.krv ...");
  EXPECT_EQ(seen.output, "New_clip.krv");

  const struct {
    int32_t kivo;
    const char *selection, *box;
  } refused[] = {
      {1, "", "You haven't highlighted a file."},
      {1, "\"clip.kv2\" \"c.wav\" \"clip.avi\"",
       "You have selected too many files - highlight just a Kivo file and/or a sound file."},
      {0, "\"clip.krv\" \"c.wav\" \"clip.avi\"",
       "You have selected too many files - highlight just a Korvane file and/or a sound file."},
      {1, "clip.krv", "You didn't select a Kivo or Korvane file to mix."},
      {1, "\"c.wav\" \"clip.avi\"", "You didn't select a Kivo or Korvane file to mix."},
      {0, "\"clip.kv2\" \"c.wav\"", "You didn't select a Korvane file to mix from."},
  };
  for (const auto& c : refused) {
    // Emptied before each case, so that a name still empty afterwards proves the driver saw no
    // dialog.
    seen = {};
    const std::string boxes = Boxes([&] { c.kivo ? ToolDlgKivoMix(f.frame, c.selection) : ToolDlgKorvaMix(f.frame, c.selection); });
    EXPECT_EQ(boxes, std::string("Notice...: ") + c.box + "\n") << c.selection;
    EXPECT_EQ(seen.name, "") << c.selection;
  }
}

TEST(MixDialog, RunsQueuesAndNeedsBothNames) {
  OptionDialogFixture f;
  // The drivers capture this by reference, so changing it later changes what they type into the
  // output field.
  std::string output = "mixed";
  FrontDialogDriver driver([&](UiWindow dialog, const char*) {
    UiSetControlText(dialog, 502, output.c_str());
    UiSetCheck(dialog, 504, 1);
    UiClickControl(dialog, 1);
    // Does nothing more when the click before has ended the dialog, but closes one that refused to
    // start and would otherwise stay open.
    UiClickControl(dialog, 2);
  });
  ToolDlgKivoMix(f.frame, "\"clip.kv2\" \"c.wav\"");
  ToolDlgKorvaMix(f.frame, "\"my.wav\" \"clip.krv\"");
  // An executable with appended video is mixed from its first video.
  ToolDlgKivoMix(f.frame, "\"x.exe\" \"c.wav\"");
  Calls calls = f.tools.AwaitCalls(3);
  // The mixers run as separate processes and may report in any order, so the calls are sorted
  // before they are compared.
  std::sort(calls.begin(), calls.end());
  // The typed "mixed" gets the extension of the format, ".kvo" or ".krv". The second call to a
  // mixer named the sound first, yet its line has the video first.
  EXPECT_EQ(calls, (Calls{{"ZELVideo64", "KivoMix", "\"clip.kv2\"", "\"c.wav\"", "\"mixed.kvo\"", "/o", f.Owner()},
                          {"ZELVideo64", "KivoMix", "\"x.exe|8192\"", "\"c.wav\"", "\"mixed.kvo\"", "/o", f.Owner()},
                          {"ZELVideo64", "KorvaMix", "\"clip.krv\"", "\"my.wav\"", "\"mixed.krv\"", "/o", f.Owner()}}));
  EXPECT_STREQ(BrowserSwitches[SAVED_KIVO_MIX], " /o");

  FrontDialogDriver queue([&](UiWindow dialog, const char*) {
    UiSetControlText(dialog, 502, output.c_str());
    // The overwrite box is not touched this time: the "/o" in the queued line comes from the
    // switches the earlier runs saved.
    UiClickControl(dialog, 620);
    UiClickControl(dialog, 2);
  });
  output = "my mix.kvo";
  ToolDlgKivoMix(f.frame, "\"clip.kv2\" \"c.wav\"");
  // A name is quoted here just where it has a blank, and the folder is entered by a line of its
  // own before the mix.
  EXPECT_EQ(queuedLines, (std::vector<std::string>{"cd " + f.folder.path.string(),
                                                   "KivoMix clip.kv2 c.wav \"my mix.kvo\"  /o"}));

  FrontDialogDriver missing([](UiWindow dialog, const char*) {
    UiSetControlText(dialog, 500, "");
    UiClickControl(dialog, 1);
    UiClickControl(dialog, 2);
  });
  EXPECT_EQ(Boxes([&] { ToolDlgKivoMix(f.frame, "\"clip.kv2\" \"c.wav\""); }),
            "Notice...: No input sound filename and/or output Kivo filename chosen.\n");
  EXPECT_EQ(Boxes([&] { ToolDlgKorvaMix(f.frame, "\"clip.krv\" \"c.wav\""); }),
            "Notice...: No input sound filename and/or output Korvane filename chosen.\n");
  // Still the three calls from the start: neither queueing nor the refused dialogs launched a
  // mixer.
  EXPECT_EQ(f.tools.Calls().size(), 3u);
}

}  // namespace
