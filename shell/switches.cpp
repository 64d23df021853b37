#include "shell/switches.h"

#include <algorithm>
#include <cstring>

namespace {

bool IsBlank(char c) {
  unsigned char b = static_cast<unsigned char>(c);
  return b >= 1 && b <= 32;
}
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
char Fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// End of a value that starts right after a switch name: a quoted stretch with its closing quote (to
// the end of the text when unclosed), a bare run up to a blank or "/", or nothing before a blank.
const char* ValueEnd(const char* value) {
  if (*value == '"' || *value == '\'') {
    const char* close = std::strchr(value + 1, *value);
    return close ? close + 1 : value + std::strlen(value);
  }
  const char* p = value;
  if (!IsBlank(*p))
    while (*p && !IsBlank(*p) && *p != '/') ++p;
  return p;
}
char* ValueEnd(char* value) { return const_cast<char*>(ValueEnd(static_cast<const char*>(value))); }

// The content of a string value: inside its quotes, or the bare run.
void ValueContent(const char* value, const char** start, const char** end) {
  if (*value == '"' || *value == '\'') {
    const char* close = std::strchr(value + 1, *value);
    *start = value + 1;
    *end = close ? close : value + std::strlen(value);
  } else {
    *start = value;
    *end = ValueEnd(value);
  }
}

void CopyCut(char* out, size_t outSize, const char* from, size_t length) {
  if (outSize == 0) return;
  length = std::min(length, outSize - 1);
  std::memmove(out, from, length);
  out[length] = 0;
}

// Moves the text at source (with its terminator) down to destination.
void MoveDown(char* destination, const char* source) { std::memmove(destination, source, std::strlen(source) + 1); }

void RemoveLeadingBlanks(char* text) {
  char* p = text;
  while (IsBlank(*p)) ++p;
  if (p != text) MoveDown(text, p);
}

// Whether [from, to), the part of a switch's value that a getter leaves in the text, reads there as
// it did inside the value: as plain text, holding no "/" outside double-quoted stretches and opening
// no such stretch that runs on past it. A stretch left open may run to the end of the text only when
// the value itself did.
bool ReadsAsPlainText(const char* from, const char* to) {
  for (const char* p = from; p < to; ++p) {
    if (*p == '/') return false;
    if (*p == '"') {
      const char* close = std::strchr(p + 1, '"');
      if (!close) return *to == 0;
      if (close >= to) return false;
      p = close;
    }
  }
  return true;
}

// Calls visit(start, end) for each non-empty name of a group until it returns true; returns whether
// one did.
template <class Visit>
bool ForEachName(const char* group, Visit visit) {
  for (const char* start = group; *start;) {
    const char* end = start;
    while (*end && *end != ';') ++end;
    if (end > start && visit(start, end)) return true;
    start = *end ? end + 1 : end;
  }
  return false;
}

// Calls act(switchStart, valueStart) for each switch of the group, in order. act returns where the
// walk goes on (the switch's own position after removing it), or null to stop.
template <class Act>
void ScanGroup(char* text, const char* group, Act act) {
  for (char* p = SwitchFindNext(text); p; p = SwitchFindNext(p)) {
    char* value = SwitchMatchName(p, group);
    p = value ? act(p, value) : SwitchSkip(p);
    if (!p) return;
  }
}

// Removes every switch of the group that begins before *limit (every one when limit is null) and
// moves *limit down by what was removed.
void RemoveGroupBefore(char* text, const char* group, char** limit) {
  for (char* p = SwitchFindNext(text); p && (!limit || p < *limit); p = SwitchFindNext(p)) {
    char* value = SwitchMatchName(p, group);
    if (!value) {
      p = SwitchSkip(p);
      continue;
    }
    char* end = ValueEnd(value);
    if (limit && end > *limit) {
      p = end;
      continue;
    }
    char* rest = SwitchCutText(text, p, end);
    if (limit) *limit -= end - rest;
  }
}

// One integer term: an optional "-" and digits (possibly none). False when it does not fit in the
// signed range of 32 bits (or 64 with wide set); the digits are passed over either way.
bool ParseTerm(const char*& p, bool wide, int64_t* value) {
  bool negative = *p == '-';
  if (negative) ++p;
  const uint64_t limit = (wide ? uint64_t(INT64_MAX) : uint64_t(INT32_MAX)) + (negative ? 1 : 0);
  uint64_t magnitude = 0;
  bool fits = true;
  for (; IsDigit(*p); ++p) {
    unsigned digit = static_cast<unsigned>(*p - '0');
    if (magnitude > (limit - digit) / 10)
      fits = false;
    else
      magnitude = magnitude * 10 + digit;
  }
  *value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return fits;
}

bool StartsInteger(const char* value) { return IsDigit(value[0]) || (value[0] == '-' && IsDigit(value[1])); }

// Digits with an optional "." and fraction digits, as a fraction reduced by its greatest common
// divisor; false when numerator or denominator pass 32 bits.
bool ParseDecimal(const char*& p, uint64_t* numerator, uint64_t* denominator) {
  uint64_t n = 0, d = 1;
  bool fits = true;
  for (; IsDigit(*p); ++p) {
    if (fits) n = n * 10 + static_cast<unsigned>(*p - '0');
    fits = fits && n <= UINT32_MAX;
  }
  if (*p == '.') {
    for (++p; IsDigit(*p); ++p) {
      if (fits) {
        n = n * 10 + static_cast<unsigned>(*p - '0');
        d *= 10;
      }
      fits = fits && n <= UINT32_MAX && d <= UINT32_MAX;
    }
  }
  *numerator = n;
  *denominator = d;
  return fits;
}

void Reduce(uint64_t* numerator, uint64_t* denominator) {
  if (*numerator == 0 || *denominator == 0) return;
  uint64_t a = *numerator, b = *denominator;
  while (b) {
    uint64_t t = a % b;
    a = b;
    b = t;
  }
  *numerator /= a;
  *denominator /= a;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Walking

const char* SwitchFindNext(const char* text) {
  for (const char* p = text; *p;) {
    if (*p == '/') return p;
    if (*p == '"') {
      p = std::strchr(p + 1, '"');
      if (!p) return nullptr;
    }
    ++p;
  }
  return nullptr;
}

const char* SwitchSkip(const char* switchStart) {
  const char* p = switchStart + 1;
  if (IsLetter(*p)) {
    while (IsLetter(*p)) ++p;
  } else if (*p) {
    ++p;
  }
  return ValueEnd(p);
}

const char* SwitchMatchNameAt(const char* switchStart, const char* nameStart, const char* nameEnd) {
  if (!switchStart || *switchStart != '/' || nameEnd <= nameStart) return nullptr;
  const char* p = switchStart + 1;
  for (const char* n = nameStart; n < nameEnd; ++n, ++p)
    if (!*p || Fold(*p) != Fold(*n)) return nullptr;
  char last = nameEnd[-1];
  if ((IsLetter(last) || IsDigit(last)) && IsLetter(*p)) return nullptr;
  if (IsDigit(last) && IsDigit(*p)) return nullptr;
  return p;
}

const char* SwitchMatchName(const char* switchStart, const char* group) {
  const char* value = nullptr;
  ForEachName(group, [&](const char* start, const char* end) {
    value = SwitchMatchNameAt(switchStart, start, end);
    return value != nullptr;
  });
  return value;
}

char* SwitchCutText(const char* text, char* destination, const char* source) {
  if (source <= destination) return destination;
  if (*destination == '/') {
    const char* switchEnd = SwitchSkip(destination);
    if (source < switchEnd && !ReadsAsPlainText(source, switchEnd)) source = switchEnd;
  }
  // A blank keeps apart the bytes on either side, which would otherwise read as one word or value. A
  // blank before ends what stands there, unless it is the name of a "/" (a value would follow it
  // straight on). A "/" that comes up in place of the cut one ends what stands before it as that one
  // did, unless that is a lone "/", which would take it as its name.
  const char before = destination > text ? destination[-1] : ' ';
  const bool ends = IsBlank(before) && !(destination - text >= 2 && destination[-2] == '/');
  const char after = *source;
  if (!ends && after && !IsBlank(after) && (after != '/' || before == '/')) *destination++ = ' ';
  MoveDown(destination, source);
  return destination;
}

// ---------------------------------------------------------------------------------------------
// Getters

bool SwitchPresent(char* text, const char* group) {
  bool found = false;
  ScanGroup(text, group, [&](char* at, char* value) -> char* {
    if (static_cast<unsigned char>(*value) > 47) return SwitchSkip(at);
    SwitchCutText(text, at, value);
    found = true;
    return nullptr;
  });
  return found;
}

namespace {
bool singleTermIntegers = false;
}  // namespace

void SwitchSetSingleTermIntegers(bool on) { singleTermIntegers = on; }

int32_t SwitchReadInt(char* text, const char* group, int32_t defaultValue, bool remove) {
  int32_t result = defaultValue;
  ScanGroup(text, group, [&](char* at, char* value) -> char* {
    if (!StartsInteger(value)) return SwitchSkip(at);
    const char* p = value;
    int64_t sum = 0, term;
    bool fits = ParseTerm(p, false, &sum);
    while (*p == '+' && !singleTermIntegers) {
      ++p;
      fits = ParseTerm(p, false, &term) && fits;
      sum += term;
      fits = fits && sum >= INT32_MIN && sum <= INT32_MAX;
    }
    if (!fits || IsLetter(*p)) return SwitchSkip(at);
    result = static_cast<int32_t>(sum);
    if (remove) SwitchCutText(text, at, p);
    return nullptr;
  });
  return result;
}

int32_t SwitchGetInt(char* text, const char* group, int32_t defaultValue) {
  return SwitchReadInt(text, group, defaultValue, true);
}

int64_t SwitchGetInt64(char* text, const char* group, int64_t defaultValue) {
  int64_t result = defaultValue;
  ScanGroup(text, group, [&](char* at, char* value) -> char* {
    if (!StartsInteger(value)) return SwitchSkip(at);
    const char* p = value;
    int64_t term;
    if (!ParseTerm(p, true, &term) || IsLetter(*p)) return SwitchSkip(at);
    result = term;
    SwitchCutText(text, at, p);
    return nullptr;
  });
  return result;
}

void SwitchGetRational(char* text, const char* group, int32_t* numerator, uint32_t* denominator,
                       int32_t defaultNumerator, uint32_t defaultDenominator) {
  *numerator = defaultNumerator;
  *denominator = defaultDenominator;
  ScanGroup(text, group, [&](char* at, char* value) -> char* {
    int32_t n;
    uint32_t d;
    const char* end = NumParseRational(value, &n, &d);
    if (end == value || IsLetter(*end)) return SwitchSkip(at);
    *numerator = n;
    *denominator = d;
    SwitchCutText(text, at, end);
    return nullptr;
  });
}

bool SwitchGetString(char* text, const char* group, char* out, const char* defaultText, size_t outSize) {
  bool found = false;
  ScanGroup(text, group, [&](char* at, char* value) -> char* {
    if (!*value || IsBlank(*value)) return SwitchSkip(at);
    const char *start, *end;
    ValueContent(value, &start, &end);
    CopyCut(out, outSize, start, static_cast<size_t>(end - start));
    SwitchCutText(text, at, ValueEnd(value));
    found = true;
    return nullptr;
  });
  if (!found) CopyCut(out, outSize, defaultText ? defaultText : "", defaultText ? std::strlen(defaultText) : 0);
  return found;
}

int32_t SwitchGetIntList(char* text, const char* group, uint32_t* values, int32_t maxCount) {
  int32_t count = -1;
  ScanGroup(text, group, [&](char* at, char* value) -> char* {
    if (!*value || IsBlank(*value)) return SwitchSkip(at);
    const char *start, *end;
    ValueContent(value, &start, &end);
    int32_t stored = 0;
    for (const char* p = start; p < end && stored < maxCount;) {
      if (!IsDigit(*p)) {
        ++p;
        continue;
      }
      uint64_t run = 0;
      for (; p < end && IsDigit(*p); ++p) {
        run = run * 10 + static_cast<unsigned>(*p - '0');
        if (run > UINT32_MAX) return SwitchSkip(at);
      }
      values[stored++] = static_cast<uint32_t>(run);
    }
    count = stored;
    SwitchCutText(text, at, ValueEnd(value));
    return nullptr;
  });
  return count;
}

// ---------------------------------------------------------------------------------------------
// Whole-text operations

void SwitchRemoveGroup(char* text, const char* group) { RemoveGroupBefore(text, group, nullptr); }

void SwitchApplyNegations(char* text) {
  for (char* p = SwitchFindNext(text); p; p = SwitchFindNext(p)) {
    if (p[1] != '-') {
      p = SwitchSkip(p);
      continue;
    }
    char* nameEnd = p + 2;
    while (*nameEnd && !IsBlank(*nameEnd) && *nameEnd != '/' && nameEnd - (p + 2) < 63) ++nameEnd;
    if (nameEnd == p + 2) {
      *p = 0;
      return;
    }
    char group[64];
    CopyCut(group, sizeof group, p + 2, static_cast<size_t>(nameEnd - (p + 2)));
    ptrdiff_t length = nameEnd - p;
    RemoveGroupBefore(text, group, &p);
    p = SwitchCutText(text, p, p + length);
  }
}

void SwitchMergeSaved(char* saved, const char* command, const char* const* groups) {
  for (const char* p = SwitchFindNext(command); p; p = SwitchFindNext(p)) {
    // The longest name of the table that matches here, else the letters after the "/".
    char name[64];
    size_t length = 0;
    for (const char* const* group = groups; group && *group; ++group) {
      ForEachName(*group, [&](const char* start, const char* end) {
        size_t nameLength = static_cast<size_t>(end - start);
        if (nameLength > length && nameLength < sizeof name && SwitchMatchNameAt(p, start, end)) {
          length = nameLength;
          CopyCut(name, sizeof name, start, length);
        }
        return false;
      });
    }
    if (length == 0) {
      const char* end = p + 1;
      while (IsLetter(*end) && end - (p + 1) < 63) ++end;
      if (end == p + 1 && *end) ++end;
      length = static_cast<size_t>(end - (p + 1));
      CopyCut(name, sizeof name, p + 1, length);
    }
    if (length > 0) {
      bool removed = false;
      for (const char* const* group = groups; group && *group; ++group) {
        bool holdsName = ForEachName(*group, [&](const char* start, const char* end) {
          if (static_cast<size_t>(end - start) != length) return false;
          for (size_t i = 0; i < length; ++i)
            if (Fold(start[i]) != Fold(name[i])) return false;
          return true;
        });
        if (holdsName) {
          SwitchRemoveGroup(saved, *group);
          removed = true;
        }
      }
      if (!removed) SwitchRemoveGroup(saved, name);
    }
    p = ValueEnd(p + 1 + length);
  }
}

void SwitchMoveAll(char* source, const char* group, char* destination) {
  size_t length = std::strlen(destination);
  for (char* p = SwitchFindNext(source); p; p = SwitchFindNext(p)) {
    char* value = SwitchMatchName(p, group);
    if (!value) {
      p = SwitchSkip(p);
      continue;
    }
    char* end = ValueEnd(value);
    size_t switchLength = static_cast<size_t>(end - p);
    // A quoted value left open ran to the end of the source; closed, it reads the same whatever the
    // destination goes on with.
    const bool open = (*value == '"' || *value == '\'') && !std::strchr(value + 1, *value);
    if (length + 1 + switchLength + open < SWITCH_TEXT_SIZE) {
      destination[length++] = ' ';
      std::memcpy(destination + length, p, switchLength);
      length += switchLength;
      if (open) destination[length++] = *value;
      destination[length] = 0;
    }
    SwitchCutText(source, p, end);
  }
}

// ---------------------------------------------------------------------------------------------
// Words, file names and blanks

namespace {

// With text free of leading blanks: the first word runs to the first blank; the blanks after it are
// passed over and a "," right after them is taken too. Copies word and comma into out and moves the
// rest (after the comma, or from the next non-blank) to the front.
void TakeWord(char* out, size_t outSize, char* text) {
  char* wordEnd = text;
  while (*wordEnd && !IsBlank(*wordEnd)) ++wordEnd;
  char* rest = wordEnd;
  while (IsBlank(*rest)) ++rest;
  char* taken = wordEnd;
  if (*rest == ',') taken = ++rest;
  CopyCut(out, outSize, text, static_cast<size_t>(taken - text));
  MoveDown(text, rest);
}

}  // namespace

void SwitchTakeFirstWord(char* word, char* text, size_t wordSize) {
  RemoveLeadingBlanks(text);
  TakeWord(word, wordSize, text);
  SwitchTrimBlanks(word);
  RemoveLeadingBlanks(text);
}

void SwitchTakeFileName(char* name, char* text, size_t nameSize) {
  RemoveLeadingBlanks(text);
  const char* close = text[0] == '"' ? std::strchr(text + 1, '"') : nullptr;
  if (close) {
    CopyCut(name, nameSize, text + 1, static_cast<size_t>(close - text - 1));
    MoveDown(text, close + 1);
  } else if (text[0] == '"') {
    CopyCut(name, nameSize, text, std::strlen(text));
    text[0] = 0;
  } else {
    TakeWord(name, nameSize, text);
  }
  SwitchTrimBlanks(name);
  SwitchTrimBlanks(text);
}

void SwitchTrimBlanks(char* text) {
  size_t length = std::strlen(text);
  while (length > 0 && IsBlank(text[length - 1])) --length;
  text[length] = 0;
  RemoveLeadingBlanks(text);
}

void PathStripQuotes(char* text) {
  SwitchTrimBlanks(text);
  size_t length = std::strlen(text);
  if (length >= 2 && text[0] == '"' && text[length - 1] == '"') {
    std::memmove(text, text + 1, length - 2);
    text[length - 2] = 0;
  }
}

// ---------------------------------------------------------------------------------------------
// Numbers

const char* NumParseRational(const char* text, int32_t* numerator, uint32_t* denominator) {
  *numerator = 0;
  *denominator = 1;
  const char* p = text;
  bool negative = *p == '-';
  if (negative) ++p;
  if (!IsDigit(*p) && !(*p == '.' && IsDigit(p[1]))) return text;
  uint64_t n, d;
  if (!ParseDecimal(p, &n, &d)) return text;
  Reduce(&n, &d);
  if (*p == ';') {
    ++p;
    if (IsDigit(*p)) {
      uint64_t divisorN, divisorD;
      if (!ParseDecimal(p, &divisorN, &divisorD)) return text;
      Reduce(&divisorN, &divisorD);
      n *= divisorD;
      d *= divisorN;
      Reduce(&n, &d);
      if (n > UINT32_MAX || d > UINT32_MAX) return text;
    }
  }
  if (d == 0) d = 1;
  if (n > (negative ? uint64_t(INT32_MAX) + 1 : uint64_t(INT32_MAX))) return text;
  *numerator = negative ? static_cast<int32_t>(-static_cast<int64_t>(n)) : static_cast<int32_t>(n);
  *denominator = static_cast<uint32_t>(d);
  return p;
}
