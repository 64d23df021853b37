/*
 * Checks the encoder's palette stage in three layers: the chunk that carries palette changes, the
 * state that picks a palette and turns a frame into indices, and the preparation of true-colour
 * and float frames. Frames come from a MemorySource, which gives one frame straight to
 * KorvaCompPaletteFrame and serves further reads through its hooks, so a test can count openings
 * or make a read fail. Palette builds are counted from progress texts gathered in a global list,
 * which has to be cleared before each counted run. The random data uses fixed seeds, so a failure
 * repeats.
 */
#include "korvane/encode/korva_comp_palette.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "korvane/encode/palette_tools.h"
#include "korvane/encode/testing/palette_test_support.h"
#include "korvane/korva_palette.h"
#include "platform/testing/test_temp_folder.h"

namespace {

using Palette = std::array<uint8_t, 768>;

// Components keep eight random bits although a chunk carries six, so comparisons of decoded
// colours first shift the expected value right by 2.
Palette RandomPalette(std::mt19937& rng) {
  Palette p;
  for (uint8_t& b : p) b = uint8_t(rng());
  return p;
}

// Plays the decoder: it starts from the previous palette reduced to six bits and widened again,
// then applies the chunk on top. Without that reduction, kept and copied entries could differ from
// the expected colours in their low bits. The returned count has to equal the size, so padding
// counts as consumed.
std::array<uint8_t, 768> Decoded(const Palette& previous, const uint8_t* chunk, uint32_t size) {
  std::array<uint8_t, 768> out;
  for (uint32_t i = 0; i < 768; ++i) out[i] = KorvaWiden6(previous[i] >> 2);
  EXPECT_EQ(KorvaApplyPaletteChunk(out.data(), chunk, size), size);
  return out;
}

TEST(KorvaPaletteChunk, CommandsAndDecoding) {
  std::mt19937 rng(114);
  const Palette previous = RandomPalette(rng);
  uint8_t chunk[KorvaPaletteChunkMax];
  // Equal palettes give size 0, so there is no chunk to write, unless all colours are asked for as
  // in the first case below.
  EXPECT_EQ(KorvaPaletteChunkEncode(previous.data(), previous.data(), false, chunk), 0u);

  struct Case {
    const char* name;
    Palette next;
    bool allColours;
    std::vector<uint8_t> start;  // the chunk's first bytes after the length byte
    uint32_t size;               // 0: not checked
  };
  Palette keep200 = previous;
  // Flipping the top bit of red survives the cut to six bits, so entries 200 to 255 really change.
  // The keep of 200 is split in two: 0xFF keeps 128 entries and 0xC7 keeps 72, the low seven bits
  // holding the count less one.
  for (uint32_t i = 200; i < 256; ++i) keep200[3 * i] ^= 0x80;
  // 0x7F copies 64 entries from 10 and 0x63 copies 36 from 74, the low six bits holding the count
  // less one. Source numbers mean the palette before the chunk: new entry 74 already holds old
  // entry 84, yet the second copy has to bring old entry 74 into entry 64.
  Palette copy100 = previous;
  std::memcpy(&copy100[0], &previous[3 * 10], 300);  // entries 0..99 = previous 10..109
  // Ten entries at 40 come from 7 and twenty at 90 stay in place between random colours, so one
  // chunk has to mix the forms. Its exact bytes are left open; its length and the round trip are
  // checked.
  Palette mixed = RandomPalette(rng);
  std::memcpy(&mixed[3 * 40], &previous[3 * 7], 30);
  std::memcpy(&mixed[3 * 90], &previous[3 * 90], 60);
  // Colour bytes stand without a command byte: being six-bit values they lie below 0x40, apart
  // from copies at 0x40 to 0x7F and keeps from 0x80 up.
  const Case cases[] = {
      {"key frame after frame 0", previous, true, {uint8_t(previous[0] >> 2)}, 772},
      {"200 entries kept", keep200, false, {0xFF, 0xC7, uint8_t(keep200[600] >> 2)}, 0},
      {"100 entries copied from 10", copy100, false, {0x7F, 10, 0x63, 74}, 0},
      {"keeps, copies and colours", mixed, false, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t size = KorvaPaletteChunkEncode(previous.data(), c.next.data(), c.allColours, chunk);
    ASSERT_GT(size, 0u);
    EXPECT_EQ(size % 4, 0u);
    // The length byte counts units of four bytes. A full palette needs 1 + 768 = 769 bytes, is
    // padded to 772 and stores 193, which still fits one byte.
    EXPECT_EQ(chunk[0], size / 4);
    if (c.size) {
      EXPECT_EQ(size, c.size);
    }
    for (size_t k = 0; k < c.start.size(); ++k) EXPECT_EQ(chunk[1 + k], c.start[k]) << k;
    const auto decoded = Decoded(previous, chunk, size);
    for (uint32_t i = 0; i < 768; ++i) ASSERT_EQ(decoded[i], KorvaWiden6(c.next[i] >> 2)) << i;
  }
}

// Frames from memory: pixels of palette colours (palettised) or free colours.
struct MemorySource {
  // The three lists run in parallel, one element of each per frame; Add keeps them in step.
  std::vector<std::vector<uint8_t>> pixels;
  std::vector<Palette> palettes;
  std::vector<bool> changes;
  uint32_t width = 0, height = 0;
  bool palettised = true, opens = true;
  // Open sets next back to 0 but leaves reads alone, so failAtRead counts across openings.
  uint32_t next = 0, reads = 0, opened = 0;
  int32_t failAtRead = -1;  // the read that is answered with a stop

  // The frame points into the lists rather than owning its data, so it must not be used after
  // another Add, which can move the palettes. Frame 0 reports a changed palette whatever flag Add
  // was given.
  KorvaSourceFrame Frame(uint32_t k) const {
    KorvaSourceFrame f{};
    f.pixels = pixels[k].data();
    f.pitch = int32_t(width * 4);
    f.width = width;
    f.height = height;
    f.pixelCode = FRAME_PIXEL_BGRX8;
    f.palettised = palettised;
    f.palette = palettised ? palettes[k].data() : nullptr;
    f.paletteChanged = k == 0 || changes[k];
    f.firstSourceFrame = k == 0;
    f.sourceFrames = uint32_t(pixels.size());
    return f;
  }
  // Counts the attempt even when it is set to fail, so opened == 0 proves that the source was not
  // touched.
  static bool Open(void* c) {
    auto* s = static_cast<MemorySource*>(c);
    s->next = 0;
    ++s->opened;
    return s->opens;
  }
  static int32_t Read(void* c, KorvaSourceFrame* f) {
    auto* s = static_cast<MemorySource*>(c);
    // The end is tested before the read is counted, so reads past the last frame do not raise the
    // count. Counted reads are numbered from 1.
    if (s->next >= s->pixels.size()) return KORVA_SOURCE_END;
    if (int32_t(++s->reads) == s->failAtRead) return KORVA_SOURCE_FAILED;
    *f = s->Frame(s->next++);
    return KORVA_SOURCE_FRAME;
  }
  static void Close(void*) {}
  // The hooks carry this object's address, so it has to outlive any state created with them and
  // stay where it is.
  KorvaPaletteSource Hooks() { return {this, Open, Read, Close}; }

  // A frame of indices drawn through its palette.
  void Add(const Palette& palette, const std::vector<uint8_t>& indices, bool changed) {
    std::vector<uint8_t> px(indices.size() * 4);
    for (size_t k = 0; k < indices.size(); ++k) {
      // Palette entries are R, G, B while pixels are B, G, R and a zero byte, hence the reversed
      // order.
      const uint8_t* e = &palette[3 * indices[k]];
      px[4 * k] = e[2], px[4 * k + 1] = e[1], px[4 * k + 2] = e[0], px[4 * k + 3] = 0;
    }
    pixels.push_back(px);
    palettes.push_back(palette);
    changes.push_back(changed);
  }
};

// A palette of distinct colours.
Palette Distinct() {
  Palette p;
  // Red equals the entry number, so no two entries match even though green and blue wrap at 256.
  for (uint32_t i = 0; i < 256; ++i) p[3 * i] = uint8_t(i), p[3 * i + 1] = uint8_t(i * 7), p[3 * i + 2] = uint8_t(i * 13);
  return p;
}

// Frees the state when a test leaves early through a failed ASSERT. The source is declared before
// the holder in the tests, so it is destroyed after the state that refers to it.
struct StateHolder {
  KorvaCompPaletteState* s;
  StateHolder(const KorvaPaletteSwitches& sw, MemorySource& source, KorvaCompMessageCallback message = nullptr)
      : s(KorvaCompPaletteCreate(sw, source.width, source.height, nullptr, 1, message, source.Hooks())) {}
  ~StateHolder() { KorvaCompPaletteFree(s); }
};

// Shared by the tests and never emptied by Remember, so texts of an earlier run would add to the
// next count.
std::vector<std::string> g_texts;
int32_t Remember(const char* text, int32_t) {
  g_texts.push_back(text);
  return 0;
}

uint32_t Builds() {
  uint32_t n = 0;
  // Matches the whole text, so rewording the progress line makes the count 0 and fails the tests
  // that expect builds.
  for (const auto& t : g_texts) n += t == "Minimizing palette changes...";
  return n;
}

std::vector<uint8_t> RandomIndices(std::mt19937& rng, size_t n) {
  std::vector<uint8_t> v(n);
  for (uint8_t& b : v) b = uint8_t(rng());
  return v;
}

TEST(KorvaCompPalette, SwitchesSettleIntoTheirRanges) {
  struct Case {
    KorvaPaletteSwitches raw;
    int32_t colors, palStart, palEvery, palRotate;
    // The window is colors less palRotate, but at least 1: 100 colours with a rotation of 50 leave
    // 50.
    uint32_t window;
  };
  const auto raw = [](int32_t colors, int32_t start, int32_t every, int32_t rotate) {
    KorvaPaletteSwitches s;
    s.colors = colors, s.palStart = start, s.palEvery = every, s.palRotate = rotate;
    return s;
  };
  // A start of -1 centres the window, as (256 - 2) / 2 = 127 for two colours. A start too high is
  // pulled back until the window ends at entry 255: 200 with 100 colours becomes 156. An interval
  // of 0, -4 or 70000 becomes 65536, 0 colours become 256, and a rotation of 80 is cut to half of
  // the 100 colours.
  const Case cases[] = {
      {raw(1, -1, 65536, 0), 1, 127, 65536, 0, 1},
      {raw(2, -1, 30, 0), 2, 127, 30, 0, 2},
      {raw(256, -1, 0, 0), 256, 0, 65536, 0, 256},
      {raw(0, 5, -4, 0), 256, 0, 65536, 0, 256},
      {raw(100, 200, 70000, 0), 100, 156, 65536, 0, 100},
      {raw(100, -7, 1, 80), 100, 156, 1, 50, 50},
      {raw(1, 3, 65536, 1), 1, 3, 65536, 1, 1},  // rotation would leave no entry: one stays
  };
  for (const Case& c : cases) {
    const KorvaPaletteSwitches s = KorvaPaletteSwitchesSettle(c.raw);
    EXPECT_EQ(s.colors, c.colors);
    EXPECT_EQ(s.palStart, c.palStart);
    EXPECT_EQ(s.palEvery, c.palEvery);
    EXPECT_EQ(s.palRotate, c.palRotate);
    EXPECT_EQ(KorvaPaletteWindowCount(s), c.window);
  }
}

TEST(KorvaCompPalette, SmallOddAndCancelledBuilds) {
  std::mt19937 rng(1147);
  struct Case {
    const char* name;
    uint32_t width, height;
    int32_t colors, palStart;
    bool oneColour;
  };
  // The third case asks for entries 0 to 4, which lie inside the block 0 to 9 that the fixed
  // colours can take, so the window may have no entry free for a colour of the picture.
  const Case cases[] = {
      {"1 x 1", 1, 1, 256, -1, false},
      {"one colour", 16, 4, 256, -1, true},
      {"window of reserved entries only", 8, 8, 5, 0, false},
      {"one entry", 8, 8, 1, 77, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemorySource input;
    input.width = c.width, input.height = c.height;
    input.palettised = false;
    input.Add(Palette{}, RandomIndices(rng, size_t(c.width) * c.height), true);
    // Replaces the pixels Add drew from the blank palette, the unused fourth byte of each
    // included. As palettised is false, that palette is not handed out.
    for (auto& b : input.pixels[0]) b = c.oneColour ? 0x42 : uint8_t(rng());
    KorvaPaletteSwitches sw;
    sw.palMode = 2;
    sw.colors = c.colors;
    sw.palStart = c.palStart;
    StateHolder st(sw, input);
    bool changed = false;
    ASSERT_TRUE(KorvaCompPaletteFrame(st.s, input.Frame(0), &changed));
    const uint32_t first = st.s->windowFirst;
    for (uint32_t k = 0; k < c.width * c.height; ++k)
      ASSERT_TRUE(st.s->picture[k] >= first && st.s->picture[k] < first + st.s->windowCount);
    // Compared in six bits, 0x42 >> 2 = 16, the precision a palette chunk carries.
    if (c.oneColour) {
      const uint8_t* e = st.s->codedPalette + 3 * st.s->picture[0];
      EXPECT_EQ(e[0] >> 2, 0x42 >> 2);
    }
  }
  // A stop answered to the source's progress line while the frames are counted fails the frame.
  MemorySource input;
  input.width = input.height = 4;
  for (int k = 0; k < 5; ++k) input.Add(Distinct(), RandomIndices(rng, 16), k == 0);
  KorvaPaletteSwitches sw;
  sw.palMode = 2;
  // One interval spans the five frames, so the build at frame 0 has to read ahead through the
  // hooks. Frame 0 itself is passed in directly; the failing third read therefore belongs to the
  // build, and its failure has to reach the caller.
  sw.palEvery = 5;
  input.failAtRead = 3;
  StateHolder st(sw, input);
  bool changed = false;
  EXPECT_FALSE(KorvaCompPaletteFrame(st.s, input.Frame(0), &changed));
}

TEST(KorvaCompPalette, PalettisedInputsKeepTheirPaletteOrMapIntoTheWindow) {
  std::mt19937 rng(1141);
  MemorySource input;
  input.width = 32, input.height = 16;
  const std::vector<uint8_t> indices = RandomIndices(rng, 32 * 16);
  input.Add(Distinct(), indices, true);

  {  // Defaults: the input's palette and indices.
    StateHolder st({}, input);
    bool changed = false;
    ASSERT_TRUE(KorvaCompPaletteFrame(st.s, input.Frame(0), &changed));
    EXPECT_TRUE(changed);
    EXPECT_EQ(std::memcmp(st.s->codedPalette, Distinct().data(), 768), 0);
    EXPECT_EQ(std::vector<uint8_t>(st.s->picture, st.s->picture + indices.size()), indices);
    // The palette and indices come with the frame, so the source need not be opened.
    EXPECT_EQ(input.opened, 0u);
  }
  {  // "Colors" 200: the window is 28..227, indices outside go to the nearest window entry.
    KorvaPaletteSwitches sw;
    sw.colors = 200;
    StateHolder st(sw, input);
    bool changed = false;
    ASSERT_TRUE(KorvaCompPaletteFrame(st.s, input.Frame(0), &changed));
    EXPECT_EQ(std::memcmp(st.s->codedPalette, Distinct().data(), 768), 0);
    std::vector<uint8_t> map(256);
    const Palette d = Distinct();
    // The expected map goes from the palette to itself, limited to 200 entries from 28. Index 100
    // must stay 100, while index 10 must become map[10].
    PaletteNearestMap(map.data(), d.data(), d.data(), 28, 200);
    for (size_t k = 0; k < indices.size(); ++k) {
      const uint8_t v = st.s->picture[k];
      ASSERT_TRUE(v >= 28 && v <= 227);
      ASSERT_EQ(v, indices[k] >= 28 && indices[k] <= 227 ? indices[k] : map[indices[k]]);
    }
    EXPECT_EQ(input.opened, 0u);
  }
}

TEST(KorvaCompPalette, NewPalettesReserveTheFixedColours) {
  std::mt19937 rng(1142);
  MemorySource input;
  input.width = 64, input.height = 32;
  input.Add(RandomPalette(rng), RandomIndices(rng, 64 * 32), true);
  Palette fixed{};
  PaletteSetWindowsColours(fixed.data());
  // Fixed colours fill entries 0 to 9 and 246 to 255, 30 bytes at either end, outside the window
  // 28 to 227. Value 0 must write them and 2 must not, while the pixels stay in the same window
  // both times.
  for (int32_t winColors : {0, 2}) {
    SCOPED_TRACE(winColors);
    KorvaPaletteSwitches sw;
    sw.palMode = 2;
    sw.colors = 200;
    sw.winColors = winColors;
    g_texts.clear();
    StateHolder st(sw, input, Remember);
    bool changed = false;
    ASSERT_TRUE(KorvaCompPaletteFrame(st.s, input.Frame(0), &changed));
    EXPECT_EQ(Builds(), 1u);
    const bool hasFixed = std::memcmp(st.s->codedPalette, fixed.data(), 30) == 0 &&
                          std::memcmp(st.s->codedPalette + 3 * 246, fixed.data() + 3 * 246, 30) == 0;
    EXPECT_EQ(hasFixed, winColors == 0);
    // Every pixel maps into the window.
    for (uint32_t k = 0; k < 64 * 32; ++k) ASSERT_TRUE(st.s->picture[k] >= 28 && st.s->picture[k] <= 227);
  }
}

TEST(KorvaCompPalette, BuildsEveryPalEveryFramesAndAtPaletteChanges) {
  std::mt19937 rng(1143);
  MemorySource input;
  input.width = 16, input.height = 8;
  Palette p = RandomPalette(rng);
  for (uint32_t k = 0; k < 70; ++k) {
    const bool change = k == 45;
    if (change) p = RandomPalette(rng);
    // The flag is set at frame 45 alone; Frame adds the one for frame 0.
    input.Add(p, RandomIndices(rng, 16 * 8), change);
  }
  struct Case {
    int32_t palMode, palEvery;
    uint32_t builds;
  };
  // Builds at 0, 30, 60; with mode 3 also at the change (45), after which 30 more frames run to 75.
  const Case cases[] = {{2, 30, 3}, {3, 30, 3}, {3, 65536, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.palMode << " " << c.palEvery);
    KorvaPaletteSwitches sw;
    sw.palMode = c.palMode;
    sw.palEvery = c.palEvery;
    g_texts.clear();
    StateHolder st(sw, input, Remember);
    // Frames go in order through one state, since the distance from the last build is carried from
    // call to call.
    for (uint32_t k = 0; k < 70; ++k) {
      bool changed = false;
      ASSERT_TRUE(KorvaCompPaletteFrame(st.s, input.Frame(k), &changed));
    }
    EXPECT_EQ(Builds(), c.builds);
  }
}

TEST(KorvaCompPalette, PaletteFileFillsTheWindow) {
  std::mt19937 rng(1144);
  MemorySource input, file;
  input.width = file.width = 8, input.height = file.height = 8;
  input.palettised = false;
  input.Add(Palette{}, RandomIndices(rng, 64), true);
  for (auto& b : input.pixels[0]) b = uint8_t(rng());
  const Palette filePalette = RandomPalette(rng);
  file.Add(filePalette, RandomIndices(rng, 64), true);
  KorvaPaletteSwitches sw;
  sw.palFile = true;
  sw.colors = 100;
  sw.winColors = 2;
  // Here the hooks belong to the palette file, not to the input. 100 centred colours give the
  // window 78 to 177, so 300 bytes from entry 78 must match the file's palette.
  KorvaCompPaletteState* s = KorvaCompPaletteCreate(sw, 8, 8, nullptr, 1, nullptr, file.Hooks());
  bool changed = false;
  ASSERT_TRUE(KorvaCompPaletteFrame(s, input.Frame(0), &changed));
  EXPECT_EQ(std::memcmp(s->codedPalette + 3 * 78, filePalette.data() + 3 * 78, 300), 0);
  for (uint32_t k = 0; k < 64; ++k) ASSERT_TRUE(s->picture[k] >= 78 && s->picture[k] < 178);
  // The file's one frame: the next build meets its end and the palette stays.
  ASSERT_TRUE(KorvaCompPaletteFrame(s, input.Frame(0), &changed));
  EXPECT_FALSE(changed);
  KorvaCompPaletteFree(s);

  // Creation goes through although the file cannot be opened; the failure shows at the first
  // frame.
  file.opens = false;
  s = KorvaCompPaletteCreate(sw, 8, 8, nullptr, 1, nullptr, file.Hooks());
  EXPECT_FALSE(KorvaCompPaletteFrame(s, input.Frame(0), &changed));
  KorvaCompPaletteFree(s);
}

TEST(KorvaCompPalette, HalftoneAndFloatFramesUseWorkBuffersOfTheirOwnSize) {
  std::mt19937 rng(1145);
  PaletteTestFrame f(40, 20);
  // Values 0x80 to 0x85 straddle a six-bit step at 0x84, so dithering has something to change.
  for (uint8_t& b : f.pixels) b = uint8_t(0x80 + rng() % 6);
  KorvaSourceFrame frame{f.pixels.data(), f.Pitch(), 40, 20, FRAME_PIXEL_BGRX8, false, nullptr, false, true, 1};
  KorvaWorkBuffers work{};
  // One true-colour frame: not dithered unless asked.
  KorvaPreparedFrame p = KorvaCompPrepareSource(frame, 0, false, &work, nullptr);
  EXPECT_EQ(p.pixels, f.pixels.data());
  EXPECT_FALSE(p.direct);
  p = KorvaCompPrepareSource(frame, 1, false, &work, nullptr);
  EXPECT_NE(p.pixels, f.pixels.data());
  EXPECT_NE(std::memcmp(p.pixels, f.pixels.data(), f.pixels.size()), 0);
  EXPECT_EQ(p.pitch, 160);
  frame.sourceFrames = 10;
  EXPECT_NE(KorvaCompPrepareSource(frame, 0, false, &work, nullptr).pixels, f.pixels.data());
  EXPECT_EQ(KorvaCompPrepareSource(frame, 1, true, &work, nullptr).pixels, f.pixels.data());
  // A float frame larger than any before: converted into buffers grown to it.
  std::vector<float> floats(size_t(300) * 70 * 4, 0.5f);
  // Four floats make a pixel of 16 bytes, hence the pitch of 300 * 16. The converted picture needs
  // 300 * 70 * 4 = 84000 bytes, far more than the 40 x 20 frames before it.
  const KorvaSourceFrame big{reinterpret_cast<const uint8_t*>(floats.data()), 300 * 16, 300, 70, FRAME_PIXEL_BGRX_F32,
                             false, nullptr, false, true, 1};
  p = KorvaCompPrepareSource(big, 1, false, &work, nullptr);
  ASSERT_TRUE(p.valid);
  EXPECT_GE(work.bytes, 300u * 70 * 4);
  // The input is one flat colour, so an equal last pixel shows that the conversion reached the end
  // of the grown buffer.
  EXPECT_EQ(p.pixels[4 * (300 * 70 - 1)], p.pixels[0]);
  KorvaWorkBuffersFree(&work);
}

TEST(KorvaCompPalette, ChunksOfAPass) {
  std::mt19937 rng(1146);
  MemorySource input;
  input.width = 8, input.height = 8;
  const Palette a = Distinct();
  Palette b = a;
  // Bit 0x40 survives the cut to six bits, so exactly one entry differs in the chunk.
  b[3 * 77] ^= 0x40;
  input.Add(a, RandomIndices(rng, 64), true);
  input.Add(a, RandomIndices(rng, 64), false);
  input.Add(b, RandomIndices(rng, 64), true);
  input.Add(b, RandomIndices(rng, 64), false);
  StateHolder st({}, input);
  TestTempFolder folder;
  BufFile* file = BufFileCreate(0, folder.Name("chunks").c_str());
  std::vector<bool> written;
  for (uint32_t k = 0; k < 4; ++k) {
    bool changed = false;
    ASSERT_TRUE(KorvaCompPaletteFrame(st.s, input.Frame(k), &changed));
    // The writer is called only after a reported change, so frames 1 and 3 add no bytes.
    written.push_back(changed && KorvaCompWritePaletteChunk(st.s, file, k == 3, k));
  }
  EXPECT_EQ(written, (std::vector<bool>{true, false, true, false}));
  const uint64_t size = BufFileTell(file);
  BufFileClose(file);
  const std::string bytes = folder.Read("chunks");
  ASSERT_EQ(bytes.size(), size);
  // Frame 0 from zeros, then a keep of 77, one colour and a keep of 178.
  const uint32_t first = uint8_t(bytes[0]) * 4u;
  // The second chunk is 8 bytes, length 2: a keep of 77, three colour bytes, keeps of 128 and 50,
  // and one zero of padding. 77 + 1 + 178 covers the 256 entries.
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + first, bytes.end()),
            (std::vector<uint8_t>{2, 0x80 + 76, uint8_t(b[3 * 77] >> 2), uint8_t(b[3 * 77 + 1] >> 2),
                                  uint8_t(b[3 * 77 + 2] >> 2), 0xFF, 0x80 + 49, 0}));
}

}  // namespace
