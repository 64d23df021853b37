/*
 * Turns the saved switch text into dialog controls and back, then starts the compressor or queues
 * lines for it. The entry function prepares the shared state and the range editor, runs the
 * dialog, and acts on the button that ended it. The dialog fills its controls when it is created
 * or reset to defaults, and stores them on OK, batch and cancel. The run and the queued lines are
 * built from what that store left behind: the saved text, the names and the codec generation, so a
 * store has to come before either.
 */
#include "tools/kivo_comp_dialog.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "kivo/encode/kivo_codec_switches.h"
#include "media/input_switches.h"
#include "shell/entry.h"
#include "shell/number_text.h"
#include "shell/switches.h"
#include "shell/tool_start.h"
#include "tools/browser.h"
#include "tools/browser_icons.h"
#include "tools/front/alpha_menu.h"
#include "tools/front/file_series.h"
#include "tools/front/front_state.h"
#include "tools/front/pickers.h"
#include "tools/front/selection_names.h"
#include "tools/option_dialog.h"

// It outlives each dialog: a new run resets the batch flag and the names, a fill sets the menu
// values and alpha flags, and a store sets the codec generation.
KivoCompDialogState KivoCompDialog;

namespace {

// "KivoCompSwitches" among the browser's saved switch texts.
constexpr int kSavedIndex = 2;

constexpr const char* kTooLong = "The frame control settings are too long to save together - remove or shorten some.";
constexpr const char* kNoOutput = "No output name chosen.";

// A codec menu: its items (value = position) and the button's caption of each value.
struct CodecMenu {
  int32_t button;
  int32_t KivoCompDialogState::*value;
  std::vector<const char*> items, captions;
};

// An item's position is the number that goes into the codec code, so reordering items changes what
// is saved: the fifth slices item is value 4, written as /slices8. Items and captions need the
// same length, because one value indexes both. The first caption doubles as the button's prompt
// while the default holds.
const CodecMenu codecMenus[] = {
    {KIVOCOMP_ID_DEBLOCK,
     &KivoCompDialogState::deblock,
     {"Use default of full deblocking (best quality)", "No up and down deblocking (faster)",
      "No left to right deblocking (slightly faster)", "No deblocking at all (fastest)"},
     {"Set deblocking options", "No up and down deblock", "No left to right deblock", "No deblocking at all"}},
    {KIVOCOMP_ID_VAQ,
     &KivoCompDialogState::vaq,
     {"Use default of median VAQ", "No VAQ (best videos with mix of static and moving data)",
      "Light VAQ (best on easy to compress videos)", "Heavy VAQ (best on fast moving videos)"},
     {"Set VAQ options", "No VAQ at all", "Light VAQ", "Heavy VAQ"}},
    {KIVOCOMP_ID_SLICES,
     &KivoCompDialogState::slices,
     {"Use default slices (currently 4)", "Use 2 slices", "Use 3 slices (best on Switch 1)",
      "Use 4 slices (best on current hardware)", "Use 8 slices (best on 4K stereo video for high-end PCs)"},
     {"Set video slices options", "2 slices", "3 slices (Switch 1)", "4 slices (default)",
      "8 slices (4K stereo video)"}},
};

// The sound controls that follow "Compress audio:".
const int32_t soundControls[] = {KIVOCOMP_ID_LEVEL, KIVOCOMP_ID_SOUND_RATE, 528, 581, KIVOCOMP_ID_TRACK, 593};

std::string Trimmed(const std::string& text) {
  const size_t start = text.find_first_not_of(" \t\r\n");
  if (start == std::string::npos) return {};
  return text.substr(start, text.find_last_not_of(" \t\r\n") - start + 1);
}

std::string Field(UiWindow dialog, int32_t id) { return Trimmed(UiGetControlText(dialog, id)); }

bool SecondGenerationChecked(UiWindow dialog) {
  return UiGetCheck(dialog, KIVOCOMP_ID_KIVO2) || UiGetCheck(dialog, KIVOCOMP_ID_KIVO2_HDR);
}

// Value 0 and values past the end of the table both show the first caption with the button
// unmarked; the value itself is left as it is.
void ShowCodecMenu(UiWindow dialog, const CodecMenu& menu) {
  const int32_t value = KivoCompDialog.*menu.value;
  const bool known = value > 0 && value < static_cast<int32_t>(menu.items.size());
  UiSetControlText(dialog, menu.button, menu.captions[known ? value : 0]);
  UiSetCheck(dialog, menu.button, known);
}

void ShowCodecMenus(UiWindow dialog, bool shown) {
  for (const CodecMenu& menu : codecMenus) {
    UiShowControl(dialog, menu.button, shown);
    ShowCodecMenu(dialog, menu);
  }
}

void PickCodecMenu(UiWindow dialog, const CodecMenu& menu) {
  int32_t& value = KivoCompDialog.*menu.value;
  const int32_t count = static_cast<int32_t>(menu.items.size());
  std::vector<UiMenuItem> items;
  // The first item also takes the tick when the value is outside the table, so one item is always
  // ticked.
  for (int32_t i = 0; i < count; ++i) items.push_back({menu.items[i], i == value || (i == 0 && (value < 1 || value >= count))});
  UiRect r = {};
  UiGetWindowRect(UiGetControl(dialog, menu.button), &r);
  const int32_t picked = UiPopupMenu(dialog, items.data(), count, r.x + 16, r.y - 16);
  // Picks count from 1 and 0 means the menu was dismissed, so pick 3 stores value 2 and a
  // dismissal keeps the old one.
  if (picked > 0) value = picked - 1;
  ShowCodecMenu(dialog, menu);
}

void EnableSound(UiWindow dialog) {
  const bool on = UiGetCheck(dialog, KIVOCOMP_ID_SOUND);
  // The fields are only greyed and keep their text, so checking the box again brings the values
  // back.
  for (int32_t id : soundControls) UiEnableControl(dialog, id, on);
}

// A radio of the codec: the output's extension follows it (outside batch mode, where the field holds
// the output folder). The extension is replaced directly, so no "New_" comes in, and an empty field
// stays empty.
void ChooseCodec(UiWindow dialog, int32_t radio) {
  for (int32_t id : {KIVOCOMP_ID_KIVO2, KIVOCOMP_ID_KIVO2_HDR, KIVOCOMP_ID_KIVO1}) UiSetCheck(dialog, id, id == radio);
  const bool second = radio != KIVOCOMP_ID_KIVO1;
  // Either second-generation radio puts the menus back to their defaults. Kivo 1 only hides them:
  // their values stay in the state, but a store for Kivo 1 writes /v1 without them.
  if (second) KivoCompDialog.slices = KivoCompDialog.deblock = KivoCompDialog.vaq = 0;
  ShowCodecMenus(dialog, second);
  if (KivoCompDialog.batch) return;
  std::string output = UiGetControlText(dialog, KIVOCOMP_ID_OUTPUT);
  if (Trimmed(output).empty()) return;
  if (second) {
    ToolDlgReplaceExtension(&output, ToolFileKindExtension(TOOL_FILE_KV2));
  } else {
    ToolDlgOutputName(&output, TOOL_FILE_KVO);
  }
  UiSetControlText(dialog, KIVOCOMP_ID_OUTPUT, output.c_str());
}

void Browse(UiWindow dialog) {
  // The picker works on this copy, so a cancelled pick leaves the field untouched.
  std::string text = UiGetControlText(dialog, KIVOCOMP_ID_OUTPUT);
  bool picked;
  if (KivoCompDialog.batch) {
    picked = ToolDlgPickFolder(&text, "Choose the output directory...", dialog);
  } else {
    ToolDlgReplaceExtension(&text, "");
    // The kind is read from the radios, because the state's generation follows them only at the
    // next store.
    picked = ToolDlgPickSaveFile(&text, SecondGenerationChecked(dialog) ? TOOL_FILE_KV2 : TOOL_FILE_KVO,
                                 "Choose the output Kivo filename...", dialog);
  }
  if (picked) UiSetControlText(dialog, KIVOCOMP_ID_OUTPUT, text.c_str());
}

std::string Quoted(const std::string& name) {
  std::string quoted;
  ToolDlgQuoteName(&quoted, name.c_str());
  return quoted;
}

std::string LeftTrimmed(const std::string& text) {
  const size_t start = text.find_first_not_of(' ');
  return start == std::string::npos ? std::string() : text.substr(start);
}

// The lines queued in the batch editor.
void QueueLines(const char* selection) {
  const std::string word = ToolDlgKivoCompWord();
  const std::string switches = KivoCompSavedSwitches();
  // The queued names are relative to the browser's folder, so this line has to come first; if it
  // cannot be sent, nothing else is queued.
  if (!BrowserBatchSendLine((std::string("cd ") + BrowserFolder).c_str())) return;
  if (!KivoCompDialog.batch) {
    BrowserBatchSendLine(LeftTrimmed(word + " " + KivoCompDialog.inputAndOutput + " " + switches).c_str());
    return;
  }
  const std::string folder = KivoCompDialog.inputAndOutput;
  // Each round takes one name off the selection and goes on with the rest until that is null. An
  // empty name, as a trailing blank may leave, ends the loop too.
  for (const char* rest = selection; rest;) {
    std::string name;
    rest = ToolDlgTakeName(&name, rest);
    if (name.empty()) break;
    // The input's own folder is cut off, since the output goes to the folder chosen in the dialog.
    std::string output = name.substr(static_cast<size_t>(ToolDlgNameOffset(name.c_str())));
    ToolDlgOutputName(&output, KivoCompDialog.secondGeneration ? TOOL_FILE_KV2 : TOOL_FILE_KVO);
    // With folder "/out" and input "b.avi" for Kivo 1 this gives "/out/b.kvo"; a folder that
    // already ends in "/" gets no second one.
    output = folder + (!folder.empty() && folder.back() == '/' ? "" : "/") + output;
    std::string bare;
    // An output in the browser's folder is shortened to its bare name, which the "cd" line makes
    // sufficient.
    ToolDlgDropPathFolder(&bare, output.c_str(), BrowserFolder);
    if (!BrowserBatchSendLine(LeftTrimmed(word + " " + Quoted(name) + " " + Quoted(bare) + " " + switches).c_str()))
      return;
  }
}

}  // namespace

// This is the browser's own buffer and not a copy: writing through the pointer changes the saved
// text, and a write must stay within SWITCH_TEXT_SIZE.
char* KivoCompSavedSwitches() { return BrowserSwitches[kSavedIndex]; }

// Answers for the last store, not for the radios as they stand, so call it after
// ToolDlgKivoCompStore.
const char* ToolDlgKivoCompWord() { return KivoCompDialog.secondGeneration ? "Kivo2c" : "Kivoc"; }

// Works on a copy, because switches are taken out of the text as they are read while the saved
// text must stay whole until a store. What no control can show is gathered in a second buffer for
// the extra field.
void ToolDlgKivoCompFill(UiWindow dialog) {
  KivoCompDialogState& s = KivoCompDialog;
  UiSetWindowText(dialog, ("Kivo Compressor - " + s.input + " ...").c_str());
  std::vector<char> copy(SWITCH_TEXT_SIZE), extra(SWITCH_TEXT_SIZE);
  std::snprintf(copy.data(), copy.size(), "%s", KivoCompSavedSwitches());
  char* text = copy.data();

  const KivoCodecCode code = KivoCompParseCodecSwitches(text);
  const uint32_t version = KivoCodecVersion(code);
  // Version 0 means that no codec was named and counts as the second generation, as do versions
  // from 200 up.
  const bool second = version == 0 || version >= 200;
  // Switches that no control shows stay among the extra switches.
  if (version == 100) std::strcat(extra.data(), " /kivo1old");
  // An odd second-generation version carries the old sound coding. For /v271 this adds the extra
  // switch, the HDR radio is set because 271 is at least 270, and a store then writes /v3 with
  // that switch.
  if (second && (version & 1)) std::strcat(extra.data(), " /kivoaudio11deprecated");
  // The mask keeps the low 11 bits, the version, and leaves out the menu values stored above them.
  UiSetCheck(dialog, KIVOCOMP_ID_KIVO2, second && (code & 0x7FF) < 270);
  UiSetCheck(dialog, KIVOCOMP_ID_KIVO2_HDR, second && (code & 0x7FF) >= 270);
  UiSetCheck(dialog, KIVOCOMP_ID_KIVO1, !second);
  s.slices = static_cast<int32_t>(KivoCodecSlices(code));
  s.deblock = static_cast<int32_t>(KivoCodecDeblock(code));
  s.vaq = static_cast<int32_t>(KivoCodecVaq(code));
  ShowCodecMenus(dialog, second);

  if (s.batch) {
    UiSetControlText(dialog, KIVOCOMP_ID_OUTPUT, BrowserFolder);
    UiSetControlText(dialog, KIVOCOMP_ID_OUTPUT_GROUP, " &Output directory info: ");
    // Several files can only be queued, so OK is off and the batch button is the way on.
    UiEnableControl(dialog, UI_BUTTON_OK, false);
  } else {
    std::string output = s.input;
    ToolDlgOutputName(&output, second ? TOOL_FILE_KV2 : TOOL_FILE_KVO);
    UiSetControlText(dialog, KIVOCOMP_ID_OUTPUT, output.c_str());
  }

  UiSetCheck(dialog, KIVOCOMP_ID_OVERWRITE, SwitchPresent(text, "Overwrite;O"));
  const bool noSound = SwitchPresent(text, "NoSound");
  SwitchMoveAll(text, "NoAlphaWarn", extra.data());
  const uint32_t alpha = InputParseAlphaSwitches(text);
  // A code of 7200 gives flags 7 for the menu, and its remainder of 200 means point sampling,
  // which no control shows and so joins the extra switches.
  if (alpha % 1000 >= 200) std::strcat(extra.data(), " /pointsample");
  s.alphaFlags = ToolDlgAlphaFlagsFromCode(alpha);
  ToolDlgAlphaCaption(dialog, KIVOCOMP_ID_ALPHA, s.alphaFlags);
  RangeEditParse(&s.ranges, text);
  RangeEditRefresh(&s.ranges, dialog, -1);

  std::vector<char> value(SWITCH_TEXT_SIZE);
  SwitchGetString(text, "ForceFrameRate;F", value.data(), "");
  UiSetControlText(dialog, KIVOCOMP_ID_FRAME_RATE, value.data());
  SwitchGetString(text, "AdjustFrameRate;A", value.data(), "");
  UiSetControlText(dialog, KIVOCOMP_ID_OUTPUT_RATE, value.data());
  const int32_t level = SwitchGetInt(text, "SoundCompress;L", 4);
  // A level of -1 means silence just as /nosound does, so /L-1 is stored again as /nosound.
  const bool sound = !noSound && level != -1;
  UiSetCheck(dialog, KIVOCOMP_ID_SOUND, sound);
  // Level 4 is the default and shows as an empty field; a store in turn writes nothing for an
  // empty field or a 4.
  UiSetControlText(dialog, KIVOCOMP_ID_LEVEL, !noSound && level != 4 ? std::to_string(level).c_str() : "");
  const int32_t track = SwitchGetInt(text, "InputTrack", 0);
  UiSetControlText(dialog, KIVOCOMP_ID_TRACK, track > 0 ? std::to_string(track).c_str() : "");
  SwitchGetString(text, "OutputSndRate", value.data(), "");
  UiSetControlText(dialog, KIVOCOMP_ID_SOUND_RATE, value.data());
  EnableSound(dialog);

  // Names here every switch that was read into a control above. One left out would stay in the
  // extra field and be written a second time by the store; a new control's switch therefore
  // belongs in this list.
  DlgDropGroups(text, {"V", "Slices", "NoDeblock", "NoDeblockLeftRight", "NoDeblockUpDown", "HeavyVAQ", "LightVAQ",
                       "NoVAQ", "KivoAudio11Deprecated", "KivoAudio2", "Kivo1", "Kivo1Old", "Kivo2", "Kivo2HDR",
                       "Overwrite;O", "NoSound", "Z", "Alpha", "AlphaPremulIn", "AlphaPremulOut", "PointSample",
                       "NoAlphaWeight", "ForceFrameRate;F", "AdjustFrameRate;A", "SoundCompress;L", "InputTrack",
                       "OutputSndRate"});
  SwitchTrimBlanks(text);
  // The 1 counts the joining blank, and the strict comparison leaves room for the terminating
  // zero.
  if (text[0] && std::strlen(extra.data()) + std::strlen(text) + 1 < SWITCH_TEXT_SIZE) {
    std::strcat(extra.data(), " ");
    std::strcat(extra.data(), text);
  }
  SwitchTrimBlanks(extra.data());
  UiSetControlText(dialog, KIVOCOMP_ID_EXTRA, extra.data());
}

// Builds the text anew from the controls and saves it even when the result is false, which is why
// Cancel can use it as well. It also sets the generation and the names that the command lines are
// made from.
bool ToolDlgKivoCompStore(UiWindow dialog) {
  KivoCompDialogState& s = KivoCompDialog;
  std::string switches;
  char part[128];
  if (UiGetCheck(dialog, KIVOCOMP_ID_KIVO1)) {
    s.secondGeneration = 0;
    switches = " /v1";
  } else {
    s.secondGeneration = 1;
    const uint32_t version = UiGetCheck(dialog, KIVOCOMP_ID_KIVO2_HDR) ? 270 : 0;
    // The version takes the low 11 bits and the menus lie above it: slices 4, deblock 2 and VAQ 3
    // make 4 + 16 + 96 = 116, times 2048. The formatter returns the end of its text, where the
    // zero is put.
    const uint32_t code = static_cast<uint32_t>(s.slices + s.vaq * 32 + s.deblock * 8) * 2048 + version;
    *KivoCompFormatCodecSwitches(code, part) = 0;
    switches = part;
  }
  *InputFormatAlphaSwitches(ToolDlgAlphaCodeFromFlags(s.alphaFlags), part) = 0;
  switches += part;

  std::string output = Field(dialog, KIVOCOMP_ID_OUTPUT);
  if (s.batch) {
    s.inputAndOutput = output;
  } else if (!output.empty()) {
    // A name typed without an extension gets the codec's, so "my out" becomes "my out.kv2".
    if (!*ToolDlgFindExtension(output.c_str())) output += s.secondGeneration ? ".kv2" : ".kvo";
    s.inputAndOutput = Quoted(s.input) + " " + Quoted(output);
  }

  if (UiGetCheck(dialog, KIVOCOMP_ID_OVERWRITE)) switches += " /o";
  std::vector<char> ranges(SWITCH_TEXT_SIZE);
  std::snprintf(ranges.data(), ranges.size(), "%s", switches.c_str());
  // The list is formatted in a separate buffer, so if it does not fit, the switches gathered so
  // far stay intact and the later ones are still added.
  bool fits = RangeEditFormat(&s.ranges, ranges.data());
  if (fits) switches = ranges.data();
  auto append = [&](const std::string& text) {
    // A part goes in whole or not at all, so no switch is cut in the middle; one refusal makes the
    // store fail, though a shorter part after it may still go in.
    if (switches.size() + text.size() < SWITCH_TEXT_SIZE) switches += text;
    else fits = false;
  };
  // A value is written so that it reads back as the same value (in double quotes where it would not).
  const auto appendValue = [&](const char* name, int32_t id, int32_t skip) {
    const std::string value = DlgValue(dialog, id);
    // The skip number is a default that needs no switch, and -1 stands for none: a level of 4
    // writes nothing, while 0 writes /L0.
    if (value.empty() || (skip >= 0 && NumTextEquals(value.c_str(), skip))) return;
    std::string part;
    DlgAppendValue(&part, name, value);
    append(part);
  };
  appendValue("f", KIVOCOMP_ID_FRAME_RATE, -1);
  appendValue("a", KIVOCOMP_ID_OUTPUT_RATE, -1);
  // Level and track are written only with sound on, so /nosound /L6 comes back as /nosound alone.
  if (UiGetCheck(dialog, KIVOCOMP_ID_SOUND)) {
    appendValue("L", KIVOCOMP_ID_LEVEL, 4);
    appendValue("inputtrack", KIVOCOMP_ID_TRACK, 0);
  } else {
    append(" /nosound");
  }
  appendValue("outputsndrate", KIVOCOMP_ID_SOUND_RATE, -1);
  // The extra switches go after those of the controls, because an unclosed quote in them, as in
  // /xyz"abc /o, takes in what follows.
  const std::string extra = Field(dialog, KIVOCOMP_ID_EXTRA);
  if (!extra.empty()) append(" " + extra);
  std::snprintf(KivoCompSavedSwitches(), SWITCH_TEXT_SIZE, "%s", switches.c_str());

  // What does not fit is not dropped quietly: the user shortens the list or the extra switches.
  if (!fits) {
    ToolDlgNotice(dialog, kTooLong);
    return false;
  }
  return !output.empty();
}

intptr_t ToolDlgKivoCompProc(UiWindow dialog, uint32_t message, uintptr_t first, intptr_t second) {
  KivoCompDialogState& s = KivoCompDialog;
  if (message == UI_MSG_CREATE) {
    ToolDlgSetIcons(dialog);
    ToolDlgKivoCompFill(dialog);
    return 0;
  }
  if (message != UI_MSG_COMMAND) return UiDefWindowProc(dialog, message, first, second);
  // The range editor sees each command first and claims those of its own list and buttons.
  if (RangeEditHandleCommand(&s.ranges, dialog, first)) return 0;
  const int32_t id = static_cast<int32_t>(first & 0xFFFF);
  switch (id) {
    case UI_BUTTON_OK:
    case KIVOCOMP_ID_BATCH:
      // The dialog closes only after a successful store, with the pressed button as its result. A
      // text that is too long has already had its notice from the store, so only a missing name is
      // reported here.
      if (ToolDlgKivoCompStore(dialog))
        UiEndDialog(dialog, id);
      else if (Field(dialog, KIVOCOMP_ID_OUTPUT).empty())
        ToolDlgNotice(dialog, kNoOutput);
      break;
    case UI_BUTTON_CANCEL:
      // The result is ignored: Cancel keeps the settings, but closes the dialog even without an
      // output name.
      ToolDlgKivoCompStore(dialog);
      UiEndDialog(dialog, UI_BUTTON_CANCEL);
      break;
    case KIVOCOMP_ID_DEFAULTS:
      // The fill reads the saved text, so emptying that first is what brings the defaults back; it
      // also sets the output name anew from the input.
      KivoCompSavedSwitches()[0] = 0;
      UiSetControlText(dialog, KIVOCOMP_ID_EXTRA, "");
      ToolDlgKivoCompFill(dialog);
      break;
    case KIVOCOMP_ID_KIVO2:
    case KIVOCOMP_ID_KIVO2_HDR:
    case KIVOCOMP_ID_KIVO1:
      ChooseCodec(dialog, id);
      break;
    case KIVOCOMP_ID_DEBLOCK:
    case KIVOCOMP_ID_VAQ:
    case KIVOCOMP_ID_SLICES:
      for (const CodecMenu& menu : codecMenus)
        if (menu.button == id) PickCodecMenu(dialog, menu);
      break;
    case KIVOCOMP_ID_ALPHA:
      s.alphaFlags = ToolDlgAlphaMenu(dialog, KIVOCOMP_ID_ALPHA, s.alphaFlags);
      break;
    case KIVOCOMP_ID_SOUND:
      EnableSound(dialog);
      break;
    case KIVOCOMP_ID_BROWSE:
      Browse(dialog);
      break;
    case KIVOCOMP_ID_TOOL_HELP:
      ToolDlgShowToolHelp("Kivoc");
      break;
    case KIVOCOMP_ID_HELP:
      BrowserOpenHelpPage(dialog, "cmp");
      break;
    case KIVOCOMP_ID_FAQ:
      BrowserOpenFaqPage(dialog);
      break;
  }
  return 0;
}

void ToolDlgKivoComp(UiWindow owner, const char* selection) {
  KivoCompDialogState& s = KivoCompDialog;
  s.batch = 0;
  s.inputAndOutput.clear();
  // Leaving here is possible without cleanup, because the range editor is not yet set up.
  if (!ToolDlgAskSingleOrBatch(&s.input, selection, &s.batch)) return;
  if (!s.batch) BrowserAskSeries(&s.input);
  // This has to precede the dialog, whose creation already parses the saved ranges into the
  // editor.
  RangeEditInit(&s.ranges, RANGE_EDIT_RATES | RANGE_EDIT_FILTERS, KIVOCOMP_ID_LIST, KIVOCOMP_ID_LIST + 1,
                KIVOCOMP_ID_LIST + 2, KIVOCOMP_ID_LIST + 3, KIVOCOMP_ID_LIST + 4, KIVOCOMP_ID_LIST + 5);
  const intptr_t result = UiDialogRun("KIVOCOMP", owner, ToolDlgKivoCompProc, nullptr);
  // The entries can go now, since the store has already written them into the saved switches that
  // both branches below use.
  RangeEditFreeAll(&s.ranges);
  if (result == UI_BUTTON_OK) {
    // The tool starts in `Path`, where the bare names of the selection are.
    if (chdir(BrowserFolder) != 0) {
      ToolDlgNotice(owner, "Error loading the Kivo Compressor.");
      return;
    }
    // The program's path is quoted because its folder may contain blanks. The owner's window
    // number goes last: for owner 7 the line ends in /#7.
    const std::string line = "\"" + std::string(ProgramFolder) + "ZELVideo64\" " + ToolDlgKivoCompWord() + " " +
                             s.inputAndOutput + " " + KivoCompSavedSwitches() + " /#" +
                             std::to_string(static_cast<unsigned long long>(owner));
    ToolDlgRunCommand("Kivo Compressor", line.c_str());
  } else if (result == KIVOCOMP_ID_BATCH) {
    // Reached in single mode too, where it queues one line for the one input.
    QueueLines(selection);
  }
}
