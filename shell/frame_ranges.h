// Frame range lists: the part of a video that a switch applies to, written as one or more ranges of
// frame numbers counted from the start or from the end, or of times in seconds, so that the same
// text works before the frame count and the frame rate are known.
//
// Text of one end, letters without regard to case:
//   S[n]      frame n counted from the start, 0-based (S alone is frame 0)
//   E[n]      frame n counted back from the end, 0-based (E and E0 are the last frame)
//   T[S]secs  time from the start (T and TS need seconds); TE[secs] time back from the end
//   n         frame n from the start, 1-based (not 0);  -n  frame n back from the end, 1-based
// A range is one end or two joined by "-" ("5-" runs to the last frame); ranges are separated by
// blanks, tabs, commas and semicolons. Example: "1-100, e9-e0 t5.5-t7".
#pragma once

#include <cstdint>

// Flags of a FrameRange.
constexpr int32_t RANGE_FIRST_IS_TIME = 1;
constexpr int32_t RANGE_LAST_IS_TIME = 2;
constexpr int32_t RANGE_FIRST_FROM_END = 4;
constexpr int32_t RANGE_LAST_FROM_END = 8;

struct FrameRange {
  // A frame end: 0-based from the start when non-negative; negative values count from the end as
  // the complement of the 0-based position from the end (-1 is the last frame). 0 for a time end.
  int32_t first;
  int32_t last;
  // A time end in seconds, 32.32 fixed point.
  uint64_t firstTime;
  uint64_t lastTime;
  int32_t flags;
};

constexpr int32_t RANGE_LIST_MAX = 700;

// An empty list (no array, count 0) holds every frame. The array comes from MemAlloc.
struct FrameRangeList {
  FrameRange* ranges;
  int32_t count;
};

// Kind of a parsed end (RangeParseItem).
enum RangeItemKind : int32_t { RANGE_ITEM_FRAME = 0, RANGE_ITEM_TIME = 1, RANGE_ITEM_TIME_FROM_END = 2 };

// Parses a list up to the end of the text or the terminator (0: none) and returns where it stopped,
// or null on a syntax error (the list is then empty).
const char* RangeListParse(const char* text, char terminator, FrameRangeList* list);
// True when the whole text parsed.
bool RangeListParseText(const char* text, FrameRangeList* list);
// A list in parentheses right at position: returns the position after ")", or null when it is not
// closed or holds no range. Without "(" the list is empty and position comes back unchanged.
const char* RangeListParseArg(const char* position, FrameRangeList* list);
// The number of ranges the text up to the end or the terminator writes, whether or not they parse:
// its items between separators. Tells a list refused for its length (more than RANGE_LIST_MAX) from
// one that does not parse.
int32_t RangeListCountItems(const char* text, char terminator);
// One end; returns the position after it, or null on an error.
const char* RangeParseItem(const char* position, int32_t* frame, uint64_t* time, RangeItemKind* kind);

// The first and last frame of one range against frameCount frames at rateNumerator /
// rateDenominator frames per second; first > last means the range is empty.
void RangeListResolve(const FrameRangeList* list, int32_t index, int32_t frameCount, uint32_t rateNumerator,
                      uint32_t rateDenominator, int32_t* first, int32_t* last);
// The index of the first range that holds the frame, with that range's first frame; -1 when none.
int32_t RangeListFind(const FrameRangeList* list, int32_t frame, int32_t frameCount, uint32_t rateNumerator,
                      uint32_t rateDenominator, int32_t* first);
bool RangeListContains(const FrameRangeList* list, int32_t frame, int32_t frameCount, uint32_t rateNumerator,
                       uint32_t rateDenominator);
// The frames from startFrame up to (not including) min(endFrame, frameCount) that lie in the list,
// in increasing order, in a new MemAlloc array; null with a count of 0 when none does.
uint32_t* RangeListToFrames(const FrameRangeList* list, int32_t startFrame, int32_t endFrame, int32_t frameCount,
                            uint32_t rateNumerator, uint32_t rateDenominator, int32_t* count);
// A deep copy; false only when memory runs out (the destination is then empty).
bool RangeListCopy(FrameRangeList* destination, const FrameRangeList* source);
void RangeListFree(FrameRangeList* list);

// Longest text of one range: two time ends ("te" and 10 digits, "." and 6 digits), "-" and a
// separator. A buffer of SWITCH_TEXT_SIZE bytes holds any list of RANGE_LIST_MAX ranges.
constexpr int32_t RANGE_TEXT_MAX = 40;

// Writes the list with ranges joined by separator (at most RANGE_TEXT_MAX bytes per range plus the
// terminator); returns the position of the terminator. 5-10 stays 5-10, E2 becomes e2, an open 5-
// becomes 5-e, T1.5-TE becomes t1.5-te.
char* RangeListFormat(const FrameRangeList* list, char* out, char separator);
// "t" or "te", the whole seconds and up to six decimals; returns the end of what was written.
char* RangeFormatTime(uint64_t time, bool fromEnd, char* out);
char* RangeFormatFrame(uint32_t value, char* out);

// A per-range data-rate or key-frame switch of the compressors.
enum RangeOptionKind : int32_t {
  RANGE_OPTION_DATA_RATE = 0,          // 0 means automatic
  RANGE_OPTION_DATA_RATE_PERCENT = 1,
  RANGE_OPTION_PEAK_MULTIPLE = 2,      // valueNumerator / valueDenominator times the data rate
  RANGE_OPTION_PEAK_DATA_RATE = 3,
  RANGE_OPTION_KEY_FRAMES = 4,
};

struct RangeOption {
  int32_t kind;  // RangeOptionKind
  FrameRangeList ranges;  // empty: every frame
  uint32_t valueNumerator;
  uint32_t valueDenominator;
};

// Reads and removes every /DataRateAutomatic, /DataRate, /DataRateByPercent, /PeakDataRateMult,
// /PeakDataRate, /KeyFrames, /D and /M switch, each with an optional range list in parentheses.
// Returns the number of entries (the MemAlloc array in *options, null when 0), or -1 on an error
// (nothing returned).
int32_t RangeOptionsParseDataRate(char* commandText, RangeOption** options);
void RangeOptionsFree(RangeOption* options, int32_t count);
