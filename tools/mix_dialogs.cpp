/*
 * Turns the browser's selection into one mixer command line, with one set of functions serving
 * both formats. RunMixer settles which name is the video and runs the dialog. Fill spreads the
 * saved switch text over the controls when the dialog is created, and Store gathers them back into
 * that text and into the file-scope state. Both the started and the queued line are then built
 * from that state, so Store has to run before the dialog ends with a result that leads to a line.
 * The kivo flag picks the wording, switch slot, defaults and extensions, and has to be set before
 * anything else is called.
 */
#include "tools/mix_dialogs.h"

#include <cstdlib>

#include "shell/entry.h"
#include "shell/tool_start.h"
#include "tools/browser.h"
#include "tools/browser_icons.h"
#include "tools/front/file_series.h"
#include "tools/front/file_sniff.h"
#include "tools/front/front_state.h"
#include "tools/front/pickers.h"
#include "tools/front/selection_names.h"
#include "tools/option_dialog.h"

namespace {

enum : int32_t {
  ID_SOUND = 500, ID_SOUND_BROWSE = 501, ID_OUTPUT = 502, ID_OUTPUT_BROWSE = 503, ID_OVERWRITE = 504,
  ID_LEVEL = 505, ID_TRACK_ID = 506, ID_FORCE_RATE = 508, ID_SOUND_RATE = 514, ID_INPUT_TRACK = 510,
  ID_EXTRAS = 306, ID_TOOL_HELP = 320, ID_HELP = 601, ID_FAQ = 602, ID_BATCH = 620,
};

MixDialogState state;

// The returned pointer is the browser's own switch buffer for the current format, so what Store
// writes through it is what the next Fill reads.
char* Saved() { return BrowserSwitches[state.kivo ? SAVED_KIVO_MIX : SAVED_KORVA_MIX]; }
const char* Word() { return state.kivo ? "KivoMix" : "KorvaMix"; }

// The main-format mixer takes both generations, the older-format one just its own kind: a ".kv2"
// selected for the latter is refused.
bool IsVideo(int32_t kind) {
  return state.kivo ? kind == BROWSER_FILE_KIVO || kind == BROWSER_FILE_KIVO2 : kind == BROWSER_FILE_KORVANE;
}

void Fill(UiWindow dialog) {
  UiSetWindowText(dialog, ((state.kivo ? "Kivo Audio Mixer - " : "Korvane Audio Mixer - ") + state.video + " ...").c_str());
  // The work is done on a copy because DlgDropGroups below takes switches out of the text, and the
  // saved switches must survive a dialog that is cancelled.
  std::vector<char> copy = DlgSwitchCopy(Saved());
  char* text = copy.data();
  UiSetControlText(dialog, ID_SOUND, state.sound.c_str());
  std::string output = state.video;
  ToolDlgOutputName(&output, !state.kivo ? TOOL_FILE_KRV : state.secondGen ? TOOL_FILE_KV2 : TOOL_FILE_KVO);
  UiSetControlText(dialog, ID_OUTPUT, output.c_str());
  DlgFillPresent(dialog, ID_OVERWRITE, text, "Overwrite;O");
  DlgFillString(dialog, ID_LEVEL, text, "SoundCompress;L");
  // The default level shows as an empty field; the older format's levels from 100 on are not shown.
  // The level is judged as it would be written back (without double quotes), so that what one store
  // writes, the next fill and store keep.
  const std::string level = DlgValue(dialog, ID_LEVEL);
  // The end pointer tells a whole number from text such as "4x", which stays visible in the field.
  // With "/L100" saved, the older format blanks the field and the next store drops the switch,
  // while the main format shows and keeps it.
  char* end = nullptr;
  const long number = std::strtol(level.c_str(), &end, 10);
  if (!level.empty() && !*end && (number == 4 || (!state.kivo && number >= 100))) UiSetControlText(dialog, ID_LEVEL, "");
  DlgFillString(dialog, ID_TRACK_ID, text, "TrackID;T");
  DlgFillString(dialog, ID_FORCE_RATE, text, "ForceFrameRate;F");
  DlgFillString(dialog, ID_SOUND_RATE, text, "OutputSndRate");
  DlgFillString(dialog, ID_INPUT_TRACK, text, "InputTrack");
  // The groups listed here must match the controls filled above. One missing here would show up in
  // the extras field as well and be stored twice. Repeats go too: of "/L4 /L6" nothing is left
  // over.
  DlgDropGroups(text, {"Overwrite;O", "SoundCompress;L", "TrackID;T", "ForceFrameRate;F", "OutputSndRate", "InputTrack"});
  UiSetControlText(dialog, ID_EXTRAS, DlgLeftover(text).c_str());
}

// Writes the switches back in a fixed order whatever order they were saved in, with the extras
// last. The switches are saved even when a name is missing; the false result just reports that no
// mix can start yet.
bool Store(UiWindow dialog) {
  state.sound = DlgText(dialog, ID_SOUND);
  state.output = DlgText(dialog, ID_OUTPUT);
  // An empty name stays empty, so that the check at the end still sees it as missing. A bare
  // "mixed" becomes "mixed.kvo" here even for a second-generation video, since ".kv2" comes in
  // through the name Fill proposes.
  if (!state.output.empty() && !*ToolDlgFindExtension(state.output.c_str())) state.output += state.kivo ? ".kvo" : ".krv";
  std::string text;
  if (DlgChecked(dialog, ID_OVERWRITE)) text += " /o";
  // A level of 4 is the default and is left out. For the track id, 0 counts as the default in the
  // main format alone; the null given for the older format keeps "/t0" in its line.
  DlgAppendValueUnless(&text, "L", DlgValue(dialog, ID_LEVEL), "4");
  DlgAppendValueUnless(&text, "t", DlgValue(dialog, ID_TRACK_ID), state.kivo ? "0" : nullptr);
  DlgAppendValueUnless(&text, "f", DlgValue(dialog, ID_FORCE_RATE), nullptr);
  DlgAppendValueUnless(&text, "outputsndrate", DlgValue(dialog, ID_SOUND_RATE), nullptr);
  DlgAppendValueUnless(&text, "inputtrack", DlgValue(dialog, ID_INPUT_TRACK), nullptr);
  DlgStoreSwitches(Saved(), text, DlgText(dialog, ID_EXTRAS));
  return !state.output.empty() && !state.sound.empty();
}

void Browse(UiWindow dialog, int32_t id) {
  std::string name = DlgText(dialog, id);
  const bool picked =
      id == ID_SOUND ? ToolDlgPickOpenFiles(&name, 3, "Choose the input sound filename...", dialog)
      : state.kivo   ? ToolDlgPickSaveFile(&name, TOOL_FILE_KVO, "Choose the output Kivo filename...", dialog)
                     : ToolDlgPickSaveFile(&name, TOOL_FILE_KRV, "Choose the output Korvane filename...", dialog);
  if (picked) UiSetControlText(dialog, id, name.c_str());
}

const char* Failure(UiWindow) {
  return state.kivo ? "No input sound filename and/or output Kivo filename chosen."
                    : "No input sound filename and/or output Korvane filename chosen.";
}

// Checks the selection, shows the dialog and then starts or queues the mix. The caller must have
// reset the state and chosen the format.
void RunMixer(UiWindow owner, const char* selection) {
  const std::vector<std::string> names = DlgSelectionNames(selection);
  if (names.empty()) {
    ToolDlgNotice(BrowserFrame, "You haven't highlighted a file.");
    return;
  }
  if (names.size() > 2) {
    ToolDlgNotice(BrowserFrame, state.kivo
                                    ? "You have selected too many files - highlight just a Kivo file and/or a sound file."
                                    : "You have selected too many files - highlight just a Korvane file and/or a sound file.");
    return;
  }
  const uint32_t flags = BROWSER_SNIFF_EXECUTABLES | BROWSER_SNIFF_TELL_KIVO2;
  state.video = names[0];
  state.sound = names.size() > 1 ? names[1] : std::string();
  int32_t kind = BrowserSniffFileKind(state.video.c_str(), flags);
  // The second name is examined only when the first is no video, so with two videos selected the
  // first is the one mixed into and the second serves as the sound.
  if (!IsVideo(kind) && !state.sound.empty()) {
    const int32_t second = BrowserSniffFileKind(state.sound.c_str(), flags);
    if (IsVideo(second)) {
      std::swap(state.video, state.sound);
      kind = second;
    }
  }
  if (!IsVideo(kind)) {
    ToolDlgNotice(BrowserFrame, state.kivo ? "You didn't select a Kivo or Korvane file to mix."
                                           : "You didn't select a Korvane file to mix from.");
    return;
  }
  // Set after the swap and before the dialog, because Fill proposes the output's extension from
  // it.
  state.secondGen = kind == BROWSER_FILE_KIVO2;
  BrowserAskSeries(&state.video);
  if (!state.sound.empty()) BrowserAskSeries(&state.sound);

  const intptr_t result = UiDialogRun(state.kivo ? "KIVOMDLG" : "KRVMDLG", owner, ToolDlgMixProc, nullptr);
  // Anything but the start button (1) or the batch button ends here, so a cancelled dialog starts
  // nothing.
  if (result != 1 && result != ID_BATCH) return;
  // A self-playing executable is read from its first appended video.
  BrowserSniffFileKind(state.video.c_str(), BROWSER_SNIFF_EXECUTABLES);
  std::string video = state.video;
  // The mixer gets the place of the video behind a bar: an executable whose video starts at byte
  // 8192 is passed as "x.exe|8192". The offset is a global set by sniffing, hence the fresh sniff
  // of the video just before.
  if (BrowserSelfPlayOffset) video += "|" + std::to_string(BrowserSelfPlayOffset);
  if (result == 1) {
    DlgEnterPath();
    const std::string line = DlgProgram() + " " + Word() + " \"" + video + "\" \"" + state.sound + "\" \"" +
                             state.output + "\" " + Saved() + " /#" + DlgWindowNumber(owner);
    ToolDlgRunCommand(state.kivo ? "Kivo Mixer" : "Korvane Mixer", line.c_str());
  } else {
    // A queued line carries neither the program name nor the "/#" owner window that the started
    // one has. The saved switches begin with a blank of their own, so two blanks can stand before
    // them.
    const std::string line = std::string(Word()) + " " + DlgQuoted(video) + " " + DlgQuoted(state.sound) + " " +
                             DlgQuoted(state.output) + " " + Saved();
    DlgQueueLines({line});
  }
}

}  // namespace

MixDialogState& MixDialog() { return state; }

void ToolDlgKivoMixFill(UiWindow dialog) { Fill(dialog); }
bool ToolDlgKivoMixStore(UiWindow dialog) { return Store(dialog); }
void ToolDlgKorvaMixFill(UiWindow dialog) { Fill(dialog); }
bool ToolDlgKorvaMixStore(UiWindow dialog) { return Store(dialog); }

// The low 16 bits of the first parameter hold the control's id and the high 16 bits its
// notification. Notifications other than a click, such as an edit's change, are dropped here.
intptr_t ToolDlgMixProc(UiWindow dialog, uint32_t message, uintptr_t first, intptr_t second) {
  switch (message) {
    case UI_MSG_CREATE:
      ToolDlgSetIcons(dialog);
      Fill(dialog);
      return 0;
    case UI_MSG_COMMAND: {
      if ((first >> 16) != UI_NOTIFY_CLICKED) return 0;
      const int32_t id = static_cast<int32_t>(first & 0xFFFF);
      // The buttons shared by the option dialogs go first and work through the functions passed
      // here; the switch below sees just what they leave.
      if (DlgHandleButton(dialog, id, {Store, Fill, Saved(), Failure})) return 0;
      switch (id) {
        case ID_HELP: BrowserOpenHelpPage(dialog, "mix"); break;
        case ID_FAQ:
          if (state.kivo) BrowserOpenFaqPage(dialog); else BrowserOpenKorvaFaqPage(dialog);
          break;
        case ID_TOOL_HELP: ToolDlgShowToolHelp(Word()); break;
        case ID_SOUND_BROWSE: Browse(dialog, ID_SOUND); break;
        case ID_OUTPUT_BROWSE: Browse(dialog, ID_OUTPUT); break;
        default: break;
      }
      return 0;
    }
    default:
      return UiDefWindowProc(dialog, message, first, second);
  }
}

void ToolDlgKivoMix(UiWindow owner, const char* selection) {
  // Clearing the whole state first keeps the names of an earlier run out of this dialog.
  state = {};
  state.kivo = 1;
  RunMixer(owner, selection);
}

void ToolDlgKorvaMix(UiWindow owner, const char* selection) {
  state = {};
  state.kivo = 0;
  RunMixer(owner, selection);
}
