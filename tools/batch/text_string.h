// Reference-counted 8-bit text strings for line-oriented text work (the batch editor's list, its
// command lines and status prefixes): sub-strings and trims are views that share a buffer, changes
// copy only when a buffer is shared or too small, and temporaries come from a pool.
//
// Every parameter that takes a string may be given STR_TEMP_NEW instead: as a destination it is a
// fresh temporary from the calling thread's pool, which the operation returns, so calls nest; as a
// source it is an empty string. STR_SAME_AS_SOURCE as a destination writes into the (first) source.
// A temporary lives until StrTempFreeAll on its thread.
//
// Positions and counts are clamped to the text; the count STR_TO_END means up to the end. The
// library is not safe for concurrent use: a string, and every string sharing its buffer, belongs to
// one thread at a time (each thread has its own pool).
#pragma once

#include <cstdint>

struct StrBuffer {
  char* data;           // the characters, right after this header in the same block
  int32_t references;   // string objects using the buffer
  int32_t capacity;     // bytes of character room
};

enum : uint32_t { STR_TERMINATED = 1 };  // the byte after the last character is a zero

struct StrObject {
  const char* text;   // first character; may point into a buffer or at constant text
  int32_t length;
  StrBuffer* buffer;  // null for the empty string and for attached constant text
  uint32_t flags;     // STR_TERMINATED
};

// Sentinel arguments (see above). Every pointer value from STR_TEMP_NEW to STR_SAME_AS_SOURCE counts.
inline StrObject* const STR_TEMP_NEW = reinterpret_cast<StrObject*>(uintptr_t(0x8000000000000000ull));
inline StrObject* const STR_SAME_AS_SOURCE = reinterpret_cast<StrObject*>(uintptr_t(0x8000000000000002ull));

constexpr int32_t STR_TO_END = 0x3EFFFFFF;
// The longest text a string holds; an operation whose result would be longer leaves its destination
// unchanged, as does one whose buffer cannot be allocated.
constexpr int32_t STR_MAX_LENGTH = 0x3EFFFFFE;

// Search and comparison flags.
enum : uint32_t {
  STR_IGNORE_CASE = 1,
  STR_IGNORE_TRIM = 2,      // comparisons: trim-set characters at both ends do not count
  STR_IGNORE_QUOTES = 4,    // comparisons: one pair of surrounding double quotes does not count
  STR_BACKWARDS = 0x20,     // searches: from the start position towards the beginning
  STR_SKIP_QUOTED = 0x40,   // searches: text inside double quotes is never matched
  STR_NOT_CHAR = 0x80,      // StrFindChar: the first character that differs from the given one
};

// A fresh empty string (a plain variable, not a pool slot).
constexpr StrObject StrEmpty() { return StrObject{nullptr, 0, nullptr, STR_TERMINATED}; }

// ---- Access ----
// The zero-terminated text ("" when empty); a view inside a buffer is first made private.
const char* StrGetText(StrObject* s);
const char* StrGetTextLength(StrObject* s, int32_t* length);
int32_t StrGetLength(const StrObject* s);
// The character at i, 0 outside the text; i = STR_TO_END gives the last one.
char StrGetChar(const StrObject* s, int32_t i);
// Makes s the only user of a buffer with room for n characters and a terminator (the text kept) and
// returns the writable text; null when it cannot be made.
char* StrGetBuffer(StrObject* s, int32_t n);
// The length becomes that of the zero-terminated text now in the buffer.
void StrSyncLength(StrObject* s);
// The length becomes n (clamped to the room there is); the terminator is no longer known.
void StrSetLength(StrObject* s, int32_t n);

// ---- Setting ----
// dst shares src's text (and buffer).
StrObject* StrAssign(StrObject* dst, StrObject* src);
void StrClear(StrObject* s);
// dst refers to the constant text itself.
StrObject* StrAttach(StrObject* dst, const char* text);
// dst = a private copy of at most n characters of text (up to its terminator).
StrObject* StrSetText(StrObject* dst, const char* text, int32_t n);
// dst = v in decimal, right-aligned in 10 characters padded with blanks.
StrObject* StrSetNumber(StrObject* dst, uint32_t v);

// ---- Building ----
StrObject* StrConcat(StrObject* dst, StrObject* a, StrObject* b);
StrObject* StrConcatText(StrObject* dst, StrObject* s, const char* text);
StrObject* StrInsertText(StrObject* dst, StrObject* s, int32_t pos, const char* text);
// A view of count characters from pos.
StrObject* StrMid(StrObject* dst, StrObject* s, int32_t pos, int32_t count);
// s without count characters from pos: a view when the cut touches an end.
StrObject* StrRemove(StrObject* dst, StrObject* s, int32_t pos, int32_t count);
// s with [pos, pos + count) replaced by n characters of text (which may be null when n is 0).
StrObject* StrSplice(StrObject* dst, StrObject* s, int32_t pos, int32_t count, const char* text, int32_t n);
// The same with at most n characters of a zero-terminated text.
StrObject* StrSpliceText(StrObject* dst, StrObject* s, int32_t pos, int32_t count, const char* text, int32_t n);
// Every occurrence of find from start on replaced by repl. The search goes on one character after the
// last occurrence of find inside the inserted repl, or at the insertion itself when repl holds none.
StrObject* StrReplaceAll(StrObject* dst, StrObject* s, int32_t start, StrObject* find, StrObject* repl, uint32_t flags);
StrObject* StrReplaceAllText(StrObject* dst, StrObject* s, int32_t start, const char* find, const char* repl,
                             uint32_t flags);
// Every character mapped through a 256-byte table (a private terminated copy).
StrObject* StrTranslate(StrObject* dst, StrObject* s, const uint8_t* table);
StrObject* StrToUpper(StrObject* dst, StrObject* s);
// A view without leading and trailing trim-set characters (blank, CR, LF, tab, 0x1A, backspace, 0).
StrObject* StrTrim(StrObject* dst, StrObject* s);
// A view without one leading and one trailing double quote, each where present.
StrObject* StrStripQuotes(StrObject* dst, StrObject* s);

// ---- Words and paths ----
// Trims s; dst = the text before the first word separator (blank, tab, CR, LF, backspace), trimmed;
// s = the rest, trimmed; without a separator dst = all of s and s becomes empty.
StrObject* StrTakeWord(StrObject* dst, StrObject* s);
// The same, but separators inside double quotes do not count, and dst loses one pair of quotes.
StrObject* StrTakeArgument(StrObject* dst, StrObject* s);
// The first run of decimal digits anywhere in s, 0 when there is none, UINT32_MAX when it is larger.
uint32_t StrParseFirstInt(StrObject* s);
// s up to its last "\", "/" or ":"; that separator stays at position 0, and at position 2 after a
// colon or a repeated separator (roots keep their root). No separator gives an empty dst.
StrObject* StrPathGetDir(StrObject* dst, StrObject* s);
// folder and name with one separator: an empty name gives folder, an empty folder gives the name
// without its leading separators.
StrObject* StrPathJoin(StrObject* dst, StrObject* folder, StrObject* name);
// folder and name with exactly one separator between ("/" when neither brings one).
StrObject* StrPathAppend(StrObject* dst, StrObject* folder, StrObject* name);

// ---- Comparing and searching ----
// Below, equal to or above 0.
int32_t StrCompareEx(const char* a, int32_t na, const char* b, int32_t nb, uint32_t flags);
int32_t StrCompare(StrObject* a, StrObject* b, uint32_t flags);
int32_t StrCompareText(StrObject* s, const char* text, uint32_t flags);
// At most count characters of a from pa against b from pb; a negative pa gives -1, a negative pb 1.
int32_t StrCompareAt(StrObject* a, int32_t pa, StrObject* b, int32_t pb, int32_t count, uint32_t flags);
int32_t StrCompareBytes(const char* a, const char* b, int32_t n, const uint8_t* table);
// Position of t in s from start, or -1.
int32_t StrFind(StrObject* s, int32_t start, StrObject* t, uint32_t flags);
int32_t StrFindText(StrObject* s, int32_t start, const char* text, uint32_t flags);
int32_t StrFindChar(StrObject* s, int32_t start, char c, uint32_t flags);
int32_t StrSearch(const char* data, int32_t n, int32_t start, const char* t, int32_t m, uint32_t flags);
// The first character not in the trim set (n when none); the last one (-1 when none).
int32_t StrScanLeading(const char* data, int32_t n);
int32_t StrScanTrailing(const char* data, int32_t n);

// The character tables: identity and ASCII upper case.
const uint8_t* StrIdentityTable();
const uint8_t* StrUpperTable();

// ---- Temporaries ----
// A fresh empty slot of the calling thread's pool.
StrObject* StrTempAlloc();
// Gives every temporary of the calling thread back, with its buffer reference.
void StrTempFreeAll();
// Temporaries of the calling thread in use (tests).
int32_t StrTempInUse();
