/*
 * Turns range text into FrameRange entries, resolves these against a frame count and rate, and
 * writes them back as text. RangeListParse takes one end at a time from RangeParseItem; the
 * readers return the position after what they consumed, or null. Parsed ends keep their form,
 * counted from the start, from the end or in time, until RangeListResolve makes frame numbers of
 * them for RangeListFind and RangeListToFrames. RangeOptionsParseDataRate uses the same list
 * parser for switches and cuts each one it has read out of the command text. Arrays belong to the
 * list or option array that holds them and are released by the matching free function.
 */
#include "shell/frame_ranges.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/mem_alloc.h"
#include "shell/switches.h"

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
char Fold(char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; }
bool IsSeparator(char c) { return c == ' ' || c == '\t' || c == ',' || c == ';'; }
// A terminator of 0 means that there is none; the end of the text ends a range in either case.
bool EndsRange(char c, char terminator) { return c == 0 || (terminator && c == terminator) || IsSeparator(c); }

// Appends to a MemAlloc array that starts at 8 entries and doubles; false when memory runs out.
template <class T>
bool Append(T** array, int32_t* count, int32_t* capacity, const T& item) {
  // Array, count and capacity start as null, 0 and 0, so the first call allocates.
  if (*count == *capacity) {
    int32_t grown = *capacity ? *capacity * 2 : 8;
    auto* bigger = static_cast<T*>(MemAlloc(sizeof(T) * uint64_t(grown)));
    // The old array and both counters are still untouched here, so the caller can go on to free
    // what it has.
    if (!bigger) return false;
    if (*count) std::memcpy(static_cast<void*>(bigger), *array, sizeof(T) * size_t(*count));
    MemFree(*array);
    *array = bigger;
    *capacity = grown;
  }
  (*array)[(*count)++] = item;
  return true;
}

// Digits as an unsigned value of at most limit; null when there is no digit or the value is larger.
const char* ParseDigits(const char* p, uint64_t limit, uint64_t* value) {
  if (!IsDigit(*p)) return nullptr;
  uint64_t v = 0;
  for (; IsDigit(*p); ++p) {
    v = v * 10 + uint64_t(*p - '0');
    // Tested after each digit, so v is at most the limit before the next multiplication. The
    // callers' limits fit in 32 bits, so a long run of digits cannot overflow v.
    if (v > limit) return nullptr;
  }
  *value = v;
  return p;
}

// Seconds: digits, optionally "." and at least one digit, into 32.32 fixed point. Of the decimals
// the first 9 count.
const char* ParseSeconds(const char* p, uint64_t* time) {
  uint64_t whole;
  // The whole seconds must fit in the upper 32 bits.
  p = ParseDigits(p, UINT32_MAX, &whole);
  if (!p) return nullptr;
  *time = whole << 32;
  if (*p != '.') return p;
  ++p;
  if (!IsDigit(*p)) return nullptr;
  uint64_t decimals = 0, scale = 1;
  for (; IsDigit(*p); ++p) {
    // Further digits are read but dropped. Decimals stay below 10^9, so the shift by 32 fits in 64
    // bits. For "5.5" they are 5 with scale 10, and the fraction becomes 0x80000000, one half.
    if (scale < 1000000000) {
      decimals = decimals * 10 + uint64_t(*p - '0');
      scale *= 10;
    }
  }
  *time += (decimals << 32) / scale;
  return p;
}

// A frame number from a double, kept inside a range that converts safely.
int64_t WholeFrames(double t) { return int64_t(std::min(t, 4e18)); }
// Up to the next whole frame, unless t lies at most 1e-7 above a whole number.
int64_t RoundUpFrames(double t) {
  // The tolerance absorbs small errors above a whole number: 3.00000005 gives 3, while 3.2 gives
  // 4. Errors below need no care, as 2.9999999958, which 0.1 s makes at 30 frames per second,
  // rounds up to 3 anyway.
  double whole = std::floor(t);
  return WholeFrames(t - whole <= 1e-7 ? whole : whole + 1);
}

// Recognizes a range that is a single end, which RangeListFormat writes without "-" and
// RangeListResolve treats as one moment if it is a time. A frame and a time do not count as the
// same, because whether they meet depends on the rate.
bool SameEnds(const FrameRange& r) {
  bool firstTime = r.flags & RANGE_FIRST_IS_TIME, lastTime = r.flags & RANGE_LAST_IS_TIME;
  if (!firstTime && !lastTime) return r.first == r.last;
  return firstTime && lastTime && bool(r.flags & RANGE_FIRST_FROM_END) == bool(r.flags & RANGE_LAST_FROM_END) &&
         r.firstTime == r.lastTime;
}

// Puts ends of the same kind in order: frames of the same sign, times of the same direction.
void OrderEnds(FrameRange* r) {
  bool firstTime = r->flags & RANGE_FIRST_IS_TIME, lastTime = r->flags & RANGE_LAST_IS_TIME;
  if (!firstTime && !lastTime) {
    // Negative frames also grow toward the end, so "e0-e9", stored as -1 and -10, becomes -10 and
    // -1. Ends of different sign wait for RangeListResolve, since their order depends on the frame
    // count.
    if ((r->first < 0) == (r->last < 0) && r->last < r->first) std::swap(r->first, r->last);
    return;
  }
  if (!firstTime || !lastTime) return;
  bool firstFromEnd = r->flags & RANGE_FIRST_FROM_END;
  if (firstFromEnd != bool(r->flags & RANGE_LAST_FROM_END)) return;
  // Counted back from the end, the larger time comes first: "te2-te5" becomes te5-te2.
  if (firstFromEnd ? r->lastTime > r->firstTime : r->lastTime < r->firstTime) std::swap(r->firstTime, r->lastTime);
}

char* FormatFrameEnd(int32_t frame, char* out) {
  // The cast comes before the addition, so the largest frame number does not overflow.
  if (frame >= 0) return RangeFormatFrame(uint32_t(frame) + 1, out);
  *out++ = 'e';
  *out = 0;
  // Undoes the complement made in parsing: -3 gives "e2", and -1 gives plain "e".
  uint32_t fromEnd = ~uint32_t(frame);
  return fromEnd ? RangeFormatFrame(fromEnd, out) : out;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Parsing

const char* RangeParseItem(const char* position, int32_t* frame, uint64_t* time, RangeItemKind* kind) {
  const char* p = position;
  uint64_t n = 0;
  *frame = 0;
  *time = 0;
  *kind = RANGE_ITEM_FRAME;
  switch (Fold(*p)) {
    case 's':
      // Without a digit n stays 0, so "s" alone is frame 0.
      if (IsDigit(*++p)) p = ParseDigits(p, INT32_MAX, &n);
      if (p) *frame = int32_t(n);
      return p;
    case 'e':
      if (IsDigit(*++p)) p = ParseDigits(p, INT32_MAX, &n);
      // The complement keeps the last frame apart from frame 0: "e" becomes -1 and "e2" becomes
      // -3.
      if (p) *frame = ~int32_t(n);
      return p;
    case 't':
      ++p;
      if (Fold(*p) == 'e') {
        *kind = RANGE_ITEM_TIME_FROM_END;
        ++p;
        // A bare "te" leaves the time at 0, which is the very end.
        return IsDigit(*p) ? ParseSeconds(p, time) : p;
      }
      *kind = RANGE_ITEM_TIME;
      if (Fold(*p) == 's') ++p;
      return ParseSeconds(p, time);
    case '-':
      // The 1-based number is already the stored form once negated, as -1 is the last frame. The
      // limit is one above INT32_MAX because INT32_MIN can be stored; the negation is done in 64
      // bits for the same reason.
      p = ParseDigits(p + 1, uint64_t(INT32_MAX) + 1, &n);
      if (!p || n == 0) return nullptr;
      *frame = int32_t(-int64_t(n));
      return p;
    default:
      // One above INT32_MAX is allowed, because 1 is subtracted afterwards. Zero is refused, as
      // counting starts at 1 here.
      p = ParseDigits(p, uint64_t(INT32_MAX) + 1, &n);
      if (!p || n == 0) return nullptr;
      *frame = int32_t(n - 1);
      return p;
  }
}

const char* RangeListParse(const char* text, char terminator, FrameRangeList* list) {
  *list = {};
  int32_t capacity = 0;
  const char* p = text;
  for (;;) {
    while (IsSeparator(*p)) ++p;
    // The position returned is that of the terminator itself, which RangeListParseArg checks. Text
    // without any range is a success with an empty list.
    if (*p == 0 || (terminator && *p == terminator)) return p;
    FrameRange range = {};
    RangeItemKind kind;
    p = RangeParseItem(p, &range.first, &range.firstTime, &kind);
    if (!p) break;
    if (kind != RANGE_ITEM_FRAME) range.flags |= RANGE_FIRST_IS_TIME;
    if (kind == RANGE_ITEM_TIME_FROM_END) range.flags |= RANGE_FIRST_FROM_END;
    range.last = range.first;
    range.lastTime = range.firstTime;
    // Each last-end flag is the first-end flag shifted by one bit: for "te5" the flags 1 and 4
    // gain 2 and 8.
    if (range.flags) range.flags |= range.flags << 1;  // one end: the last end is the same
    if (*p == '-') {
      // A second end follows, so the copied last-end flags and time are taken back before it is
      // read.
      range.flags &= RANGE_FIRST_IS_TIME | RANGE_FIRST_FROM_END;
      range.lastTime = 0;
      // Just one "-" is the joint. In "5--3" the second one belongs to the end -3.
      if (EndsRange(p[1], terminator)) {
        range.last = -1;  // open end: the last frame
        ++p;
      } else {
        p = RangeParseItem(p + 1, &range.last, &range.lastTime, &kind);
        if (!p) break;
        if (kind != RANGE_ITEM_FRAME) range.flags |= RANGE_LAST_IS_TIME;
        if (kind == RANGE_ITEM_TIME_FROM_END) range.flags |= RANGE_LAST_FROM_END;
      }
    }
    // Refuses text that runs on after a range, such as "5x", and the range after the 700th.
    if (!EndsRange(*p, terminator) || list->count == RANGE_LIST_MAX) break;
    OrderEnds(&range);
    if (!Append(&list->ranges, &list->count, &capacity, range)) break;
  }
  // Reached on a syntax error, on too many ranges and when memory runs out; the ranges gathered so
  // far are released.
  RangeListFree(list);
  return nullptr;
}

int32_t RangeListCountItems(const char* text, char terminator) {
  int32_t count = 0;
  for (const char* p = text; *p && !(terminator && *p == terminator);) {
    while (IsSeparator(*p)) ++p;
    if (!*p || (terminator && *p == terminator)) break;
    // A run of separators counts once and "-" does not separate, so "1-5, 7" has two items.
    ++count;
    while (*p && !IsSeparator(*p) && !(terminator && *p == terminator)) ++p;
  }
  return count;
}

bool RangeListParseText(const char* text, FrameRangeList* list) { return RangeListParse(text, 0, list) != nullptr; }

const char* RangeListParseArg(const char* position, FrameRangeList* list) {
  *list = {};
  if (*position != '(') return position;
  const char* end = RangeListParse(position + 1, ')', list);
  // Parsing also stops at the end of the text, so the ")" has to be checked. Empty parentheses are
  // refused because an empty list would stand for every frame.
  if (!end || *end != ')' || list->count == 0) {
    RangeListFree(list);
    return nullptr;
  }
  return end + 1;
}

// ---------------------------------------------------------------------------------------------
// Resolving

void RangeListResolve(const FrameRangeList* list, int32_t index, int32_t frameCount, uint32_t rateNumerator,
                      uint32_t rateDenominator, int32_t* first, int32_t* last) {
  const FrameRange& r = list->ranges[index];
  const int64_t n = frameCount;
  // A time has no frame without a rate. The range 1 to 0 reports it as empty and avoids a division
  // by zero.
  if ((r.flags & (RANGE_FIRST_IS_TIME | RANGE_LAST_IS_TIME)) && (rateNumerator == 0 || rateDenominator == 0)) {
    *first = 1;
    *last = 0;
    return;
  }
  auto frameTime = [&](uint64_t time, bool fromEnd) {
    // Dividing by 2^32 turns the fixed-point value into seconds. At 30000/1001 frames per second,
    // 1.5 s is about 44.96 frames.
    double t = double(time) / 4294967296.0 * rateNumerator / rateDenominator;
    return fromEnd ? double(n) - t : t;
  };
  // Held in 64 bits so that adding the frame count cannot overflow. The closing clamps leave a
  // range outside the video empty: "200-300" of 100 frames ends as 199 to 99.
  int64_t f, l;
  if ((r.flags & RANGE_FIRST_IS_TIME) && SameEnds(r)) {
    double t = frameTime(r.firstTime, r.flags & RANGE_FIRST_FROM_END);
    // One moment means the frame showing at that time, so it rounds down: 1.5 s at 25 frames per
    // second is 37.5, frame 37. A time before the start gives -1 and ends as an empty range.
    f = l = t < 0 ? -1 : WholeFrames(t);
  } else {
    if (r.flags & RANGE_FIRST_IS_TIME) {
      double t = frameTime(r.firstTime, r.flags & RANGE_FIRST_FROM_END);
      f = t < 0 ? 0 : RoundUpFrames(t);
    } else {
      f = r.first < 0 ? r.first + n : r.first;
    }
    // A time last end closes the range with the last frame that starts before that time.
    if (r.flags & RANGE_LAST_IS_TIME) {
      double t = frameTime(r.lastTime, r.flags & RANGE_LAST_FROM_END);
      // Leaving out the frame at the end time keeps adjoining ranges apart: at 25 frames per
      // second "t0-t1" is 0 to 24 and "t1-t2" is 25 to 49.
      l = t < 0 ? -1 : RoundUpFrames(t) - 1;
    } else {
      l = r.last < 0 ? r.last + n : r.last;
    }
    // Orders the mixed frame ends that OrderEnds had to leave: "90-e20" of 100 frames gives 89 and
    // 79, so it becomes 79 to 89. A range with a time end is not swapped and stays empty when
    // reversed.
    if (!(r.flags & (RANGE_FIRST_IS_TIME | RANGE_LAST_IS_TIME)) && f > l) std::swap(f, l);
  }
  *last = int32_t(std::clamp<int64_t>(l, INT32_MIN, n - 1));
  *first = int32_t(std::clamp<int64_t>(f, 0, INT32_MAX));
}

int32_t RangeListFind(const FrameRangeList* list, int32_t frame, int32_t frameCount, uint32_t rateNumerator,
                      uint32_t rateDenominator, int32_t* first) {
  // The index 0 is returned although there is no range 0, so a caller must check the count before
  // using it. The frame is not compared with frameCount here.
  if (list->count == 0) {
    *first = 0;
    return 0;
  }
  // Where ranges overlap, the one written first wins.
  for (int32_t i = 0; i < list->count; ++i) {
    int32_t f, l;
    RangeListResolve(list, i, frameCount, rateNumerator, rateDenominator, &f, &l);
    if (f <= frame && frame <= l) {
      *first = f;
      return i;
    }
  }
  return -1;
}

bool RangeListContains(const FrameRangeList* list, int32_t frame, int32_t frameCount, uint32_t rateNumerator,
                       uint32_t rateDenominator) {
  int32_t first;
  return RangeListFind(list, frame, frameCount, rateNumerator, rateDenominator, &first) >= 0;
}

uint32_t* RangeListToFrames(const FrameRangeList* list, int32_t startFrame, int32_t endFrame, int32_t frameCount,
                            uint32_t rateNumerator, uint32_t rateDenominator, int32_t* count) {
  *count = 0;
  const int64_t start = std::max(startFrame, 0), end = std::min(endFrame, frameCount);
  // The ranges as intervals inside [start, end), sorted and merged, so each frame is listed once.
  std::vector<std::pair<int64_t, int64_t>> spans;
  if (list->count == 0) spans.push_back({start, end - 1});
  for (int32_t i = 0; i < list->count; ++i) {
    int32_t f, l;
    RangeListResolve(list, i, frameCount, rateNumerator, rateDenominator, &f, &l);
    // A range outside the window gets a first frame above its last and is passed over below.
    spans.push_back({std::max<int64_t>(f, start), std::min<int64_t>(l, end - 1)});
  }
  std::sort(spans.begin(), spans.end());
  int64_t total = 0, covered = start;  // frames below covered are counted already
  for (auto [f, l] : spans) {
    // Skips what earlier spans counted: after 0 to 9, the span 5 to 14 adds only 10 to 14, for a
    // total of 15.
    f = std::max(f, covered);
    if (f <= l) {
      total += l - f + 1;
      covered = l + 1;
    }
  }
  if (total == 0) return nullptr;
  auto* frames = static_cast<uint32_t*>(MemAlloc(sizeof(uint32_t) * uint64_t(total)));
  if (!frames) return nullptr;
  uint32_t* out = frames;
  covered = start;
  // Repeats the walk that made the total, so exactly that many entries are written. The two loops
  // must change together.
  for (auto [f, l] : spans)
    for (f = std::max(f, covered); f <= l; ++f, covered = f) *out++ = uint32_t(f);
  *count = int32_t(total);
  return frames;
}

// The destination is overwritten without being freed, so it must not own an array, and it must not
// be the source.
bool RangeListCopy(FrameRangeList* destination, const FrameRangeList* source) {
  *destination = {};
  if (source->count == 0) return true;
  destination->ranges = static_cast<FrameRange*>(MemAlloc(sizeof(FrameRange) * uint64_t(source->count)));
  if (!destination->ranges) return false;
  std::memcpy(destination->ranges, source->ranges, sizeof(FrameRange) * size_t(source->count));
  destination->count = source->count;
  return true;
}

// Afterwards the list is empty, which the other functions read as every frame and not as none.
void RangeListFree(FrameRangeList* list) {
  MemFree(list->ranges);
  *list = {};
}

// ---------------------------------------------------------------------------------------------
// Formatting

char* RangeFormatFrame(uint32_t value, char* out) {
  // Ten digits hold the largest 32-bit value. They come out lowest first and are copied in
  // reverse, and the loop runs at least once so that 0 is written as "0".
  char digits[10];
  int n = 0;
  do digits[n++] = char('0' + value % 10);
  while (value /= 10);
  while (n) *out++ = digits[--n];
  *out = 0;
  return out;
}

char* RangeFormatTime(uint64_t time, bool fromEnd, char* out) {
  *out++ = 't';
  if (fromEnd) *out++ = 'e';
  uint64_t whole = time >> 32;
  // Adding half of 2^32 rounds to the nearest millionth, so a fraction of 0.9999999 reaches
  // 1000000 and has to carry.
  uint64_t micro = ((time & 0xFFFFFFFF) * 1000000 + 0x80000000) >> 32;
  if (micro == 1000000) {
    // The rounding carries into the seconds, except past the largest number of seconds a text may
    // hold: there the fraction stays just below the next second, so the text still parses.
    if (whole < UINT32_MAX) {
      ++whole;
      micro = 0;
    } else {
      micro = 999999;
    }
  }
  *out = 0;
  // Time 0 from the end is written as a bare "te", which the parser accepts. From the start the
  // digit must stay, as "t" alone does not parse.
  if (fromEnd && whole == 0 && micro == 0) return out;
  out = RangeFormatFrame(uint32_t(whole), out);
  if (micro) {
    char decimals[8];
    decimals[0] = '.';
    // Filled from the last place so that leading zeros are kept: 50000 gives ".050000", cut below
    // to ".05". Trimming stops in time because micro is not 0.
    for (int i = 6; i >= 1; --i, micro /= 10) decimals[i] = char('0' + micro % 10);
    int length = 7;
    while (decimals[length - 1] == '0') --length;
    std::memcpy(out, decimals, size_t(length));
    out += length;
    *out = 0;
  }
  return out;
}

char* RangeListFormat(const FrameRangeList* list, char* out, char separator) {
  *out = 0;
  for (int32_t i = 0; i < list->count; ++i) {
    const FrameRange& r = list->ranges[i];
    if (i > 0) *out++ = separator;
    out = r.flags & RANGE_FIRST_IS_TIME ? RangeFormatTime(r.firstTime, r.flags & RANGE_FIRST_FROM_END, out)
                                        : FormatFrameEnd(r.first, out);
    // A single end is complete without "-". An open "5-" has the last end -1 and is written as
    // "5-e".
    if (SameEnds(r)) continue;
    *out++ = '-';
    out = r.flags & RANGE_LAST_IS_TIME ? RangeFormatTime(r.lastTime, r.flags & RANGE_LAST_FROM_END, out)
                                       : FormatFrameEnd(r.last, out);
  }
  *out = 0;
  return out;
}

// ---------------------------------------------------------------------------------------------
// Per-range data-rate and key-frame switches

namespace {

struct OptionName {
  const char* name;
  int32_t kind;  // a RangeOptionKind, or -1 for "D" and -2 for "M", whose value chooses the kind
  bool valueOptional;
};

// In the order they are tried; a longer name that begins with a shorter one fails the shorter one's
// word-boundary rule, so each switch finds its own.
const OptionName kOptionNames[] = {
    {"DataRateAutomatic", RANGE_OPTION_DATA_RATE, true},
    {"DataRate", RANGE_OPTION_DATA_RATE, false},
    {"DataRateByPercent", RANGE_OPTION_DATA_RATE_PERCENT, false},
    {"PeakDataRateMult", RANGE_OPTION_PEAK_MULTIPLE, false},
    {"PeakDataRate", RANGE_OPTION_PEAK_DATA_RATE, false},
    {"KeyFrames", RANGE_OPTION_KEY_FRAMES, true},
    {"D", -1, false},
    {"M", -2, false},
};

// Checks the value of a kind and stores it; false when it is out of bounds.
bool SetOptionValue(RangeOption* option, int64_t numerator, int64_t denominator) {
  int64_t whole = numerator / denominator;
  switch (option->kind) {
    case RANGE_OPTION_DATA_RATE:  // 0 automatic, -1 lossless (stored as 0xFFFFFFFF), else bytes per second
      if (whole != 0 && whole != -1 && whole < 1000) return false;
      break;
    case RANGE_OPTION_DATA_RATE_PERCENT:
      if (whole < 1 || whole > 200) return false;
      break;
    case RANGE_OPTION_PEAK_MULTIPLE:
      // Compared by multiplying, so the fraction is not rounded: 21/2 is refused since 21 is more
      // than 20, though its whole part is 10.
      if (numerator < denominator || numerator > 10 * denominator) return false;
      option->valueNumerator = uint32_t(numerator);
      option->valueDenominator = uint32_t(denominator);
      return true;
    case RANGE_OPTION_PEAK_DATA_RATE:
      if (whole < 1000) return false;
      break;
    default:  // key frames: a whole number that is not negative; every frame (1) is stored as 0
      if (denominator != 1 || numerator < 0) return false;
      if (whole == 1) whole = 0;
  }
  option->valueNumerator = uint32_t(whole);
  option->valueDenominator = 1;
  return true;
}

}  // namespace

int32_t RangeOptionsParseDataRate(char* commandText, RangeOption** options) {
  *options = nullptr;
  int32_t count = 0, capacity = 0;
  for (char* p = SwitchFindNext(commandText); p; p = SwitchFindNext(p)) {
    const OptionName* found = nullptr;
    const char* value = nullptr;
    for (const OptionName& name : kOptionNames) {
      // Tries the names in table order at this switch and keeps the position after the name, where
      // the value starts.
      value = SwitchMatchNameAt(p, name.name, name.name + std::strlen(name.name));
      if (value) {
        found = &name;
        break;
      }
    }
    int32_t numerator = 0;
    uint32_t denominator = 1;
    const char* end = value ? NumParseRational(value, &numerator, &denominator) : nullptr;
    // The test for a found name comes first because end is null without one. A switch whose number
    // is missing or runs into letters is left in the text and does not count as an error.
    if (!found || IsLetter(*end) || (end == value && !found->valueOptional)) {
      p = SwitchSkip(p);
      continue;
    }
    RangeOption option = {};
    option.kind = found->kind;
    int64_t whole = int64_t(numerator) / denominator;
    // The size of the number chooses the kind: "/D150" is a percentage, while 0, -1 and 5000 are
    // data rates. For "/M", 1.5 is a multiple and 5000 a peak rate. Values between the two
    // meanings, such as "/D500", then fail in SetOptionValue.
    if (found->kind == -1)
      option.kind = numerator > 0 && whole <= 200 ? RANGE_OPTION_DATA_RATE_PERCENT : RANGE_OPTION_DATA_RATE;
    else if (found->kind == -2)
      option.kind = whole > 1000 ? RANGE_OPTION_PEAK_DATA_RATE : RANGE_OPTION_PEAK_MULTIPLE;
    bool ok = SetOptionValue(&option, numerator, denominator);
    if (ok) end = RangeListParseArg(end, &option.ranges);
    // The switch must end at the end of the text, at a blank or at the "/" of the next one. The
    // unsigned cast keeps bytes above 127 from passing as blanks.
    ok = ok && end && (*end == 0 || uint8_t(*end) <= 32 || *end == '/');
    if (!ok || !Append(options, &count, &capacity, option)) {
      // This option is not in the array yet, so its ranges are freed separately. Once appended,
      // they belong to the array.
      RangeListFree(&option.ranges);
      RangeOptionsFree(*options, count);
      *options = nullptr;
      return -1;
    }
    // Cut after the option is stored, because end and p point into this text. The search then goes
    // on from p, where the switch stood.
    SwitchCutText(commandText, p, end);
  }
  return count;
}

void RangeOptionsFree(RangeOption* options, int32_t count) {
  // The lists are reached through the array, so they are freed before it.
  for (int32_t i = 0; i < count; ++i) RangeListFree(&options[i].ranges);
  MemFree(options);
}
