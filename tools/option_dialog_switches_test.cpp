// Every option dialog that stores switches, filled from the switch reader's cut cases: the dialog
// reads the value-less switch, keeps what is left as the reader leaves it, stores that, and a fill
// from what it stored stores the same again.
#include <gtest/gtest.h>

#include <string>

#include "shell/testing/switch_cut_cases.h"
#include "tools/conv_dialog.h"
#include "tools/kivo_comp_dialog.h"
#include "tools/korva_comp_dialog.h"
#include "tools/mix_dialogs.h"
#include "tools/option_dialog.h"
#include "tools/play_dialogs.h"
#include "tools/testing/option_dialog_fixture.h"

namespace {

constexpr int32_t kExtrasId = 306;

struct Dialog {
  const char* name;
  UiWindowProc proc;
  char* saved;
  void (*prepare)();
  void (*store)(UiWindow dialog);
  // The value-less switch it reads in place of "/o"; the players have no extra switches, and a
  // text with any left over fills them with nothing.
  const char* taken;
  bool extras;
};

const Dialog kDialogs[] = {
    {"KRVCOMP", ToolDlgKorvaCompProc, BrowserSwitches[SAVED_KORVA_COMP],
     [] { KorvaCompDialog() = {}, KorvaCompDialog().input = "clip.avi"; },
     [](UiWindow d) { ToolDlgKorvaCompStore(d); }, "/o", true},
    {"KIVOCOMP", ToolDlgKivoCompProc, BrowserSwitches[SAVED_KIVO_COMP],
     [] {
       KivoCompDialog.input = "clip.avi";
       KivoCompDialog.batch = 0;
       RangeEditInit(&KivoCompDialog.ranges, RANGE_EDIT_RATES | RANGE_EDIT_FILTERS, KIVOCOMP_ID_LIST,
                     KIVOCOMP_ID_LIST + 1, KIVOCOMP_ID_LIST + 2, KIVOCOMP_ID_LIST + 3, KIVOCOMP_ID_LIST + 4,
                     KIVOCOMP_ID_LIST + 5);
     },
     [](UiWindow d) { ToolDlgKivoCompStore(d); }, "/o", true},
    {"KIVOMDLG", ToolDlgMixProc, BrowserSwitches[SAVED_KIVO_MIX],
     [] { MixDialog() = {}, MixDialog().kivo = 1, MixDialog().video = "clip.kv2", MixDialog().sound = "c.wav"; },
     [](UiWindow d) { ToolDlgKivoMixStore(d); }, "/o", true},
    {"KRVMDLG", ToolDlgMixProc, BrowserSwitches[SAVED_KORVA_MIX],
     [] { MixDialog() = {}, MixDialog().kivo = 0, MixDialog().video = "clip.krv", MixDialog().sound = "c.wav"; },
     [](UiWindow d) { ToolDlgKorvaMixStore(d); }, "/o", true},
    {"KIVOVDLG", ToolDlgConvProc, BrowserSwitches[SAVED_KIVO_CONV],
     [] { ConvDialog() = {}, ConvDialog().input = ConvDialog().output = "clip.avi"; },
     [](UiWindow d) { ToolDlgConvStore(d); }, "/o", true},
    {"KIVOPLAY", ToolDlgPlayProc, BrowserSwitches[SAVED_KIVO_PLAY],
     [] { PlayDialog() = {}, PlayDialog().kivo = 1, PlayDialog().list = " \"clip.kv2\""; },
     [](UiWindow d) { ToolDlgKivoPlayStore(d); }, "/s", false},
    {"KRVPLAY", ToolDlgPlayProc, BrowserSwitches[SAVED_KORVA_PLAY],
     [] { PlayDialog() = {}, PlayDialog().kivo = 0, PlayDialog().list = " \"clip.krv\""; },
     [](UiWindow d) { ToolDlgKorvaPlayStore(d); }, "/s", false},
};

// Fills the dialog from saved and stores it; the extra switches it showed and the stored text.
std::pair<std::string, std::string> FillAndStore(const Dialog& d, const std::string& saved) {
  std::snprintf(d.saved, SWITCH_TEXT_SIZE, "%s", saved.c_str());
  d.prepare();
  TestDialog dialog(d.name, d.proc);
  const std::string extras = d.extras ? UiGetControlText(dialog, kExtrasId) : "";
  d.store(dialog);
  return {extras, d.saved};
}

TEST(OptionDialogSwitches, TakingASwitchKeepsTheRestAsTheReaderLeavesIt) {
  OptionDialogFixture f;
  for (const Dialog& d : kDialogs) {
    for (const switch_cut_cases::Case& c : switch_cut_cases::kCases) {
      std::string saved = c.text;
      saved.replace(saved.find("/o"), 2, d.taken);
      const std::string left = DlgTrimmed(c.left);
      const std::string when = std::string(d.name) + " from " + saved;

      const auto [extras, stored] = FillAndStore(d, saved);
      if (d.extras) {
        EXPECT_EQ(extras, left) << when;
        EXPECT_EQ(stored, std::string(" ") + d.taken + (left.empty() ? "" : " " + left)) << when;
      } else {
        EXPECT_EQ(stored, left.empty() ? std::string(" ") + d.taken : "") << when;
      }
      EXPECT_EQ(FillAndStore(d, stored).second, stored) << when;
    }
  }
  RangeEditFreeAll(&KivoCompDialog.ranges);
}

}  // namespace
