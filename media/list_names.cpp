#include "media/list_names.h"

#include <strings.h>
#include <sys/stat.h>

#include <cstring>
#include <memory>

#include "platform/buf_file.h"
#include "platform/mem_alloc.h"
#include "shell/file_names.h"
#include "shell/switches.h"

namespace {

constexpr const char* kIncludeGroup = "Include;I";
constexpr const char* kLoopGroup = "Loop;L";
constexpr uint32_t kListBufferSize = 4096;
constexpr uint32_t kOpenEndedSpan = 0x3FFFFFFF;  // an open-ended series counts this many numbers at most
constexpr uint32_t kLargestNumber = 0xFFFFFFFE;  // one past the last number must fit in 32 bits

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsBlank(char c) { return uint8_t(c) <= ' ' && c != 0; }

bool RegularFileExists(const char* name) {
  struct stat s;
  return stat(name, &s) == 0 && S_ISREG(s.st_mode);
}

// The next "/" after `from` that may start a switch: one with a blank before it.
char* NextSwitch(char* line, char* from) {
  for (char* p = from; *p; ++p)
    if (*p == '/' && p > line && IsBlank(p[-1])) return p;
  return nullptr;
}

// Removes leading blanks and control characters.
void TrimFront(char* line) {
  char* p = line;
  while (IsBlank(*p)) ++p;
  if (p != line) std::memmove(line, p, std::strlen(p) + 1);
}

// Removes trailing blanks: the blank between a name and its switches stays behind when they are cut,
// and no file name ends in one.
void TrimBack(char* line) {
  size_t length = std::strlen(line);
  while (length && IsBlank(line[length - 1])) line[--length] = 0;
}

// A decimal number of at most kLargestNumber; false when there are no digits or it is larger.
bool ParseNumber(const char*& p, uint32_t* value) {
  if (!IsDigit(*p)) return false;
  uint64_t v = 0;
  bool fits = true;
  for (; IsDigit(*p); ++p) {
    v = v * 10 + uint64_t(*p - '0');
    if (v > kLargestNumber) fits = false, v = kLargestNumber;
  }
  *value = uint32_t(v);
  return fits;
}

// Starts the series of a line holding "?": the pattern is the line before the "*" that follows the
// first "?", and the range after that star sets the counter, end and descending base.
void StartSeries(ListNameState* s, char* line) {
  char* star = std::strchr(std::strchr(line, '?'), '*');
  uint32_t first = 0, last = 0;
  bool hasFirst = false, hasLast = false;
  if (star) {
    const char* p = star + 1;
    hasFirst = ParseNumber(p, &first);
    if (hasFirst && *p == '-') {
      ++p;
      hasLast = ParseNumber(p, &last);
      // "*5-x": the "-" without a number leaves the series open; a number too large is no range.
      if (!hasLast && IsDigit(*p)) hasFirst = false;
    }
    *star = 0;
    TrimBack(line);
  }
  std::strcpy(s->seriesPattern, line);
  s->seriesDescendingBase = 0;
  s->seriesOpenEnded = 0;
  if (hasFirst && hasLast) {
    s->seriesCounter = first <= last ? first : last;
    s->seriesEnd = (first <= last ? last : first) + 1;
    if (first > last) s->seriesDescendingBase = first + last;  // may wrap: only base - counter is used
  } else {
    s->seriesCounter = hasFirst ? first : 1;
    const uint64_t end = uint64_t(s->seriesCounter) + kOpenEndedSpan;
    s->seriesEnd = end > UINT32_MAX ? UINT32_MAX : uint32_t(end);
    s->seriesOpenEnded = 1;
  }
  s->seriesStart = s->seriesCounter;
}

// Reads the next line of the list (or the own name) with its switches taken off; a comment becomes
// empty. Returns false when the line keeps an include switch that does not parse: it is then
// returned trimmed, as it stands, and fails to open as an entry. (On a series line the switch would
// be dropped anyway, so there it is left after the range, which ends the pattern before it.)
bool ReadLine(ListNameState* s, char* line, FrameRangeList* include, int32_t* repeats) {
  if (s->file)
    BufFileReadLine(s->file, line, int32_t(LIST_LINE_SIZE));
  else
    std::strcpy(line, s->ownName);
  TrimFront(line);
  *repeats = 0;
  s->tooManyRanges = 0;
  if (line[0] == '#') {
    line[0] = 0;
    return true;
  }
  int32_t tooMany = 0;
  if (!ListLineTakeInclude(line, include, &tooMany) && !std::strchr(line, '?')) {
    s->tooManyRanges = tooMany;
    TrimBack(line);
    return false;
  }
  *repeats = ListLineTakeLoop(line) - 1;
  TrimBack(line);
  return true;
}

}  // namespace

bool InputIsListName(const char* name) {
  if (std::strchr(name, '?')) return true;
  const char* extension = PathFindExtension(name);
  return extension && strcasecmp(extension, ".lst") == 0;
}

ListNameState* ListNamesOpen(const char* name) {
  if (std::strlen(name) >= LIST_LINE_SIZE) return nullptr;
  ListNameState* s = static_cast<ListNameState*>(MemAlloc(sizeof(ListNameState)));
  if (!s) return nullptr;
  std::memset(s, 0, sizeof *s);
  std::strcpy(s->ownName, name);
  if (!std::strchr(name, '?')) {
    s->file = BufFileOpen(kListBufferSize, name, BUF_FILE_READ_ONLY);
    if (!s->file) {
      MemFree(s);
      return nullptr;
    }
  }
  return s;
}

void ListNamesClose(ListNameState* s) {
  if (!s) return;
  BufFileClose(s->file);
  RangeListFree(&s->repeatInclude);
  MemFree(s);
}

void ListNamesRewind(ListNameState* s) {
  if (s->file) BufFileSeek(s->file, 0);
  s->seriesCounter = s->seriesEnd = s->seriesDescendingBase = 0;
  s->seriesOpenEnded = 0;
  s->repeats = 0;
  RangeListFree(&s->repeatInclude);
}

bool InputListNextName(char* name, ListNameState* s, FrameRangeList* includeOut) {
  RangeListFree(includeOut);
  name[0] = 0;
  if (s->repeats > 0) {
    s->repeats -= 1;
    std::strcpy(name, s->repeatLine);
    if (!RangeListCopy(includeOut, &s->repeatInclude)) {
      // Without memory for the list the entry would be read whole; end the list instead.
      name[0] = 0;
      return false;
    }
    return true;
  }
  std::unique_ptr<char[]> line(new char[LIST_LINE_SIZE]);
  for (;;) {
    if (s->seriesCounter < s->seriesEnd) {
      const uint32_t n = s->seriesDescendingBase ? s->seriesDescendingBase - s->seriesCounter : s->seriesCounter;
      InputFormatSeriesName(name, LIST_NAME_SIZE, s->seriesPattern, n);
      const bool exists = !s->seriesOpenEnded || s->seriesCounter == s->seriesStart ||
                          (s->fileExists ? s->fileExists(name) : RegularFileExists(name));
      if (exists) {
        s->seriesCounter += 1;
        return true;
      }
      // An open-ended series ends at its first missing file.
      s->seriesCounter = s->seriesEnd;
      name[0] = 0;
    }
    int32_t repeats = 0;
    if (!ReadLine(s, line.get(), includeOut, &repeats)) {
      std::strcpy(name, line.get());
      return false;
    }
    if (std::strchr(line.get(), '?')) {
      // Include and Loop switches mean nothing on a series line.
      RangeListFree(includeOut);
      if (!s->file && s->seriesEnd) return false;
      StartSeries(s, line.get());
      continue;
    }
    if (!line[0] && s->file) {
      if (!BufFileAtEnd(s->file)) continue;
      BufFileSeek(s->file, 0);
      return false;
    }
    std::strcpy(name, line.get());
    if (repeats > 0 && name[0]) {
      RangeListFree(&s->repeatInclude);
      if (RangeListCopy(&s->repeatInclude, includeOut)) {
        s->repeats = repeats;
        std::strcpy(s->repeatLine, name);
      }
    }
    return false;
  }
}

bool InputFormatSeriesName(char* out, size_t outSize, const char* pattern, uint64_t number) {
  char digits[24];
  int32_t digitCount = 0;
  do {
    digits[digitCount++] = char('0' + number % 10);  // lowest first
    number /= 10;
  } while (number);
  size_t places = 0, length = 0;
  for (const char* p = pattern; *p; ++p, ++length) places += *p == '?';
  const size_t extra = size_t(digitCount) > places ? size_t(digitCount) - places : 0;
  if (length + extra >= outSize) {
    if (outSize) out[0] = 0;
    return false;
  }
  // Place k of the "?" (counted from the right, 0 first) takes digit k; the leftmost one also takes
  // every digit beyond, highest first.
  size_t place = places;
  char* o = out;
  for (const char* p = pattern; *p; ++p) {
    if (*p != '?') {
      *o++ = *p;
      continue;
    }
    --place;
    if (place == places - 1)
      for (size_t k = size_t(digitCount); k > places; --k) *o++ = digits[k - 1];
    *o++ = place < size_t(digitCount) ? digits[place] : '0';
  }
  *o = 0;
  return true;
}

bool ListLineTakeInclude(char* line, FrameRangeList* include, int32_t* tooMany) {
  *include = {};
  if (tooMany) *tooMany = 0;
  for (char* at = NextSwitch(line, line); at; at = NextSwitch(line, at + 1)) {
    const char* after = SwitchMatchName(at, kIncludeGroup);
    if (!after) continue;
    const char* end = RangeListParseArg(after, include);
    if (!end || include->count == 0 || !(uint8_t(*end) < '!' || *end == '/')) {
      RangeListFree(include);
      const int32_t items = *after == '(' ? RangeListCountItems(after + 1, ')') : 0;
      if (tooMany && items > RANGE_LIST_MAX) *tooMany = items;
      return false;
    }
    SwitchCutText(line, at, end);
    return true;
  }
  return true;
}

int32_t ListLineTakeLoop(char* line) {
  for (char* at = NextSwitch(line, line); at; at = NextSwitch(line, at + 1)) {
    const char* p = SwitchMatchName(at, kLoopGroup);
    if (!p) continue;
    const bool negative = *p == '-';
    if (negative) ++p;
    if (!IsDigit(*p)) continue;
    int64_t value = 0;
    for (; IsDigit(*p); ++p) value = value < INT32_MAX ? value * 10 + (*p - '0') : value;
    if (IsLetter(*p) || value > INT32_MAX) continue;
    SwitchCutText(line, at, p);
    return int32_t(negative ? -value : value);
  }
  return 0;
}
