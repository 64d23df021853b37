// The entry names of a list file (".lst") or of a numbered still series, shared by the input reader
// and the audio input.
//
// A list file holds one entry a line: a file name, optionally followed by switches after a blank:
//   /Include(ranges) or /I(ranges)   only these frames of the entry (a frame-range list);
//   /Loop n or /L n                  the entry is used n times in a row.
// Leading blanks and control characters are trimmed; a line that then begins with "#" is a comment;
// comment and empty lines are skipped. A name holding "?" is a numbered series: each "?" is one
// decimal digit of the number, and "*first-last" (or "*first") after the first "?" gives the range;
// the star and the range are not part of the file names.
//
// File names use "/", so a "/" is taken as a switch only where a blank comes before it:
// "/home/l2/a.png /L2" has one switch.
#pragma once

#include <cstddef>
#include <cstdint>

#include "shell/frame_ranges.h"

struct BufFile;

// Lines are read with at most LIST_LINE_SIZE - 1 characters; the rest of a longer line reads as the
// next line. A name buffer of LIST_NAME_SIZE holds every name the parser gives (a series number may
// add up to 10 digits to a pattern).
constexpr uint32_t LIST_LINE_SIZE = 32768;
constexpr uint32_t LIST_NAME_SIZE = LIST_LINE_SIZE + 16;

// The list and series state of one list record. Plain storage: ListNamesOpen makes it, ListNamesClose
// frees it with everything it holds.
struct ListNameState {
  BufFile* file;  // the list file; null when the own name is the only line (a series given directly)
  // Whether a series name exists, for ending an open-ended series; null asks the file system.
  bool (*fileExists)(const char* name);
  char ownName[LIST_LINE_SIZE];
  char seriesPattern[LIST_LINE_SIZE];
  uint32_t seriesCounter;
  uint32_t seriesEnd;             // one past the last counter value; 0 before any series
  uint32_t seriesDescendingBase;  // first + last for a downward series, else 0
  uint32_t seriesStart;
  int32_t seriesOpenEnded;
  int32_t repeats;  // repeats left of the looped line
  char repeatLine[LIST_LINE_SIZE];
  FrameRangeList repeatInclude;
  // The ranges of the last line's include list when it was refused for having more than
  // RANGE_LIST_MAX, else 0.
  int32_t tooManyRanges;
};

// True when the name opens as a list: it holds "?" (a series), or its extension is ".lst" (any case).
bool InputIsListName(const char* name);

// A state for the name: a ".lst" name opens that file for reading (4096-byte buffer); any other name
// (a series) is its own only line. Null when the list file does not open or memory runs out.
ListNameState* ListNamesOpen(const char* name);
// Closes the list file and frees the state; null does nothing.
void ListNamesClose(ListNameState* state);
// Back to the first line: the file to its start, no series, no repeats.
void ListNamesRewind(ListNameState* state);

// The next entry name (into a LIST_NAME_SIZE buffer) with its included frames in includeOut (emptied
// first; the caller frees it). True for a repeat of a looped line or a series name, false for a line
// read from the list or the own name. An empty name ends the list; a list file then starts over at
// its first line with the next call.
bool InputListNextName(char* name, ListNameState* state, FrameRangeList* includeOut);

// The series name of `number`: the pattern's "?" filled from the right with its decimal digits, 0
// where the number has none; digits beyond the "?" go in front of the leftmost "?". False (out
// empty) when the name does not fit in outSize bytes.
bool InputFormatSeriesName(char* out, size_t outSize, const char* pattern, uint64_t number);

// Line switches, as the list reader takes them (a "/" counts after a blank only). The first
// "Include;I" switch: its list goes to include and the switch leaves the line; true when there is
// none. False, with the line unchanged and the list empty, when it does not parse; tooMany (when
// given) then holds the number of ranges of a list refused for having more than RANGE_LIST_MAX,
// else 0.
bool ListLineTakeInclude(char* line, FrameRangeList* include, int32_t* tooMany = nullptr);
// The first "Loop;L" switch with an integer value (it leaves the line); 0 when there is none.
int32_t ListLineTakeLoop(char* line);
