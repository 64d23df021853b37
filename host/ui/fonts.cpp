// The fonts of the layer: the built-in font, the installed fonts fontconfig offers for what it lacks,
// and the measuring font whose advance table follows them.
#include "host/ui/fonts.h"

#include <fontconfig/fontconfig.h>
#include <hb-ot.h>
#include <hb.h>
#include <imgui_internal.h>
#include <stb_truetype.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

namespace {

// ImGui's characters are 16-bit: a character above them is drawn, and measured, as U+FFFD.
constexpr int32_t kCharacters = 0x10000;
constexpr ImWchar kBox = 0xFFFD, kEllipsis = 0x2026;
// The built-in font's size; its cell is 7 pixels wide, its capitals take rows 3 to 10, its dots
// rows 9 and 10.
constexpr float kPixelSize = 13;
constexpr int32_t kCell = 7;
// A font file larger than this is no font to load whole (the largest CJK collections are ~30 MB).
constexpr size_t kMaxFontBytes = size_t{64} << 20;
constexpr int16_t kUnseen = -2, kNoFont = -1;
// The Private Use Area, whose characters stand for shaped glyphs.
constexpr uint32_t kFirstPrivate = 0xE000, kLastPrivate = 0xF8FF;

// An installed font that glyphs were taken from, and the characters taken, in the order met.
struct Face {
  std::shared_ptr<const std::vector<unsigned char>> bytes;
  int32_t index = 0;  // in a collection
  stbtt_fontinfo info = {};
  float scale = 0;       // pixels per font unit
  float pixelSize = 0;   // from the font's ascent to its descent, as ImGui's builder takes the size
  hb_font_t* shaper = nullptr;  // HarfBuzz's font of it, in its units; kept for the process
  std::vector<ImWchar> characters;
};

// A font fontconfig offers, in its order of preference for sans-serif text.
struct Candidate {
  std::string path;
  int32_t index = 0;
  FcCharSet* characters = nullptr;  // fontconfig's, kept with its sorted set for the process
  bool tried = false;
};

// A glyph of a face at a place, drawn by a character of the Private Use Area.
struct PlacedGlyph {
  int32_t face = 0;
  uint32_t glyph = 0;
  int32_t dx = 0, dy = 0, advance = 0;
  auto Key() const { return std::tie(face, glyph, dx, dy, advance); }
  bool operator<(const PlacedGlyph& other) const { return Key() < other.Key(); }
};

struct FontSet {
  std::mutex lock;
  ImFontAtlas atlas;
  ImFont* font = nullptr;       // the built-in font, its advance table over every 16-bit character
  float xHeight = 0, capHeight = 0;  // of the built-in font's letters, in pixels
  float baseline = 0;                // the row under the built-in font's letters, from the line's top
  std::vector<int16_t> faceOf;  // per character: kUnseen, kNoFont or the index of its face
  std::vector<Face> faces;
  // fontconfig's configuration and its sorted fonts, which the candidates point into.
  FcConfig* config = nullptr;
  FcFontSet* sorted = nullptr;
  std::vector<Candidate> candidates;
  bool listed = false;
  uint32_t generation = 0;
  std::vector<PlacedGlyph> placed;            // the glyph of each private-use character from the first
  std::map<PlacedGlyph, ImWchar> placedChar;  // and the other way round
};

// Built on the first call, which the back end's choice makes before any window's drawing context
// exists; kept for the process.
FontSet& Set() {
  static FontSet* set = [] {
    FontSet* made = new FontSet;
    made->font = made->atlas.AddFontDefault();
    made->atlas.Build();
    const auto height = [made](ImWchar letter) {
      const ImFontGlyph* glyph = made->font->FindGlyphNoFallback(letter);
      return glyph ? glyph->Y1 - glyph->Y0 : 0.0f;
    };
    made->xHeight = height('x');
    made->capHeight = height('H');
    const ImFontGlyph* x = made->font->FindGlyphNoFallback('x');
    made->baseline = x ? x->Y1 : std::round(made->font->Ascent);
    made->atlas.ClearTexData();
    // Characters the font lacks measure as its fallback, the width of the box and of the dots.
    made->font->IndexAdvanceX.resize(kCharacters, made->font->FallbackAdvanceX);
    made->faceOf.assign(kCharacters, kUnseen);
    return made;
  }();
  return *set;
}

// The fonts fontconfig would use for sans-serif text, best first, that ImGui's builder reads:
// TrueType and CFF outlines in files of their own or in collections.
void ListCandidates(FontSet& set) {
  if (set.listed) return;
  set.listed = true;
  FcConfig* config = set.config = FcInitLoadConfigAndFonts();
  if (!config) return;
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif"));
  FcConfigSubstitute(config, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcFontSet* sorted = set.sorted = FcFontSort(config, pattern, FcFalse, nullptr, &result);
  FcPatternDestroy(pattern);
  if (!sorted) return;
  for (int i = 0; i < sorted->nfont; ++i) {
    FcChar8 *file = nullptr, *format = nullptr;
    FcCharSet* characters = nullptr;
    int index = 0;
    const FcPattern* font = sorted->fonts[i];
    if (FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch ||
        FcPatternGetString(font, FC_FONTFORMAT, 0, &format) != FcResultMatch ||
        FcPatternGetCharSet(font, FC_CHARSET, 0, &characters) != FcResultMatch)
      continue;
    if (std::strcmp(reinterpret_cast<const char*>(format), "TrueType") != 0 &&
        std::strcmp(reinterpret_cast<const char*>(format), "CFF") != 0)
      continue;
    FcPatternGetInteger(font, FC_INDEX, 0, &index);
    set.candidates.push_back({reinterpret_cast<const char*>(file), index & 0xFFFF, characters, false});
  }
}

// The height of a letter of the font in its units: as its OS/2 table gives it, else the top of the
// letter's outline; 0 when it has neither.
float LetterHeight(const Face& face, hb_ot_metrics_tag_t metric, int letter) {
  hb_position_t height = 0;
  if (hb_ot_metrics_get_position(face.shaper, metric, &height) && height > 0) return static_cast<float>(height);
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  const int glyph = stbtt_FindGlyphIndex(&face.info, letter);
  return glyph && stbtt_GetGlyphBox(&face.info, glyph, &x0, &y0, &x1, &y1) ? static_cast<float>(std::max(y1, 0)) : 0.0f;
}

// The pixels per font unit that give an installed font's letters the size of the built-in font's, as
// a reader sees them beside each other: its x-height to the built-in one, else its capitals' height.
// The same line height would not do: a font whose ascent and descent leave room for tall marks (Thai,
// Devanagari) would draw its letters small. A font with neither height, or with one that would make
// its line more than twice or less than half the built-in one, takes the built-in font's line.
float LetterScale(const FontSet& set, const Face& face) {
  const float line = stbtt_ScaleForPixelHeight(&face.info, kPixelSize);
  const auto fitting = [line](float scale) { return scale >= line / 2 && scale <= line * 2; };
  if (const float x = LetterHeight(face, HB_OT_METRICS_TAG_X_HEIGHT, 'x');
      x > 0 && fitting(set.xHeight / x))
    return set.xHeight / x;
  if (const float cap = LetterHeight(face, HB_OT_METRICS_TAG_CAP_HEIGHT, 'H');
      cap > 0 && fitting(set.capHeight / cap))
    return set.capHeight / cap;
  return line;
}

// Reads a font whole and checks that its outlines can be found, as ImGui's builder will look for them.
bool Load(const FontSet& set, const Candidate& candidate, Face* face) {
  std::ifstream file(candidate.path, std::ios::binary | std::ios::ate);
  if (!file) return false;
  const std::streamoff size = file.tellg();
  if (size < 12 || static_cast<size_t>(size) > kMaxFontBytes) return false;
  auto bytes = std::make_shared<std::vector<unsigned char>>(static_cast<size_t>(size));
  file.seekg(0);
  if (!file.read(reinterpret_cast<char*>(bytes->data()), size)) return false;
  const int offset = stbtt_GetFontOffsetForIndex(bytes->data(), candidate.index);
  if (offset < 0 || static_cast<size_t>(offset) >= bytes->size() || !stbtt_InitFont(&face->info, bytes->data(), offset))
    return false;
  int ascent = 0, descent = 0, gap = 0;
  stbtt_GetFontVMetrics(&face->info, &ascent, &descent, &gap);
  if (ascent - descent <= 0) return false;
  // HarfBuzz reads the bytes where they are, which the face keeps for the process.
  hb_blob_t* blob = hb_blob_create(reinterpret_cast<const char*>(bytes->data()), static_cast<unsigned>(bytes->size()),
                                   HB_MEMORY_MODE_READONLY, nullptr, nullptr);
  hb_face_t* shaped = hb_face_create(blob, static_cast<unsigned>(candidate.index));
  face->shaper = hb_font_create(shaped);
  hb_font_make_immutable(face->shaper);
  hb_face_destroy(shaped);
  hb_blob_destroy(blob);
  face->bytes = std::move(bytes);
  face->index = candidate.index;
  face->scale = LetterScale(set, *face);
  face->pixelSize = face->scale * static_cast<float>(ascent - descent);
  return true;
}

// The face that draws a character the built-in font lacks: one loaded already, else the first
// untried candidate that has it. kNoFont when no installed font has it.
int16_t FaceFor(FontSet& set, uint32_t character) {
  for (size_t i = 0; i < set.faces.size(); ++i)
    if (stbtt_FindGlyphIndex(&set.faces[i].info, static_cast<int>(character))) return static_cast<int16_t>(i);
  ListCandidates(set);
  for (Candidate& candidate : set.candidates) {
    if (candidate.tried || !FcCharSetHasChar(candidate.characters, character)) continue;
    candidate.tried = true;
    Face face;
    if (!Load(set, candidate, &face) || set.faces.size() >= static_cast<size_t>(INT16_MAX)) continue;
    set.faces.push_back(std::move(face));
    if (stbtt_FindGlyphIndex(&set.faces.back().info, static_cast<int>(character)))
      return static_cast<int16_t>(set.faces.size() - 1);
  }
  return kNoFont;
}

// The advance ImGui's builder gives the glyph: the font's, scaled to the pixel size and snapped to
// whole pixels.
float Advance(const Face& face, uint32_t character) {
  int advance = 0, bearing = 0;
  stbtt_GetCodepointHMetrics(&face.info, static_cast<int>(character), &advance, &bearing);
  return static_cast<float>(static_cast<int>(static_cast<float>(advance) * face.scale + 0.5f));
}

void Note(FontSet& set, const char* text, const char* end) {
  while (text < end) {
    // Bytes below 0xC4 begin characters the built-in font has, or marks it draws as the box.
    if (static_cast<unsigned char>(*text) < 0xC4) {
      ++text;
      continue;
    }
    unsigned int character = 0;
    text += ImTextCharFromUtf8(&character, text, end);
    if (character >= kCharacters || character == kBox || character == kEllipsis || set.faceOf[character] != kUnseen ||
        (character >= kFirstPrivate && character <= kLastPrivate))
      continue;
    const int16_t face = FaceFor(set, character);
    set.faceOf[character] = face;
    if (face == kNoFont) continue;
    set.faces[face].characters.push_back(static_cast<ImWchar>(character));
    set.font->IndexAdvanceX[character] = Advance(set.faces[face], character);
    ++set.generation;
  }
}

// Sets the pixels of a glyph drawn by hand: a rectangle of the atlas from a picture of rows, '#' for ink.
void Paint(ImFontAtlas* atlas, int rectIndex, const std::vector<std::string>& rows) {
  const ImFontAtlasCustomRect* rect = atlas->GetCustomRectByIndex(rectIndex);
  for (size_t y = 0; y < rows.size(); ++y)
    for (size_t x = 0; x < rows[y].size(); ++x)
      atlas->TexPixelsAlpha8[(rect->Y + y) * atlas->TexWidth + rect->X + x] = rows[y][x] == '#' ? 0xFF : 0;
}

// The character ranges of a face's characters, as ImGui takes them: pairs of first and last, then 0.
std::vector<ImWchar> Ranges(std::vector<ImWchar> characters) {
  std::sort(characters.begin(), characters.end());
  std::vector<ImWchar> ranges;
  for (ImWchar character : characters) {
    if (!ranges.empty() && ranges.back() + 1 == character)
      ranges.back() = character;
    else
      ranges.insert(ranges.end(), {character, character});
  }
  ranges.push_back(0);
  return ranges;
}

}  // namespace

void UiFontsNote(const char* text, size_t length) {
  FontSet& set = Set();
  std::lock_guard<std::mutex> hold(set.lock);
  Note(set, text, text + length);
}

uint32_t UiFontsGeneration() {
  FontSet& set = Set();
  std::lock_guard<std::mutex> hold(set.lock);
  return set.generation;
}

ImFont* UiFontsBuildAtlas(ImFontAtlas* atlas, uint32_t* generation) {
  FontSet& set = Set();
  struct Merged {
    std::shared_ptr<const std::vector<unsigned char>> bytes;
    int32_t index;
    float pixelSize;
    std::vector<ImWchar> ranges;
  };
  // A shaped glyph as the atlas takes it: its outline's box in pixels, at its place.
  struct Drawn {
    std::shared_ptr<const std::vector<unsigned char>> bytes;  // keeps info's font
    stbtt_fontinfo info;
    float scale;
    int glyph, x0, y0, x1, y1;
    PlacedGlyph placed;
    int rect = -1;
  };
  std::vector<Merged> merged;
  std::vector<Drawn> drawn;
  {
    std::lock_guard<std::mutex> hold(set.lock);
    for (const Face& face : set.faces)
      if (!face.characters.empty()) merged.push_back({face.bytes, face.index, face.pixelSize, Ranges(face.characters)});
    for (const PlacedGlyph& placed : set.placed) {
      const Face& face = set.faces[static_cast<size_t>(placed.face)];
      Drawn glyph = {face.bytes, face.info, face.scale, static_cast<int>(placed.glyph), 0, 0, 0, 0, placed};
      stbtt_GetGlyphBitmapBox(&glyph.info, glyph.glyph, glyph.scale, glyph.scale, &glyph.x0, &glyph.y0, &glyph.x1, &glyph.y1);
      drawn.push_back(glyph);
    }
    *generation = set.generation;
  }
  // The installed fonts' letters stand where the built-in font's stand: ImGui's builder puts their
  // baseline at the built-in font's ascent, rounded, which is a row higher.
  const float baseline = set.baseline, lowered = set.baseline - std::round(set.font->Ascent);
  // A font that the builder cannot take after all leaves the atlas empty: it is built again without
  // the installed fonts, their characters then drawn as boxes.
  ImFont* font = nullptr;
  int box = -1, dots = -1;
  for (bool withInstalled : {true, false}) {
    atlas->Clear();
    font = atlas->AddFontDefault();
    for (const Merged& face : merged) {
      if (!withInstalled) break;
      ImFontConfig config;
      config.MergeMode = true;
      config.FontDataOwnedByAtlas = false;  // the atlas copies it, and lets go of the copy once built
      config.FontNo = face.index;
      config.OversampleH = config.OversampleV = 1;
      config.PixelSnapH = true;
      config.GlyphOffset.y = lowered;
      atlas->AddFontFromMemoryTTF(const_cast<unsigned char*>(face.bytes->data()), static_cast<int>(face.bytes->size()),
                                  face.pixelSize, &config, face.ranges.data());
    }
    // The atlas takes no empty rectangle: a glyph without ink (a joiner) has a blank pixel.
    for (Drawn& glyph : drawn)
      glyph.rect = !withInstalled ? -1 : atlas->AddCustomRectFontGlyph(
          font, static_cast<ImWchar>(kFirstPrivate + (&glyph - drawn.data())), std::max(glyph.x1 - glyph.x0, 1),
          std::max(glyph.y1 - glyph.y0, 1), static_cast<float>(glyph.placed.advance),
          ImVec2(static_cast<float>(glyph.placed.dx + glyph.x0), baseline + static_cast<float>(glyph.placed.dy + glyph.y0)));
    box = atlas->AddCustomRectFontGlyph(font, kBox, 5, 8, kCell, ImVec2(1, 3));
    dots = atlas->AddCustomRectFontGlyph(font, kEllipsis, 5, 2, kCell, ImVec2(0, 9));
    if (atlas->Build()) break;
  }
  Paint(atlas, box, {"#####", "#...#", "#...#", "#...#", "#...#", "#...#", "#...#", "#####"});
  Paint(atlas, dots, {"#.#.#", "#.#.#"});
  for (const Drawn& glyph : drawn) {
    if (glyph.rect < 0) continue;
    const ImFontAtlasCustomRect* rect = atlas->GetCustomRectByIndex(glyph.rect);
    unsigned char* pixels = atlas->TexPixelsAlpha8 + rect->Y * atlas->TexWidth + rect->X;
    for (int y = 0; y < rect->Height; ++y) std::memset(pixels + y * atlas->TexWidth, 0, rect->Width);
    stbtt_MakeGlyphBitmap(&glyph.info, pixels, glyph.x1 - glyph.x0, glyph.y1 - glyph.y0, atlas->TexWidth, glyph.scale,
                          glyph.scale, glyph.glyph);
  }
  atlas->ClearInputData();
  return font;
}

ImVec2 UiFontsMeasure(const char* text, size_t length, float wrapWidth) {
  FontSet& set = Set();
  std::lock_guard<std::mutex> hold(set.lock);
  Note(set, text, text + length);
  ImVec2 size = set.font->CalcTextSizeA(set.font->FontSize, FLT_MAX, wrapWidth, text, text + length);
  return {std::ceil(size.x), std::ceil(size.y)};
}

size_t UiFontsWrapPoint(const char* text, size_t length, float wrapWidth) {
  FontSet& set = Set();
  std::lock_guard<std::mutex> hold(set.lock);
  Note(set, text, text + length);
  return static_cast<size_t>(set.font->CalcWordWrapPositionA(1.0f, text, text + length, wrapWidth) - text);
}

bool UiFontsShaperOf(uint32_t character, UiFontsShaper* shaper) {
  if (character >= static_cast<uint32_t>(kCharacters)) return false;
  FontSet& set = Set();
  std::lock_guard<std::mutex> hold(set.lock);
  char bytes[5];
  ImTextCharToUtf8(bytes, character);
  Note(set, bytes, bytes + std::strlen(bytes));
  const int16_t face = set.faceOf[character];
  if (face < 0) return false;
  *shaper = {face, set.faces[static_cast<size_t>(face)].shaper, set.faces[static_cast<size_t>(face)].scale};
  return true;
}

ImWchar UiFontsGlyphCharacter(int32_t face, uint32_t glyph, int32_t dx, int32_t dy, int32_t advance) {
  FontSet& set = Set();
  std::lock_guard<std::mutex> hold(set.lock);
  const PlacedGlyph placed = {face, glyph, dx, dy, advance};
  if (const auto found = set.placedChar.find(placed); found != set.placedChar.end()) return found->second;
  if (face < 0 || static_cast<size_t>(face) >= set.faces.size() || set.placed.size() > kLastPrivate - kFirstPrivate)
    return 0;
  const ImWchar character = static_cast<ImWchar>(kFirstPrivate + set.placed.size());
  set.placed.push_back(placed);
  set.placedChar.emplace(placed, character);
  set.font->IndexAdvanceX[character] = static_cast<float>(advance);
  ++set.generation;
  return character;
}

bool UiFontsMarkLeansRight(unsigned int character) {
  if (character >= kCharacters) return false;
  FontSet& set = Set();
  std::lock_guard<std::mutex> hold(set.lock);
  char bytes[5];
  const char* encoded = ImTextCharToUtf8(bytes, character);
  Note(set, encoded, encoded + std::strlen(encoded));
  if (set.font->IndexAdvanceX[character] != 0) return false;
  const int16_t face = set.faceOf[character];
  if (face >= 0) {
    int left = 0, bottom = 0, right = 0, top = 0;
    return stbtt_GetCodepointBox(&set.faces[static_cast<size_t>(face)].info, static_cast<int>(character), &left, &bottom, &right, &top) &&
           left + right > 0;
  }
  const ImFontGlyph* glyph = set.font->FindGlyphNoFallback(static_cast<ImWchar>(character));
  return glyph && glyph->X0 + glyph->X1 > 0;
}

float UiFontsLineHeight() { return Set().font->FontSize; }
