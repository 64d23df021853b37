// The characters a reader sees in a text, where the caret may stand between them: a letter with the
// marks on it, a Hangul syllable written as its jamo, an emoji sequence, a carriage return with its
// line feed (ICU's extended grapheme clusters). Offsets are bytes of UTF-8 text.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

// The boundary after at (the text's length at the end) and the one before it (0 at the start).
int32_t UiNextCharacter(std::string_view text, int32_t at);
int32_t UiPreviousCharacter(std::string_view text, int32_t at);

// at when the caret may stand there, else the boundary before it (or after it).
int32_t UiCharacterStart(std::string_view text, int32_t at);
int32_t UiCharacterEnd(std::string_view text, int32_t at);

// Every boundary of the text, from 0 to its length.
std::vector<int32_t> UiCharacterBoundaries(std::string_view text);

// Where BackSpace with the caret at at deletes from. Letters of the alphabets that are typed with
// their accents (Latin, Greek, Cyrillic), Kana, Hangul syllables, emoji, digits and signs go whole.
// In the other scripts (Hebrew and Arabic with their points, the Indic scripts, Thai, jamo written
// one by one) each mark and vowel sign is a key of its own: BackSpace takes back the last one, as
// GTK's fields do.
int32_t UiBackspaceStart(std::string_view text, int32_t at);
