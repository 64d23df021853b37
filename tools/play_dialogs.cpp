/*
 * Turns a saved string of player switches into dialog controls and back, for two dialogs that
 * share one procedure. Run records the dialog kind and file list in the shared state, and the
 * create message then fills the lists and reads the saved switches into the controls. The buttons
 * first write the controls back to the saved string and then play, close, save as quick settings
 * or open the executable dialog from that string. So state must be set before a dialog is created,
 * and a store must succeed before Saved() is used for an action.
 */
#include "tools/play_dialogs.h"

#include <cstdint>
#include <string>

#include "shell/entry.h"
#include "shell/settings.h"
#include "shell/tool_start.h"
#include "tools/browser.h"
#include "tools/browser_icons.h"
#include "tools/front/pickers.h"
#include "tools/front/selection_names.h"
#include "tools/option_dialog.h"
#include "tools/to_exe_dialog.h"

namespace {

// ID_DISABLE stands for three ids in a row, 529 to 531: the code adds a bit number from 0 to 2 to
// it. A new control must not take 530 or 531.
enum : int32_t {
  ID_LOOP = 500, ID_LOOP_COUNT = 501, ID_RATE = 502, ID_RATE_VALUE = 503, ID_SUMMARY = 504, ID_STATS = 505,
  ID_NO_SKIP = 506, ID_FOCUS_PAUSE = 507, ID_FILL = 508, ID_SCREEN_W = 509, ID_SCREEN_H = 510, ID_TRACKS = 512,
  ID_SOUND = 513, ID_PRELOAD = 514, ID_NO_THREAD_READ = 515, ID_READ_BUFFER = 516, ID_NO_FILL = 517,
  ID_SIMULATE = 518, ID_X = 519, ID_Y = 520, ID_W = 521, ID_H = 522, ID_NO_CURSOR = 523, ID_PLANES = 524,
  ID_DRAW = 525, ID_STYLE_FULL = 526, ID_STYLE_NO_CAPTION = 527, ID_STYLE_NO_BORDER = 528, ID_DISABLE = 529,
  ID_STYLE_THIN = 534, ID_SOUND_ONLY = 535, ID_ON_TOP = 576, ID_SRT_BROWSE = 597, ID_SRT = 598, ID_NITS = 599,
  ID_DEFAULTS = 600, ID_MAKE_EXE = 601, ID_HELP = 602, ID_FAQ = 603, ID_QUICK = 604,
  // The older-format dialog's own uses of shared ids.
  ID_PRE_FILL = 517, ID_EXTRA_MEM = 516, ID_DIRECT_SOUND = 513,
};

// The position of an item is its meaning. Odd positions are DirectSound, and the pairs 0-1, 2-3
// and 4-5 stand for no speaker switch, /speakers6 and /speakers8. ReadKivo and StoreKivo compute
// with these positions, so the order can't change alone.
constexpr const char* kSoundItems[] = {"Windows Audio",     "DirectSound",     "Windows Audio 5.1",
                                       "DirectSound 5.1",   "Windows Audio 7.1", "DirectSound 7.1"};
// The position is a sum of bits: 1 for /grayscale, 2 for /flipalpha, 4 for /noalpha. Item 3, the
// alpha plane, is therefore /grayscale with /flipalpha.
constexpr const char* kPlaneItems[] = {"use full color if possible", "force grayscale (faster)",
                                       "swap alpha for Y plane", "show alpha plane only", "show color plane only"};
// Position 0 writes no switch, 1 writes /draw2d and 2 writes /drawd3d11.
constexpr const char* kDrawItems[] = {"Automatic (D3D11 on Win7+, 2D elsewhere)", "2D blitting (most compatible)",
                                      "3D blitting with D3D11 (best speed and quality)"};

// One state serves both dialog kinds, so it describes a single dialog at a time.
PlayDialogState state;

// Gives the live saved buffer and not a copy: writing through the pointer changes the setting at
// once. Which buffer it is depends on state.kivo at the moment of the call.
char* Saved() { return BrowserSwitches[state.kivo ? SAVED_KIVO_PLAY : SAVED_KORVA_PLAY]; }

// Clearing first keeps a repeated fill from doubling the items. The count is passed by hand and
// must not exceed the length of the array.
void FillList(UiWindow dialog, int32_t id, const char* const* items, int32_t count) {
  UiListClear(dialog, id);
  for (int32_t i = 0; i < count; ++i) UiListAdd(dialog, id, items[i]);
}

// A field that shows a switch's bytes in the unit of its label: KB (1024 bytes) or MB (1024 KB).
struct SizeField {
  int32_t id;
  const char* group;  // read
  const char* name;   // written
  // The unit is 2^unitShift bytes: 10 for KB, 20 for MB. BytesOf shifts by one more than this in
  // 128 bits, so a larger unit would need its digit limit checked again.
  uint32_t unitShift;
  uint64_t maxBytes;  // the largest value the player takes
  // The whole notice as the user sees it. The upper number in it is maxBytes >> unitShift and has
  // to be changed together with maxBytes.
  const char* notANumber;
};
// 2147483647 >> 10 is 2097151, the limit that the notice names.
constexpr SizeField kSimulate = {ID_SIMULATE, "Simulate", "simulate", 10, INT32_MAX,
                                 "The simulated read speed must be a number of KB/s from 0 to 2097151."};
// The main-format player takes any 64-bit size, but no process on Linux x86-64 addresses more than
// 128 TB: the read-ahead memory stays below that.
constexpr SizeField kReadBuffer = {ID_READ_BUFFER, "ReadBuffer", "readbuffer", 20, (uint64_t(1) << 47) - 1,
                                   "The read-ahead memory must be a number of MB from 0 to 134217727."};
// Uses the same control id as kReadBuffer but in the other dialog, with the smaller limit
// 2147483647 >> 20 = 2047.
constexpr SizeField kExtraMem = {ID_EXTRA_MEM, "ExtraMem", "extramem", 20, INT32_MAX,
                                 "The read-ahead memory must be a number of MB from 0 to 2047."};

// Empty text is not a number here, so callers that accept an empty part test for it themselves. A
// sign or a blank also fails.
bool AllDigits(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// bytes in units of 2^shift bytes as an exact decimal ("0.09765625" for 100 bytes in KB).
std::string InUnits(uint64_t bytes, uint32_t shift) {
  // The low bits are the remainder of the division by the unit; the bits above them are the whole
  // units.
  const uint64_t mask = (uint64_t(1) << shift) - 1;
  std::string text = std::to_string(bytes >> shift);
  uint64_t rest = bytes & mask;
  if (rest) text += '.';
  // Long division, one decimal digit a round. For 100 bytes in KB, 1000 >> 10 gives 0, then 10000
  // >> 10 gives 9 with 784 left, then 7840 >> 10 gives 7, and so on to 0.09765625. It ends after
  // at most shift rounds, because each multiplication by 10 brings in one more factor of 2.
  while (rest) {
    rest *= 10;
    text += static_cast<char>('0' + (rest >> shift));
    rest &= mask;
  }
  return text;
}

// The bytes of a number of the field's unit with an optional decimal fraction, rounded to the
// nearest byte (a value above 0 gives at least 1). False for text that is no such number (a sign,
// a sum, a decimal comma, letters) and for more than the player takes.
bool BytesOf(const std::string& text, const SizeField& field, uint64_t* bytes) {
  // Without a point find returns npos, and substr(0, npos) is then the whole text.
  const size_t point = text.find('.');
  const std::string whole = text.substr(0, point);
  const std::string fraction = point == std::string::npos ? "" : text.substr(point + 1);
  // One side of the point may be missing, so "5." and ".5" are numbers while "." and empty text
  // are not. A second point lands in the fraction and fails there, as in "1.2.3".
  if ((!whole.empty() && !AllDigits(whole)) || (!fraction.empty() && !AllDigits(fraction)) ||
      (whole.empty() && fraction.empty()))
    return false;
  const uint64_t maxUnits = field.maxBytes >> field.unitShift;
  uint64_t units = 0;
  for (char digit : whole) {
    units = units * 10 + static_cast<uint64_t>(digit - '0');
    // Leaving at the first digit that passes the limit keeps units from overflowing, however many
    // digits were typed.
    if (units > maxUnits) return false;
  }
  // The fraction exactly, to 30 digits (finer parts are far below a byte): numerator / 10^digits.
  unsigned __int128 numerator = 0, denominator = 1;
  // The cap also protects the arithmetic: a numerator below 10^30 takes under 100 bits, and the
  // shift by up to 21 below still fits in 128. The sum then adds half a byte before dividing. For
  // 1.3 KB it is 1024 + (3 * 2048 + 10) / 20 = 1024 + 307 = 1331.
  for (size_t i = 0; i < fraction.size() && i < 30; ++i) {
    numerator = numerator * 10 + static_cast<unsigned>(fraction[i] - '0');
    denominator *= 10;
  }
  *bytes = (units << field.unitShift) +
           static_cast<uint64_t>(((numerator << (field.unitShift + 1)) + denominator) / (2 * denominator));
  // 0.0001 KB is about a tenth of a byte and rounds to 0, which StoreSize would drop as if no
  // speed had been given. The test looks at the full fraction, including digits past the
  // thirtieth.
  if (*bytes == 0 && fraction.find_first_not_of('0') != std::string::npos) *bytes = 1;
  // The check on whole units is not enough, as the fraction can still pass the limit: 2097151.9999
  // KB rounds up to 2147483648 bytes, one more than INT32_MAX. *bytes has been written even when
  // this returns false.
  return *bytes <= field.maxBytes;
}

// Reads the group's bytes into the field in its unit; a value that is not a count of bytes shows as
// it stands (and storing it asks for a number).
void FillSize(UiWindow dialog, char* text, const SizeField& field) {
  // The control itself serves as the buffer: the raw switch value goes in, is read back and is
  // replaced by its value in units.
  DlgFillString(dialog, field.id, text, field.group);
  const std::string value = UiGetControlText(dialog, field.id);
  // Any number of 19 digits fits in 64 bits, so stoull can't throw here. A longer one stays as raw
  // text, which StoreSize later reads as units and refuses for its size.
  if (AllDigits(value) && value.size() <= 19)
    UiSetControlText(dialog, field.id, InUnits(std::stoull(value), field.unitShift).c_str());
}

// Writes the field's value as bytes unless it is empty or 0; false, after saying what the field
// takes, when it is not a number of its unit that the player takes.
bool StoreSize(UiWindow dialog, std::string* text, const SizeField& field) {
  const std::string value = DlgValue(dialog, field.id);
  uint64_t bytes = 0;
  // An empty field means no switch, which leaves the choice to the player.
  if (value.empty()) return true;
  if (!BytesOf(value, field, &bytes)) {
    ToolDlgNotice(dialog, field.notANumber);
    return false;
  }
  // A refusal above leaves text half built; the callers return without storing it.
  DlgAppendValueUnless(text, field.name, std::to_string(bytes), "0");
  return true;
}

// The groups both dialogs read.
void ReadCommon(UiWindow dialog, char* text) {
  // Each read also takes its switch out of text, and Fill treats what remains at the end as
  // unknown. A switch that gets a control therefore needs a read here or in the reader of its
  // dialog, or its presence would reset the saved settings. Names joined by a semicolon are
  // spellings of the same switch.
  DlgFillCheckedValue(dialog, ID_LOOP, ID_LOOP_COUNT, text, "Loop;L");
  DlgFillCheckedValue(dialog, ID_RATE, ID_RATE_VALUE, text, "FrameRate;F");
  DlgFillPresent(dialog, ID_SUMMARY, text, "Summary;S");
  DlgFillPresent(dialog, ID_STATS, text, "RTStats;R");
  DlgFillPresent(dialog, ID_NO_SKIP, text, "NoSkip");
  DlgFillPresent(dialog, ID_FOCUS_PAUSE, text, "FocusPause");
  DlgFillPresent(dialog, ID_PRELOAD, text, "Preload;P");
  DlgFillString(dialog, ID_TRACKS, text, "Tracks;T");
  FillSize(dialog, text, kSimulate);
  DlgFillString(dialog, ID_X, text, "PosX;X");
  DlgFillString(dialog, ID_Y, text, "PosY;Y");
  DlgFillString(dialog, ID_W, text, "Width;W");
  DlgFillString(dialog, ID_H, text, "Height;H");
  DlgFillPresent(dialog, ID_NO_CURSOR, text, "NoCursor");
  DlgFillPresent(dialog, ID_ON_TOP, text, "OnTop");
  // One check box for each of the three low bits. Higher bits have no box and are lost on the next
  // store: 9 is binary 1001, shows the first box and comes back as /disable1.
  const int32_t disable = SwitchGetInt(text, "Disable", 0);
  for (int32_t bit = 0; bit < 3; ++bit) UiSetCheck(dialog, ID_DISABLE + bit, (disable >> bit) & 1);
  // The sound device is chosen elsewhere: read and dropped.
  std::vector<char> device(SWITCH_TEXT_SIZE);
  // Without these reads a saved /Device2 would be left over and make Fill empty the saved
  // switches.
  SwitchGetString(text, "Device", device.data(), "", device.size());
  SwitchPresent(text, "Device");
}

void ReadKivo(UiWindow dialog, char* text) {
  DlgFillPresent(dialog, ID_NO_THREAD_READ, text, "NoThreadRead");
  DlgFillPresent(dialog, ID_NO_FILL, text, "NoFill");
  FillSize(dialog, text, kReadBuffer);
  DlgFillPresent(dialog, ID_FILL, text, "Fill");
  const bool directSound = SwitchPresent(text, "DirectSound");
  const int32_t speakers = SwitchGetInt(text, "Speakers", 0);
  // directSound counts as 0 or 1 on top of an even base, so /directsound /speakers6 selects 1 + 2
  // = 3, "DirectSound 5.1". Any speaker count other than 6 or 8 falls to the first pair.
  UiListSetSelection(dialog, ID_SOUND, directSound + (speakers == 6 ? 2 : speakers == 8 ? 4 : 0));
  int32_t planes = 0;
  if (SwitchPresent(text, "Grayscale")) planes += 1;
  if (SwitchPresent(text, "FlipAlpha")) planes += 2;
  if (SwitchPresent(text, "NoAlpha")) planes += 4;
  // The list has items 0 to 4. /noalpha with /flipalpha makes 6, which selects nothing.
  UiListSetSelection(dialog, ID_PLANES, planes <= 4 ? planes : -1);
  // Both switches are read before one is chosen, so that the losing one is not left over. D3D11
  // wins when both are saved.
  const bool d3d11 = SwitchPresent(text, "DrawD3D11");
  const bool draw2d = SwitchPresent(text, "Draw2D");
  UiListSetSelection(dialog, ID_DRAW, d3d11 ? 2 : draw2d ? 1 : 0);
  const bool noBorder = SwitchPresent(text, "NoBorder");
  const bool noCaption = SwitchPresent(text, "NoCaption");
  // Exactly one of the three styles is set, and no border wins over no caption.
  UiSetCheck(dialog, ID_STYLE_FULL, !noBorder && !noCaption);
  UiSetCheck(dialog, ID_STYLE_NO_CAPTION, !noBorder && noCaption);
  UiSetCheck(dialog, ID_STYLE_NO_BORDER, noBorder);
  DlgFillString(dialog, ID_NITS, text, "Nits");
  DlgFillString(dialog, ID_SRT, text, "SRT");
  DlgFillString(dialog, ID_SCREEN_W, text, "SetScreenW");
  DlgFillString(dialog, ID_SCREEN_H, text, "SetScreenH");
}

void ReadKorva(UiWindow dialog, char* text) {
  DlgFillPresent(dialog, ID_PRE_FILL, text, "PreFill");
  FillSize(dialog, text, kExtraMem);
  DlgFillPresent(dialog, ID_DIRECT_SOUND, text, "DirectSound");
  DlgFillPresent(dialog, ID_SOUND_ONLY, text, "SoundOnly");
  // All three forms of the style are read before any is judged, for the same reason as in
  // ReadKivo: the ones that lose must still be taken out of text.
  const bool noBorder = SwitchPresent(text, "NoBorder");
  const bool noCaption = SwitchPresent(text, "NoCaption");
  const int32_t window = SwitchGetInt(text, "Window", 0);
  // The named switches are folded into the numbers of /window: /noborder is 4 and /nocaption is 3.
  // Both outrank a /window number given beside them.
  const int32_t style = noBorder ? 4 : noCaption ? 3 : window;
  UiSetCheck(dialog, ID_STYLE_NO_BORDER, style == 4);
  UiSetCheck(dialog, ID_STYLE_NO_CAPTION, style == 3);
  UiSetCheck(dialog, ID_STYLE_THIN, style == 2);
  // The full style takes 0, 1 and any number without a control of its own, so /window7 shows as
  // full.
  UiSetCheck(dialog, ID_STYLE_FULL, style < 2 || style > 4);
}

void Fill(UiWindow dialog) {
  // The second round runs after a reset and is the last one, whatever it leaves over.
  for (int32_t round = 0; round < 2; ++round) {
    // The readers eat the text they are given, so they work on a copy.
    std::vector<char> copy = DlgSwitchCopy(Saved());
    ReadCommon(dialog, copy.data());
    if (state.kivo) ReadKivo(dialog, copy.data()); else ReadKorva(dialog, copy.data());
    if (DlgLeftover(copy.data()).empty()) break;
    // This empties the real setting, so the reset lasts even if the dialog never stores. The next
    // round then overwrites what the first one put in the controls.
    Saved()[0] = 0;
  }
  // The check boxes have to hold their final values before the fields that depend on them are
  // enabled.
  ToolDlgPlayEnable(dialog);
}

void WriteLoopAndRate(UiWindow dialog, std::string* text) {
  if (DlgChecked(dialog, ID_LOOP)) {
    const std::string count = DlgValue(dialog, ID_LOOP_COUNT);
    // A checked box with an empty count is written as a bare /L. A count of 1 writes nothing, so
    // the box comes back unchecked at the next fill.
    if (count.empty()) *text += " /L";
    else if (count != "1") DlgAppendValue(text, "L", count);
  }
  if (DlgChecked(dialog, ID_RATE)) {
    const std::string rate = DlgValue(dialog, ID_RATE_VALUE);
    // Unlike the loop count, no rate is dropped: empty gives a bare /f, and any other text is
    // passed on.
    if (rate.empty()) *text += " /f";
    else DlgAppendValue(text, "f", rate);
  }
  if (DlgChecked(dialog, ID_SUMMARY)) *text += " /s";
  if (DlgChecked(dialog, ID_STATS)) *text += " /r";
  if (DlgChecked(dialog, ID_NO_SKIP)) *text += " /noskip";
  if (DlgChecked(dialog, ID_FOCUS_PAUSE)) *text += " /focuspause";
}

void WriteDisable(UiWindow dialog, std::string* text) {
  int32_t disable = 0;
  // The reverse of the bit loop in ReadCommon: the second and third boxes give 2 + 4 = 6, written
  // as /disable6. With no box checked there is no switch.
  for (int32_t bit = 0; bit < 3; ++bit) disable |= DlgChecked(dialog, ID_DISABLE + bit) << bit;
  if (disable) *text += " /disable" + std::to_string(disable);
}

// skip is a value that is left unwritten, such as 80 for nits or 0 for the width. The position
// fields pass none.
void Value(UiWindow dialog, std::string* text, const char* name, int32_t id, const char* skip = nullptr) {
  DlgAppendValueUnless(text, name, DlgValue(dialog, id), skip);
}

// The switches are collected in a local string and reach the saved buffer in one step at the end,
// so a refused field leaves the old settings whole. They come out in a fixed order, whatever order
// they were saved in.
bool StoreKivo(UiWindow dialog) {
  std::string text;
  WriteLoopAndRate(dialog, &text);
  if (DlgChecked(dialog, ID_PRELOAD)) text += " /p";
  if (DlgChecked(dialog, ID_NO_THREAD_READ)) text += " /nothreadread";
  if (DlgChecked(dialog, ID_NO_FILL)) text += " /nofill";
  if (DlgChecked(dialog, ID_FILL)) text += " /fill";
  if (DlgChecked(dialog, ID_NO_CURSOR)) text += " /nocursor";
  const int32_t sound = UiListGetSelection(dialog, ID_SOUND);
  // In C++ -1 % 2 is -1, which counts as true. The test for sound > 0 keeps a list without a
  // selection from writing /directsound.
  if (sound > 0 && sound % 2) text += " /directsound";
  if (sound == 4 || sound == 5) text += " /speakers8";
  if (sound == 2 || sound == 3) text += " /speakers6";
  if (DlgChecked(dialog, ID_STYLE_NO_CAPTION)) text += " /nocaption";
  if (DlgChecked(dialog, ID_STYLE_NO_BORDER)) text += " /noborder";
  if (DlgChecked(dialog, ID_ON_TOP)) text += " /ontop";
  Value(dialog, &text, "x", ID_X);
  Value(dialog, &text, "nits", ID_NITS, "80");
  Value(dialog, &text, "y", ID_Y);
  Value(dialog, &text, "w", ID_W, "0");
  const int32_t planes = UiListGetSelection(dialog, ID_PLANES);
  // Takes the bits of the position apart again: item 3 writes /grayscale and /flipalpha. A
  // negative position has many bits set, hence the test.
  if (planes > 0) {
    if (planes & 1) text += " /grayscale";
    if (planes & 2) text += " /flipalpha";
    if (planes & 4) text += " /noalpha";
  }
  const int32_t draw = UiListGetSelection(dialog, ID_DRAW);
  if (draw == 1) text += " /draw2d";
  if (draw == 2) text += " /drawd3d11";
  Value(dialog, &text, "h", ID_H, "0");
  // The first refused field ends the store, so the user gets one notice at a time.
  if (!StoreSize(dialog, &text, kReadBuffer) || !StoreSize(dialog, &text, kSimulate)) return false;
  Value(dialog, &text, "t", ID_TRACKS);
  const std::string srt = DlgValue(dialog, ID_SRT);
  // The quotes keep a file name with blanks together as one value.
  if (!srt.empty()) text += " /srt\"" + srt + "\"";
  WriteDisable(dialog, &text);
  Value(dialog, &text, "setscreenw", ID_SCREEN_W);
  Value(dialog, &text, "setscreenh", ID_SCREEN_H);
  DlgStoreSwitches(Saved(), text, "");
  return true;
}

bool StoreKorva(UiWindow dialog) {
  std::string text;
  WriteLoopAndRate(dialog, &text);
  if (DlgChecked(dialog, ID_DIRECT_SOUND)) text += " /directsound";
  if (DlgChecked(dialog, ID_SOUND_ONLY)) text += " /soundonly";
  if (DlgChecked(dialog, ID_PRELOAD)) text += " /p";
  if (DlgChecked(dialog, ID_PRE_FILL)) text += " /prefill";
  if (DlgChecked(dialog, ID_STYLE_NO_CAPTION)) text += " /nocaption";
  // 2 is the one /window number that is written. A saved /window3 or /window4 comes back as
  // /nocaption or /noborder.
  if (DlgChecked(dialog, ID_STYLE_THIN)) text += " /window2";
  if (DlgChecked(dialog, ID_STYLE_NO_BORDER)) text += " /noborder";
  if (DlgChecked(dialog, ID_ON_TOP)) text += " /ontop";
  if (DlgChecked(dialog, ID_NO_CURSOR)) text += " /nocursor";
  Value(dialog, &text, "x", ID_X);
  Value(dialog, &text, "y", ID_Y);
  Value(dialog, &text, "w", ID_W, "0");
  Value(dialog, &text, "h", ID_H, "0");
  // The refusal works as in StoreKivo: the return comes before the saved buffer is touched.
  if (!StoreSize(dialog, &text, kExtraMem) || !StoreSize(dialog, &text, kSimulate)) return false;
  Value(dialog, &text, "t", ID_TRACKS);
  WriteDisable(dialog, &text);
  DlgStoreSwitches(Saved(), text, "");
  return true;
}

// The saved switches from the controls; false (nothing stored) when a size field holds no number
// that the player takes, which the user has been told.
bool Store(UiWindow dialog) { return state.kivo ? StoreKivo(dialog) : StoreKorva(dialog); }

// The question comes first, so answering no changes neither the saved switches nor the quick ones.
// After a yes, a refused size field still stops the copy.
void SetAsQuick(UiWindow dialog) {
  if (UiMessageBox(dialog, "Set the quick options...",
                   "Do you want to use the current settings as the quick play (Explorer double-click) settings?",
                   UI_ICON_QUESTION, UI_BUTTONS_YES_NO, 0) != UI_BUTTON_YES ||
      !Store(dialog))
    return;
  SettingsSetString(SETTINGS_SECTION, state.kivo ? "KivoQuickPlaySwitches" : "KorvaQuickPlaySwitches", Saved(), false);
}

void BrowseSubtitles(UiWindow dialog) {
  // name carries the current field text into the picker and the choice out of it. The field
  // changes only when the picker reports success, and the saved switches wait for the next store.
  std::string name = DlgText(dialog, ID_SRT);
  if (ToolDlgPickOpenFiles(&name, 5, "Select a subtitle SRT filename...", dialog))
    UiSetControlText(dialog, ID_SRT, name.c_str());
}

void Run(UiWindow owner, const char* list, int32_t kivo) {
  // A fresh state leaves nothing of the previous dialog behind. It has to be complete before
  // UiDialogRun, because the create message already reads the kind and the list.
  state = {};
  state.kivo = kivo;
  state.list = list;
  state.owner = owner;
  UiDialogRun(kivo ? "KIVOPLAY" : "KRVPLAY", owner, ToolDlgPlayProc, nullptr);
}

}  // namespace

// Hands out the live state, so a caller can prepare it and create the dialog without Run.
PlayDialogState& PlayDialog() { return state; }

// Both fills go by state.kivo and not by their names, so the state must match the dialog passed
// in.
void ToolDlgKivoPlayFill(UiWindow dialog) { Fill(dialog); }
void ToolDlgKorvaPlayFill(UiWindow dialog) { Fill(dialog); }
// The name fixes which controls are read, but the target buffer still follows state.kivo. The two
// must agree.
bool ToolDlgKivoPlayStore(UiWindow dialog) { return StoreKivo(dialog); }
bool ToolDlgKorvaPlayStore(UiWindow dialog) { return StoreKorva(dialog); }

void ToolDlgPlayEnable(UiWindow dialog) {
  // A disabled field keeps its text, but it is not stored while its box is unchecked.
  UiEnableControl(dialog, ID_LOOP_COUNT, DlgChecked(dialog, ID_LOOP));
  UiEnableControl(dialog, ID_RATE_VALUE, DlgChecked(dialog, ID_RATE));
}

std::string ToolDlgPlayLine(UiWindow dialog) {
  // The names go in one pair of quotes unless the list brings its own: the first character that is
  // not a blank tells.
  const size_t first = state.list.find_first_not_of(' ');
  // q is a quote or a plain blank. clip.kv2 becomes "clip.kv2", while a list that already starts
  // with a quote just gets a blank on each side.
  const char q = first != std::string::npos && state.list[first] == '"' ? ' ' : '"';
  // The switches come from the saved buffer and not from the controls, so edits appear in the line
  // only after a store.
  return DlgProgram() + (state.kivo ? " KivoPlay " : " KorvaPlay ") + q + state.list + q + " " + Saved() + " /#" +
         DlgWindowNumber(dialog) + " ";
}

intptr_t ToolDlgPlayProc(UiWindow dialog, uint32_t message, uintptr_t first, intptr_t second) {
  switch (message) {
    case UI_MSG_CREATE: {
      ToolDlgSetIcons(dialog);
      std::string names;
      ToolDlgRemoveOffsets('|', &names, state.list.c_str());
      // Drops the leading blanks for the title. A list of nothing but blanks gives npos, and then
      // the full length is erased.
      names.erase(0, names.find_first_not_of(' ') == std::string::npos ? names.size() : names.find_first_not_of(' '));
      UiSetWindowText(dialog, ((state.kivo ? "Kivo Player - " : "Korvane Player - ") + names + " ...").c_str());
      if (state.kivo) {
        // The lists need their items before Fill below, which selects by position.
        FillList(dialog, ID_SOUND, kSoundItems, 6);
        FillList(dialog, ID_PLANES, kPlaneItems, 5);
        FillList(dialog, ID_DRAW, kDrawItems, 3);
        UiRect box = {};
        // The drop-down is made half as wide again as the box, to give the item texts more room.
        // If the rectangle can't be had, the width is left alone.
        if (UiGetWindowRect(UiGetControl(dialog, ID_SOUND), &box)) UiSetComboDropWidth(dialog, ID_SOUND, box.w * 3 / 2);
        if (UiGetWindowRect(UiGetControl(dialog, ID_DRAW), &box)) UiSetComboDropWidth(dialog, ID_DRAW, box.w * 5 / 3);
      }
      Fill(dialog);
      return 0;
    }
    case UI_MSG_COMMAND:
      // The high 16 bits hold the notification and the low 16 the control id. Anything but a click
      // is ignored, such as a change in an edit field.
      if ((first >> 16) != UI_NOTIFY_CLICKED) return 0;
      switch (static_cast<int32_t>(first & 0xFFFF)) {
        // Plays and leaves the dialog open, so the same files can be played again with other
        // switches.
        case 1:
          if (Store(dialog))
            ToolDlgRunCommand(state.kivo ? "Kivo Player" : "Korvane Player", ToolDlgPlayLine(dialog).c_str());
          break;
        case 2:
          // Closing stores too, and a refused size field keeps the dialog open.
          if (Store(dialog)) UiEndDialog(dialog, 2);
          break;
        case ID_DEFAULTS:
          // The saved switches are gone at once, with no question asked; Fill then shows the empty
          // string as the defaults.
          Saved()[0] = 0;
          Fill(dialog);
          break;
        case ID_QUICK: SetAsQuick(dialog); break;
        case ID_MAKE_EXE:
          // The other dialog is given the saved buffer, so the store before it is what passes on
          // the current controls.
          if (Store(dialog)) ToolDlgRunToExe(dialog, state.list.c_str(), Saved(), state.kivo);
          break;
        case ID_HELP: BrowserOpenHelpPage(dialog, state.kivo ? "play" : "krvplay"); break;
        case ID_FAQ:
          if (state.kivo) BrowserOpenFaqPage(dialog); else BrowserOpenKorvaFaqPage(dialog);
          break;
        case ID_SRT_BROWSE:
          // Subtitles belong to the main-format dialog; StoreKorva writes no /srt.
          if (state.kivo) BrowseSubtitles(dialog);
          break;
        case ID_LOOP:
        case ID_RATE: ToolDlgPlayEnable(dialog); break;
        default: break;
      }
      return 0;
    default:
      return UiDefWindowProc(dialog, message, first, second);
  }
}

void ToolDlgKivoPlay(UiWindow owner, const char* list) { Run(owner, list, 1); }
void ToolDlgKorvaPlay(UiWindow owner, const char* list) { Run(owner, list, 0); }
