// Lines put in display order by FriBidi, their characters measured with the fonts of host/ui/fonts.h.
#include "host/ui/display_order.h"

#include <fribidi.h>
#include <imgui_internal.h>
#include <unicode/uchar.h>
#include <unicode/unorm2.h>

#include <algorithm>
#include <cstring>

#include "host/ui/characters.h"
#include "host/ui/fonts.h"
#include "host/ui/shaping.h"

namespace {

// Bytes below this one begin characters (below U+0580) that are written left to right or are neutral,
// and that no shaping changes: a text of them alone is shown as it is stored.
constexpr unsigned char kFirstOrdered = 0xD6;

bool NeedsOrdering(const char* text, size_t length) {
  return std::any_of(text, text + length, [](char c) { return static_cast<unsigned char>(c) >= kFirstOrdered; });
}

// Bytes from this one on begin the combining marks (U+0300 and up) and the other characters that can
// compose with the one before them: below it a text is shown as it is stored.
constexpr unsigned char kFirstComposing = 0xCC;

bool NeedsComposing(const char* text, size_t length) {
  return std::any_of(text, text + length, [](char c) { return static_cast<unsigned char>(c) >= kFirstComposing; });
}

// The composition of canonically equivalent text (NFC); null when the library cannot give it.
const UNormalizer2* Composition() {
  static const UNormalizer2* const composition = [] {
    UErrorCode error = U_ZERO_ERROR;
    const UNormalizer2* instance = unorm2_getNFCInstance(&error);
    return U_SUCCESS(error) ? instance : nullptr;
  }();
  return composition;
}

// The characters as ImGui decodes them to draw: a malformed byte, and any character above U+FFFF, is
// U+FFFD. A letter and the marks right after it are the one precomposed character where there is one
// (é for e and an acute accent), as the fonts draw that whole where they draw a mark on its own as a
// smudge; a mark after one it does not compose with stays. With starts, where each begins (a composed
// character where its letter begins), and the text's length after the last.
std::vector<FriBidiChar> Decode(const char* text, int32_t length, std::vector<int32_t>* starts) {
  std::vector<FriBidiChar> characters;
  const UNormalizer2* composition = Composition();
  for (int32_t at = 0; at < length;) {
    unsigned int character = 0;
    const int32_t start = at;
    at += std::max(ImTextCharFromUtf8(&character, text + at, text + length), 1);
    // The fonts draw shaped glyphs through the private-use characters: one in the text is the box.
    if (character >= 0xE000 && character <= 0xF8FF) character = 0xFFFD;
    if (composition && character >= 0x300 && !characters.empty()) {
      const UChar32 composed = unorm2_composePair(composition, static_cast<UChar32>(characters.back()),
                                                  static_cast<UChar32>(character));
      if (composed >= 0 && composed <= 0xFFFF) {
        characters.back() = static_cast<FriBidiChar>(composed);
        continue;
      }
    }
    if (starts) starts->push_back(start);
    characters.push_back(character);
  }
  if (starts) starts->push_back(length);
  return characters;
}

// The characters that steer the bidirectional algorithm and are not drawn: the direction marks,
// embeddings, overrides and isolates.
bool IsDirectionControl(FriBidiChar character) {
  return character == 0x200E || character == 0x200F || character == 0x061C || (character >= 0x202A && character <= 0x202E) ||
         (character >= 0x2066 && character <= 0x2069);
}

bool IsMark(FriBidiChar character) {
  const int8_t type = u_charType(static_cast<UChar32>(character));
  return type == U_NON_SPACING_MARK || type == U_ENCLOSING_MARK;
}

// Per decoded character (each starting at starts), a number of the character a reader sees that it
// belongs to: the number of the boundary after its start.
std::vector<int32_t> Clusters(const char* text, int32_t length, const std::vector<int32_t>& starts) {
  std::vector<int32_t> clusters(starts.size() - 1);
  if (!NeedsComposing(text, static_cast<size_t>(length))) {
    for (size_t i = 0; i < clusters.size(); ++i) clusters[i] = static_cast<int32_t>(i);
    return clusters;
  }
  const std::vector<int32_t> boundaries = UiCharacterBoundaries(std::string_view(text, static_cast<size_t>(length)));
  for (size_t i = 0; i < clusters.size(); ++i)
    clusters[i] = static_cast<int32_t>(std::upper_bound(boundaries.begin(), boundaries.end(), starts[i]) - boundaries.begin());
  return clusters;
}

// Lays out one stored line in the direction given (FRIBIDI_PAR_ON: from its first strong character):
// its glyphs in display order, and their places when measure is set.
void Order(const char* text, int32_t length, FriBidiParType direction, bool measure, UiShownLine* line) {
  std::vector<int32_t> starts;
  const std::vector<FriBidiChar> stored = Decode(text, length, &starts);
  const int32_t count = static_cast<int32_t>(stored.size());
  std::vector<FriBidiChar> shown(stored);
  std::vector<FriBidiStrIndex> storedOf(static_cast<size_t>(count));
  std::vector<FriBidiLevel> levels(static_cast<size_t>(count), 0);
  // Only a right-to-left line moves characters that are written left to right or neutral.
  if ((direction != FRIBIDI_PAR_RTL && !NeedsOrdering(text, static_cast<size_t>(length))) || count == 0 ||
      !fribidi_log2vis(stored.data(), count, &direction, shown.data(), nullptr, storedOf.data(), levels.data())) {
    // Shown as stored; also when FriBidi fails (it only fails to allocate).
    shown = stored;
    std::fill(levels.begin(), levels.end(), 0);
    for (int32_t i = 0; i < count; ++i) storedOf[static_cast<size_t>(i)] = i;
  }
  // FriBidi puts the marks of a letter after it in either direction. The characters a reader sees as
  // one are one glyph, which the caret goes round whole.
  const std::vector<int32_t> clusterOf = Clusters(text, length, starts);
  std::vector<int32_t> fills;  // stored characters that gave their place to a ligature
  std::vector<UiShapedCluster> clusters;
  int32_t lastCluster = -1;  // of the last glyph, when it is no shaped one
  size_t letterAt = std::string::npos;  // where the last glyph's last character that is no mark begins
  for (int32_t v = 0; v < count; ++v) {
    const int32_t s = storedOf[static_cast<size_t>(v)];
    // A run of a shaped script, left to right and so shown in stored order, is drawn as HarfBuzz
    // shapes it, each of its clusters one glyph. So is an Arabic word with marks, right to left, when
    // the line shows its characters side by side.
    const FriBidiLevel level = levels[static_cast<size_t>(s)];
    int32_t first = s, run = 0;
    if (UiIsShapedScript(stored[static_cast<size_t>(s)]) && !(level & 1)) {
      run = 1;
      while (v + run < count && storedOf[static_cast<size_t>(v + run)] == s + run &&
             levels[static_cast<size_t>(s + run)] == level &&
             (UiIsShapedScript(stored[static_cast<size_t>(s + run)]) || UiJoinsShapedRun(stored[static_cast<size_t>(s + run)])))
        ++run;
    } else if (UiIsArabic(stored[static_cast<size_t>(s)]) && (level & 1)) {
      const auto inWord = [&](int32_t i) {
        const FriBidiChar c = stored[static_cast<size_t>(i)];
        return levels[static_cast<size_t>(i)] == level && (UiIsArabic(c) || UiJoinsShapedRun(c));
      };
      int32_t last = s;
      while (first > 0 && inWord(first - 1)) --first;
      while (last + 1 < count && inWord(last + 1)) ++last;
      run = last - first + 1;
      bool marked = false, together = v + run <= count;
      for (int32_t i = first; i <= last; ++i) marked |= UiIsArabicMark(stored[static_cast<size_t>(i)]);
      for (int32_t i = v; together && i < v + run; ++i)
        together = storedOf[static_cast<size_t>(i)] >= first && storedOf[static_cast<size_t>(i)] <= last;
      if (!marked || !together) run = 0;
    }
    clusters.clear();
    if (run > 0 && UiShapeRun(stored.data() + first, run, (level & 1) != 0, &clusters)) {
      for (const UiShapedCluster& cluster : clusters) {
        line->text += cluster.text;
        line->glyphs.push_back({starts[static_cast<size_t>(first + cluster.from)],
                                starts[static_cast<size_t>(first + cluster.to)], 0, cluster.width, (level & 1) != 0});
      }
      v += run - 1;
      lastCluster = -1;
      continue;
    }
    const size_t at = static_cast<size_t>(s);
    const FriBidiChar character = shown[static_cast<size_t>(v)];
    if (character == FRIBIDI_CHAR_FILL && stored[at] != FRIBIDI_CHAR_FILL) {
      fills.push_back(s);
      continue;
    }
    // Written anew, so that a malformed byte, which ImGui decodes along with the bytes after it, is
    // the replacement character wherever it goes.
    char bytes[5];
    const std::string drawn = character == 0                  ? std::string(1, '\0')
                              : IsDirectionControl(character) ? std::string()
                                                              : std::string(ImTextCharToUtf8(bytes, character));
    const int32_t width = measure ? static_cast<int32_t>(UiFontsMeasure(drawn.data(), drawn.size(), 0).x) : 0;
    if (line->glyphs.empty() || clusterOf[at] != lastCluster) {
      line->glyphs.push_back({starts[at], starts[at + 1], 0, 0, (levels[at] & 1) != 0});
      lastCluster = clusterOf[at];
      letterAt = std::string::npos;
    }
    UiShownGlyph& glyph = line->glyphs.back();
    glyph.from = std::min(glyph.from, starts[at]);
    glyph.to = std::max(glyph.to, starts[at + 1]);
    glyph.width += width;
    if (IsMark(character) && letterAt != std::string::npos && UiFontsMarkLeansRight(character)) {
      // Drawn where its letter starts, so that it stands over it rather than over the letter after.
      line->text.insert(letterAt, drawn);
      letterAt += drawn.size();
      continue;
    }
    if (!drawn.empty() && !IsMark(character)) letterAt = line->text.size();
    line->text += drawn;
  }
  // The two letters of a ligature are one glyph: a fill stands in for the first, the ligature for the
  // second, the character after the fill.
  for (const int32_t s : fills) {
    const int32_t from = starts[static_cast<size_t>(s)], to = starts[static_cast<size_t>(s) + 1];
    for (UiShownGlyph& glyph : line->glyphs)
      if (glyph.from <= to && to < glyph.to) {
        glyph.from = std::min(glyph.from, from);
        break;
      }
  }
  for (UiShownGlyph& glyph : line->glyphs) {
    glyph.x = line->width;
    line->width += glyph.width;
  }
}

// The direction of a line of text, from its first strong character (FRIBIDI_PAR_ON without one).
FriBidiParType ParagraphDirection(const char* text, int32_t length) {
  if (!NeedsOrdering(text, static_cast<size_t>(length))) return FRIBIDI_PAR_ON;
  const std::vector<FriBidiChar> characters = Decode(text, length, nullptr);
  std::vector<FriBidiCharType> types(characters.size());
  fribidi_get_bidi_types(characters.data(), static_cast<FriBidiStrIndex>(characters.size()), types.data());
  return fribidi_get_par_direction(types.data(), static_cast<FriBidiStrIndex>(types.size()));
}

}  // namespace

std::string UiShownText(const char* text, size_t length) {
  if (!NeedsComposing(text, length)) return std::string(text, length);
  std::string shown;
  shown.reserve(length);
  for (size_t start = 0; start <= length;) {
    const char* feed = static_cast<const char*>(std::memchr(text + start, '\n', length - start));
    const size_t end = feed ? static_cast<size_t>(feed - text) : length;
    size_t lineEnd = end;
    if (feed && lineEnd > start && text[lineEnd - 1] == '\r') --lineEnd;
    UiShownLine line;
    line.text.swap(shown);
    Order(text + start, static_cast<int32_t>(lineEnd - start), FRIBIDI_PAR_ON, false, &line);
    shown.swap(line.text);
    shown.append(text + lineEnd, text + end);
    if (!feed) break;
    shown += '\n';
    start = end + 1;
  }
  return shown;
}

std::string UiShownWrappedText(const std::string& text, int32_t width) {
  std::string shown;
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  // Each line of the text is a paragraph, whose direction every line it wraps into keeps.
  for (size_t start = 0; start <= text.size();) {
    size_t end = std::min(text.find('\n', start), text.size());
    const size_t next = end + 1;
    if (end > start && text[end - 1] == '\r') --end;
    const FriBidiParType direction = ParagraphDirection(text.data() + start, static_cast<int32_t>(end - start));
    for (size_t at = start; at < end;) {
      // A word broken inside is broken between characters a reader sees, and a line holds one at least.
      const std::string_view paragraph(text.data() + start, end - start);
      const size_t wrap = at + UiFontsWrapPoint(text.data() + at, end - at, static_cast<float>(std::max(width, 1)));
      size_t stop = start + static_cast<size_t>(UiCharacterStart(paragraph, static_cast<int32_t>(wrap - start)));
      if (stop <= at) stop = start + static_cast<size_t>(UiNextCharacter(paragraph, static_cast<int32_t>(at - start)));
      // The blanks at a break are not shown, at the line's end nor at the next line's start.
      size_t shownEnd = stop;
      while (shownEnd > at && blank(text[shownEnd - 1])) --shownEnd;
      UiShownLine line;
      line.text.swap(shown);
      Order(text.data() + at, static_cast<int32_t>(shownEnd - at), direction, false, &line);
      shown.swap(line.text);
      at = stop;
      while (at < end && blank(text[at])) ++at;
      if (at < end) shown += '\n';
    }
    if (next > text.size()) break;
    shown += '\n';
    start = next;
  }
  return shown;
}

std::string UiInParagraphDirection(const std::string& paragraph, const std::string& line) {
  const auto rightToLeft = [](const std::string& text) {
    return ParagraphDirection(text.data(), static_cast<int32_t>(text.size())) == FRIBIDI_PAR_RTL;
  };
  const bool wanted = rightToLeft(paragraph);
  if (wanted == rightToLeft(line)) return line;
  return (wanted ? "\u200f" : "\u200e") + line;
}

UiShownLine UiShowLine(const char* text, size_t length) {
  UiShownLine line;
  Order(text, static_cast<int32_t>(length), FRIBIDI_PAR_ON, true, &line);
  return line;
}

int32_t UiShownCaretX(const UiShownLine& line, int32_t at) {
  const UiShownGlyph* last = nullptr;
  for (const UiShownGlyph& glyph : line.glyphs) {
    if (glyph.from <= at && at < glyph.to) return glyph.rightToLeft ? glyph.x + glyph.width : glyph.x;
    if (!last || glyph.to > last->to) last = &glyph;
  }
  // The line's end: after its last character.
  if (!last) return 0;
  return last->rightToLeft ? last->x : last->x + last->width;
}

int32_t UiShownOffsetAt(const UiShownLine& line, int32_t x) {
  if (line.glyphs.empty()) return 0;
  const UiShownGlyph* under = &line.glyphs.back();
  for (const UiShownGlyph& glyph : line.glyphs)
    if (x < glyph.x + glyph.width) {
      under = &glyph;
      break;
    }
  const bool leftHalf = 2 * (x - under->x) < under->width;
  return leftHalf != under->rightToLeft ? under->from : under->to;
}

std::vector<UiShownSpan> UiShownSpans(const UiShownLine& line, int32_t from, int32_t to) {
  std::vector<UiShownSpan> spans;
  for (const UiShownGlyph& glyph : line.glyphs) {
    if (glyph.to <= from || glyph.from >= to || glyph.width == 0) continue;
    if (!spans.empty() && spans.back().right == glyph.x)
      spans.back().right = glyph.x + glyph.width;
    else
      spans.push_back({glyph.x, glyph.x + glyph.width});
  }
  return spans;
}
