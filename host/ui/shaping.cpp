// Runs shaped by HarfBuzz with the installed fonts of host/ui/fonts.h.
#include "host/ui/shaping.h"

#include <hb.h>
#include <imgui_internal.h>
#include <unicode/ubrk.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "host/ui/fonts.h"

namespace {

struct Block {
  uint32_t first, last;
};

// Devanagari to Sinhala, Thai and Lao, Tibetan, Myanmar, Khmer and its symbols, the Vedic extensions,
// Devanagari extended, Myanmar extended B and A.
constexpr Block kShapedBlocks[] = {{0x0900, 0x0DFF}, {0x0E00, 0x0EFF}, {0x0F00, 0x0FFF}, {0x1000, 0x109F},
                                   {0x1780, 0x17FF}, {0x19E0, 0x19FF}, {0x1CD0, 0x1CFF}, {0xA8E0, 0xA8FF},
                                   {0xA9E0, 0xA9FF}, {0xAA60, 0xAA7F}};

// The combining marks common to all scripts, the zero-width non-joiner and joiner, the dotted circle
// that stands for a missing base.
constexpr Block kJoining[] = {{0x0300, 0x036F}, {0x200C, 0x200D}, {0x25CC, 0x25CC}};

template <size_t N>
bool In(const Block (&blocks)[N], uint32_t character) {
  for (const Block& block : blocks)
    if (character >= block.first && character <= block.last) return true;
  return false;
}

// The Arabic blocks: Arabic, its supplement and extended-A.
constexpr Block kArabic[] = {{0x0600, 0x06FF}, {0x0750, 0x077F}, {0x08A0, 0x08FF}};
// The marks of Arabic: the honorifics, the harakat and tanwin, superscript alef, the Quranic marks.
constexpr Block kArabicMarks[] = {{0x0610, 0x061A}, {0x064B, 0x065F}, {0x0670, 0x0670}, {0x06D6, 0x06DC},
                                  {0x06DF, 0x06E4}, {0x06E7, 0x06E8}, {0x06EA, 0x06ED}, {0x08D3, 0x08FF}};

// Shapes characters that one face draws, appending the clusters of characters first + i in display
// order, left to right. The cluster that starts first in the text starts with the piece, whatever
// HarfBuzz made of a joiner there.
bool ShapeWithFace(const UiFontsShaper& shaper, const uint32_t* characters, int32_t count, int32_t first,
                   bool rightToLeft, std::vector<UiShapedCluster>* clusters) {
  std::unique_ptr<hb_buffer_t, decltype(&hb_buffer_destroy)> buffer(hb_buffer_create(), hb_buffer_destroy);
  hb_buffer_add_codepoints(buffer.get(), characters, count, 0, count);
  hb_buffer_guess_segment_properties(buffer.get());
  hb_buffer_set_direction(buffer.get(), rightToLeft ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
  hb_shape(shaper.font, buffer.get(), nullptr, 0);
  const size_t begin = clusters->size();
  unsigned int glyphs = 0;
  const hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer.get(), &glyphs);
  const hb_glyph_position_t* places = hb_buffer_get_glyph_positions(buffer.get(), &glyphs);
  if (!hb_buffer_allocation_successful(buffer.get())) return false;
  // Places in whole pixels from the run's start: each glyph at its pen position plus its offset, the
  // pen rounded after each advance so that the rounding does not add up along the run.
  const auto pixels = [&shaper](double units) { return static_cast<int32_t>(std::lround(units * shaper.scale)); };
  double pen = 0;
  for (unsigned int i = 0; i < glyphs; ++i) {
    const int32_t at = pixels(pen);
    pen += places[i].x_advance;
    const int32_t advance = pixels(pen) - at;
    const ImWchar drawn = UiFontsGlyphCharacter(shaper.face, infos[i].codepoint, pixels(places[i].x_offset),
                                                -pixels(places[i].y_offset), advance);
    if (!drawn) return false;
    if (i == 0 || infos[i].cluster != infos[i - 1].cluster) {
      const int32_t from = first + static_cast<int32_t>(infos[i].cluster);
      clusters->push_back({from, from, "", 0});
    }
    char bytes[5];
    clusters->back().text += ImTextCharToUtf8(bytes, drawn);
    clusters->back().width += advance;
  }
  if (clusters->size() > begin) (rightToLeft ? clusters->back() : (*clusters)[begin]).from = first;
  return true;
}

// Where the characters of a run begin the characters as a reader counts them (ICU's character
// breaks): stops[i] for its character i, the end of the run counting as one. All where ICU cannot
// tell: each character is then one.
std::vector<bool> ReaderStops(const uint32_t* characters, int32_t count) {
  std::vector<bool> stops(static_cast<size_t>(count) + 1, true);
  // The run's characters are below U+10000, each one UTF-16 unit.
  std::vector<UChar> units(characters, characters + count);
  UErrorCode error = U_ZERO_ERROR;
  std::unique_ptr<UBreakIterator, decltype(&ubrk_close)> breaks(
      ubrk_open(UBRK_CHARACTER, "", units.data(), count, &error), ubrk_close);
  if (U_FAILURE(error) || !breaks) return stops;
  std::fill(stops.begin(), stops.end(), false);
  for (int32_t at = ubrk_first(breaks.get()); at != UBRK_DONE; at = ubrk_next(breaks.get()))
    stops[static_cast<size_t>(at)] = true;
  return stops;
}

// A cluster of several characters as a reader counts them (a conjunct of two consonants) is cut in
// as many parts of its width, the first holding its glyphs, so that the caret between them stands
// inside the glyph, as desktops draw it.
void CutAtReaderStops(const std::vector<bool>& stops, std::vector<UiShapedCluster>* clusters) {
  std::vector<UiShapedCluster> cut;
  for (UiShapedCluster& cluster : *clusters) {
    std::vector<int32_t> starts;
    for (int32_t at = cluster.from; at < cluster.to; ++at)
      if (at == cluster.from || stops[static_cast<size_t>(at)]) starts.push_back(at);
    const int32_t parts = static_cast<int32_t>(starts.size());
    for (int32_t i = 0; i < parts; ++i) {
      const int32_t left = cluster.width * i / parts, right = cluster.width * (i + 1) / parts;
      cut.push_back({starts[static_cast<size_t>(i)], i + 1 < parts ? starts[static_cast<size_t>(i) + 1] : cluster.to,
                     i == 0 ? std::move(cluster.text) : std::string(), right - left});
    }
  }
  clusters->swap(cut);
}

}  // namespace

bool UiIsShapedScript(uint32_t character) { return In(kShapedBlocks, character); }

bool UiJoinsShapedRun(uint32_t character) { return In(kJoining, character); }

bool UiIsArabic(uint32_t character) { return In(kArabic, character); }

bool UiIsArabicMark(uint32_t character) { return In(kArabicMarks, character); }

bool UiShapeRun(const uint32_t* characters, int32_t count, bool rightToLeft, std::vector<UiShapedCluster>* clusters) {
  std::vector<UiShapedCluster> shaped;
  // Pieces of one face each, one after the other in a left-to-right run, one face for all of a
  // right-to-left one; a joiner or mark goes with the letters before it (with those after it at the
  // run's start).
  for (int32_t start = 0; start < count;) {
    UiFontsShaper shaper;
    int32_t end = start;
    for (; end < count; ++end) {
      if (UiJoinsShapedRun(characters[end]) && (end > start || end + 1 < count)) continue;
      UiFontsShaper next;
      if (!UiFontsShaperOf(characters[end], &next)) return false;
      if (shaper.face >= 0 && next.face != shaper.face) {
        if (rightToLeft) return false;
        break;
      }
      shaper = next;
    }
    if (shaper.face < 0 || !ShapeWithFace(shaper, characters + start, end - start, start, rightToLeft, &shaped))
      return false;
    start = end;
  }
  if (shaped.empty()) return false;
  // Each cluster ends where the one after it in the text begins.
  std::vector<int32_t> starts;
  for (const UiShapedCluster& cluster : shaped) starts.push_back(cluster.from);
  std::sort(starts.begin(), starts.end());
  for (UiShapedCluster& cluster : shaped) {
    const auto next = std::upper_bound(starts.begin(), starts.end(), cluster.from);
    cluster.to = next == starts.end() ? count : *next;
  }
  // The parts of a right-to-left cluster would go from its right: they are written with the letters
  // that are joined whole (lam-alef), left so.
  if (!rightToLeft) CutAtReaderStops(ReaderStops(characters, count), &shaped);
  clusters->insert(clusters->end(), shaped.begin(), shaped.end());
  return true;
}
