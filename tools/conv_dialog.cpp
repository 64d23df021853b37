/*
 * Runs a modal dialog that turns one input, or a batch selection, into KivoConv command lines.
 * ToolDlgConv resets the shared state and opens the dialog; on creation ToolDlgConvFill loads the
 * saved switch text into the controls, and ToolDlgConvStore later writes the controls back to that
 * same text. Once the dialog closes, the command is built from the stored paths and the saved
 * text, then run or queued. The state, range editor and output type are file-wide, so only one
 * such dialog can be open at a time.
 */
#include "tools/conv_dialog.h"

#include <strings.h>

#include <cstring>

#include "media/input_switches.h"
#include "shell/entry.h"
#include "shell/tool_start.h"
#include "tools/front/alpha_menu.h"
#include "tools/browser.h"
#include "tools/browser_icons.h"
#include "tools/front/file_series.h"
#include "tools/front/pickers.h"
#include "tools/front/selection_names.h"
#include "tools/option_dialog.h"
#include "tools/range_editor.h"

namespace {

// ToolDlgConvUpdate enables controls by bare number, so video controls must stay within 505 to 550
// and sound controls within 552 to 563. The Video and Audio boxes, 504 and 551, lie outside both
// ranges and remain clickable.
enum : int32_t {
  ID_GROUP = 1500, ID_OUTPUT = 500, ID_BROWSE = 501, ID_TYPE = 502, ID_OVERWRITE = 503, ID_VIDEO = 504,
  ID_FORCE_RATE = 507, ID_ADJUST_RATE = 509, ID_ALPHA = 581, ID_AUDIO = 551, ID_TRACK = 554, ID_SOUND_RATE = 563,
  ID_EXTRAS = 306, ID_TOOL_HELP = 320, ID_HELP = 601, ID_FAQ = 602, ID_BATCH = 620,
};
enum : uint32_t { MSG_TYPE_PICK = UI_MSG_PRIVATE + 72 };

constexpr const char* kTitle = "Kivo Converter";
// Indexed by output type, as is kTypeKinds, so both tables must follow the order of the CONV_TYPE
// values.
constexpr const char* kTypeNames[CONV_TYPE_COUNT] = {"Default",   "AVI file",   "WAV file",  "MP4 file",  "BMP files",
                                                     "JPEG files", "TGA files", "TIFF files", "EXR files", "PNG files"};
constexpr int32_t kTypeKinds[CONV_TYPE_COUNT] = {TOOL_FILE_MP4, TOOL_FILE_AVI, TOOL_FILE_WAV, TOOL_FILE_MP4,
                                                 TOOL_FILE_BMP, TOOL_FILE_JPG, TOOL_FILE_TGA, TOOL_FILE_TIF,
                                                 TOOL_FILE_EXR, TOOL_FILE_PNG};

ConvDialogState state;
RangeEditor editor;
// Kept outside the state, so the chosen type survives the reset at the start of each dialog.
int32_t outputType = CONV_TYPE_DEFAULT;

char* Saved() { return BrowserSwitches[SAVED_KIVO_CONV]; }
// Relies on the image types coming last in the enum, starting with BMP.
bool IsStill(int32_t type) { return type >= CONV_TYPE_BMP; }

void TypeMenu(UiWindow dialog) {
  UiMenuItem items[CONV_TYPE_COUNT];
  for (int32_t i = 0; i < CONV_TYPE_COUNT; ++i) items[i] = {kTypeNames[i], i == outputType};
  int32_t x, y;
  DlgMenuPoint(dialog, ID_TYPE, &x, &y);
  UiOpenMenu(dialog, items, CONV_TYPE_COUNT, x, y, MSG_TYPE_PICK);
}

void Browse(UiWindow dialog) {
  std::string name = DlgText(dialog, ID_OUTPUT);
  bool picked;
  if (state.batch) {
    picked = ToolDlgPickFolder(&name, "Choose the output directory...", dialog);
  } else {
    int32_t kind = kTypeKinds[outputType];
    if (outputType == CONV_TYPE_DEFAULT)
      kind = DlgChecked(dialog, ID_AUDIO) && !DlgChecked(dialog, ID_VIDEO) ? TOOL_FILE_WAV : TOOL_FILE_AVI;
    picked = ToolDlgPickSaveFile(&name, kind, "Choose the output filename...", dialog);
  }
  if (picked) UiSetControlText(dialog, ID_OUTPUT, name.c_str());
}

// Why run or batch did not close: no output, or the filter text did not fit (said already).
const char* Failure(UiWindow dialog) { return DlgText(dialog, ID_OUTPUT).empty() ? "No output filename chosen." : nullptr; }

// Needs a successful ToolDlgConvStore first, which sets the output, its kind and the quoted path
// pair used here.
void Queue() {
  const std::string switches = Saved();
  if (!state.batch) {
    DlgQueueLines({"KivoConv " + state.inputOutput + " " + switches});
    return;
  }
  std::vector<std::string> lines;
  const std::string folder = DlgPathFolder(state.output);
  for (const std::string& name : DlgSelectionNames(state.selection.c_str())) {
    // Each file keeps its own name in the chosen folder: with folder "D:\out\", "C:\clips\a.avi"
    // becomes "D:\out\a.avi" before ToolDlgOutputName adapts it to the output kind.
    std::string output = folder + name.substr(ToolDlgNameOffset(name.c_str()));
    ToolDlgOutputName(&output, state.outputKind);
    lines.push_back("KivoConv " + DlgQuoted(name) + " " + DlgQuoted(DlgDropPath(output)) + " " + switches);
  }
  DlgQueueLines(lines);
}

}  // namespace

ConvDialogState& ConvDialog() { return state; }
// Writing through this reference changes no control; ToolDlgConvSetType also brings the check
// boxes and output name into line.
int32_t& ConvOutputTypeValue() { return outputType; }

// An explicit type wins. Default follows the boxes: WAV when only Audio is checked, otherwise MP4,
// even with neither checked.
int32_t ToolDlgConvOutputKind(UiWindow dialog) {
  if (outputType != CONV_TYPE_DEFAULT) return kTypeKinds[outputType];
  return DlgChecked(dialog, ID_AUDIO) && !DlgChecked(dialog, ID_VIDEO) ? TOOL_FILE_WAV : TOOL_FILE_MP4;
}

void ToolDlgConvUpdate(UiWindow dialog) {
  const bool video = DlgChecked(dialog, ID_VIDEO), audio = DlgChecked(dialog, ID_AUDIO);
  for (int32_t id = 505; id <= 550; ++id) UiEnableControl(dialog, id, video);
  UiEnableControl(dialog, ID_ALPHA, video);
  // The editor's controls, 530 to 535, lie inside the range just switched on, so its refresh has
  // to come after that loop.
  if (video) RangeEditRefresh(&editor, dialog, RangeEditSelected(&editor, dialog));
  for (int32_t id = 552; id <= 563; ++id) UiEnableControl(dialog, id, audio);
  // In a batch the output box holds a folder, which must not be renamed like a file.
  if (state.batch) return;
  std::string output = DlgText(dialog, ID_OUTPUT);
  if (output.empty()) return;
  // The name loses a "New_" of its own first, so that it comes back only when the output would
  // again be the input.
  const size_t nameAt = static_cast<size_t>(ToolDlgNameOffset(output.c_str()));
  if (output.compare(nameAt, 4, "New_") == 0) output.erase(nameAt, 4);
  const char* inputExtension = ToolDlgFindExtension(state.input.c_str());
  ToolDlgReplaceExtension(&output, *inputExtension ? inputExtension + 1 : "");
  ToolDlgOutputName(&output, ToolDlgConvOutputKind(dialog));
  UiSetControlText(dialog, ID_OUTPUT, output.c_str());
}

// Makes the boxes agree with the type: images force video without audio, WAV the reverse, while
// AVI and MP4 only force video on. Out-of-range values are ignored.
void ToolDlgConvSetType(UiWindow dialog, int32_t type) {
  if (type < 0 || type >= CONV_TYPE_COUNT) return;
  outputType = type;
  if (type == CONV_TYPE_AVI || type == CONV_TYPE_MP4 || IsStill(type)) UiSetCheck(dialog, ID_VIDEO, 1);
  if (IsStill(type)) UiSetCheck(dialog, ID_AUDIO, 0);
  if (type == CONV_TYPE_WAV) {
    UiSetCheck(dialog, ID_VIDEO, 0);
    UiSetCheck(dialog, ID_AUDIO, 1);
  }
  ToolDlgConvUpdate(dialog);
}

void ToolDlgConvFill(UiWindow dialog) {
  UiSetWindowText(dialog, (std::string(kTitle) + " - " + state.input + " ...").c_str());
  // Parsing works on a copy because switches are removed along the way; the saved text changes
  // only on store.
  std::vector<char> copy = DlgSwitchCopy(Saved());
  char* text = copy.data();
  std::vector<char> extras(SWITCH_TEXT_SIZE, 0);

  if (state.batch) {
    UiSetControlText(dialog, ID_OUTPUT, BrowserFolder);
    UiSetControlText(dialog, ID_GROUP, " &Output directory info: ");
    UiEnableControl(dialog, 1, false);
  }
  DlgFillPresent(dialog, ID_OVERWRITE, text, "Overwrite;O");
  UiSetCheck(dialog, ID_VIDEO, !SwitchPresent(text, "NoVideo"));
  const bool noAudio = SwitchPresent(text, "NoAudio");
  DlgFillString(dialog, ID_FORCE_RATE, text, "ForceFrameRate;F");
  DlgFillString(dialog, ID_ADJUST_RATE, text, "AdjustFrameRate;A");
  // This switch has no control of its own, so it is moved out before the alpha parsing and shown
  // again in the extras box.
  SwitchMoveAll(text, "NoAlphaWarn", extras.data());
  state.alphaFlags = ToolDlgAlphaFlagsFromCode(InputParseAlphaSwitches(text));
  ToolDlgAlphaCaption(dialog, ID_ALPHA, state.alphaFlags);
  RangeEditParse(&editor, text);
  RangeEditRefresh(&editor, dialog, -1);
  // A missing switch reads as 0 and leaves the track box blank, -1 unchecks Audio, and 3 shows
  // "3".
  const int32_t track = SwitchGetInt(text, "InputTrack", 0);
  UiSetCheck(dialog, ID_AUDIO, !noAudio && track != -1);
  UiSetControlText(dialog, ID_TRACK, track > 0 ? std::to_string(track).c_str() : "");
  DlgFillString(dialog, ID_SOUND_RATE, text, "OutputSndRate");

  // Every switch with a control belongs in this list; one left out would also appear in the extras
  // box and be written twice on store.
  DlgDropGroups(text, {"Overwrite;O", "NoVideo", "ForceFrameRate;F", "AdjustFrameRate;A", "Z", "Alpha", "AlphaPremulIn",
                       "AlphaPremulOut", "PointSample", "NoAlphaWeight", "NoAudio", "InputTrack", "OutputSndRate"});
  std::string all = DlgLeftover(extras.data());
  const std::string left = DlgLeftover(text);
  if (!left.empty()) all += (all.empty() ? "" : " ") + left;
  UiSetControlText(dialog, ID_EXTRAS, all.c_str());
  // Comes last because it reads the boxes and editor filled above.
  ToolDlgConvUpdate(dialog);
}

bool ToolDlgConvStore(UiWindow dialog) {
  state.output = DlgText(dialog, ID_OUTPUT);
  state.outputKind = ToolDlgConvOutputKind(dialog);
  // An empty output must stay empty: with an extension added it would pass the final check as a
  // filename.
  if (!state.batch && !state.output.empty() && !*ToolDlgFindExtension(state.output.c_str())) state.output += ".avi";
  if (!state.batch) state.inputOutput = DlgQuoted(state.input) + " " + DlgQuoted(state.output);

  std::string text;
  if (DlgChecked(dialog, ID_OVERWRITE)) text += " /o";
  DlgAppendValueUnless(&text, "f", DlgValue(dialog, ID_FORCE_RATE), nullptr);
  DlgAppendValueUnless(&text, "a", DlgValue(dialog, ID_ADJUST_RATE), nullptr);
  std::vector<char> withRanges = DlgSwitchCopy(text.c_str());
  // The length is tested first, so the editor never appends to text already over the limit.
  // Failing here leaves the saved switches untouched.
  if (text.size() > DLG_SWITCH_LIMIT || !RangeEditFormat(&editor, withRanges.data())) {
    ToolDlgNotice(dialog, "The frame control settings are too long to save together - remove or shorten some.");
    return false;
  }
  text = withRanges.data();
  if (!DlgChecked(dialog, ID_VIDEO)) text += " /novideo";
  DlgAppendValueUnless(&text, "outputsndrate", DlgValue(dialog, ID_SOUND_RATE), nullptr);
  if (DlgChecked(dialog, ID_AUDIO))
    DlgAppendValueUnless(&text, "inputtrack", DlgValue(dialog, ID_TRACK), "0");
  else
    text += " /noaudio";
  char alpha[256] = {};
  InputFormatAlphaSwitches(ToolDlgAlphaCodeFromFlags(state.alphaFlags), alpha);
  text += alpha;
  // Settings are saved even when the output is empty, although the function then returns false.
  DlgStoreSwitches(Saved(), text, DlgText(dialog, ID_EXTRAS));
  return !state.output.empty();
}

intptr_t ToolDlgConvProc(UiWindow dialog, uint32_t message, uintptr_t first, intptr_t second) {
  switch (message) {
    case UI_MSG_CREATE:
      // The editor must be initialised and the output box filled before ToolDlgConvFill, which
      // parses ranges into the one and renames the other.
      RangeEditInit(&editor, RANGE_EDIT_FILTERS, 530, 531, 532, 533, 534, 535);
      ToolDlgSetIcons(dialog);
      UiSetControlText(dialog, ID_OUTPUT, state.output.c_str());
      ToolDlgConvFill(dialog);
      return 0;
    case MSG_TYPE_PICK:
      // Menu picks count from 1, so "Default" arrives as 1 and becomes type 0.
      ToolDlgConvSetType(dialog, static_cast<int32_t>(first) - 1);
      return 0;
    case UI_MSG_COMMAND: {
      // The editor sees the command before the click filter, so it can also react to other
      // notifications.
      if (RangeEditHandleCommand(&editor, dialog, first)) return 0;
      if ((first >> 16) != UI_NOTIFY_CLICKED) return 0;
      const int32_t id = static_cast<int32_t>(first & 0xFFFF);
      if (DlgHandleButton(dialog, id, {ToolDlgConvStore, ToolDlgConvFill, Saved(), Failure})) return 0;
      switch (id) {
        case ID_HELP: BrowserOpenHelpPage(dialog, "conv"); break;
        case ID_FAQ: BrowserOpenFaqPage(dialog); break;
        case ID_TOOL_HELP: ToolDlgShowToolHelp("KivoConv"); break;
        case ID_BROWSE: Browse(dialog); break;
        case ID_TYPE: TypeMenu(dialog); break;
        case ID_ALPHA: state.alphaFlags = ToolDlgAlphaMenu(dialog, ID_ALPHA, state.alphaFlags); break;
        case ID_VIDEO:
          // Returning to Default lets the boxes decide again: unchecking Video under AVI with
          // Audio checked now gives WAV.
          if (outputType == CONV_TYPE_AVI) outputType = CONV_TYPE_DEFAULT;
          ToolDlgConvUpdate(dialog);
          break;
        case ID_AUDIO:
          // Likewise, checking Audio under an image type with Video checked gives MP4.
          if (outputType == CONV_TYPE_MP4 || IsStill(outputType)) outputType = CONV_TYPE_DEFAULT;
          ToolDlgConvUpdate(dialog);
          break;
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

void ToolDlgConv(UiWindow owner, const char* selection) {
  const int32_t type = outputType;
  state = {};
  outputType = type;
  if (!ToolDlgAskSingleOrBatch(&state.input, selection, &state.batch)) return;
  if (!state.batch) {
    // May change the input, so the output name is derived only afterwards.
    BrowserAskSeries(&state.input);
    state.output = state.input;
    ToolDlgOutputName(&state.output, TOOL_FILE_AVI);
  }
  state.selection = selection;
  const intptr_t result = UiDialogRun("KIVOVDLG", owner, ToolDlgConvProc, nullptr);
  // Result 1 runs a single command at once, ID_BATCH queues, and any other result does nothing.
  if (result == 1) {
    DlgEnterPath();
    const std::string line = DlgProgram() + " KivoConv \"" + state.input + "\" \"" + state.output + "\" " + Saved() +
                             " /#" + DlgWindowNumber(owner);
    ToolDlgRunCommand(kTitle, line.c_str());
  } else if (result == ID_BATCH) {
    Queue();
  }
}
