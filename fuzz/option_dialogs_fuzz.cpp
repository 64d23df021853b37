// Fills each option dialog of the file browser from an arbitrary saved switch text and stores it
// back, headless. Byte 0 picks the dialog (mod 8: the Korvane compressor, the two mixers, the
// converter, the two players, the video-to-executable dialog, the Kivo compressor); the rest is the
// saved text. The
// stored text stays within 32,767 characters, and filling from it and storing again gives it back.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "resources/resources.h"
#include "shell/entry.h"
#include "tools/conv_dialog.h"
#include "tools/kivo_comp_dialog.h"
#include "tools/korva_comp_dialog.h"
#include "tools/mix_dialogs.h"
#include "tools/option_dialog.h"
#include "tools/play_dialogs.h"
#include "tools/to_exe_dialog.h"

namespace {

void Check(bool holds) {
  if (!holds) std::abort();
}

struct Dialog {
  const char* name;
  UiWindowProc proc;
  int32_t saved;  // index of BrowserSwitches, -1 for the compile switches
};

const Dialog kDialogs[] = {
    {"KRVCOMP", ToolDlgKorvaCompProc, SAVED_KORVA_COMP}, {"KIVOMDLG", ToolDlgMixProc, SAVED_KIVO_MIX},
    {"KRVMDLG", ToolDlgMixProc, SAVED_KORVA_MIX},        {"KIVOVDLG", ToolDlgConvProc, SAVED_KIVO_CONV},
    {"KIVOPLAY", ToolDlgPlayProc, SAVED_KIVO_PLAY},      {"KRVPLAY", ToolDlgPlayProc, SAVED_KORVA_PLAY},
    {"ZEL2EXED", ToolDlgToExeProc, -1},                  {"KIVOCOMP", ToolDlgKivoCompProc, SAVED_KIVO_COMP},
};

// One fill and store of the dialog on the text; the stored text.
std::string FillAndStore(int32_t which, const std::string& text) {
  const Dialog& d = kDialogs[which];
  if (d.saved >= 0) std::memcpy(BrowserSwitches[d.saved], text.c_str(), text.size() + 1);
  switch (which) {
    case 0: KorvaCompDialog() = {}, KorvaCompDialog().input = "clip.avi"; break;
    case 1:
    case 2: MixDialog() = {}, MixDialog().kivo = which == 1, MixDialog().video = "clip.kv2", MixDialog().sound = "c.wav"; break;
    case 3: ConvDialog() = {}, ConvDialog().input = ConvDialog().output = "clip.avi"; break;
    case 4:
    case 5: PlayDialog() = {}, PlayDialog().kivo = which == 4, PlayDialog().list = " \"clip.kv2\""; break;
    case 6: ToExeDialog() = {}, ToExeDialog().videos = "clip.kv2", ToExeDialog().compileSwitches = text; break;
    default:
      KivoCompDialog.input = "clip.avi";
      KivoCompDialog.batch = 0;
      RangeEditInit(&KivoCompDialog.ranges, RANGE_EDIT_RATES | RANGE_EDIT_FILTERS, KIVOCOMP_ID_LIST,
                    KIVOCOMP_ID_LIST + 1, KIVOCOMP_ID_LIST + 2, KIVOCOMP_ID_LIST + 3, KIVOCOMP_ID_LIST + 4,
                    KIVOCOMP_ID_LIST + 5);
      break;
  }
  const UiWindow dialog = UiCreateDialog(d.name, UI_NO_WINDOW, d.proc, nullptr);
  Check(dialog != UI_NO_WINDOW);
  switch (which) {
    case 0: Check(ToolDlgKorvaCompStore(dialog)); break;
    case 1: Check(ToolDlgKivoMixStore(dialog)); break;
    case 2: Check(ToolDlgKorvaMixStore(dialog)); break;
    case 3: Check(ToolDlgConvStore(dialog)); break;
    case 4: ToolDlgKivoPlayStore(dialog); break;
    case 5: ToolDlgKorvaPlayStore(dialog); break;
    case 6: Check(ToolDlgToExeStore(dialog)); break;
    default: Check(ToolDlgKivoCompStore(dialog)); break;
  }
  UiDestroyWindow(dialog);
  if (d.saved < 0) {
    // The compile switches are stored in double quotes; filling shows them without.
    const std::string& quoted = ToExeDialog().compileSwitches;
    Check(quoted.size() >= 2 && quoted.front() == '"' && quoted.back() == '"' && quoted.size() <= 255);
    return quoted.substr(1, quoted.size() - 2);
  }
  return BrowserSwitches[d.saved];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = (setenv("ZEL_HEADLESS", "1", 1), ResourcesRegister(), true);
  (void)ready;
  if (size < 1 || size > 4096) return 0;
  const int32_t which = data[0] % 8;
  std::string text;
  for (size_t i = 1; i < size; ++i) text += data[i] ? static_cast<char>(data[i]) : ' ';
  const std::string first = FillAndStore(which, text);
  Check(first.size() <= DLG_SWITCH_LIMIT);
  Check(FillAndStore(which, first) == first);
  return 0;
}
