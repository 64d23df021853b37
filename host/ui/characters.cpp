// Character boundaries by ICU's break rules, over the UTF-8 bytes themselves.
#include "host/ui/characters.h"

#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <algorithm>

namespace {

int32_t Length(std::string_view text) { return static_cast<int32_t>(text.size()); }

// A character break iterator of this thread, set on a text.
class Breaks {
 public:
  Breaks() {
    UErrorCode error = U_ZERO_ERROR;
    // When this fails the iterator stays null, On gives null, and the functions below fall back to
    // code points.
    breaks_ = ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &error);
    if (U_FAILURE(error)) breaks_ = nullptr;
  }
  ~Breaks() {
    if (breaks_) ubrk_close(breaks_);
    utext_close(&text_);
  }
  Breaks(const Breaks&) = delete;
  Breaks& operator=(const Breaks&) = delete;

  // Null when ICU cannot go over the text.
  UBreakIterator* On(std::string_view text) {
    if (!breaks_) return nullptr;
    UErrorCode error = U_ZERO_ERROR;
    // The UText refers to the caller's bytes without copying them, so the iterator is good only
    // while they live. ICU calls do nothing once error holds a failure, so one check after both is
    // enough.
    utext_openUTF8(&text_, text.data(), static_cast<int64_t>(text.size()), &error);
    ubrk_setUText(breaks_, &text_, &error);
    return U_SUCCESS(error) ? breaks_ : nullptr;
  }

 private:
  UBreakIterator* breaks_ = nullptr;
  // utext_openUTF8 needs an initialized UText to fill, and reuses the same one for each new text.
  UText text_ = UTEXT_INITIALIZER;
};

UBreakIterator* BreaksOn(std::string_view text) {
  // An iterator holds its text and position, so threads cannot share one. The next call on this
  // thread sets it on another text, so finish with the returned pointer before then.
  thread_local Breaks breaks;
  return breaks.On(text);
}

// Without ICU's rules: between code points.
int32_t NextCodePoint(std::string_view text, int32_t at) {
  if (at >= Length(text)) return Length(text);
  // The macro moves at itself, past a whole code point and not beyond the length.
  U8_FWD_1(text.data(), at, Length(text));
  return at;
}
int32_t PreviousCodePoint(std::string_view text, int32_t at) {
  if (at <= 0) return 0;
  U8_BACK_1(reinterpret_cast<const uint8_t*>(text.data()), 0, at);
  return at;
}

// Whether BackSpace takes the character that begins with base whole.
bool GoesWhole(UChar32 base) {
  UErrorCode error = U_ZERO_ERROR;
  switch (uscript_getScript(base, &error)) {
    case USCRIPT_LATIN: case USCRIPT_GREEK: case USCRIPT_CYRILLIC: case USCRIPT_HIRAGANA: case USCRIPT_KATAKANA:
    // Digits, signs and the carriage return of a line break are Common. A mark with no letter
    // before it can be Inherited.
    case USCRIPT_COMMON: case USCRIPT_INHERITED:
      return true;
    case USCRIPT_HANGUL:
      // Precomposed syllables only: U+AC00 goes whole, while a syllable that begins with the jamo
      // U+1100 loses one code point at a time.
      return base >= 0xAC00 && base <= 0xD7A3;  // a syllable, not a jamo
    default:
      return u_hasBinaryProperty(base, UCHAR_EXTENDED_PICTOGRAPHIC) != 0;
  }
}

}  // namespace

int32_t UiNextCharacter(std::string_view text, int32_t at) {
  // Offsets outside the text are brought to its ends, so ICU never gets one out of range.
  at = std::clamp(at, 0, Length(text));
  if (at == Length(text)) return at;
  UBreakIterator* breaks = BreaksOn(text);
  if (!breaks) return NextCodePoint(text, at);
  const int32_t next = ubrk_following(breaks, at);
  return next == UBRK_DONE ? Length(text) : next;
}

int32_t UiPreviousCharacter(std::string_view text, int32_t at) {
  at = std::clamp(at, 0, Length(text));
  if (at == 0) return 0;
  UBreakIterator* breaks = BreaksOn(text);
  if (!breaks) return PreviousCodePoint(text, at);
  const int32_t previous = ubrk_preceding(breaks, at);
  return previous == UBRK_DONE ? 0 : previous;
}

int32_t UiCharacterStart(std::string_view text, int32_t at) {
  at = std::clamp(at, 0, Length(text));
  if (at == 0 || at == Length(text)) return at;
  UBreakIterator* breaks = BreaksOn(text);
  // Without ICU, going back over the trail bytes reaches the first byte of the code point.
  if (!breaks) {
    while (at > 0 && U8_IS_TRAIL(text[static_cast<size_t>(at)])) --at;
    return at;
  }
  // ubrk_preceding gives UBRK_DONE (-1) when nothing lies before, which max turns into the start
  // of the text.
  return ubrk_isBoundary(breaks, at) ? at : std::max(ubrk_preceding(breaks, at), 0);
}

int32_t UiCharacterEnd(std::string_view text, int32_t at) {
  const int32_t start = UiCharacterStart(text, at);
  // In "e" with U+0301, three bytes, offset 1 has its start at 0, so the end is the boundary after
  // 0, which is 3.
  return start == at ? at : UiNextCharacter(text, start);
}

std::vector<int32_t> UiCharacterBoundaries(std::string_view text) {
  std::vector<int32_t> boundaries = {0};
  UBreakIterator* breaks = BreaksOn(text);
  for (int32_t at = 0; at < Length(text);) {
    const int32_t next = breaks ? ubrk_following(breaks, at) : NextCodePoint(text, at);
    // Each step must go forward or the loop would not end, so UBRK_DONE or a step that stands
    // still jumps to the text's end. An empty text gives just {0}.
    at = next == UBRK_DONE || next <= at ? Length(text) : next;
    boundaries.push_back(at);
  }
  return boundaries;
}

int32_t UiBackspaceStart(std::string_view text, int32_t at) {
  at = std::clamp(at, 0, Length(text));
  const int32_t start = UiPreviousCharacter(text, at);
  // Holds when the caret is at the start, where there is nothing to delete.
  if (start >= at) return start;
  int32_t after = start;
  UChar32 base = 0;
  // Reads the character's first code point into base and moves after past it; base is negative for
  // malformed bytes.
  U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), after, at, base);
  // A character of one code point, or one with a malformed start, goes whole. The Hebrew letter
  // U+05D1 with the point U+05BC takes four bytes: from offset 4, after is 2 and the script is not
  // one that goes whole, so the result is 2 and the letter stays. A Latin "e" with U+0301 goes
  // whole, from 3 to 0.
  if (after >= at || base < 0 || GoesWhole(base)) return start;
  return PreviousCodePoint(text, at);
}
