/*
 * Turns one saved switch string into dialog controls and back, then starts the compressor or
 * queues batch lines. The fill works on a scratch copy of the string and puts what no control
 * claims into the extras box; the store rebuilds the string in a fixed order. The window
 * procedure, fill and store share the state, editor and scaling variables below, so only one such
 * dialog can be open at a time. ToolDlgKorvaComp sets the state before the dialog runs and, after
 * it closes, uses the names and switches the last store left.
 */
#include "tools/korva_comp_dialog.h"

#include <cstdio>

#include "shell/entry.h"
#include "shell/tool_start.h"
#include "tools/browser.h"
#include "tools/browser_icons.h"
#include "tools/front/file_series.h"
#include "tools/front/pickers.h"
#include "tools/front/selection_names.h"
#include "tools/option_dialog.h"
#include "tools/range_editor.h"

namespace {

// ID_WIN_COLORS, ID_HALFTONE and ID_PAL_MODE are each the first of three consecutive radios, so
// the two numbers after them are taken as well. ID_BATCH doubles as the dialog result that leads
// to Queue.
enum : int32_t {
  ID_GROUP = 1500, ID_OUTPUT = 500, ID_BROWSE = 501, ID_OVERWRITE = 502, ID_FORCE_RATE = 509, ID_ADJUST_RATE = 522,
  ID_PAL_INPUT = 583, ID_PAL_FILE = 584, ID_PAL_NAME = 585, ID_PAL_BROWSE = 586, ID_PAL_EVERY = 534,
  ID_COLORS = 528, ID_PAL_START = 530, ID_PAL_ROTATE = 532, ID_WIN_COLORS = 536, ID_HALFTONE = 540,
  ID_PAL_MODE = 544, ID_SOUND = 587, ID_LEVEL = 511, ID_TRACK = 592, ID_SOUND_RATE = 559, ID_SCALING = 575,
  ID_RING = 588, ID_AUTO_KEY = 570, ID_PREVIEW = 508, ID_EXTRAS = 306, ID_TOOL_HELP = 320, ID_HELP = 601,
  ID_FAQ = 602, ID_BATCH = 620,
};
enum : uint32_t { MSG_SCALING_PICK = UI_MSG_PRIVATE + 71 };

constexpr const char* kTitle = "Korvane Compressor";

KorvaCompDialogState state;
// Holds the frame-control ranges from UI_MSG_CREATE to UI_MSG_DESTROY; the fill parses into it and
// the store formats out of it.
RangeEditor editor;
std::string extras;
// The store reads this value, not the button, whose check mark cannot tell interlaced from
// doubled. Change it through ToolDlgKorvaCompSetScaling so that caption and check mark follow.
int32_t scaling = 0;

char* Saved() { return BrowserSwitches[SAVED_KORVA_COMP]; }

// Three radios read from one value: 0, 1 and 2 check the first, second and third; others the first.
void CheckOfThree(UiWindow dialog, int32_t firstId, int32_t value) {
  for (int32_t i = 0; i < 3; ++i) UiSetCheck(dialog, firstId + i, (value >= 0 && value <= 2 ? value : 0) == i);
}

void EnableSound(UiWindow dialog) {
  const bool on = DlgChecked(dialog, ID_SOUND);
  const int32_t ids[] = {ID_LEVEL, ID_SOUND_RATE, 590, 591, ID_TRACK, 593};
  for (int32_t id : ids) UiEnableControl(dialog, id, on);
}

// The items stand in the order of the scaling values. A pick comes back counted from 1, so
// "Doubled" arrives as 3 and the window procedure turns it into 2.
void ScalingMenu(UiWindow dialog) {
  const UiMenuItem items[] = {
      {"No scaling compression (default)", scaling == 0},
      {"Interlaced - compress every other line (played back interlaced)", scaling == 1},
      {"Doubled - compress at half height (played back with the lines doubled)", scaling == 2},
  };
  int32_t x, y;
  DlgMenuPoint(dialog, ID_SCALING, &x, &y);
  UiOpenMenu(dialog, items, 3, x, y, MSG_SCALING_PICK);
}

void Browse(UiWindow dialog) {
  std::string name = DlgText(dialog, ID_OUTPUT);
  const bool picked = state.batch ? ToolDlgPickFolder(&name, "Choose the output directory...", dialog)
                                  : ToolDlgPickSaveFile(&name, TOOL_FILE_KRV, "Choose the output Korvane filename...", dialog);
  if (picked) UiSetControlText(dialog, ID_OUTPUT, name.c_str());
}

void BrowsePalette(UiWindow dialog) {
  std::string name = DlgText(dialog, ID_PAL_NAME);
  if (!ToolDlgPickOpenFiles(&name, 2, "Choose the input palette filename...", dialog)) return;
  UiSetControlText(dialog, ID_PAL_NAME, name.c_str());
  // The store writes /palfile only while ID_PAL_FILE is checked, so picking a file has to move the
  // radio too.
  UiSetCheck(dialog, ID_PAL_INPUT, 0);
  UiSetCheck(dialog, ID_PAL_FILE, 1);
}

// Why run or batch did not close: no output, or the frame-control text did not fit (said already).
const char* Failure(UiWindow dialog) { return DlgText(dialog, ID_OUTPUT).empty() ? "No output name chosen." : nullptr; }

// Runs after the dialog has closed, so it takes everything from the state and the saved switches,
// not from controls.
void Queue() {
  const std::string switches = Saved();
  if (!state.batch) {
    DlgQueueLines({"Korva " + state.inputOutput + " " + switches});
    return;
  }
  std::vector<std::string> lines;
  const std::string folder = DlgPathFolder(state.output);
  for (const std::string& name : DlgSelectionNames(state.selection.c_str())) {
    // Keeps only the name part of each selected file and changes its extension: "my clip.kv2" with
    // the folder "/out" becomes "/out/my clip.krv".
    std::string output = folder + name.substr(ToolDlgNameOffset(name.c_str()));
    ToolDlgOutputName(&output, TOOL_FILE_KRV);
    lines.push_back("Korva " + DlgQuoted(name) + " " + DlgQuoted(DlgDropPath(output)) + " " + switches);
  }
  DlgQueueLines(lines);
}

}  // namespace

KorvaCompDialogState& KorvaCompDialog() { return state; }

void ToolDlgKorvaCompSetScaling(UiWindow dialog, int32_t value) {
  static const char* const captions[] = {"Set scaling compression options", "Interlaced (every other line)",
                                         "Doubled (half height, lines doubled)"};
  // Clamped before it indexes the captions; a menu message with 0 arrives here as -1 and means no
  // scaling.
  scaling = value >= 0 && value <= 2 ? value : 0;
  UiSetControlText(dialog, ID_SCALING, captions[scaling]);
  UiSetCheck(dialog, ID_SCALING, scaling != 0);
}

void ToolDlgKorvaCompFill(UiWindow dialog) {
  UiSetWindowText(dialog, (std::string(kTitle) + " - " + state.input + " ...").c_str());
  // The switches are cut out of this copy as they are dealt with; the saved text stays as it is
  // until a store.
  std::vector<char> copy = DlgSwitchCopy(Saved());
  char* text = copy.data();
  extras.clear();

  if (state.batch) {
    UiSetControlText(dialog, ID_OUTPUT, BrowserFolder);
    UiSetControlText(dialog, ID_GROUP, " &Output directory info: ");
    // Control 1 closes the dialog with the result that starts a single process, which has no
    // meaning for a list of files; batch mode leaves only the queue.
    UiEnableControl(dialog, 1, false);
  } else {
    std::string output = state.input;
    ToolDlgOutputName(&output, TOOL_FILE_KRV);
    UiSetControlText(dialog, ID_OUTPUT, output.c_str());
  }
  DlgFillPresent(dialog, ID_OVERWRITE, text, "Overwrite;O");
  const bool noSound = SwitchPresent(text, "NoSound");
  const bool interlaced = SwitchPresent(text, "Interlaced");
  const bool doubled = SwitchPresent(text, "Doubled");
  DlgFillPresent(dialog, ID_RING, text, "Ring");
  DlgFillString(dialog, ID_FORCE_RATE, text, "ForceFrameRate;F");
  DlgFillString(dialog, ID_ADJUST_RATE, text, "AdjustFrameRate;A");
  // The range switches, such as /d and /keyframes, are dealt with here, which is why the drop list
  // below does not name them.
  RangeEditParse(&editor, text);
  RangeEditRefresh(&editor, dialog, -1);

  const bool palFile = DlgFillString(dialog, ID_PAL_NAME, text, "PalFile");
  UiSetCheck(dialog, ID_PAL_FILE, palFile);
  UiSetCheck(dialog, ID_PAL_INPUT, !palFile);
  DlgFillString(dialog, ID_PAL_EVERY, text, "PalEvery");
  DlgFillString(dialog, ID_COLORS, text, "Colors");
  DlgFillString(dialog, ID_PAL_START, text, "PalStart");
  DlgFillString(dialog, ID_PAL_ROTATE, text, "PalRotate");
  CheckOfThree(dialog, ID_WIN_COLORS, SwitchGetInt(text, "WinColors", 0));
  CheckOfThree(dialog, ID_HALFTONE, SwitchGetInt(text, "Halftone", 0));
  // Palette modes 0 and 1 both use the existing palette.
  CheckOfThree(dialog, ID_PAL_MODE, SwitchGetInt(text, "PalMode", 1) - 1);

  // -2 stands for a missing switch: sound is on and the level box empty. /L-1 means no sound, just
  // like /NoSound, and is stored back as /nosound.
  const int32_t level = SwitchGetInt(text, "SoundCompress;L", -2);
  UiSetCheck(dialog, ID_SOUND, !noSound && level != -1);
  UiSetControlText(dialog, ID_LEVEL, level < 100 && level != -2 ? std::to_string(level).c_str() : "");
  const int32_t track = SwitchGetInt(text, "InputTrack", 0);
  UiSetControlText(dialog, ID_TRACK, track > 0 ? std::to_string(track).c_str() : "");
  DlgFillString(dialog, ID_SOUND_RATE, text, "OutputSndRate");

  // Doubled wins when both switches are present, so "/doubled /interlaced" is stored as /doubled.
  ToolDlgKorvaCompSetScaling(dialog, doubled ? 2 : interlaced ? 1 : 0);
  DlgFillString(dialog, ID_AUTO_KEY, text, "AutoKey");
  DlgFillString(dialog, ID_PREVIEW, text, "PreviewFrames;V");

  // Must come after the reads above, since it removes their switches. A switch that gets a control
  // also needs its group here, or it would show up in the extras as well and be stored twice.
  // Repeats go too: of "/halftone1 /halftone2" only the first survives.
  DlgDropGroups(text, {"Overwrite;O", "ForceFrameRate;F", "AdjustFrameRate;A", "PalFile", "PalEvery", "Colors",
                       "PalStart", "PalRotate", "WinColors", "Halftone", "PalMode", "NoSound", "SoundCompress;L",
                       "InputTrack", "OutputSndRate", "Interlaced", "Doubled", "Ring", "AutoKey", "PreviewFrames;V"});
  extras = DlgLeftover(text);
  UiSetControlText(dialog, ID_EXTRAS, extras.c_str());
  // Otherwise the enabling runs only on a click of the sound box, so a fill has to bring it in
  // line itself.
  EnableSound(dialog);
}

// False has two causes. If the range text does not fit, the notice is shown here and the saved
// switches stay untouched; if the output name is empty, the switches are saved all the same and
// Failure supplies the message.
bool ToolDlgKorvaCompStore(UiWindow dialog) {
  state.output = DlgText(dialog, ID_OUTPUT);
  // "my out" becomes "my out.krv"; in batch mode the output is a folder and gets no extension.
  if (!state.batch && !state.output.empty() && !*ToolDlgFindExtension(state.output.c_str())) state.output += ".krv";
  if (!state.batch) state.inputOutput = DlgQuoted(state.input) + " " + DlgQuoted(state.output);

  std::string text;
  if (DlgChecked(dialog, ID_OVERWRITE)) text += " /o";
  if (DlgChecked(dialog, ID_SOUND)) {
    // The default is left out of the text, so this "4" has to match the default level
    // KorvaAudioEncSwitches assumes when the switch is missing.
    DlgAppendValueUnless(&text, "L", DlgValue(dialog, ID_LEVEL), "4");
    DlgAppendValueUnless(&text, "inputtrack", DlgValue(dialog, ID_TRACK), "0");
  } else {
    text += " /nosound";
  }
  DlgAppendValueUnless(&text, "v", DlgValue(dialog, ID_PREVIEW), "8");
  DlgAppendValueUnless(&text, "f", DlgValue(dialog, ID_FORCE_RATE), nullptr);
  DlgAppendValueUnless(&text, "a", DlgValue(dialog, ID_ADJUST_RATE), nullptr);
  DlgAppendValueUnless(&text, "autokey", DlgValue(dialog, ID_AUTO_KEY), "95");
  if (scaling == 1) text += " /interlaced";
  if (scaling == 2) text += " /doubled";
  if (DlgChecked(dialog, ID_RING)) text += " /ring";

  // The length is tested first, so the range editor is not asked to add to a text already over the
  // limit. Its result replaces the text, and the switches below follow the ranges.
  std::vector<char> withRanges = DlgSwitchCopy(text.c_str());
  if (text.size() > DLG_SWITCH_LIMIT || !RangeEditFormat(&editor, withRanges.data())) {
    ToolDlgNotice(dialog, "The frame control settings are too long to save together - remove or shorten some.");
    return false;
  }
  text = withRanges.data();
  DlgAppendValueUnless(&text, "outputsndrate", DlgValue(dialog, ID_SOUND_RATE), nullptr);
  DlgAppendValueUnless(&text, "colors", DlgValue(dialog, ID_COLORS), nullptr);
  DlgAppendValueUnless(&text, "palstart", DlgValue(dialog, ID_PAL_START), nullptr);
  DlgAppendValueUnless(&text, "palrotate", DlgValue(dialog, ID_PAL_ROTATE), nullptr);
  DlgAppendValueUnless(&text, "palevery", DlgValue(dialog, ID_PAL_EVERY), nullptr);
  const std::string palette = DlgValue(dialog, ID_PAL_NAME);
  if (DlgChecked(dialog, ID_PAL_FILE) && !palette.empty()) text += " /palfile\"" + palette + "\"";
  if (DlgChecked(dialog, ID_WIN_COLORS + 1)) text += " /wincolors1";
  if (DlgChecked(dialog, ID_WIN_COLORS + 2)) text += " /wincolors2";
  if (DlgChecked(dialog, ID_HALFTONE + 1)) text += " /halftone1";
  if (DlgChecked(dialog, ID_HALFTONE + 2)) text += " /halftone2";
  // The first radio is mode 1, the default, and writes nothing. The second is mode 2, mirroring
  // the "- 1" in the fill: /palmode2 checks radio 1 counted from 0 and is written as /palmode2
  // again.
  if (DlgChecked(dialog, ID_PAL_MODE + 1)) text += " /palmode2";
  if (DlgChecked(dialog, ID_PAL_MODE + 2)) text += " /palmode3";
  DlgStoreSwitches(Saved(), text, DlgText(dialog, ID_EXTRAS));
  return !state.output.empty();
}

intptr_t ToolDlgKorvaCompProc(UiWindow dialog, uint32_t message, uintptr_t first, intptr_t second) {
  switch (message) {
    case UI_MSG_CREATE:
      // Has to precede the fill, which parses the saved ranges into the editor.
      RangeEditInit(&editor, RANGE_EDIT_RATES | RANGE_EDIT_FILTERS | RANGE_EDIT_LOSSLESS, 650, 651, 652, 653, 654, 655);
      ToolDlgSetIcons(dialog);
      ToolDlgKorvaCompFill(dialog);
      return 0;
    case MSG_SCALING_PICK:
      ToolDlgKorvaCompSetScaling(dialog, static_cast<int32_t>(first) - 1);
      return 0;
    case UI_MSG_COMMAND: {
      // Asked before the click test, so the editor also sees notifications of other kinds; past
      // that test only clicks remain.
      if (RangeEditHandleCommand(&editor, dialog, first)) return 0;
      if ((first >> 16) != UI_NOTIFY_CLICKED) return 0;
      const int32_t id = static_cast<int32_t>(first & 0xFFFF);
      // The shared button handling gets this dialog's store, fill, switch text and failure
      // message; only ids it does not take reach the switch below.
      if (DlgHandleButton(dialog, id, {ToolDlgKorvaCompStore, ToolDlgKorvaCompFill, Saved(), Failure})) return 0;
      switch (id) {
        case ID_HELP: BrowserOpenHelpPage(dialog, "krv"); break;
        case ID_FAQ: BrowserOpenKorvaFaqPage(dialog); break;
        case ID_TOOL_HELP: ToolDlgShowToolHelp("Korva"); break;
        case ID_BROWSE: Browse(dialog); break;
        case ID_PAL_BROWSE: BrowsePalette(dialog); break;
        case ID_SOUND: EnableSound(dialog); break;
        case ID_SCALING: ScalingMenu(dialog); break;
        default: break;
      }
      return 0;
    }
    case UI_MSG_DESTROY:
      RangeEditFreeAll(&editor);
      return 0;
    default:
      return UiDefWindowProc(dialog, message, first, second);
  }
}

void ToolDlgKorvaComp(UiWindow owner, const char* selection) {
  // Clears the names of an earlier run, so that its output cannot end up in this one's command
  // line.
  state = {};
  if (!ToolDlgAskSingleOrBatch(&state.input, selection, &state.batch)) return;
  if (!state.batch) BrowserAskSeries(&state.input);
  state.selection = selection;
  const intptr_t result = UiDialogRun("KRVCOMP", owner, ToolDlgKorvaCompProc, nullptr);
  if (result == 1) {
    DlgEnterPath();
    // For clip.avi with " /o" saved, the arguments are Korva clip.avi clip.krv /o, then /# with
    // the owner's window number.
    const std::string line = DlgProgram() + " Korva " + state.inputOutput + " " + Saved() + " /#" + DlgWindowNumber(owner);
    ToolDlgRunCommand(kTitle, line.c_str());
  } else if (result == ID_BATCH) {
    Queue();
  }
}
