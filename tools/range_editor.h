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
// The option dialog hands each UI_MSG_COMMAND first parameter to it: true when it was the list, Up,
// Down or Delete, which act here.
bool RangeEditHandleCommand(RangeEditor* editor, UiWindow dialog, uintptr_t command);
