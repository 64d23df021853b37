// List inputs: a list file or a numbered still series read as one input, entry after entry, with one
// frame numbering. The list opens by counting its entries (stills and OpenEXR files after the first
// by their file size alone), and reads each frame from its current entry. When the current entry is
// a one-frame still, the entries after it are opened and decoded ahead (input_read_ahead.h).
#pragma once

#include <cstdint>

#include "media/input.h"
#include "media/list_names.h"

struct ReadAheadState;

constexpr uint32_t INPUT_LIST_AHEAD = 32;      // entries opened ahead at most
constexpr uint32_t INPUT_LIST_MAX_DEPTH = 16;  // lists inside lists below the first

struct InputListState {
  ListNameState* names;
  uint32_t depth;  // 0 for a list a tool opened, n + 1 for an entry of a list of depth n
  uint32_t flags;  // the list's open flags
  uint32_t forcedRateNumerator, forcedRateDenominator;  // handed to every entry
  uint32_t entriesOpened;  // since the open or rewind; the first entry takes the list's own flags
  InputRecord* entry;      // the current entry
  InputRecord* preopened[INPUT_LIST_AHEAD];  // oldest first
  uint32_t preopenedCount;
  ReadAheadState* readAhead;
  int32_t pending;  // a name that stopped the read-ahead, taken first by the next name request
  FrameRangeList pendingInclude;
  char pendingName[LIST_NAME_SIZE];
};

// Opens the record, whose name is a list file or a series, as a list: counts its entries and runs the
// open's final steps. False after the message.
bool InputOpenList(InputRecord* record, uint32_t flags, const FrameRangeList* include, const char* verb);
// The list's next frame from its current entry into the record's current frame; the palette-changed
// flag. An entry that does not open sets the record's read-failed flag after its own message.
uint8_t InputListReadFrame(InputRecord* record);
// Brings the list to source frame `frame`: before the first read only the position moves; afterwards
// frames are read and dropped.
void InputListSkipTo(InputRecord* record, uint32_t frame);
// Back to the first line and number: closes the current and the pre-opened entries.
void InputListRewind(InputRecord* record);
// Frees the list state with everything it holds.
void InputListClose(InputRecord* record);

// For the read-ahead. The next entry name: the pending one when there is one, else the list's next.
void InputListNextEntryName(InputRecord* list, char* name, FrameRangeList* include);
// Keeps the name and its list (taken over) for the next name request.
void InputListSavePending(InputRecord* list, const char* name, FrameRangeList* include);
// Opens an entry as the list opens its entries after the first (flags, forced rate), with the given
// message callback.
InputRecord* InputListOpenEntry(InputRecord* list, const char* name, const FrameRangeList* include,
                                InputMessageCallback message);
// A still or OpenEXR entry of one frame: the kind the read-ahead decodes.
bool InputEntryIsOneFrameStill(const InputRecord* entry);
// The bytes of one decoded frame of the entry: width x height x 16 for OpenEXR, x 4 otherwise.
uint64_t InputEntryFrameBytes(const InputRecord* entry);
// True when both names have the same extension without regard to case (none is never the same).
bool InputSameExtension(const char* a, const char* b);
