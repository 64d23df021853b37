/*
 * Collects what is needed to join videos to a player executable and turns it into ZEL2EXE command
 * lines. ToolDlgRunToExe resets the shared state, asks whether several videos become one result or
 * one each, and runs the dialog. The fill function copies the state into the controls and the
 * store function copies the controls back. After the dialog closes, the line builders read that
 * state, so it has to be stored before the dialog ends with a result that runs or queues the work.
 */
#include "tools/to_exe_dialog.h"

#include "host/sys/process.h"
#include "shell/entry.h"
#include "shell/tool_start.h"
#include "tools/browser.h"
#include "tools/browser_icons.h"
#include "tools/front/pickers.h"
#include "tools/front/selection_names.h"
#include "tools/option_dialog.h"

namespace {

enum : int32_t {
  ID_VIDEOS = 500, ID_VIDEOS_BROWSE = 501, ID_OUTPUT = 502, ID_OUTPUT_BROWSE = 503, ID_OVERWRITE = 504,
  ID_SWITCHES = 505, ID_LIST = 506, ID_SCREEN_SAVER = 510, ID_GROUP = 1502, ID_HELP = 601, ID_FAQ = 602,
  ID_BATCH = 620,
};

// The player switches as typed are cut to this many characters.
constexpr size_t kSwitchesLimit = 253;

// Each ToolDlgRunToExe call resets state, while overwrite lies outside it, so the user's choice
// carries over to the next dialog.
ToExeDialogState state;
int32_t overwrite = 0;

// The player the videos are joined to, in the tools folder, without and with its path.
const char* PlayerName() { return state.format ? "kivoplay" : "korvaplw"; }
// Joined without a separator, so ProgramFolder has to end with one.
std::string PlayerPath() { return std::string(ProgramFolder) + PlayerName(); }

const char* Failure(UiWindow) { return "No input video filename and/or output EXE filename chosen."; }

void BrowseOutput(UiWindow dialog) {
  std::string name = DlgText(dialog, ID_OUTPUT);
  const bool picked =
      state.batch ? ToolDlgPickFolder(&name, "Choose the output directory...", dialog)
                  : ToolDlgPickSaveFile(&name, DlgChecked(dialog, ID_SCREEN_SAVER) ? TOOL_FILE_SCR : TOOL_FILE_EXE,
                                        "Choose the output EXE filename...", dialog);
  if (picked) UiSetControlText(dialog, ID_OUTPUT, name.c_str());
}

// The player's switch help over this dialog.
void ShowPlayerHelp(UiWindow dialog) {
  // The dialog's own window number goes along as the owner, since the dialog is still open here;
  // the run line passes state.owner instead.
  const std::string line = DlgQuoted(PlayerPath()) + " /? /#" + DlgWindowNumber(dialog);
  if (!SysStartDetachedProcess(line.c_str())) ToolDlgNotice(dialog, "Error loading the player.");
}

}  // namespace

ToExeDialogState& ToExeDialog() { return state; }
int32_t& ToExeOverwrite() { return overwrite; }

void ToolDlgToExeFill(UiWindow dialog) {
  // Only the format's icon shows, and it is the one the window's caption shows.
  UiShowControl(dialog, state.format ? 101 : 100, false);
  ToolDlgSetIcons(dialog);
  UiSetControlText(dialog, ID_VIDEOS, state.videos.c_str());
  if (state.batch) {
    UiSetControlText(dialog, ID_GROUP, " &Output directory info: ");
    UiSetControlText(dialog, ID_OUTPUT, BrowserFolder);
    // In a batch the output is a folder, which the single run line cannot use, so button 1 is
    // disabled and the work goes through the queue.
    UiEnableControl(dialog, 1, false);
  } else {
    std::string output;
    ToolDlgTakeName(&output, state.videos.c_str());
    ToolDlgOutputName(&output, TOOL_FILE_EXE);
    UiSetControlText(dialog, ID_OUTPUT, output.c_str());
  }
  UiSetControlText(dialog, ID_SWITCHES, state.compileSwitches.c_str());
  UiSetCheck(dialog, ID_OVERWRITE, overwrite);
  UiEnableControl(dialog, ID_SCREEN_SAVER, state.format != 0);
}

// Writes to the state even when it returns false, which it does when the output or the videos are
// empty.
bool ToolDlgToExeStore(UiWindow dialog) {
  state.output = DlgText(dialog, ID_OUTPUT);
  // A name without an extension gets one, "clip" becoming "clip.exe", while "clip.scr" stays. A
  // batch output names a folder and is left as it is.
  if (!state.batch && !state.output.empty() && !*ToolDlgFindExtension(state.output.c_str())) state.output += ".exe";
  state.videos = DlgText(dialog, ID_VIDEOS);
  std::string switches = DlgValue(dialog, ID_SWITCHES);
  // Trimmed again because the cut can fall just after a blank. With the two quotes added below,
  // the stored text has at most 255 characters.
  if (switches.size() > kSwitchesLimit) switches = DlgTrimmed(switches.substr(0, kSwitchesLimit));
  // The quotes keep an empty text as the argument "", so that the tool does not take the word
  // after it for the switches.
  state.compileSwitches = "\"" + switches + "\"";
  overwrite = UiGetCheck(dialog, ID_OVERWRITE);
  return !state.output.empty() && !state.videos.empty();
}

void ToolDlgToExeSetKind(UiWindow dialog) {
  // A batch output is a folder, so it has no extension to exchange.
  if (state.batch) return;
  std::string output = DlgText(dialog, ID_OUTPUT);
  if (output.empty()) return;
  ToolDlgReplaceExtension(&output, DlgChecked(dialog, ID_SCREEN_SAVER) ? "scr" : "exe");
  UiSetControlText(dialog, ID_OUTPUT, output.c_str());
}

void ToolDlgToExeChooseVideos(UiWindow dialog) {
  std::string names = DlgText(dialog, ID_VIDEOS);
  if (ToolDlgPickOpenFiles(&names, 2 | TOOL_PICK_MULTIPLE, "Choose the input video files...", dialog))
    UiSetControlText(dialog, ID_VIDEOS, names.c_str());
}

std::string ToolDlgToExeRunLine() {
  // The videos come last and without added quotes, because state.videos can hold several names.
  // The owner's number is used since this dialog is closed by the time the line runs.
  return DlgProgram() + " ZEL2EXE \"" + PlayerPath() + "\" \"" + state.output + "\" " + state.compileSwitches + " " +
         (overwrite ? "/o" : "") + " /#" + DlgWindowNumber(state.owner) + " " + state.videos;
}

std::vector<std::string> ToolDlgToExeQueueLines() {
  std::vector<std::string> lines;
  const std::string player = DlgQuoted(PlayerPath());
  const std::string force = overwrite ? "/o " : "";
  if (!state.batch) {
    lines.push_back("Zel2Exe " + player + " " + DlgQuoted(state.output) + " " + state.compileSwitches + " " + force +
                    state.videos);
    return lines;
  }
  const std::string folder = DlgPathFolder(state.output);
  // Each video gives one line: its name without its folder is put behind the output folder, then
  // made an EXE name. For output folder "out/" and video "in/a.kv2" the name starts as
  // "out/a.kv2".
  for (const std::string& video : DlgSelectionNames(state.videos.c_str())) {
    std::string output = folder + video.substr(ToolDlgNameOffset(video.c_str()));
    ToolDlgOutputName(&output, TOOL_FILE_EXE);
    lines.push_back("Zel2Exe " + player + " " + DlgQuoted(DlgDropPath(output)) + " " + state.compileSwitches + " " +
                    force + DlgQuoted(video));
  }
  return lines;
}

intptr_t ToolDlgToExeProc(UiWindow dialog, uint32_t message, uintptr_t first, intptr_t second) {
  switch (message) {
    case UI_MSG_CREATE:
      ToolDlgToExeFill(dialog);
      return 0;
    case UI_MSG_COMMAND: {
      // The high 16 bits of first carry the notification and the low 16 bits the control, so 510
      // in the low half is the screen saver box.
      if ((first >> 16) != UI_NOTIFY_CLICKED) return 0;
      const int32_t id = static_cast<int32_t>(first & 0xFFFF);
      // There is no "&Defaults" here: the player dialog's switches are the starting point.
      if (id != 600 && DlgHandleButton(dialog, id, {ToolDlgToExeStore, ToolDlgToExeFill, nullptr, Failure})) return 0;
      switch (id) {
        case ID_SCREEN_SAVER: ToolDlgToExeSetKind(dialog); break;
        case ID_VIDEOS_BROWSE: ToolDlgToExeChooseVideos(dialog); break;
        case ID_OUTPUT_BROWSE: BrowseOutput(dialog); break;
        case ID_LIST: ShowPlayerHelp(dialog); break;
        case ID_HELP: BrowserOpenHelpPage(dialog, "exe"); break;
        case ID_FAQ: BrowserOpenFaqPage(dialog); break;
        default: break;
      }
      return 0;
    }
    default:
      return UiDefWindowProc(dialog, message, first, second);
  }
}

void ToolDlgRunToExe(UiWindow owner, const char* list, const char* playerSwitches, int32_t format) {
  state = {};
  state.format = format;
  state.owner = owner;
  // A single file skips the question and leaves batch false from the reset. With several, No also
  // leaves it false, and all the videos go into one result.
  if (DlgSelectionNames(list).size() > 1) {
    const UiButton answer = UiMessageBox(
        owner, "Batch process?",
        "You have selected multiple files, do you want to convert in them into separate EXE files (if no, then we "
        "will convert them into one big EXE file)?",
        UI_ICON_QUESTION, UI_BUTTONS_YES_NO_CANCEL, 0);
    if (answer == UI_BUTTON_CANCEL) return;
    state.batch = answer == UI_BUTTON_YES;
  }
  ToolDlgRemoveOffsets('|', &state.videos, list);
  const size_t first = state.videos.find_first_not_of(' ');
  // A list of blanks alone gives npos, which substr would reject with an exception, so it becomes
  // empty and ends in the notice below.
  state.videos = first == std::string::npos ? std::string() : state.videos.substr(first);
  if (state.videos.empty()) {
    ToolDlgNotice(owner, "You haven't highlighted a file.");
    return;
  }
  // The blanks are trimmed in place, so this works on a copy and leaves the caller's text
  // unchanged.
  std::vector<char> switches = DlgSwitchCopy(playerSwitches);
  SwitchTrimBlanks(switches.data());
  state.compileSwitches = switches.data();
  const intptr_t result = UiDialogRun("ZEL2EXED", owner, ToolDlgToExeProc, nullptr);
  // Result 1 runs the work at once and ID_BATCH queues it; with other results, such as a cancel,
  // nothing is started.
  if (result == 1) {
    DlgEnterPath();
    ToolDlgRunCommand("ZEL Video Compiler", ToolDlgToExeRunLine().c_str());
  } else if (result == ID_BATCH) {
    DlgQueueLines(ToolDlgToExeQueueLines());
  }
}
