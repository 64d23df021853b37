// The main-format compressor's options dialog headless: saved switches into controls and back, one
// row per control and menu value, the menus by scripted picks, the output name, batch mode, and the
// runs and queued lines through a tools folder of recorders.
#include "tools/kivo_comp_dialog.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "host/ui/file_dialog.h"
#include "kivo/decode/kivo_decoders.h"
#include "resources/resources.h"
#include "shell/entry.h"
#include "shell/switches.h"
#include "shell/tool_runner.h"
#include "tools/browser.h"
#include "tools/front/alpha_menu.h"
#include "tools/front/testing/front_test_support.h"
#include "tools/kivo_compress/testing/kivo_comp_clip_test_support.h"

namespace {

// A "KIVOCOMP" dialog made (not run) on saved switches and an input; its store gives the saved text.
struct CompDialog {
  UiWindow dialog;
  explicit CompDialog(const char* saved, const char* input = "clip.avi", int32_t batch = 0) {
    static bool registered = (ResourcesRegister(), true);
    (void)registered;
    std::snprintf(KivoCompSavedSwitches(), SWITCH_TEXT_SIZE, "%s", saved);
    KivoCompDialog.input = input;
    KivoCompDialog.batch = batch;
    RangeEditInit(&KivoCompDialog.ranges, 3, 530, 531, 532, 533, 534, 535);
    dialog = UiCreateDialog("KIVOCOMP", UI_NO_WINDOW, ToolDlgKivoCompProc, nullptr);
  }
  ~CompDialog() {
    UiDestroyWindow(dialog);
    RangeEditFreeAll(&KivoCompDialog.ranges);
    KivoCompSavedSwitches()[0] = 0;
    UiSetScriptedMenuPicks(nullptr);
    UiSetScriptedAnswers(nullptr);
  }
  std::string Stored() const {
    ToolDlgKivoCompStore(dialog);
    return KivoCompSavedSwitches();
  }
  std::string Text(int32_t id) const { return UiGetControlText(dialog, id); }
  int32_t Check(int32_t id) const { return UiGetCheck(dialog, id); }
  bool Shown(int32_t id) const { return UiIsWindowVisible(UiGetControl(dialog, id)); }
  bool Enabled(int32_t id) const { return UiIsWindowEnabled(UiGetControl(dialog, id)); }
  void Click(int32_t id) const {
    UiClickControl(dialog, id);
    ToolPumpMessages();
  }
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    for (int32_t i = 0; i < UiListCount(dialog, KIVOCOMP_ID_LIST); ++i) lines.push_back(UiListItem(dialog, KIVOCOMP_ID_LIST, i));
    return lines;
  }
  // The codec radios as one letter each (300, 307, 301).
  std::string Codec() const {
    return std::to_string(Check(KIVOCOMP_ID_KIVO2)) + std::to_string(Check(KIVOCOMP_ID_KIVO2_HDR)) +
           std::to_string(Check(KIVOCOMP_ID_KIVO1));
  }
};

TEST(KivoCompDialog, SavedSwitchesShowAndAreWrittenBack) {
  const struct {
    const char* saved;
    const char* codec;
    const char* extra;
    const char* stored;
  } cases[] = {
      {" /v1 /L6 /o", "001", "", " /v1 /o /L6"},
      {" /v3 /slices8 /novaq", "010", "", " /v3 /slices8 /novaq"},
      {"", "100", "", ""},
      {" /v2", "100", "", ""},
      {" /kivo1old", "001", "/kivo1old", " /v1 /kivo1old"},
      {" /xyz5", "100", "/xyz5", " /xyz5"},
      // Switches no control shows are kept, not lost: the old sound coding, point sampling.
      {" /v2 /kivoaudio11deprecated /heavyvaq", "100", "/kivoaudio11deprecated", " /heavyvaq /kivoaudio11deprecated"},
      {" /v271", "010", "/kivoaudio11deprecated", " /v3 /kivoaudio11deprecated"},
      {" /pointsample /alpha", "100", "/pointsample", " /alpha /pointsample"},
      {" /noalphawarn /NoAlphaWarn /x", "100", "/noalphawarn /NoAlphaWarn /x", " /noalphawarn /NoAlphaWarn /x"},
      {"'e/noalphawarn'", "100", "/noalphawarn'' 'e", " /noalphawarn'' 'e"},
      {" /alphapremulout /alpha /noalphaweight", "100", "", " /alpha /alphapremulout /noalphaweight"},
      {" /nosound /L6", "100", "", " /nosound"},
      {" /L-1", "100", "", " /nosound"},
      {" /L4 /inputtrack0", "100", "", ""},
      {" /inputtrack2 /outputsndrate48000 /f30 /a25;1", "100", "", " /f30 /a25;1 /inputtrack2 /outputsndrate48000"},
      {" /i(1-100) /d500000 /smooth1 /o", "100", "", " /o /i(1-100) /d500000 /smooth1"},
      {" /d-1", "100", "/d-1", " /d-1"},
      // A second switch of a group the dialog reads is dropped: kept among the extra switches, it
      // would be read in the first one's place by the next fill.
      {" /f30 /f24 /z1000 /z0", "100", "", " /alpha /f30"},
      // Values are written to read back as they were shown.
      {" /f\"x /y\" /a'/'", "100", "", " /f\"x /y\" /a\"/\""},
      // Damaged or strange saved texts.
      {" /i(1- /i(2) /i(3)", "100", "/i(1-  /i(3)", " /i(2) /i(1-  /i(3)"},
      {" /V999999", "010", "/kivoaudio11deprecated", " /v3 /nodeblockupdown /heavyvaq /kivoaudio11deprecated"},
      {" /L-5", "100", "", " /L-5"},
      {" /xyz\"abc /o", "100", "/xyz\"abc /o", " /xyz\"abc /o"},
      // A switch without a value takes along a quoted stretch after it that hid a "/"; a quote of
      // its own stays among the extra switches.
      {" /nosound'/smooth1", "100", "", " /nosound"},
      {" /smooth1 /nosound '", "100", "'", " /smooth1 /nosound '"},
  };
  for (const auto& c : cases) {
    CompDialog d(c.saved);
    EXPECT_EQ(d.Codec(), c.codec) << c.saved;
    EXPECT_EQ(d.Text(KIVOCOMP_ID_EXTRA), c.extra) << c.saved;
    EXPECT_EQ(d.Stored(), c.stored) << c.saved;
  }
  CompDialog kivo1(" /v1 /L6 /o");
  EXPECT_EQ(kivo1.Text(KIVOCOMP_ID_LEVEL), "6");
  EXPECT_EQ(kivo1.Check(KIVOCOMP_ID_OVERWRITE), 1);
  EXPECT_FALSE(kivo1.Shown(KIVOCOMP_ID_SLICES));
  EXPECT_EQ(UiGetWindowText(kivo1.dialog), "Kivo Compressor - clip.avi ...");
  EXPECT_EQ(kivo1.Text(KIVOCOMP_ID_OUTPUT), "clip.kvo");
  CompDialog hdr(" /v3 /slices8 /novaq");
  EXPECT_EQ(hdr.Text(KIVOCOMP_ID_SLICES), "8 slices (4K stereo video)");
  EXPECT_EQ(hdr.Text(KIVOCOMP_ID_VAQ), "No VAQ at all");
  EXPECT_EQ(hdr.Text(KIVOCOMP_ID_DEBLOCK), "Set deblocking options");
  EXPECT_EQ(hdr.Check(KIVOCOMP_ID_SLICES) + hdr.Check(KIVOCOMP_ID_VAQ) * 2 + hdr.Check(KIVOCOMP_ID_DEBLOCK) * 4, 3);
  EXPECT_TRUE(hdr.Shown(KIVOCOMP_ID_SLICES));
  EXPECT_EQ(hdr.Text(KIVOCOMP_ID_OUTPUT), "clip.kv2");
  CompDialog ranges(" /i(1-100) /d500000 /smooth1");
  EXPECT_EQ(ranges.Lines(), (std::vector<std::string>{"Include frames 1-100", "Data rate 500,000 bytes/sec - all frames",
                                                      "Smooth 1% - all frames"}));
}

// One row per control and menu value: set on a dialog of defaults, the exact text stored; a dialog
// filled from that text shows the same and stores it again.
TEST(KivoCompDialog, EachControlWritesItsSwitch) {
  const struct {
    std::function<void(UiWindow)> set;
    const char* stored;
  } cases[] = {
      {[](UiWindow d) { UiClickControl(d, KIVOCOMP_ID_KIVO1); }, " /v1"},
      {[](UiWindow d) { UiClickControl(d, KIVOCOMP_ID_KIVO2_HDR); }, " /v3"},
      {[](UiWindow) { KivoCompDialog.deblock = 1; }, " /nodeblockupdown"},
      {[](UiWindow) { KivoCompDialog.deblock = 2; }, " /nodeblockleftright"},
      {[](UiWindow) { KivoCompDialog.deblock = 3; }, " /nodeblock"},
      {[](UiWindow) { KivoCompDialog.vaq = 1; }, " /novaq"},
      {[](UiWindow) { KivoCompDialog.vaq = 2; }, " /lightvaq"},
      {[](UiWindow) { KivoCompDialog.vaq = 3; }, " /heavyvaq"},
      {[](UiWindow) { KivoCompDialog.slices = 1; }, " /slices2"},
      {[](UiWindow) { KivoCompDialog.slices = 2; }, " /slices3"},
      {[](UiWindow) { KivoCompDialog.slices = 3; }, " /slices4"},
      {[](UiWindow) { KivoCompDialog.slices = 4; }, " /slices8"},
      {[](UiWindow) { KivoCompDialog.alphaFlags = 1; }, " /alpha"},
      {[](UiWindow) { KivoCompDialog.alphaFlags = 1 | 2; }, " /alpha /alphapremulin"},
      {[](UiWindow) { KivoCompDialog.alphaFlags = 1 | 4 | 8; }, " /alpha /alphapremulout /noalphaweight"},
      {[](UiWindow d) { UiClickControl(d, KIVOCOMP_ID_OVERWRITE); }, " /o"},
      {[](UiWindow d) { UiSetControlText(d, KIVOCOMP_ID_FRAME_RATE, " 29.97 "); }, " /f29.97"},
      {[](UiWindow d) { UiSetControlText(d, KIVOCOMP_ID_OUTPUT_RATE, "30000;1001"); }, " /a30000;1001"},
      {[](UiWindow d) { UiClickControl(d, KIVOCOMP_ID_SOUND); }, " /nosound"},
      {[](UiWindow d) { UiSetControlText(d, KIVOCOMP_ID_LEVEL, "0"); }, " /L0"},
      {[](UiWindow d) { UiSetControlText(d, KIVOCOMP_ID_LEVEL, "4"); }, ""},
      {[](UiWindow d) { UiSetControlText(d, KIVOCOMP_ID_TRACK, "3"); }, " /inputtrack3"},
      {[](UiWindow d) { UiSetControlText(d, KIVOCOMP_ID_SOUND_RATE, "48000"); }, " /outputsndrate48000"},
      {[](UiWindow d) { UiSetControlText(d, KIVOCOMP_ID_EXTRA, " /xyz5 "); }, " /xyz5"},
  };
  for (const auto& c : cases) {
    std::string stored;
    {
      CompDialog d("");
      c.set(d.dialog);
      ToolPumpMessages();
      stored = d.Stored();
      EXPECT_EQ(stored, c.stored);
    }
    CompDialog again(stored.c_str());
    EXPECT_EQ(again.Stored(), stored);
  }
}

TEST(KivoCompDialog, MenusSetTheirValueAndMarkTheButton) {
  CompDialog d("");
  ASSERT_TRUE(UiSetScriptedMenuPicks("3,0,5,4,1"));
  d.Click(KIVOCOMP_ID_DEBLOCK);
  EXPECT_EQ(d.Text(KIVOCOMP_ID_DEBLOCK), "No left to right deblock");
  EXPECT_EQ(d.Check(KIVOCOMP_ID_DEBLOCK), 1);
  d.Click(KIVOCOMP_ID_DEBLOCK);  // dismissed: kept
  EXPECT_EQ(d.Text(KIVOCOMP_ID_DEBLOCK), "No left to right deblock");
  d.Click(KIVOCOMP_ID_SLICES);
  EXPECT_EQ(d.Text(KIVOCOMP_ID_SLICES), "8 slices (4K stereo video)");
  d.Click(KIVOCOMP_ID_VAQ);
  EXPECT_EQ(d.Text(KIVOCOMP_ID_VAQ), "Heavy VAQ");
  EXPECT_EQ(d.Stored(), " /slices8 /nodeblockleftright /heavyvaq");
  d.Click(KIVOCOMP_ID_VAQ);  // back to the default: unmarked
  EXPECT_EQ(d.Text(KIVOCOMP_ID_VAQ), "Set VAQ options");
  EXPECT_EQ(d.Check(KIVOCOMP_ID_VAQ), 0);
  // Another codec radio resets the menus; "Kivo 1" hides them.
  d.Click(KIVOCOMP_ID_KIVO2_HDR);
  EXPECT_EQ(d.Stored(), " /v3");
  d.Click(KIVOCOMP_ID_KIVO1);
  EXPECT_FALSE(d.Shown(KIVOCOMP_ID_DEBLOCK) || d.Shown(KIVOCOMP_ID_VAQ) || d.Shown(KIVOCOMP_ID_SLICES));
}

TEST(KivoCompDialog, AlphaMenuItemsCaptionsAndCodes) {
  CompDialog d("");
  EXPECT_EQ(d.Text(KIVOCOMP_ID_ALPHA), "Set Alpha plane options (currently off)...");
  const struct {
    int32_t pick;
    int32_t flags;
    const char* caption;
  } steps[] = {
      {4, 0, "Set Alpha plane options (currently off)..."},  // greyed while the plane is off
      {3, 0, "Set Alpha plane options (currently off)..."},  // the separator
      {2, 1, "Include Alpha plane"},
      {5, 3, "Include Alpha plane (input premult)"},
      {4, 11, "Include Alpha plane (no weighting, input premult)"},
      {6, 15, "Include Alpha plane (no weighting, input premult, output premult)"},
      {5, 13, "Include Alpha plane (no weighting, output premult)"},
      {0, 13, "Include Alpha plane (no weighting, output premult)"},
      {2, 1, "Include Alpha plane"},
      {1, 0, "Set Alpha plane options (currently off)..."},
  };
  for (const auto& step : steps) {
    ASSERT_TRUE(UiSetScriptedMenuPicks(std::to_string(step.pick).c_str()));
    d.Click(KIVOCOMP_ID_ALPHA);
    EXPECT_EQ(KivoCompDialog.alphaFlags, step.flags) << step.pick;
    EXPECT_EQ(d.Text(KIVOCOMP_ID_ALPHA), step.caption);
    EXPECT_EQ(d.Check(KIVOCOMP_ID_ALPHA), step.flags & 1);
  }
  const std::pair<uint32_t, int32_t> codes[] = {{0, 0}, {1000, 1}, {3000, 3}, {7200, 7}, {21000, 9}, {31000, 9},
                                                {11000, 1}, {27000, 15}};
  for (const auto& [code, flags] : codes) {
    EXPECT_EQ(ToolDlgAlphaFlagsFromCode(code), flags) << code;
    EXPECT_EQ(ToolDlgAlphaFlagsFromCode(ToolDlgAlphaCodeFromFlags(flags)), flags) << code;
  }
  EXPECT_EQ(ToolDlgAlphaCodeFromFlags(15), 27000u);
}

TEST(KivoCompDialog, OutputNameFollowsTheCodecAndSoundControlsFollowTheirBox) {
  const struct {
    const char* field;
    int32_t radio;
    const char* want;
  } cases[] = {
      {"clip.kvo", KIVOCOMP_ID_KIVO2, "clip.kv2"},     // no "New_" on the way
      {"clip", KIVOCOMP_ID_KIVO2_HDR, "clip.kv2"},     // nothing added to the name
      {"", KIVOCOMP_ID_KIVO2, ""},                     // an empty field stays empty
      {"/v/out.kv2", KIVOCOMP_ID_KIVO1, "/v/out.kvo"},
  };
  for (const auto& c : cases) {
    CompDialog d(c.radio == KIVOCOMP_ID_KIVO1 ? "" : " /v1", "in.avi");
    UiSetControlText(d.dialog, KIVOCOMP_ID_OUTPUT, c.field);
    d.Click(c.radio);
    EXPECT_EQ(d.Text(KIVOCOMP_ID_OUTPUT), c.want) << c.field;
  }
  // The input itself as output gets "New_"; a series names its output without the digits.
  EXPECT_EQ(CompDialog("", "clip.kv2").Text(KIVOCOMP_ID_OUTPUT), "New_clip.kv2");
  EXPECT_EQ(CompDialog("", "shot???.png*1-240").Text(KIVOCOMP_ID_OUTPUT), "shot.kv2");

  CompDialog d("");
  for (int32_t id : {511, 559, 528, 581, 592, 593}) EXPECT_TRUE(d.Enabled(id)) << id;
  d.Click(KIVOCOMP_ID_SOUND);
  for (int32_t id : {511, 559, 528, 581, 592, 593}) EXPECT_FALSE(d.Enabled(id)) << id;
  CompDialog silent(" /nosound");
  EXPECT_FALSE(silent.Enabled(KIVOCOMP_ID_LEVEL));
}

TEST(KivoCompDialog, DefaultsOutputChecksAndTooLongLists) {
  CompDialog d(" /v1 /xyz /d2000");
  d.Click(KIVOCOMP_ID_DEFAULTS);
  EXPECT_EQ(d.Codec(), "100");
  EXPECT_EQ(d.Text(KIVOCOMP_ID_EXTRA), "");
  EXPECT_TRUE(d.Lines().empty());
  EXPECT_EQ(d.Stored(), "");
  // No output name: the notice, and the dialog stays.
  UiSetControlText(d.dialog, KIVOCOMP_ID_OUTPUT, "  ");
  EXPECT_FALSE(ToolDlgKivoCompStore(d.dialog));
  testing::internal::CaptureStderr();
  d.Click(UI_BUTTON_OK);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Notice...: No output name chosen.\n");
  EXPECT_TRUE(UiIsWindow(d.dialog));
  // A name without extension gets the codec's.
  UiSetControlText(d.dialog, KIVOCOMP_ID_OUTPUT, "my out");
  EXPECT_TRUE(ToolDlgKivoCompStore(d.dialog));
  EXPECT_EQ(KivoCompDialog.inputAndOutput, "clip.avi \"my out.kv2\"");

  // Entries whose switches pass 32,767 characters with the rest: the notice, false, the dialog stays.
  std::string many;
  for (int i = 0; i < 1500; ++i) many += " /fliph(" + std::to_string(i + 1) + ")";
  CompDialog full(many.c_str());
  UiSetControlText(full.dialog, KIVOCOMP_ID_EXTRA, std::string(20000, 'x').c_str());
  testing::internal::CaptureStderr();
  EXPECT_FALSE(ToolDlgKivoCompStore(full.dialog));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Notice...: The frame control settings are too long to save together - remove or shorten some.\n");
  EXPECT_LT(std::strlen(KivoCompSavedSwitches()), SWITCH_TEXT_SIZE);
}

TEST(KivoCompDialog, BatchModeNamesAFolder) {
  FrontPathFolder path;
  CompDialog d("", "a.avi", 1);
  EXPECT_EQ(d.Text(KIVOCOMP_ID_OUTPUT), BrowserFolder);
  EXPECT_EQ(d.Text(KIVOCOMP_ID_OUTPUT_GROUP), " &Output directory info: ");
  EXPECT_FALSE(d.Enabled(UI_BUTTON_OK));
  d.Click(KIVOCOMP_ID_KIVO1);  // the folder keeps its name
  EXPECT_EQ(d.Text(KIVOCOMP_ID_OUTPUT), BrowserFolder);
  EXPECT_TRUE(ToolDlgKivoCompStore(d.dialog));
  EXPECT_EQ(KivoCompDialog.inputAndOutput, BrowserFolder);
}

// Browse: the save picker of the codec's kind on the name without its extension; in batch mode the
// folder picker.
TEST(KivoCompDialog, BrowsePicksAnOutputOfTheCodecsKindOrAFolder) {
  FrontPathFolder path;
  std::filesystem::create_directory(path.path / "sub");
  const std::filesystem::path before = std::filesystem::current_path();
  std::vector<std::string> seen;
  {
    FrontDialogDriver driver([&](UiWindow picker, const char*) {
      seen.push_back(UiGetWindowText(picker) + " | " + UiGetControlText(picker, UI_FILE_ID_NAME));
      if (seen.size() == 1) UiSetControlText(picker, UI_FILE_ID_NAME, "picked");
      if (seen.size() == 3) UiClickControl(picker, UI_FILE_ID_LIST, 0);
      UiClickControl(picker, seen.size() == 2 ? UI_FILE_ID_CANCEL : UI_FILE_ID_OK);
    });
    CompDialog d("", "clip.avi");
    d.Click(KIVOCOMP_ID_BROWSE);
    EXPECT_EQ(d.Text(KIVOCOMP_ID_OUTPUT), (path.path / "picked.kv2").string());
    d.Click(KIVOCOMP_ID_KIVO1);
    d.Click(KIVOCOMP_ID_BROWSE);  // cancelled: the field stays
    EXPECT_EQ(d.Text(KIVOCOMP_ID_OUTPUT), (path.path / "picked.kvo").string());
    CompDialog batch("", "a.avi", 1);
    batch.Click(KIVOCOMP_ID_BROWSE);
    EXPECT_EQ(batch.Text(KIVOCOMP_ID_OUTPUT), (path.path / "sub").string());
  }
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], "Choose the output Kivo filename... | clip.kv2");
  EXPECT_EQ(seen[1], "Choose the output Kivo filename... | picked.kvo");
  EXPECT_EQ(seen[2].substr(0, 33), "Choose the output directory... | ");
  std::filesystem::current_path(before);
}

// The whole action of "&Kivo" through a tools folder of recorders.
struct RunFixture {
  std::filesystem::path before = std::filesystem::current_path();  // the runs start the tool in `Path`
  FrontPathFolder path;
  FrontRecordingTools tools;
  std::vector<std::string> queued;
  static RunFixture* current;
  RunFixture() {
    static bool registered = (ResourcesRegister(), true);
    (void)registered;
    KivoCompSavedSwitches()[0] = 0;
    current = this;
    BrowserEntryTable table = {};
    table.batchFindOrStart = [] { return true; };
    table.batchSendLine = [](const char* text) {
      current->queued.push_back(text);
      return int32_t{1};
    };
    BrowserSetEntries(table);
  }
  ~RunFixture() {
    std::filesystem::current_path(before);
    BrowserSetEntries({});
    KivoCompSavedSwitches()[0] = 0;
    UiSetScriptedAnswers(nullptr);
    UiInjectModifierState(0);
  }
};
RunFixture* RunFixture::current = nullptr;

TEST(KivoCompDialog, RunsAndQueuesTheCompressorLines) {
  RunFixture f;
  const std::string owner = std::to_string(uintptr_t(7));
  {
    FrontDialogDriver driver([](UiWindow d, const char*) {
      UiClickControl(d, KIVOCOMP_ID_OVERWRITE);
      UiClickControl(d, UI_BUTTON_OK);
    });
    ToolDlgKivoComp(7, "clip.avi");
  }
  EXPECT_EQ(f.tools.AwaitCalls(1),
            (std::vector<std::vector<std::string>>{{"ZELVideo64", "Kivo2c", "clip.avi", "clip.kv2", "/o", "/#7"}}));
  EXPECT_EQ(std::string(KivoCompSavedSwitches()), " /o");
  // "Kivo 1", and Shift: the line goes to the clipboard without its owner switch.
  {
    FrontDialogDriver driver([](UiWindow d, const char*) {
      UiClickControl(d, KIVOCOMP_ID_KIVO1);
      UiClickControl(d, UI_BUTTON_OK);
      UiInjectModifierState(UI_MOD_SHIFT);
    });
    ToolDlgKivoComp(7, "\"my clip.avi\"");
  }
  std::string clipboard;
  ASSERT_TRUE(UiGetClipboardText(&clipboard));
  EXPECT_EQ(clipboard, "\"" + std::string(ProgramFolder) + "ZELVideo64\" Kivoc \"my clip.avi\" \"my clip.kvo\"  /v1 /o");
  UiInjectModifierState(0);
  // Cancel stores what was set and runs nothing.
  {
    FrontDialogDriver driver([](UiWindow d, const char*) {
      UiClickControl(d, KIVOCOMP_ID_KIVO2);
      UiClickControl(d, UI_BUTTON_CANCEL);
    });
    ToolDlgKivoComp(7, "clip.avi");
  }
  EXPECT_EQ(std::string(KivoCompSavedSwitches()), " /o");
  EXPECT_EQ(f.tools.Calls().size(), 1u);
  // Batch: one line per file, outputs bare in `Path`.
  UiSetScriptedAnswers("yes");
  {
    FrontDialogDriver driver([](UiWindow d, const char*) { UiClickControl(d, KIVOCOMP_ID_BATCH); });
    ToolDlgKivoComp(7, "\"a.avi\" \"b c.mov\" ");
  }
  EXPECT_EQ(f.queued, (std::vector<std::string>{std::string("cd ") + BrowserFolder, "Kivo2c a.avi a.kv2  /o",
                                                "Kivo2c \"b c.mov\" \"b c.kv2\"  /o"}));
  // Batch to another folder: the outputs name it.
  f.queued.clear();
  UiSetScriptedAnswers("yes");
  {
    FrontDialogDriver driver([](UiWindow d, const char*) {
      UiSetControlText(d, KIVOCOMP_ID_OUTPUT, "/out");
      UiClickControl(d, KIVOCOMP_ID_KIVO1);
      UiClickControl(d, KIVOCOMP_ID_BATCH);
    });
    ToolDlgKivoComp(7, "\"a.avi\" \"b.avi\"");
  }
  EXPECT_EQ(f.queued, (std::vector<std::string>{std::string("cd ") + BrowserFolder, "Kivoc a.avi \"/out/a.kvo\"  /v1 /o",
                                                "Kivoc b.avi \"/out/b.kvo\"  /v1 /o"}));
  // Without batch, one queued line.
  f.queued.clear();
  {
    FrontDialogDriver driver([](UiWindow d, const char*) { UiClickControl(d, KIVOCOMP_ID_BATCH); });
    ToolDlgKivoComp(7, "clip.avi");
  }
  EXPECT_EQ(f.queued, (std::vector<std::string>{std::string("cd ") + BrowserFolder, "Kivoc clip.avi clip.kvo  /v1 /o"}));
}

TEST(KivoCompDialog, ASeriesIsCompressedAsOneInput) {
  RunFixture f;
  for (int i = 1; i <= 240; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "shot%03d.png", i);
    f.path.Write(name, "x");
  }
  UiSetScriptedAnswers("yes");
  {
    FrontDialogDriver driver([](UiWindow d, const char*) { UiClickControl(d, UI_BUTTON_OK); });
    ToolDlgKivoComp(9, "shot001.png");
  }
  EXPECT_EQ(f.tools.AwaitCalls(1),
            (std::vector<std::vector<std::string>>{{"ZELVideo64", "Kivo2c", "shot???.png*1-240", "shot.kv2", "/#9"}}));
}

// The recorded line runs for real: the compressor makes the series into a file the run-time library
// reads whole.
TEST(KivoCompDialog, TheRecordedLineCompressesASeries) {
  RunFixture f;
  const KivoCompClip series = KivoCompMakeSeries(f.path.path.string(), 160, 96, 30);
  if (series.missingTool) GTEST_SKIP() << series.error;
  ASSERT_EQ(series.error, "");
  std::snprintf(KivoCompSavedSwitches(), SWITCH_TEXT_SIZE, " /slices2 /d200000 /smooth1(1-10)");
  UiSetScriptedAnswers("yes");
  {
    FrontDialogDriver driver([](UiWindow d, const char*) { UiClickControl(d, UI_BUTTON_OK); });
    ToolDlgKivoComp(9, "shot001.png");
  }
  const auto calls = f.tools.AwaitCalls(1);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], (std::vector<std::string>{"ZELVideo64", "Kivo2c", "shot0??.png*1-30", "shot0.kv2", "/slices2", "/d200000", "/smooth1(1-10)", "/#9"}));
  // The window of a tool started from the browser waits to be closed; the bare owner switch closes it.
  std::vector<std::string> arguments(calls[0].begin() + 1, calls[0].end());
  arguments.back() = "/#";
  const KivoCompProgramRun run = KivoCompRunProgram(ZEL_VIDEO64_BINARY, f.path.path.string(), arguments, nullptr);
  EXPECT_EQ(run.status, 0) << run.printed;
  KivoInstallDecoders();
  const KivoCompOutputFacts facts = KivoCompReadOutput(f.path.Name("shot0.kv2"), nullptr);
  EXPECT_EQ(facts.error, "");
  EXPECT_EQ(facts.frames, 30u);
  EXPECT_EQ(facts.width, 160u);
}

}  // namespace
