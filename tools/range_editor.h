// The frame-control list of the compressor and converter option dialogs: the per-frame-range
// switches of a tool (an include list, data-rate, peak-rate and key-frame overrides, and the frame
// filters) as entries shown as readable lines, converted from and to the tool's switch text, and
// moved or deleted with the list's buttons.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "filters/filter_record.h"
#include "host/ui/ui.h"
#include "shell/frame_ranges.h"

// Kind mask bits of an editor.
enum : int32_t {
  RANGE_EDIT_RATES = 1,     // data-rate, peak-rate and key-frame entries
  RANGE_EDIT_FILTERS = 2,   // filter entries
  RANGE_EDIT_LOSSLESS = 4,  // a data rate of -1 (lossless)
};

// One entry; only the part its flags name is in use and owns its frame list.
struct RangeEditEntry {
  int32_t filter = 0;   // 1: a filter entry
  int32_t include = 0;  // 1: the include entry
  RangeOption option = {};  // a data rate of -1 is valueNumerator 0xFFFFFFFF
  FilterRecord filterRecord = {};
  FrameRangeList includeFrames = {};
};

struct RangeEditor {
  std::vector<RangeEditEntry> entries;  // the include entry, when there is one, first
  int32_t kindMask = 0;
  int32_t listId = 0, addId = 0, editId = 0, upId = 0, downId = 0, deleteId = 0;
};

void RangeEditInit(RangeEditor* editor, int32_t kindMask, int32_t listId, int32_t addId, int32_t editId, int32_t upId,
                   int32_t downId, int32_t deleteId);
// Replaces the entries by those parsed from the text and removes the switches taken from it; the
// others stay where they are. Returns 1.
int32_t RangeEditParse(RangeEditor* editor, char* text);
// Appends every entry's switch text to text (a SWITCH_TEXT_SIZE buffer); false, with the text as it
// was, when the whole would pass 32,767 characters.
bool RangeEditFormat(const RangeEditor* editor, char* text);
void RangeEditFreeAll(RangeEditor* editor);
// Frees the frame list of the part an entry uses.
void RangeEditFreeEntry(RangeEditEntry* entry);

// One entry's switch text (" /d500000") and its line in the list ("Data rate 500,000 bytes/sec - all
// frames").
std::string RangeEditEntrySwitch(const RangeEditEntry& entry);
std::string RangeEditEntryText(const RangeEditEntry& entry);
// A float with up to six decimals, trailing zeros and a bare point left out: "1.5", "2", "0.05".
std::string RangeEditFormatFloat(double value);
// A scale size: pixels, "original" (-1), "aspect" (0) or a multiple ("0.5x").
std::string RangeEditSizeText(float value);

// The list refilled with the entries' lines; selection -1 selects nothing. The buttons follow.
void RangeEditRefresh(const RangeEditor* editor, UiWindow dialog, int32_t selection);
// The selected entry, -1 when none is.
int32_t RangeEditSelected(const RangeEditor* editor, UiWindow dialog);
// Edit and Delete with a selection; Up and Down where the entry can move (the include entry stays
// first).
void RangeEditUpdateButtons(const RangeEditor* editor, UiWindow dialog);
// The option dialog hands each UI_MSG_COMMAND first parameter to it: true when it was the list or one
// of its five buttons, which act here (a double click on the list edits).
bool RangeEditHandleCommand(RangeEditor* editor, UiWindow dialog, uintptr_t command);

// ---- Entry kinds and their dialogs ----

// The kinds of the Add menu, each with its label and dialog template; the four flips and rotations
// have no dialog.
enum : int32_t {
  RANGE_KIND_INCLUDE = 0,
  RANGE_KIND_DATA_RATE,
  RANGE_KIND_PEAK_RATE,
  RANGE_KIND_KEY_FRAMES,
  RANGE_KIND_CROP,
  RANGE_KIND_PAD,
  RANGE_KIND_SCALE,
  RANGE_KIND_POINT_SCALE,
  RANGE_KIND_FLIP_H,
  RANGE_KIND_FLIP_V,
  RANGE_KIND_ROTATE_LEFT,
  RANGE_KIND_ROTATE_RIGHT,
  RANGE_KIND_SMOOTH,
  RANGE_KIND_DENOISE,
  RANGE_KIND_TEMPORAL,
  RANGE_KIND_DEINTERLACE,
  RANGE_KIND_CONTRAST,
  RANGE_KIND_BLACK_CLAMP,
  RANGE_KIND_BRIGHTNESS,
  RANGE_KIND_GAMMA,
  RANGE_KIND_SATURATION,
  RANGE_KIND_COUNT
};

// Ids of the kind dialogs' controls.
enum : int32_t {
  RANGE_ID_VALUE1 = 711,  // value fields 711 to 714
  RANGE_ID_EVEN = 721,
  RANGE_ID_ODD = 722,
  RANGE_ID_BLEND = 723,
  RANGE_ID_FRAMES = 731,
  RANGE_ID_MODE1 = 741,  // enables 711
  RANGE_ID_MODE2 = 742,  // enables 712
};

const char* RangeEditKindLabel(int32_t kind);
// The dialog template of a kind, null for the kinds without a dialog.
const char* RangeEditKindTemplate(int32_t kind);
// The kind an entry is edited as.
int32_t RangeEditEntryKind(const RangeEditEntry& entry);

// The kind dialog's controls from an entry (null: a new entry of the kind).
void RangeEditDlgFill(UiWindow dialog, int32_t kind, const RangeEditEntry* entry);
// The kind dialog's controls as an entry of the kind into *entry (which then owns the frame list;
// the entry is not freed first): "" when they make one, else the message that says what is wrong.
std::string RangeEditDlgStore(UiWindow dialog, int32_t kind, int32_t kindMask, RangeEditEntry* entry);
// Runs the kind's dialog modally over owner on *entry (new: empty); on OK true with *entry replaced
// by the stored one (the old entry's frame list freed), on Cancel false with *entry unchanged.
bool RangeEditDlgRun(UiWindow owner, int32_t kind, int32_t kindMask, RangeEditEntry* entry, bool isNew);

// The Add button: the menu of the kinds the mask allows under the button, then the new entry (after
// the selected one, or last; the include entry first) selected in the refilled list.
void RangeEditAddMenu(RangeEditor* editor, UiWindow dialog);
// Adds an entry of the kind as the Add menu's item does.
void RangeEditAddKind(RangeEditor* editor, UiWindow dialog, int32_t kind);
// The Edit button: the selected entry in its kind's dialog; kinds without a dialog are not edited.
void RangeEditEdit(RangeEditor* editor, UiWindow dialog);
