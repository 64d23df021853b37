// Tests only: texts whose characters, as a reader sees them, are several code points each, with where
// the caret stops in them and what BackSpace and Delete leave, for the fields of one line and of
// several.
#pragma once

#include <cstdint>
#include <vector>

struct CharacterCase {
  const char* what;
  const char* text;
  std::vector<int32_t> stops;  // every place the caret stops, from 0 to the text's length
  int32_t at;                  // a stop after a character of several code points
  const char* backspaced;      // the text after BackSpace at at
  const char* deleted;         // the text after Delete at the stop before at
};

inline const std::vector<CharacterCase>& CharacterCases() {
  static const std::vector<CharacterCase> cases = {
      // e and a combining acute, as names from macOS are stored: the whole é goes.
      {"decomposed Latin", "cafe\u0301", {0, 1, 2, 3, 6}, 6, "caf", "caf"},
      // Vietnamese: e with a dot below and a circumflex.
      {"Latin with two marks", "Vie\u0323\u0302t", {0, 1, 2, 7, 8}, 7, "Vit", "Vit"},
      // Two Hangul syllables written as jamo: BackSpace takes the last jamo back, as it was typed.
      {"Hangul jamo", "\u1112\u1161\u11ab\u1100\u1173\u11af", {0, 9, 18}, 18, "\u1112\u1161\u11ab\u1100\u1173",
       "\u1112\u1161\u11ab"},
      // Shin with qamats and its dot, lamed, vav with holam, final mem: BackSpace takes the last point.
      {"Hebrew with points", "\u05e9\u05b8\u05c1\u05dc\u05d5\u05b9\u05dd", {0, 6, 8, 12, 14}, 6,
       "\u05e9\u05b8\u05dc\u05d5\u05b9\u05dd", "\u05dc\u05d5\u05b9\u05dd"},
      // Beh with fatha, beh, beh.
      {"Arabic with a fatha", "\u0628\u064e\u0628\u0628", {0, 4, 6, 8}, 4, "\u0628\u0628\u0628", "\u0628\u0628"},
      // Hindi: ha with the i sign and anusvara, da with the long i sign: BackSpace takes the last sign.
      {"Devanagari", "\u0939\u093f\u0902\u0926\u0940", {0, 9, 15}, 9, "\u0939\u093f\u0926\u0940", "\u0926\u0940"},
  };
  return cases;
}
