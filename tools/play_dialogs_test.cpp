// The players' option dialogs headless: saved switches through the controls and back, the reset on
// a switch no control shows, and "&Play", "Set as Q&uick" and "Make &EXE" through recorders.
#include "tools/play_dialogs.h"

#include "shell/settings.h"
#include "tools/option_dialog.h"
#include "tools/testing/option_dialog_fixture.h"

namespace {

// Creating the dialog fills its controls from saved, and the store writes them back to the same
// buffer. The result is the form the code gives to its own output.
std::string RoundTrip(int32_t kivo, const char* saved) {
  char* text = BrowserSwitches[kivo ? SAVED_KIVO_PLAY : SAVED_KORVA_PLAY];
  std::snprintf(text, SWITCH_TEXT_SIZE, "%s", saved);
  // The state must be ready before TestDialog is built, since the procedure reads it on creation.
  // Setting it by hand does the work of Run.
  PlayDialog() = {};
  PlayDialog().kivo = kivo;
  PlayDialog().list = " \"clip.kv2\"";
  TestDialog d(kivo ? "KIVOPLAY" : "KRVPLAY", ToolDlgPlayProc);
  kivo ? ToolDlgKivoPlayStore(d) : ToolDlgKorvaPlayStore(d);
  return text;
}

// The rows cover what changes on the way through: spelling, order, defaults that vanish, values
// that lose bits and switches that win over others. /Disable9 keeps only bit 0, and /speakers2
// falls to the first sound item and so writes nothing.
TEST(PlayDialog, SavedSwitchesStoreInTheirCanonicalForm) {
  OptionDialogFixture f;
  const struct {
    int32_t kivo;
    // Stored text starts with a blank because each switch is appended with one in front.
    const char *saved, *stored;
  } cases[] = {
      {1, "", ""},
      {1, "/L /f30 /ontop", " /L /f30 /ontop"},
      {1, "/L1", ""},  // a loop count of 1 is no loop
      {1, "/Loop3 /FrameRate", " /L3 /f"},
      {1, "/S /R /noskip /focuspause /P", " /s /r /noskip /focuspause /p"},
      {1, "/speakers6 /directsound", " /directsound /speakers6"},
      {1, "/speakers8", " /speakers8"},
      {1, "/speakers2", ""},
      {1, "/grayscale /flipalpha", " /grayscale /flipalpha"},
      {1, "/noalpha", " /noalpha"},
      {1, "/noalpha /flipalpha", ""},  // planes 5 to 7 select no item and write nothing
      {1, "/draw2d", " /draw2d"},
      {1, "/draw2d /drawd3d11", " /drawd3d11"},
      {1, "/nocaption", " /nocaption"},
      {1, "/nocaption /noborder", " /noborder"},
      {1, "/nits80", ""},
      {1, "/nits1000", " /nits1000"},
      {1, "/w0 /h0 /readbuffer0 /simulate0", ""},
      {1, "/srt\"my subs.srt\"", " /srt\"my subs.srt\""},
      {1, "/Disable9", " /disable1"},
      {1, "/disable6", " /disable6"},
      {1, "/Device2 /T1;2", " /t1;2"},
      {1, "/f\" 5 \" /L'1' /t'a b'", " /f5 /t\"a b\""},  // values read back as themselves
      {1, "/setscreenw1920", " /setscreenw1920"},
      {1, "/h480 /setscreenw1920", " /h480 /setscreenw1920"},
      {1, "/readbuffer64 /setscreenw1920", " /readbuffer64 /setscreenw1920"},  // the device is read and dropped
      {1, "/setscreenh1080 /setscreenw1920 /h480 /w640 /y5 /x-8",
       " /x-8 /y5 /w640 /h480 /setscreenw1920 /setscreenh1080"},
      {1, "/xyz /L", ""},  // a switch no control shows resets everything
      {1, "/Window2", ""},
      {1, "/setscreenh1080 /setscreenw1920 /disable1 /srt\"s.srt\" /t2 /simulate500 /readbuffer64 /h480 /drawd3d11 /grayscale /w640 "
          "/y5 /nits400 /x8 /ontop /noborder /speakers8 /directsound /nocursor /fill /nofill /nothreadread /p "
          "/focuspause /noskip /r /s /f25 /L2",
       " /L2 /f25 /s /r /noskip /focuspause /p /nothreadread /nofill /fill /nocursor /directsound /speakers8 /noborder "
       "/ontop /x8 /nits400 /y5 /w640 /grayscale /drawd3d11 /h480 /readbuffer64 /simulate500 /t2 /srt\"s.srt\" "
       "/disable1 /setscreenw1920 /setscreenh1080"},
      {0, "", ""},
      {0, "/L /f30 /ontop", " /L /f30 /ontop"},
      {0, "/Window2", " /window2"},
      {0, "/Window3", " /nocaption"},
      {0, "/Window4", " /noborder"},
      {0, "/Window7", ""},
      {0, "/noborder /nocaption /window2", " /noborder"},
      {0, "/extramem8 /extramem0", ""},  // the second is left over: reset
      {0, "/nits400", ""},  // not a switch of the older format's player: reset
      {0, "/disable4 /t1 /simulate9 /extramem8 /h4 /w3 /y2 /x1 /nocursor /ontop /nocaption /prefill /p /soundonly "
          "/directsound /focuspause /noskip /r /s /f /L",
       " /L /f /s /r /noskip /focuspause /directsound /soundonly /p /prefill /nocaption /ontop /nocursor /x1 /y2 /w3 "
       "/h4 /extramem8 /simulate9 /t1 /disable4"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RoundTrip(c.kivo, c.saved), c.stored) << c.kivo << " " << c.saved;
    // The stored form must be stable: read and stored again, it gives itself. A switch that one
    // side writes and the other can't read would show up here as a reset.
    EXPECT_EQ(RoundTrip(c.kivo, c.stored), c.stored) << c.kivo << " " << c.saved;
  }
}

TEST(PlayDialog, ControlsShowTheSavedSwitches) {
  OptionDialogFixture f;
  // 6 speakers give base 2 and /directsound adds 1, so the sound list must stand on item 3.
  std::snprintf(BrowserSwitches[SAVED_KIVO_PLAY], SWITCH_TEXT_SIZE, "%s", " /L /f30 /ontop /speakers6 /directsound");
  PlayDialog() = {};
  PlayDialog().list = " \"clip.kv2\" \"x.exe|8192\"";
  TestDialog d("KIVOPLAY", ToolDlgPlayProc);
  // The title shows the names without the leading blank of the list and without the offset after
  // the bar.
  EXPECT_EQ(UiGetWindowText(d), "Kivo Player - \"clip.kv2\" \"x.exe\" ...");
  EXPECT_EQ(UiGetCheck(d, 500), 1);
  EXPECT_EQ(UiGetControlText(d, 501), "");
  // A bare /L checks the box and leaves the count empty. The field must still be enabled so that a
  // count can be typed.
  EXPECT_TRUE(UiIsWindowEnabled(UiGetControl(d, 501)));
  EXPECT_EQ(UiGetCheck(d, 502), 1);
  EXPECT_EQ(UiGetControlText(d, 503), "30");
  EXPECT_EQ(UiGetCheck(d, 576), 1);
  EXPECT_EQ(UiListItem(d, 513, UiListGetSelection(d, 513)), "DirectSound 5.1");
  EXPECT_EQ(UiListItem(d, 524, UiListGetSelection(d, 524)), "use full color if possible");
  EXPECT_EQ(UiListGetSelection(d, 525), 0);
  // With neither /nocaption nor /noborder saved, the full style is the one that is set.
  EXPECT_EQ(UiGetCheck(d, 526), 1);
  // The drop-downs of the Sound and Draw lists are wider than their boxes.
  UiRect box;
  ASSERT_TRUE(UiGetWindowRect(UiGetControl(d, 513), &box));
  // The same integer division as in the dialog procedure, so the rounding agrees for any box
  // width.
  EXPECT_EQ(UiGetComboDropWidth(d, 513), box.w * 3 / 2);
  EXPECT_EQ(UiGetComboDropWidth(d, 525), box.w * 5 / 3);
  // Unchecking the loop greys its count.
  UiClickControl(d, 500);
  // The click's command may still be waiting in the queue, so the queue is emptied before the
  // fields are looked at.
  UiMessage m;
  while (UiPeekMessage(&m)) UiDispatchMessage(&m);
  EXPECT_FALSE(UiIsWindowEnabled(UiGetControl(d, 501)));
  // The rate box was not clicked, so its field must stay enabled: each field follows its own box.
  EXPECT_TRUE(UiIsWindowEnabled(UiGetControl(d, 503)));

  // The first dialog still exists here, but the shared state now describes the second. Nothing
  // more may be asked of the first one through the procedure.
  std::snprintf(BrowserSwitches[SAVED_KORVA_PLAY], SWITCH_TEXT_SIZE, "%s", " /window2 /directsound");
  PlayDialog() = {};
  PlayDialog().kivo = 0;
  PlayDialog().list = " \"clip.krv\"";
  TestDialog k("KRVPLAY", ToolDlgPlayProc);
  EXPECT_EQ(UiGetWindowText(k), "Korvane Player - \"clip.krv\" ...");
  EXPECT_EQ(UiGetCheck(k, 534), 1);
  EXPECT_EQ(UiGetCheck(k, 526), 0);
  // Id 513 is a check box in this dialog and the sound list in the other.
  EXPECT_EQ(UiGetCheck(k, 513), 1);
}

// The read speed and read-ahead fields show and take the units of their labels (KB/s, MB); the
// switches stay in bytes, so settings saved earlier keep their meaning.
TEST(PlayDialog, SizeFieldsAreInTheirLabelsUnitsAndTheSwitchesInBytes) {
  // The rows run both ways. Saved bytes must show exactly, as 100 / 1024 = 0.09765625, and come
  // back unchanged. Typed units must turn into bytes: 2097151 * 1024 = 2147482624 is the largest
  // whole speed, and 134217727 MB is 140737487306752 bytes, one MB below 2^47. The row with blanks
  // around its number needs them removed before BytesOf, which takes digits and a point only.
  OptionDialogFixture f;
  const struct {
    int32_t kivo;
    const char* saved;
    int32_t id;
    // The field as the dialog opened, before anything is typed.
    const char* shown;
    const char* typed;  // null: left as shown
    const char* stored;
  } cases[] = {
      {1, "/simulate102400", 518, "100", nullptr, " /simulate102400"},
      {1, "", 518, "", "100", " /simulate102400"},
      {1, "/simulate100", 518, "0.09765625", nullptr, " /simulate100"},  // 100 bytes a second stays so
      {1, "", 518, "", "1.5", " /simulate1536"},
      {1, "", 518, "", "1.3", " /simulate1331"},   // 1331.2 bytes: the nearest byte
      {1, "", 518, "", "0.0001", " /simulate1"},  // a speed above 0 stays above 0
      {1, "", 518, "", "0", ""},
      {1, "", 518, "", "", ""},
      {1, "", 518, "", " 2097151 ", " /simulate2147482624"},
      {1, "/readbuffer2097152", 516, "2", nullptr, " /readbuffer2097152"},
      {1, "/readbuffer1500", 516, "0.001430511474609375", nullptr, " /readbuffer1500"},
      {1, "", 516, "", "134217727", " /readbuffer140737487306752"},
      {0, "/extramem2097152", 516, "2", nullptr, " /extramem2097152"},
      {0, "", 516, "", "2047", " /extramem2146435072"},
      {0, "/simulate5000", 518, "4.8828125", nullptr, " /simulate5000"},
      {0, "", 518, "", "5", " /simulate5120"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.saved) + " typed " + (c.typed ? c.typed : "nothing"));
    char* saved = BrowserSwitches[c.kivo ? SAVED_KIVO_PLAY : SAVED_KORVA_PLAY];
    std::snprintf(saved, SWITCH_TEXT_SIZE, "%s", c.saved);
    std::string shown;
    // The driver acts while the dialog is open; the call that opens it returns after the dialog
    // has closed.
    FrontDialogDriver driver([&](UiWindow dialog, const char*) {
      // The text has to be taken before the next line replaces it.
      shown = UiGetControlText(dialog, c.id);
      if (c.typed) UiSetControlText(dialog, c.id, c.typed);
      // Button 2 stores and closes, so the full path through the procedure is tested and not just
      // the store function.
      UiClickControl(dialog, 2);
    });
    Boxes([&] { c.kivo ? ToolDlgKivoPlay(f.frame, " \"clip.kv2\"") : ToolDlgKorvaPlay(f.frame, " \"clip.krv\""); });
    EXPECT_EQ(shown, c.shown);
    EXPECT_STREQ(saved, c.stored);
  }
}

// A field that holds no number of its unit, or more than the player takes, is not stored as some
// other number: the dialog says what the field takes and stays open with the saved switches as they
// were.
TEST(PlayDialog, SizeFieldsRefuseWhatIsNoNumberOfTheirUnit) {
  // Each row fails for its own reason: too large, too many digits for 64 bits, letters, a comma, a
  // second point, a sum, a sign or no digit at all. Two rows type nothing and start from a saved
  // value that the field can't store. The limits are tried one unit above the largest accepted
  // number.
  OptionDialogFixture f;
  const char* const speed = "The simulated read speed must be a number of KB/s from 0 to 2097151.";
  const struct {
    int32_t kivo;
    const char* saved;
    int32_t id;
    const char* typed;  // null: left as shown
    const char* notice;
  } cases[] = {
      {1, "", 518, "2097152", speed},
      {1, "", 518, "99999999999999999999999", speed},
      {1, "", 518, "abc", speed},
      {1, "", 518, "1,5", speed},  // not 1 byte a second
      {1, "", 518, "1.2.3", speed},
      {1, "", 518, "1+2", speed},
      {1, "", 518, "-1", speed},
      {1, "", 518, ".", speed},
      {1, "/simulate99999999999", 518, nullptr, speed},  // more than the player reads
      {1, "/simulate12abc", 518, nullptr, speed},
      {1, "", 516, "134217728", "The read-ahead memory must be a number of MB from 0 to 134217727."},
      {0, "", 516, "2048", "The read-ahead memory must be a number of MB from 0 to 2047."},
      {0, "", 518, "1e3", speed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.saved) + " typed " + (c.typed ? c.typed : "nothing"));
    char* saved = BrowserSwitches[c.kivo ? SAVED_KIVO_PLAY : SAVED_KORVA_PLAY];
    // The added /s gives the dialog a second setting that the driver then changes, so a partial
    // store would be noticed.
    std::snprintf(saved, SWITCH_TEXT_SIZE, "%s /s", c.saved);
    const std::string before = saved;
    bool stayed = false;
    std::string savedAfterRefusal;
    FrontDialogDriver driver([&](UiWindow dialog, const char*) {
      if (c.typed) UiSetControlText(dialog, c.id, c.typed);
      // Unchecking the summary is a valid edit. It must not reach the saved switches while the
      // size field is refused.
      UiSetCheck(dialog, 504, 0);
      UiClickControl(dialog, 2);
      UiMessage m;
      while (UiPeekMessage(&m)) UiDispatchMessage(&m);
      // Taken after the queue is empty, so a close that was only posted would have happened by
      // now.
      stayed = UiIsWindow(dialog);
      // Copied at this point because the second click on the button changes the buffer again.
      savedAfterRefusal = saved;
      // Emptied, the field takes nothing and the dialog closes.
      UiSetControlText(dialog, c.id, "");
      UiClickControl(dialog, 2);
    });
    const std::string boxes =
        Boxes([&] { c.kivo ? ToolDlgKivoPlay(f.frame, " \"clip.kv2\"") : ToolDlgKorvaPlay(f.frame, " \"clip.krv\""); });
    // The notice must name the range of the field in question, which differs between the two
    // read-ahead fields.
    EXPECT_NE(boxes.find(c.notice), std::string::npos) << boxes;
    EXPECT_TRUE(stayed);
    EXPECT_EQ(savedAfterRefusal, before);
    // The second store succeeds with the size field empty and the summary off, so not even the /s
    // remains.
    EXPECT_STREQ(saved, "");
  }
}

TEST(PlayDialog, PlayLineQuotesTheProgramAndTheListOnce) {
  OptionDialogFixture f;
  // names is the list with the character that goes before and after it: a blank when the list
  // starts with its own quote, a quote when it doesn't.
  const struct {
    const char *list, *names;
  } cases[] = {
      {" \"clip.kv2\" \"my clip.kv2\"", "  \"clip.kv2\" \"my clip.kv2\" "},  // the browser's list: a blank in front
      {"\"clip.kv2\"", " \"clip.kv2\" "},
      {"clip.kv2", "\"clip.kv2\""},
  };
  for (const auto& c : cases) {
    PlayDialog() = {};
    PlayDialog().list = c.list;
    // The line is built from this buffer, and no store is needed: creating the dialog reads known
    // switches without changing them.
    std::snprintf(BrowserSwitches[SAVED_KIVO_PLAY], SWITCH_TEXT_SIZE, "%s", " /s");
    TestDialog d("KIVOPLAY", ToolDlgPlayProc);
    // Two blanks come before /s: one from the line itself and one from the stored switches.
    EXPECT_EQ(ToolDlgPlayLine(d), "\"" + std::string(ProgramFolder) + "ZELVideo64\" KivoPlay " + c.names + "  /s /#" +
                                      std::to_string(d.dialog) + " ")
        << c.list;
  }
}

TEST(PlayDialog, PlayKeepsTheDialogOpenAndQuickSaves) {
  OptionDialogFixture f;
  std::string title;
  int32_t runs = 0;
  FrontDialogDriver driver([&](UiWindow dialog, const char* name) {
    // The driver is called for other dialogs too, and those lack the controls used below.
    if (std::string(name) != "KIVOPLAY" && std::string(name) != "KRVPLAY") return;
    title = UiGetWindowText(dialog);
    // Puts a switch into the controls that the saved string lacks, so /s in the commands proves
    // that the button stores before it plays.
    UiSetCheck(dialog, 504, 1);
    UiClickControl(dialog, 1);
    // The second click works only if the first left the dialog open. Two clicks in each of two
    // dialogs make the four calls expected below.
    UiClickControl(dialog, 1);
    UiClickControl(dialog, 604);
    UiClickControl(dialog, 2);
    ++runs;
  });
  // One answer for each dialog's question about the quick settings: yes in the first, no in the
  // second.
  UiSetScriptedAnswers("yes,no");
  Boxes([&] { ToolDlgKivoPlay(f.frame, " \"clip.kv2\""); });
  Boxes([&] { ToolDlgKorvaPlay(f.frame, " \"clip.krv\""); });
  EXPECT_EQ(runs, 2);
  // The commands run apart from the test, so it waits for the recorder to have them.
  Calls calls = f.tools.AwaitCalls(4);
  ASSERT_EQ(calls.size(), 4u);
  // The order of arrival is not fixed. After sorting, KivoPlay comes before KorvaPlay, so the
  // first and last entries are one of each.
  std::sort(calls.begin(), calls.end());
  EXPECT_EQ(calls[0][1], "KivoPlay");
  EXPECT_EQ(calls[0][2], "\"clip.kv2\"");
  EXPECT_EQ(calls[0][3], "/s");
  EXPECT_EQ(calls[3][1], "KorvaPlay");
  std::vector<char> quick(SWITCH_TEXT_SIZE);
  SettingsGetString(SETTINGS_SECTION, "KivoQuickPlaySwitches", "", quick.data(), SWITCH_TEXT_SIZE);
  EXPECT_STREQ(quick.data(), " /s");
  SettingsGetString(SETTINGS_SECTION, "KorvaQuickPlaySwitches", "", quick.data(), SWITCH_TEXT_SIZE);
  // The answer no must leave the quick settings of this player empty, although its dialog was
  // played and closed with /s.
  EXPECT_STREQ(quick.data(), "");

  // With Shift held the line is shown and copied without its owner switch, and nothing starts.
  UiInjectModifierState(UI_MOD_SHIFT);
  // The same driver presses the quick button again in this run, and this answers its question.
  UiSetScriptedAnswers("no");
  const std::string boxes = Boxes([&] { ToolDlgKivoPlay(f.frame, " \"clip.kv2\""); });
  // Released before the checks so that it doesn't reach later code in the same process.
  UiInjectModifierState(0);
  std::string copied;
  ASSERT_TRUE(UiGetClipboardText(&copied));
  // Three blanks stand on each side of the name: the separator, the blank used in place of a
  // quote, and the blank that the list or the switches start with.
  const std::string line = "\"" + std::string(ProgramFolder) + "ZELVideo64\" KivoPlay   \"clip.kv2\"   /s";
  EXPECT_EQ(copied, line);
  EXPECT_NE(boxes.find("Kivo Player command:: " + line + "\n"), std::string::npos) << boxes;
  // Still the four calls from before, so neither click started a player.
  EXPECT_EQ(f.tools.Calls().size(), 4u);
}

TEST(PlayDialog, MakeExeOpensTheCompilerWithTheListWithoutOffsets) {
  OptionDialogFixture f;
  std::snprintf(BrowserSwitches[SAVED_KIVO_PLAY], SWITCH_TEXT_SIZE, "%s", " /L /nocaption");
  std::string videos, switches;
  FrontDialogDriver driver([&](UiWindow dialog, const char* name) {
    // The click on 601 below opens this second dialog, and the driver is called again for it while
    // the first call is still waiting. Returning here keeps it from clicking the player dialog's
    // buttons in the wrong window.
    if (std::string(name) == "ZEL2EXED") {
      // 500 and 505 belong to the executable dialog here; in the player dialog the same numbers
      // are the loop box and the statistics box.
      videos = UiGetControlText(dialog, 500);
      switches = UiGetControlText(dialog, 505);
      UiClickControl(dialog, 2);
      return;
    }
    UiClickControl(dialog, 601);
    UiClickControl(dialog, 2);
  });
  UiSetScriptedAnswers("no");
  Boxes([&] { ToolDlgKivoPlay(f.frame, " \"clip.kv2\" \"x.exe|8192\""); });
  // The player dialog passes its list on with the offsets still in it, so they are taken off on
  // the way into this field.
  EXPECT_EQ(videos, "\"clip.kv2\" \"x.exe\"");
  // The switches made a round trip through the controls before they were handed over, and the
  // field shows them without the leading blank.
  EXPECT_EQ(switches, "/L /nocaption");
}

}  // namespace
