// Runs of text in the scripts whose letters take their shape and place from their neighbours: the
// Indic scripts, Thai and Lao, Tibetan, Myanmar and Khmer. A vowel sign may stand before the
// consonant it follows in the text (Devanagari "हि"), consonants join into one glyph ("क्ष"), marks
// stack over and under their letters. So are Arabic words with marks (harakat), which the font puts
// over or under their own letters in their joined forms. HarfBuzz shapes each run with the installed
// font that draws it, and the glyphs it gives are drawn through the characters of host/ui/fonts.h
// that stand for them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Whether the character is written in a script that is shaped, or joins a shaped run it stands in
// (the joiners, combining marks).
bool UiIsShapedScript(uint32_t character);
bool UiJoinsShapedRun(uint32_t character);

// Whether the character is Arabic; an Arabic mark.
bool UiIsArabic(uint32_t character);
bool UiIsArabicMark(uint32_t character);

// A part of a shaped run: characters from to to of the run, drawn as the glyphs of text, which take
// width pixels. Each is a HarfBuzz cluster, which the caret goes round as round one character; a
// cluster of several characters as a reader counts them (a conjunct) is cut into as many parts of its
// width, the first holding its glyphs and the others none, so that the caret can stand between them.
struct UiShapedCluster {
  int32_t from = 0, to = 0;
  std::string text;
  int32_t width = 0;
};

// Shapes count characters, written left to right or right to left, into parts in display order, left
// to right. False, with nothing given, when a character of the run has no installed font (or, right
// to left, not all have the same) or no character is left for a glyph: the run is then drawn
// character by character.
bool UiShapeRun(const uint32_t* characters, int32_t count, bool rightToLeft, std::vector<UiShapedCluster>* clusters);
