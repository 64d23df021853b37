// The command-line switch parser. Every tool reads its options from one mutable, zero-terminated
// command text: "/" and a name, and for most switches a value right after the name (/L2,
// /Tracks1;2;5, /ForceFrameRate29.97). Each getter finds the first qualifying switch of a group,
// returns its value and removes it from the text, so what is left at the end are the file names and
// the switches nobody asked for.
//
// A group is a text of names separated by ";", the first being the group's name: "Loop;L",
// "AutoClose;#". A blank is a byte from 1 to 32; names compare without regard to ASCII case.
#pragma once

#include <cstddef>
#include <cstdint>

// Size of the command texts and value buffers that callers hold.
constexpr size_t SWITCH_TEXT_SIZE = 32768;

// Switch getters. A switch of the group that does not qualify is passed over and stays in the text.

// A switch of the group followed by a byte of code 47 or less (end, blank, quote, "+", ",", "-", ".",
// "/"); removes the "/" and the name.
bool SwitchPresent(char* text, const char* group);
// An integer value: terms of an optional "-" and digits joined by "+" and added (/T1+2 is 3). The
// value must begin with a digit or "-" and a digit and must not run into a letter; a term or sum
// outside 32 bits does not qualify. With remove set, the switch and its value leave the text.
int32_t SwitchReadInt(char* text, const char* group, int32_t defaultValue, bool remove);
int32_t SwitchGetInt(char* text, const char* group, int32_t defaultValue);
// The stand-alone player's reading of integer values, process-wide: on, a value is one term, so
// "/L1+2" gives 1 and "+2" stays in the text; off (the default), terms add up.
void SwitchSetSingleTermIntegers(bool on);
// One term of 64 bits.
int64_t SwitchGetInt64(char* text, const char* group, int64_t defaultValue);
// A value in the form of NumParseRational; both outputs get the defaults when nothing qualifies.
void SwitchGetRational(char* text, const char* group, int32_t* numerator, uint32_t* denominator,
                       int32_t defaultNumerator, uint32_t defaultDenominator);
// A value in single or double quotes (without them) or up to the next blank or "/"; the switch must
// have a value. Returns false, with the default in out, when no switch qualifies. The value is cut
// to outSize - 1 bytes.
bool SwitchGetString(char* text, const char* group, char* out, const char* defaultText,
                     size_t outSize = SWITCH_TEXT_SIZE);
// The runs of digits of a string value as unsigned values ("1;2;5", "1,2,5" and "1-2-5" give 1, 2,
// 5), at most maxCount of them; the number stored, or -1 when no switch qualifies. A run outside 32
// bits keeps the switch from qualifying.
int32_t SwitchGetIntList(char* text, const char* group, uint32_t* values, int32_t maxCount);

// Other operations.

// Removes every switch of the group with its value.
void SwitchRemoveGroup(char* text, const char* group);
// Applies every "/-name": removes the switches of the group "name" that stand before it, then the
// negation itself; a "/-" with no name ends the text there.
void SwitchApplyNegations(char* text);
// Removes from saved every switch that the command text overrides. groups is a null-terminated table
// of groups or null; with a table, a typed name removes every group that holds it.
void SwitchMergeSaved(char* saved, const char* command, const char* const* groups);
// Moves every switch of the group from source to the end of destination (a SWITCH_TEXT_SIZE buffer),
// each after one blank, a quoted value left open closed there; a switch that does not fit there is
// only removed.
void SwitchMoveAll(char* source, const char* group, char* destination);
// Takes the first word off the front of text (with a "," that follows it after blanks) into word,
// cut to wordSize - 1 bytes; the rest moves to the front without leading blanks.
void SwitchTakeFirstWord(char* word, char* text, size_t wordSize = SWITCH_TEXT_SIZE);
// Takes the next file name, in double quotes or as the first word, off the front of text.
void SwitchTakeFileName(char* name, char* text, size_t nameSize = SWITCH_TEXT_SIZE);
void SwitchTrimBlanks(char* text);
// Trims blanks, then removes a pair of double quotes that encloses the whole text.
void PathStripQuotes(char* text);

// Walking switch texts.

// The next "/" outside double-quoted stretches, or null.
const char* SwitchFindNext(const char* text);
// The end of the switch at a "/": the run of letters after it (or one character), then a quoted
// value with its closing quote, or a bare value up to a blank or "/".
const char* SwitchSkip(const char* switchStart);
// The position right after the first name of the group that matches at the "/", or null.
const char* SwitchMatchName(const char* switchStart, const char* group);
// The same test for one name given by its bounds.
const char* SwitchMatchNameAt(const char* switchStart, const char* nameStart, const char* nameEnd);
// Removes what lies between destination and source from text, so that the rest reads as it did:
// where what stands on either side would join (into one word, or a value running on), one blank
// stays between them; a "/" after ends what stands before as the cut one did. Cutting a switch at its
// "/" short of its end leaves the rest of its value only when that reads as plain text; one that
// would bring a "/" to light or open a double-quoted stretch goes with the switch. Returns where the
// rest now begins. Every removal of a switch, or part of one, is done this way.
char* SwitchCutText(const char* text, char* destination, const char* source);

inline char* SwitchFindNext(char* text) { return const_cast<char*>(SwitchFindNext(static_cast<const char*>(text))); }
inline char* SwitchSkip(char* switchStart) {
  return const_cast<char*>(SwitchSkip(static_cast<const char*>(switchStart)));
}
inline char* SwitchMatchName(char* switchStart, const char* group) {
  return const_cast<char*>(SwitchMatchName(static_cast<const char*>(switchStart), group));
}

// Parses [-]x[.y][;z[.w]] into a reduced fraction: x.y over 10 to the number of y digits, divided
// by z.w when a digit follows the ";". 29.97 is 2997/100, 30000;1001 is 30000/1001, 2.5;2 is 5/4; a
// divisor of 0 leaves the denominator 1. Returns the position after the number. A text that does not
// begin with a number, or whose parts do not fit (numerator in 32 signed bits, denominator in 32
// unsigned bits), gives 0/1 and returns text.
const char* NumParseRational(const char* text, int32_t* numerator, uint32_t* denominator);
