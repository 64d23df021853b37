// The option dialogs headless, through every text they write at run time: each caption a menu choice
// writes onto its button, the alpha button's caption of every flag, the output group's caption in
// batch mode and the items of the player's drop-down lists show whole in their controls.
#include <gtest/gtest.h>

#include "host/ui/testing/shown_whole.h"
#include "shell/tool_runner.h"
#include "tools/conv_dialog.h"
#include "tools/front/alpha_menu.h"
#include "tools/kivo_comp_dialog.h"
#include "tools/korva_comp_dialog.h"
#include "tools/play_dialogs.h"
#include "tools/testing/option_dialog_fixture.h"
#include "tools/to_exe_dialog.h"

namespace {

// Each cut text adds its own non-fatal failure, so one run lists them all, with `when` telling
// which state of the dialog cut them.
void ExpectShownWhole(UiWindow dialog, const std::string& when) {
  for (const std::string& cut : UiTestTextsNotShownWhole(dialog)) ADD_FAILURE() << when << ": " << cut;
}

TEST(OptionDialogTexts, MainCompressorMenuChoicesAndAlphaCaptionsFitTheirButtons) {
  OptionDialogFixture f;
  for (int32_t batch : {0, 1}) {
    KivoCompDialog.input = "clip.avi";
    KivoCompDialog.batch = batch;
    // The dialog object lives only in the inner block, so the ranges are set up before it exists
    // and freed after it is gone, once for each value of `batch`.
    RangeEditInit(&KivoCompDialog.ranges, 3, 530, 531, 532, 533, 534, 535);
    {
      TestDialog d("KIVOCOMP", ToolDlgKivoCompProc);
      ExpectShownWhole(d, batch ? "batch" : "opened");
      // Each menu's every item in turn (the slices menu has five).
      for (int32_t button : {KIVOCOMP_ID_DEBLOCK, KIVOCOMP_ID_VAQ, KIVOCOMP_ID_SLICES})
        for (const char* pick : {"1", "2", "3", "4", "5"}) {
          // The pick has to be in place before the click that opens the menu; the pump then
          // handles waiting messages before the captions are measured.
          ASSERT_TRUE(UiSetScriptedMenuPicks(pick));
          UiClickControl(d, button);
          ToolPumpMessages();
          ExpectShownWhole(d, std::to_string(button) + " item " + pick);
        }
      // Clears the script, which would otherwise still hold the last pick, "5".
      UiSetScriptedMenuPicks(nullptr);
      // Four flag bits give 16 combinations, 0 to 15; each caption is written directly, without
      // going through the menu.
      for (int32_t flags = 0; flags < 16; ++flags) {
        ToolDlgAlphaCaption(d, KIVOCOMP_ID_ALPHA, flags);
        ExpectShownWhole(d, "alpha flags " + std::to_string(flags));
      }
    }
    RangeEditFreeAll(&KivoCompDialog.ranges);
  }
}

TEST(OptionDialogTexts, OlderCompressorConverterAndCompilerCaptionsFit) {
  OptionDialogFixture f;
  for (int32_t batch : {0, 1}) {
    const std::string when = batch ? "batch" : "one file";
    // This state outlives the dialog, so it is reset first and nothing from an earlier pass or
    // test carries over.
    KorvaCompDialog() = {};
    KorvaCompDialog().input = "clip.avi";
    KorvaCompDialog().selection = "\"clip.avi\" \"b.avi\"";
    KorvaCompDialog().batch = batch;
    {
      TestDialog d("KRVCOMP", ToolDlgKorvaCompProc);
      // One open dialog takes all three scalings, each caption replacing the one before.
      for (int32_t scaling = 0; scaling < 3; ++scaling) {
        ToolDlgKorvaCompSetScaling(d, scaling);
        ExpectShownWhole(d, when + ", scaling " + std::to_string(scaling));
      }
    }
    ConvDialog() = {};
    ConvDialog().input = ConvDialog().output = "clip.avi";
    ConvDialog().batch = batch;
    {
      TestDialog d("KIVOVDLG", ToolDlgConvProc);
      for (int32_t flags = 0; flags < 16; ++flags) {
        ToolDlgAlphaCaption(d, 581, flags);
        ExpectShownWhole(d, when + ", alpha flags " + std::to_string(flags));
      }
    }
    // Format and batch are set before the dialog is created, so each pair of values gets a new
    // dialog.
    for (int32_t format : {0, 1}) {
      ToExeDialog() = {};
      ToExeDialog().format = format;
      ToExeDialog().batch = batch;
      ToExeDialog().videos = "\"clip.kv2\"";
      TestDialog d("ZEL2EXED", ToolDlgToExeProc);
      ExpectShownWhole(d, when + ", format " + std::to_string(format));
    }
  }
}

TEST(OptionDialogTexts, PlayerDropDownItemsFitTheOpenList) {
  OptionDialogFixture f;
  for (int32_t kivo : {1, 0}) {
    PlayDialog() = {};
    // Both players share one dialog procedure, so `kivo` has to agree with the dialog name chosen
    // below.
    PlayDialog().kivo = kivo;
    PlayDialog().list = " \"clip.kv2\"";
    TestDialog d(kivo ? "KIVOPLAY" : "KRVPLAY", ToolDlgPlayProc);
    ExpectShownWhole(d, kivo ? "KIVOPLAY" : "KRVPLAY");
  }
}

}  // namespace
