// More photographs of the analyzer under an X server of the test's own: a second file of the first
// generation in a ".kvo" made by the tools program's compressor (ZEL_VIDEO64_BINARY), the menu's
// entries and ticks, the software renderer's points, a window unmapped as a minimised one is, and on
// constructed blocks: frames of 3,000,000,000 bytes at 60 a second, whose labels and rates pass 32
// bits, and files of no frames or of one. Positions come from the layout's formulas and from
// the sizes, key bits and rates the input reader takes from each file's index; texts are compared
// with the built-in font's glyph bitmaps. Pictures go to ZEL_BUILD_DIR.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "analyzer/ana_font.h"
#include "analyzer/ana_main.h"
#include "analyzer/ana_view.h"
#include "analyzer/grix_gl.h"
#include "analyzer/testing/ana_xvfb_session.h"
#include "kivo/runtime/kivo_open.h"
#include "kivo/runtime/kivo_revision.h"

namespace {

constexpr uint32_t kBackground = 0x272822u, kRed = 0xFF0000u, kColourA = 0x96FAFAu, kColourB = 0xFA96FAu;

// Pixels of the picture that differ from a text drawn with its pen at (x, y): each glyph texel's alpha
// blends the colour over the background (within 2 per channel); -1 when the text runs off the picture.
int32_t TextMismatches(const Picture& picture, int32_t font, int32_t x, int32_t y, const std::string& text, uint32_t colour,
                       uint32_t background) {
  const AnaFontData& data = kAnaFonts[font];
  static std::vector<uint8_t> images[ANA_FONT_COUNT];
  static AnaGlyph glyphs[ANA_FONT_COUNT][ANA_GLYPH_COUNT];
  std::vector<uint8_t>& image = images[font];
  if (image.empty()) {
    image.resize(static_cast<size_t>(data.width) * data.height);
    AnaFontUnpack(data, glyphs[font], image.data(), data.height);
  }
  int32_t wrong = 0;
  for (const char c : text) {
    const int32_t g = c - 32;
    const AnaGlyph& glyph = glyphs[font][g];
    for (int32_t gy = 0; gy < data.glyphHeight[g]; ++gy)
      for (int32_t gx = 0; gx < data.glyphWidth[g]; ++gx) {
        const int32_t px = x + glyph.x0 + gx, py = y + glyph.y0 + gy;
        if (px < 0 || py < 0 || px >= picture.w || py >= picture.h) return -1;
        const int32_t alpha = image[static_cast<size_t>(data.textureY[g] + gy) * data.width + data.textureX[g] + gx];
        uint32_t want = 0;
        for (int32_t shift : {0, 8, 16}) {
          const int32_t f = (colour >> shift) & 255, b = (background >> shift) & 255;
          want |= static_cast<uint32_t>((f * alpha + b * (255 - alpha) + 127) / 255) << shift;
        }
        wrong += !Near(picture.At(px, py), want, 2);
      }
    x += glyph.advance;
  }
  return wrong;
}

// Whether the text stands with its pen within `slack` pixels of (x, y) in both directions.
bool TextNear(const Picture& picture, int32_t font, int32_t x, int32_t y, const std::string& text, uint32_t colour,
              uint32_t background, int32_t slack = 1) {
  for (int32_t dy = -slack; dy <= slack; ++dy)
    for (int32_t dx = -slack; dx <= slack; ++dx)
      if (TextMismatches(picture, font, x + dx, y + dy, text, colour, background) == 0) return true;
  return false;
}

// The extent of the run of `colour` through (x, y): first and last column of its row, first and last
// row of its column.
struct Span {
  int32_t left, right, top, bottom;
};
Span SpanThrough(const Picture& picture, int32_t x, int32_t y, uint32_t colour) {
  Span run = {x, x, y, y};
  while (run.left > 0 && picture.At(run.left - 1, y) == colour) --run.left;
  while (run.right + 1 < picture.w && picture.At(run.right + 1, y) == colour) ++run.right;
  while (run.top > 0 && picture.At(x, run.top - 1) == colour) --run.top;
  while (run.bottom + 1 < picture.h && picture.At(x, run.bottom + 1) == colour) ++run.bottom;
  return run;
}

// The popup menu opened at (mx, my) as the picture shows it: a light face in a border (which blends over
// what lies beneath),
// the rows of its entries (their middle rows, and whether a tick stands at their right end), and the
// separators (the number of entries above each).
struct MenuPicture {
  int32_t left = -1, right = -1, top = -1, bottom = -1;
  std::vector<int32_t> rows;
  std::vector<bool> ticks;
  std::vector<size_t> separators;
};
MenuPicture ReadMenu(const Picture& picture, int32_t mx, int32_t my) {
  MenuPicture menu;
  // 18 rows down (the menu's frame, its padding and a line) the first entry has ended and the second
  // not begun: the face across the menu.
  const int32_t blank = my + 18;
  const uint32_t face = picture.At(mx + 20, blank);
  const auto plain = [&](int32_t x, int32_t y, int32_t off) { return Near(picture.At(x, y), face, off); };
  if (!Near(face, 0xFFFFFFu, 8)) return menu;
  for (int32_t x = mx + 10; x < mx + 40; ++x)
    if (!plain(x, blank, 8)) return menu;
  for (menu.left = mx + 20; menu.left > 0 && plain(menu.left, blank, 8);) --menu.left;
  for (menu.right = mx + 20; menu.right + 1 < picture.w && plain(menu.right, blank, 8);) ++menu.right;
  // The right border, a mid grey whatever lies beneath, runs from the top border to the bottom one.
  const auto border = [&](int32_t y) {
    const uint32_t p = picture.At(menu.right, y), r = p >> 16 & 255;
    return r >= 150 && r <= 200 && (p >> 8 & 255) == r && (p & 255) == r;
  };
  for (menu.top = blank; menu.top > 0 && border(menu.top - 1);) --menu.top;
  for (menu.bottom = blank; menu.bottom + 1 < picture.h && border(menu.bottom + 1);) ++menu.bottom;
  // Rows mostly not face are separators; runs of rows with a dark pixel left of the tick zone entries.
  const int32_t width = menu.right - menu.left - 1, tickZone = menu.right - 16;
  int32_t lineTop = -1;
  const auto endLine = [&](int32_t y) {
    if (lineTop >= 0) menu.rows.push_back((lineTop + y) / 2);
    lineTop = -1;
  };
  for (int32_t y = menu.top + 1; y < menu.bottom; ++y) {
    int32_t faceCount = 0;
    bool text = false, tick = false;
    for (int32_t x = menu.left + 1; x < menu.right; ++x) {
      faceCount += plain(x, y, 8);
      (x < tickZone ? text : tick) |= !plain(x, y, 40);
    }
    if (2 * faceCount < width) {
      endLine(y);
      menu.separators.push_back(menu.rows.size());
      continue;
    }
    if (text && lineTop < 0) {
      lineTop = y;
      menu.ticks.push_back(false);
    }
    if (text) menu.ticks.back() = menu.ticks.back() || tick;
    if (!text) endLine(y);
  }
  endLine(menu.bottom);
  return menu;
}

// A first-generation ".kvo" of 60 frames made by the tools program's compressor at 30 frames a second,
// a key frame every 30; true when the compressor ended with 0.
bool CompressOlderFormat(const Analyzer& run, const std::string& output) {
  const std::string source = run.folder.Name("src.kv2");
  WriteClip(source, 60, 25, 60);
  const std::string command = "ZEL_HEADLESS=1 ZEL_CONFIG_DIR='" + run.config + "' '" + ZEL_VIDEO64_BINARY +
                              "' kivo2c '" + source + "' '" + output + "' /V1 /F30 /K30 /NoSound /o /# >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

// a.kv2 (100 frames at 25 a second, a key frame every 25) beside b.kvo from the compressor: a frame
// row per file whose ticks stand at b's own rate, the names right-aligned in the margin, b's key
// frames red where its index puts them, no reference lines in bytes per frame, a menu of the five
// toggles without a separator, and double-clicked at 1.0 s (a's frame 25, b's frame 30) the white box
// of the shared time just above the files' boxes.
TEST(AnaPhotoUnderXvfb, AnOlderFormatSecondFile) {
  if (!Tools()) GTEST_SKIP() << "needs Xvfb, x11-utils, imagemagick and xdotool";
  Analyzer run;
  ASSERT_GT(run.server.pid, 0);
  const std::string b = run.folder.Name("b.kvo");
  ASSERT_TRUE(CompressOlderFormat(run, b));
  const HKIVO handle = KivoOpen(b.c_str(), 0);
  ASSERT_NE(handle, nullptr);
  EXPECT_FALSE(KivoMagicIsSecondGen(handle->magic));
  KivoClose(handle);
  uint32_t* block = InputReadFrameSizes(b.c_str());
  ASSERT_NE(block, nullptr);
  const std::vector<uint32_t> sizesB(block + 8, block + 8 + block[2]);
  const uint32_t numerator = block[3], denominator = block[4];
  MemFree(block);
  ASSERT_EQ(sizesB.size(), 60u);
  ASSERT_EQ(numerator, 30 * denominator);
  for (uint32_t frame = 0; frame < 60; ++frame) EXPECT_EQ(sizesB[frame] & 1u, frame % 30 == 0 ? 1u : 0u) << frame;
  WriteClip(run.clip, 100, 25, 25);
  const OneFileGraph a(run.clip);
  ASSERT_EQ(a.sizes.size(), 100u);
  run.Start({run.clip, b});
  const Geometry window = AwaitWindow(run.server.display, "ZEL Video Analyzer", &run.child);
  ASSERT_FALSE(window.id.empty());
  const std::string& display = run.server.display;
  const std::string move = "mousemove --window " + window.id + " ";
  Xdotool(display, move + "20 300");
  Picture picture;
  const auto shows = [&](const auto& want) { return run.Shows(window, &picture, want); };

  // The plot ends 35 + 3 x (18 + 20) above the bottom and spans a's 99 frames; the rows follow 38
  // pixels apart. b's ticks: 118.8 frames in view, a tick every 2 frames, its 15th (frame 30, 1.0 s)
  // a long one.
  constexpr int32_t kPlotBottom = 720 - 35 - 3 * 38, kRowB = kPlotBottom + 76;
  constexpr float kScale = 1050 / (99 * 0.04f);
  const auto tickX = [&](int32_t frame) { return 180 + static_cast<int32_t>(frame / 30.0 * kScale + 0.5); };
  float largest = a.largest;
  for (uint32_t size : sizesB) largest = std::max(largest, static_cast<float>(size & ~1u));
  const float vertical = (kPlotBottom - 50) / AnaNiceCeiling(largest);
  const auto pointB = [&](uint32_t frame, int32_t* x, int32_t* y) {
    *x = static_cast<int32_t>(std::floor(180 + frame / 30.0f * kScale + 0.25f));
    *y = static_cast<int32_t>(std::floor(kPlotBottom - (sizesB[frame] & ~1u) * vertical + 0.25f));
  };
  int32_t keyX, keyY, deltaX, deltaY;
  pointB(30, &keyX, &keyY);
  pointB(40, &deltaX, &deltaY);
  EXPECT_TRUE(shows([&] {
    return picture.At(600, kPlotBottom) == 0xFFFFFFu && picture.At(600, kPlotBottom + 38) == kColourA &&
           picture.At(600, kRowB) == kColourB && picture.At(tickX(30), kRowB + 7) == kColourB &&
           picture.At(tickX(30) + 4, kRowB + 7) == kBackground && picture.At(tickX(2), kRowB + 3) == kColourB &&
           picture.At(tickX(2), kRowB + 7) == kBackground && picture.At(keyX, keyY) == kRed;
  })) << "b's tick of frame 30 at " << tickX(30) << ", its key disc at " << keyX << "," << keyY;
  run.Save(window, "ana_older_format.png");
  EXPECT_EQ(picture.At(deltaX, deltaY), kColourB) << "b's frame 40 at " << deltaX << "," << deltaY;
  // The names end 10 pixels left of the plot, in their colours.
  EXPECT_TRUE(TextNear(picture, ANA_FONT_GRAPH, 170 - 5 * 9, kPlotBottom + 38 + 5, "a.kv2", kColourA, kBackground, 0));
  EXPECT_TRUE(TextNear(picture, ANA_FONT_GRAPH, 170 - 5 * 9, kRowB + 5, "b.kvo", kColourB, kBackground, 0));
  Xdotool(display, "key d key c");
  Sleep(500);
  picture = Photograph(display, window);
  EXPECT_LT(RowOf(picture, 600, 0xE6FAD2u), 0);
  EXPECT_LT(RowOf(picture, 600, 0xD2FAE6u), 0);

  // The menu at the pointer: the five toggles (the average, bytes per frame and the grid ticked) and no
  // separator.
  const int32_t mx = 20, my = 300;
  Xdotool(display, "mousedown 3 sleep 0.1 mouseup 3");
  MenuPicture menu;
  EXPECT_TRUE(shows([&] { return (menu = ReadMenu(picture, mx, my)).bottom > 0; })) << "no menu";
  run.Save(window, "ana_older_format_menu.png");
  EXPECT_EQ(menu.ticks, std::vector<bool>({true, false, true, true, false})) << menu.top << " to " << menu.bottom;
  EXPECT_TRUE(menu.separators.empty());
  Xdotool(display, "key Escape");
  EXPECT_TRUE(shows([&] { return !Near(picture.At(mx + 4, my + 4), 0xFFFFFFu, 8); })) << "the menu stayed";

  // 1.0 s: a's frame 25 and b's frame 30, both at 1.0 s exactly in single precision.
  const int32_t x = 180 + static_cast<int32_t>(1.0f * kScale);
  const int32_t gap = run.SharedBoxGap(window, x, kPlotBottom, "ana_older_format_box.png");
  EXPECT_GE(gap, 1);
  EXPECT_LE(gap, 11);
  EXPECT_EQ(run.EscapeAndFinish(), 0);
}

// One file: the menu holds the five toggles, a separator and the two reference lines, each ticked as
// its setting stands; the pick of a reference line shows the line as its key does.
TEST(AnaPhotoUnderXvfb, TheMenuOfOneFile) {
  if (!Tools()) GTEST_SKIP() << "needs Xvfb, x11-utils, imagemagick and xdotool";
  Analyzer run;
  ASSERT_GT(run.server.pid, 0);
  const Geometry window = run.OneClip();
  ASSERT_FALSE(window.id.empty());
  const std::string& display = run.server.display;
  constexpr int32_t mx = 20, my = 300;
  constexpr uint32_t kDvd = 0xE6FAD2u, kDrive = 0xD2FAE6u;
  Picture picture;
  const auto shows = [&](const auto& want) { return run.Shows(window, &picture, want); };
  MenuPicture menu;
  // A quick click: its press and release may come in one frame, and still open the menu.
  const auto opened = [&] {
    Xdotool(display, "click 3");
    return shows([&] { return (menu = ReadMenu(picture, mx, my)).bottom > 0; });
  };
  const auto closed = [&] { return shows([&] { return ReadMenu(picture, mx, my).bottom < 0; }); };
  // The graph drawn (its hint at the top right) reads the mouse.
  ASSERT_TRUE(shows([&] { return Near(picture.At(1236, 57), 0xE6EBE0u); }));
  ASSERT_TRUE(opened()) << "no menu";
  run.Save(window, "ana_menu.png");
  EXPECT_EQ(menu.ticks, std::vector<bool>({true, false, true, true, false, false, false}));
  EXPECT_EQ(menu.separators, std::vector<size_t>({5}));
  Xdotool(display, "key Escape");
  ASSERT_TRUE(closed()) << "the menu stayed";
  Xdotool(display, "key d");
  EXPECT_TRUE(shows([&] { return RowOf(picture, 600, kDvd) >= 0; }));
  ASSERT_TRUE(opened()) << "no menu";
  EXPECT_EQ(menu.ticks, std::vector<bool>({true, false, true, true, false, true, false}));
  ASSERT_EQ(menu.rows.size(), 7u);
  Xdotool(display, "mousemove --window " + window.id + " " + std::to_string(mx + 30) + " " + std::to_string(menu.rows[6]) +
                       " sleep 0.2 mousedown 1 sleep 0.1 mouseup 1");
  EXPECT_TRUE(shows([&] {
    return ReadMenu(picture, mx, my).bottom < 0 && RowOf(picture, 600, kDvd) >= 0 && RowOf(picture, 600, kDrive) >= 0;
  })) << "the pick left the drive's line hidden";
  run.Save(window, "ana_menu_drive.png");
  EXPECT_EQ(run.EscapeAndFinish(), 0);
}

// With the software renderer (no blending) at the positions the blended graph uses: a key frame is
// four red 6 x 6 points centred 6 pixels diagonally from its point, which is a 6 x 6 point in the
// file colour; a delta frame is that point alone.
TEST(AnaPhotoUnderXvfb, SoftwareRendererPointsAtTheirFullSize) {
  if (!Tools()) GTEST_SKIP() << "needs Xvfb, x11-utils, imagemagick and xdotool";
  Analyzer run;
  ASSERT_GT(run.server.pid, 0);
  const Geometry window = run.OneClip({"/s"});
  ASSERT_FALSE(window.id.empty());
  const OneFileGraph graph(run.clip);
  ASSERT_EQ(graph.sizes.size(), 100u);
  Sleep(200);
  Xdotool(run.server.display, "key a");
  // A 6 x 6 square of the colour, alone in its rows and columns, whose middle lies within a pixel of
  // (x, y).
  const auto square = [](const Picture& picture, int32_t x, int32_t y, uint32_t colour) {
    for (int32_t dy = -1; dy <= 1; ++dy)
      for (int32_t dx = -1; dx <= 1; ++dx) {
        if (picture.At(x + dx, y + dy) != colour) continue;
        const Span run = SpanThrough(picture, x + dx, y + dy, colour);
        if (run.right - run.left != 5 || run.bottom - run.top != 5 || std::abs(run.left + 3 - x) > 1 ||
            std::abs(run.top + 3 - y) > 1)
          continue;
        bool full = true;
        for (int32_t sy = run.top; sy <= run.bottom; ++sy)
          for (int32_t sx = run.left; sx <= run.right; ++sx) full = full && picture.At(sx, sy) == colour;
        if (full) return true;
      }
    return false;
  };
  std::string failed;
  Picture picture;
  const bool drawn = run.Shows(window, &picture, [&] {
    failed.clear();
    for (uint32_t frame : {25u, 50u, 75u}) {
      int32_t x, y;
      graph.Centre(frame, &x, &y);
      for (int32_t dy : {-6, 6})
        for (int32_t dx : {-6, 6})
          if (!square(picture, x + dx, y + dy, kRed)) failed += " red corner of " + std::to_string(frame);
      if (!square(picture, x, y, kColourA)) failed += " centre of " + std::to_string(frame);
    }
    int32_t x, y;
    graph.Centre(30, &x, &y);
    if (!square(picture, x, y, kColourA)) failed += " delta frame 30";
    return failed.empty();
  });
  run.Save(window, "ana_software_points.png");
  EXPECT_TRUE(drawn) << failed;
  EXPECT_EQ(run.EscapeAndFinish(), 0);
}

// Unmapped, as a minimised window is, the program draws nothing and goes on pumping its messages: a
// resize then still reaches it, and so does SIGTERM (it ends with 0 and keeps the new size). Mapped
// again, it draws for the new size and Escape ends it.
TEST(AnaPhotoUnderXvfb, AMinimisedWindowKeepsPumping) {
  if (!Tools()) GTEST_SKIP() << "needs Xvfb, x11-utils, imagemagick and xdotool";
  for (const bool restore : {false, true}) {
    SCOPED_TRACE(restore ? "restored" : "still minimised");
    Analyzer run;
    ASSERT_GT(run.server.pid, 0);
    const Geometry window = run.OneClip();
    ASSERT_FALSE(window.id.empty());
    const std::string& display = run.server.display;
    Picture picture;
    ASSERT_TRUE(run.Shows(window, &picture, [&] { return Near(picture.At(1236, 57), 0xE6EBE0u); }));
    Xdotool(display, "windowunmap --sync " + window.id);
    Xdotool(display, "windowsize " + window.id + " 1000 600");
    if (!restore) {
      // The size is taken in while the window is away; SIGTERM ends the program as the close box would.
      EXPECT_TRUE(Eventually([&] {
        const std::vector<int32_t> client = run.Client(window);
        return client[2] == 1000 && client[3] == 600;
      }));
      Sleep(500);
      ASSERT_TRUE(run.child.Signal(SIGTERM));
      EXPECT_EQ(Finish(&run.child), 0);
      const std::vector<int32_t> stored = run.Stored();
      EXPECT_EQ(stored[2], 1000);
      EXPECT_EQ(stored[3], 600);
      continue;
    }
    Sleep(500);
    // Mapped again it gets the keyboard focus back, as a window manager would give it.
    Xdotool(display, "windowmap --sync " + window.id + " windowfocus --sync " + window.id);
    // Drawn again, for 1000 x 600: the hint box ends 40 pixels from the right edge.
    EXPECT_TRUE(Eventually([&] {
      picture = Photograph(display, window);
      return picture.w == 1000 && picture.h == 600 && Near(picture.At(956, 57), 0xE6EBE0u) &&
             !Near(picture.At(961, 57), 0xE6EBE0u) && picture.At(180, 300) == 0xFFFFFFu;
    }));
    run.Save(window, "ana_restored.png");
    EXPECT_TRUE(Eventually([&] {
      Xdotool(display, "mousemove --window " + window.id + " 5 5 key Escape");
      return run.child.Ended();
    }, 1000));
    EXPECT_EQ(Finish(&run.child), 0);
  }
}

// A constructed frame-size block: frames at the rate, of the sizes (with their key bits).
std::vector<uint32_t> Block(uint32_t rate, const std::vector<uint32_t>& sizes) {
  std::vector<uint32_t> block = {64, 48, static_cast<uint32_t>(sizes.size()), rate, 1, 0, 0, 0};
  block.insert(block.end(), sizes.begin(), sizes.end());
  return block;
}

// The blocks a child graphs, by the name in ZEL_ANA_BLOCKS:
// - "huge": 120 frames at 60 a second, 3,000,000,000 bytes on the key frames (every 30th), between
//   2,000,000,000 and 2,238,000,000 on the others;
// - "empty first": a first file of no frames;
// - "short later": 100 frames at 25 a second (a key frame every 25), then a file of no frames and one
//   of a single frame, both at 30 a second.
std::vector<std::vector<uint32_t>> ChildBlocks(const std::string& name) {
  std::vector<uint32_t> sizes;
  if (name == "huge") {
    for (uint32_t i = 0; i < 120; ++i) sizes.push_back(i % 30 == 0 ? 3000000000u | 1u : 2000000000u + i * 2000000u);
    return {Block(60, sizes)};
  }
  if (name == "empty first") return {Block(25, {}), Block(25, {1001, 1000})};
  for (uint32_t i = 0; i < 100; ++i) sizes.push_back(i % 25 == 0 ? 3901 : 1000 + 10 * (i % 25));
  return {Block(25, sizes), Block(30, {}), Block(30, {2001})};
}

const char kBlocksTitle[] = "analyzer blocks";

// The analyzer's window and frame loop as the command runs them, on constructed blocks.
TEST(AnaBlocksChild, Run) {
  const char* name = std::getenv("ZEL_ANA_BLOCKS");
  if (!name) GTEST_SKIP() << "runs only inside the tests below";
  alarm(4 * kXvfbPatienceSeconds);
  static grix_state state = {};
  anaLayerState = &state;
  state.title = kBlocksTitle;
  state.client_width = 1280;
  state.client_height = 720;
  state.sound_off = 1;
  state.gl_major = 1;
  state.gl_minor = 1;
  anaSettings = AnaSettings{};
  for (const std::vector<uint32_t>& block : ChildBlocks(name))
    if (!AnaAddFile(&anaData, block.data(), "block.kv2")) std::exit(2);
  AnaBuildAverages(&anaData);
  grix_set_message_hook(AnaMenuMessage);
  grix_open(&state);
  AnaFontsLoad();
  AnaMakeMarkerTextures();
  anaData.widestName = AnaTextWidth(ANA_FONT_GRAPH, "block.kv2");
  AnaFinishLoading(&anaData, &anaSettings, state.client_width);
  AnaRunFrames(&state);
  std::exit(0);
}

// The y labels of both axes (up to 180,000,000,000 bytes a second) and a frame box's size and rate are
// the whole numbers: nothing wraps at 31 or 32 bits.
TEST(AnaPhotoUnderXvfb, ThreeGigabyteFramesAtSixtyASecond) {
  if (!Tools()) GTEST_SKIP() << "needs Xvfb, x11-utils, imagemagick and xdotool";
  XServer server;
  ASSERT_GT(server.pid, 0);
  Child child;
  StartOnDisplay(&child, server.display, ThisTest("AnaBlocksChild.Run"), {"ZEL_ANA_BLOCKS=huge"});
  const Geometry window = AwaitWindow(server.display, kBlocksTitle, &child);
  ASSERT_FALSE(window.id.empty());
  Xdotool(server.display, "mousemove --window " + window.id + " 20 300");
  constexpr int32_t x0 = 180, y0 = 50, y1 = 720 - 35 - 2 * 18 - 40;
  // The labelled grid values of an axis top, each with its label's row, as the layout computes them.
  const auto labels = [&](float top) {
    const float vertical = (y1 - y0) / top;
    int32_t mantissa;
    const double step = AnaGridStep(top, y1 - y0, &mantissa);
    std::vector<std::pair<double, int32_t>> found;
    for (int32_t i = 0; i < 76; ++i) {
      const int32_t y = y1 + static_cast<int32_t>(-i * step * vertical + 0.5);
      if (y - 1 < y0) break;
      if (mantissa == 5 ? i % 4 == 0 : i % 5 == 0)
        found.push_back({i * step, y - static_cast<int32_t>(0.66 * 18)});
    }
    return found;
  };
  Picture picture;
  std::string missing;
  // Every label of the axis in white where it belongs, the highest above `beyond`.
  const auto labelled = [&](float top, double beyond) {
    const auto want = labels(top);
    return Eventually([&] {
      picture = Photograph(server.display, window);
      if (picture.w != 1280 || picture.h != 720) return false;
      missing.clear();
      for (const auto& [value, y] : want) {
        const std::string text = AnaFormatCommas(static_cast<uint64_t>(value));
        const int32_t width = AnaTextWidth(ANA_FONT_GRAPH, text.c_str());
        if (TextMismatches(picture, ANA_FONT_GRAPH, x0 - 15 - width, y, text, 0xFFFFFFu, kBackground) != 0)
          missing += " " + text;
      }
      return missing.empty() && !want.empty() && want.back().first > beyond;
    });
  };
  AnaFontUnpack(kAnaFonts[ANA_FONT_GRAPH], anaGlyphs[ANA_FONT_GRAPH], nullptr, kAnaFonts[ANA_FONT_GRAPH].height);
  AnaFontUnpack(kAnaFonts[ANA_FONT_STATS], anaGlyphs[ANA_FONT_STATS], nullptr, kAnaFonts[ANA_FONT_STATS].height);
  EXPECT_TRUE(labelled(AnaNiceCeiling(3e9f), 2147483648.0)) << "wrong or missing:" << missing;
  std::system(("timeout 30 import -display " + server.display + " -window " + window.id + " '" + ZEL_BUILD_DIR +
               "/ana_huge_frames.png'").c_str());
  XvfbXdotool(server.display, "key b");
  EXPECT_TRUE(labelled(AnaNiceCeiling(3e9f * 60), 4294967296.0)) << "wrong or missing:" << missing;

  // Key frame 30 (0.5 s) double-clicked: its box stands at the frame's x with its top at the point's
  // height, the four lines in black on the file colour.
  const float scale = 1050 / (119 / 60.0f);
  const int32_t x = x0 + static_cast<int32_t>(0.5f * scale);
  const float vertical = (y1 - y0) / AnaNiceCeiling(3e9f * 60);
  const int32_t top = y1 + static_cast<int32_t>(-static_cast<double>(3e9f * 60.0f) * vertical);
  XvfbXdotool(server.display, "mousemove --window " + window.id + " " + std::to_string(x) +
                                  " 300 sleep 0.3 click --repeat 2 --delay 80 1");
  const char* const lines[] = {"0.50s", "Frame 31", "3,000,000,000 bytes", "180,000,000,000 bytes/sec"};
  EXPECT_TRUE(Eventually([&] {
    picture = Photograph(server.display, window);
    if (picture.w != 1280) return false;
    missing.clear();
    for (int32_t k = 0; k < 4; ++k)
      if (!TextNear(picture, ANA_FONT_STATS, x + 5, top + 28 * k + 7, lines[k], 0, kColourA)) missing += std::string(" ") + lines[k];
    // One file: no white box of shared fields above.
    for (int32_t y = 0; y < top - 1; ++y)
      if (picture.At(x + 3, y) == 0xFFFFFFu) missing += " (a white box at " + std::to_string(y) + ")";
    return missing.empty();
  })) << "wrong or missing:" << missing << " in the box at " << x << "," << top;
  std::system(("timeout 30 import -display " + server.display + " -window " + window.id + " '" + ZEL_BUILD_DIR +
               "/ana_huge_frames_box.png'").c_str());
  EXPECT_TRUE(Eventually([&] {
    XvfbXdotool(server.display, "mousemove --window " + window.id + " 5 5 key Escape");
    return child.Ended();
  }, 1000));
  EXPECT_EQ(Finish(&child), 0);
}

// A first file of no frames is fatal: its message over the window, then the end with 1. Later files of
// no frames or of one are graphed as they are: a frame row each, the single frame's red key disc at
// time 0 where its size puts it, and a double-click at time 0 opens the boxes of the first and the last
// file under the white one of the time and frame they share. Escape ends the program with 0.
TEST(AnaPhotoUnderXvfb, FilesOfNoFramesOrOne) {
  if (!Tools()) GTEST_SKIP() << "needs Xvfb, x11-utils, imagemagick and xdotool";
  {
    XServer server;
    ASSERT_GT(server.pid, 0);
    Child child;
    StartOnDisplay(&child, server.display, ThisTest("AnaBlocksChild.Run"), {"ZEL_ANA_BLOCKS=empty first"});
    ASSERT_TRUE(MessageBoxOver(server.display, kBlocksTitle, &child));
    kill(child.pid, SIGTERM);
    EXPECT_EQ(Finish(&child), 1);
  }
  Analyzer run;
  ASSERT_GT(run.server.pid, 0);
  StartOnDisplay(&run.child, run.server.display, ThisTest("AnaBlocksChild.Run"), {"ZEL_ANA_BLOCKS=short later"});
  const Geometry window = AwaitWindow(run.server.display, kBlocksTitle, &run.child);
  ASSERT_FALSE(window.id.empty());
  Xdotool(run.server.display, "mousemove --window " + window.id + " 20 300");
  // Three rates: the plot ends 35 + 4 x 38 above the bottom, its top 4,000 bytes (the nice ceiling of
  // the key frames' 3,900); the single frame of 2,000 bytes stands halfway down, its disc cut in half
  // by the plot's left edge.
  constexpr int32_t kPlotBottom = 720 - 35 - 4 * 38;
  constexpr float kVertical = (kPlotBottom - 50) / 4000.0f, kScale = 1050 / (99 * 0.04f);
  const auto row = [](float bytes) { return static_cast<int32_t>(std::floor(kPlotBottom - bytes * kVertical + 0.25f)); };
  const int32_t keyX = static_cast<int32_t>(std::floor(180 + 50 * 0.04f * kScale + 0.25f));
  Picture picture;
  EXPECT_TRUE(run.Shows(window, &picture, [&] {
    return picture.At(600, kPlotBottom + 38) == kColourA && picture.At(600, kPlotBottom + 76) == kColourB &&
           picture.At(600, kPlotBottom + 114) == 0xFAFA96u && picture.At(keyX, row(3900)) == kRed &&
           picture.At(182, row(2000)) == kRed;
  })) << "key discs at " << keyX << "," << row(3900) << " and 180," << row(2000);
  run.Save(window, "ana_short_files.png");
  const int32_t gap = run.SharedBoxGap(window, 181, kPlotBottom, "ana_short_files_box.png");
  EXPECT_GE(gap, 1);
  EXPECT_LE(gap, 11);
  EXPECT_EQ(run.EscapeAndFinish(), 0);
}

}  // namespace
