// The analyzer on an X server of the test's own: text in the built-in font photographed pixel by
// pixel, and the zelana command of the tools program (ZEL_VIDEO64_BINARY) on clips made by the
// compressor's test writer (its title, Escape, and the placement it keeps in the settings store).
// Pictures go to ZEL_BUILD_DIR.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "analyzer/ana_font.h"
#include "analyzer/ana_main.h"
#include "analyzer/ana_view.h"
#include "analyzer/grix_gl.h"
#include "analyzer/testing/ana_xvfb_session.h"

namespace {

const char kTextTitle[] = "analyzer text";
const char kText[] = "Zel 0123";
constexpr int32_t kTextX = 10, kTextY = 20, kVerticalX = 200, kVerticalY = 100;

TEST(AnaTextChild, Run) {
  if (!std::getenv("ZEL_ANA_TEXT_CHILD")) GTEST_SKIP() << "runs only inside the tests below";
  alarm(2 * kXvfbPatienceSeconds);
  static grix_state state = {};
  state.title = kTextTitle;
  state.client_width = 320;
  state.client_height = 120;
  state.sound_off = 1;
  state.gl_major = 1;
  state.gl_minor = 1;
  grix_open(&state);
  AnaFontsLoad();
  grix_clock* clock = grix_the_clock();
  std::printf("ready\n");
  std::fflush(stdout);
  while (!state.quit && !state.keys[GRIX_KEY_ESCAPE].pressed) {
    grixgl.glClearColor(0, 0, 0, 1);
    grixgl.glClear(GL_COLOR_BUFFER_BIT);
    grixgl.glMatrixMode(GL_PROJECTION);
    grixgl.glLoadIdentity();
    grixgl.glOrtho(-0.25, state.client_width - 0.25, state.client_height - 0.25, -0.25, -1, 1);
    grixgl.glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    grixgl.glColor4ub(255, 255, 255, 255);
    AnaDrawText(ANA_FONT_GRAPH, kTextX, kTextY, 0, kText);
    AnaDrawTextVertical(ANA_FONT_GRAPH, kVerticalX, kVerticalY, 0, kText);
    grixgl_present(clock, &state);
    grix_frame(clock, &state);
  }
  std::exit(0);
}

TEST(AnaUnderXvfb, TextIsTheGlyphBitmapsAcrossAndTurnedAQuarter) {
  if (!Tools()) GTEST_SKIP() << "needs Xvfb, x11-utils, imagemagick and xdotool";
  XServer server;
  ASSERT_GT(server.pid, 0);
  Child child;
  StartOnDisplay(&child, server.display, ThisTest("AnaTextChild.Run"), {"ZEL_ANA_TEXT_CHILD=1"});
  const Geometry window = AwaitWindow(server.display, kTextTitle, &child);
  ASSERT_FALSE(window.id.empty());
  const AnaFontData& font = kAnaFonts[ANA_FONT_GRAPH];
  std::vector<uint8_t> image(static_cast<size_t>(font.width) * font.height);
  AnaFontUnpack(font, anaGlyphs[ANA_FONT_GRAPH], image.data(), font.height);
  int wrong = 0, lit = 0;
  // Pixels that differ from the glyph bitmaps, across from (kTextX, kTextY) and upwards from
  // (kVerticalX, kVerticalY); white where a glyph texel is set, the black background elsewhere.
  const auto wrongPixels = [&](const Picture& picture) {
    wrong = lit = 0;
    for (int32_t i = 0; kText[i]; ++i) {
      const int32_t g = kText[i] - 32;
      for (int32_t gy = 0; gy < font.glyphHeight[g]; ++gy)
        for (int32_t gx = 0; gx < font.glyphWidth[g]; ++gx) {
          const bool on = image[static_cast<size_t>(font.textureY[g] + gy) * font.width + font.textureX[g] + gx] == 255;
          lit += on;
          const uint32_t want = on ? 0xFFFFFFu : 0;
          wrong += picture.At(kTextX + 9 * i + gx, kTextY + gy) != want;
          wrong += picture.At(kVerticalX + gy, kVerticalY - 9 * i - gx - 1) != want;
        }
    }
    return wrong;
  };
  Picture picture;
  Eventually([&] {
    picture = Photograph(server.display, window);
    return picture.w == 320 && picture.h == 120 && wrongPixels(picture) == 0;
  });
  std::system(("timeout 30 import -display " + server.display + " -window " + window.id + " '" + ZEL_BUILD_DIR + "/ana_text.png'").c_str());
  ASSERT_EQ(picture.w, 320);
  EXPECT_GT(lit, 50);
  EXPECT_EQ(wrong, 0);
  Xdotool(server.display, "mousemove --window " + window.id + " 5 5 key Escape");
  EXPECT_EQ(Finish(&child), 0);
}

TEST(AnaUnderXvfb, TitleEscapeAndThePlacementKept) {
  if (!Tools()) GTEST_SKIP() << "needs Xvfb, x11-utils, imagemagick and xdotool";
  Analyzer run;
  ASSERT_GT(run.server.pid, 0);
  const std::string a = run.folder.Name("a.kv2");
  WriteClip(a, 100, 25, 25);

  // No values stored: a 1280 x 720 client; Escape stores where and how large it was.
  run.Start({a});
  Geometry window = AwaitWindow(run.server.display, "ZEL Video Analyzer: a.kv2", &run.child);
  ASSERT_FALSE(window.id.empty());
  std::vector<int32_t> client = run.Client(window);
  EXPECT_EQ(client[2], 1280);
  EXPECT_EQ(client[3], 720);
  // An Escape that comes before the window reads keys is lost: it is pressed again until the end.
  EXPECT_TRUE(Eventually([&] {
    Xdotool(run.server.display, "mousemove --window " + window.id + " 5 5 key Escape");
    return run.child.Ended();
  }, 1000));
  EXPECT_EQ(Finish(&run.child), 0);
  EXPECT_EQ(run.Stored(), client);

  // Resized by the user and ended by SIGTERM, as by the close box: the client size is kept, and the
  // next start opens so.
  run.Start({a});
  window = AwaitWindow(run.server.display, "ZEL Video Analyzer: a.kv2", &run.child);
  ASSERT_FALSE(window.id.empty());
  Xdotool(run.server.display, "windowsize " + window.id + " 1000 600");
  ASSERT_TRUE(Eventually([&] { return run.Client(window)[2] == 1000; }));
  Sleep(300);
  kill(run.child.pid, SIGTERM);
  EXPECT_EQ(Finish(&run.child), 0);
  const std::vector<int32_t> stored = run.Stored();
  EXPECT_EQ(stored[2], 1000);
  EXPECT_EQ(stored[3], 600);
  run.Start({a, a});
  window = AwaitWindow(run.server.display, "ZEL Video Analyzer", &run.child);
  ASSERT_FALSE(window.id.empty());
  client = run.Client(window);
  EXPECT_EQ(client[2], 1000);
  EXPECT_EQ(client[3], 600);
  kill(run.child.pid, SIGTERM);
  EXPECT_EQ(Finish(&run.child), 0);

  // Nine names: eight are loaded and the ninth is not looked at.
  std::vector<std::string> nine(8, a);
  nine.push_back(run.folder.Name("nothere.kv2"));
  run.Start(nine);
  window = AwaitWindow(run.server.display, "ZEL Video Analyzer", &run.child);
  EXPECT_FALSE(window.id.empty());
  kill(run.child.pid, SIGTERM);
  EXPECT_EQ(Finish(&run.child), 0);

  // A store that cannot be written: resized, then ended either way, the program still exits with 0
  // and the store keeps the values of the last run that could write it.
  const std::vector<int32_t> kept = run.Stored();
  for (const bool byEscape : {true, false}) {
    SCOPED_TRACE(byEscape ? "Escape" : "SIGTERM");
    run.Start({a}, true);
    window = AwaitWindow(run.server.display, "ZEL Video Analyzer: a.kv2", &run.child);
    ASSERT_FALSE(window.id.empty());
    Xdotool(run.server.display, "windowsize " + window.id + " 800 500");
    ASSERT_TRUE(Eventually([&] { return run.Client(window)[2] == 800; }));
    Sleep(300);
    if (byEscape)  // pressed until the end, as above: the resize says nothing of the window reading keys
      EXPECT_TRUE(Eventually([&] {
        Xdotool(run.server.display, "mousemove --window " + window.id + " 5 5 key Escape");
        return run.child.Ended();
      }, 1000));
    else
      kill(run.child.pid, SIGTERM);
    EXPECT_EQ(Finish(&run.child), 0);
    EXPECT_EQ(run.Stored(), kept);
  }
}

// Words that are all switches: the window opens, then the help box over it; closed (by SIGTERM, as by
// its close button), the program ends with 1.
TEST(AnaUnderXvfb, SwitchesAloneOpenTheWindowThenTheHelp) {
  if (!Tools()) GTEST_SKIP() << "needs Xvfb, x11-utils, imagemagick and xdotool";
  for (const std::vector<std::string>& words : {std::vector<std::string>{"/s"}, std::vector<std::string>(256, "/s")}) {
    Analyzer run;
    ASSERT_GT(run.server.pid, 0);
    run.Start(words);
    EXPECT_FALSE(AwaitWindow(run.server.display, "ZEL Video Analyzer", &run.child).id.empty()) << words.size();
    ASSERT_FALSE(AwaitWindow(run.server.display, "ZEL Video Analyzer Help", &run.child).id.empty()) << words.size();
    Sleep(300);
    kill(run.child.pid, SIGTERM);
    EXPECT_EQ(Finish(&run.child), 1) << words.size();
  }
}

TEST(AnaUnderXvfb, AFirstFileOfOneFrameIsFatal) {
  if (!Tools()) GTEST_SKIP() << "needs Xvfb, x11-utils, imagemagick and xdotool";
  Analyzer run;
  ASSERT_GT(run.server.pid, 0);
  const std::string one = run.folder.Name("one.kv2");
  WriteClip(one, 1, 25, 25);
  run.Start({one});
  // The fatal message over the window, which shows its background around the box; SIGTERM answers
  // it and the program ends with 1.
  ASSERT_TRUE(MessageBoxOver(run.server.display, "ZEL Video Analyzer: one.kv2", &run.child));
  int status = 0;
  const std::string id =
      AwaitCaption(run.server.display, std::regex("\"ZEL Video Analyzer: one.kv2\".*1280x720"), &run.child, &status);
  ASSERT_FALSE(id.empty());
  Picture picture;
  EXPECT_TRUE(Eventually([&] {
    picture = Photograph(run.server.display, Geometry{id, 1280, 720});
    return picture.w == 1280 && picture.At(5, 5) == 0x272822u && picture.At(1274, 714) == 0x272822u;
  })) << "the window behind the message was left unpainted";
  kill(run.child.pid, SIGTERM);
  EXPECT_EQ(Finish(&run.child), 1);
}

// The graph of one file, probed where the layout and the file's own index put things: the
// background, the y axis, the red discs of key frames 25, 50 and 75 (the average hidden, the
// pointer parked left of the plot), and the peak line at alpha 192 over the background.
TEST(AnaUnderXvfb, GraphPixelsWhereTheIndexPutsThem) {
  if (!Tools()) GTEST_SKIP() << "needs Xvfb, x11-utils, imagemagick and xdotool";
  Analyzer run;
  ASSERT_GT(run.server.pid, 0);
  const Geometry window = run.OneClip();
  ASSERT_FALSE(window.id.empty());
  const OneFileGraph graph(run.clip);
  ASSERT_EQ(graph.sizes.size(), 100u);
  Sleep(200);
  Xdotool(run.server.display, "key a");
  Picture picture;
  const bool drawn = Eventually([&] {
    picture = Photograph(run.server.display, window);
    if (picture.w != 1280 || picture.At(1250, 30) != 0x272822u) return false;
    for (uint32_t frame : {25u, 50u, 75u}) {
      EXPECT_EQ(graph.sizes[frame] & 1u, 1u);
      int32_t x, y;
      graph.Centre(frame, &x, &y);
      if (picture.At(x, y) != 0xFF0000u) return false;
    }
    return true;
  });
  std::system(("timeout 30 import -display " + run.server.display + " -window " + window.id + " '" + ZEL_BUILD_DIR +
               "/ana_graph.png'").c_str());
  EXPECT_TRUE(drawn);
  EXPECT_EQ(picture.At(180, 300), 0xFFFFFFu);  // the y axis
  // A delta frame's dot in the file colour.
  int32_t x, y;
  graph.Centre(30, &x, &y);
  EXPECT_EQ(picture.At(x, y), 0x96FAFAu);
  // P: the peak line of the largest frame, (150, 250, 250) at alpha 192 over the background.
  Xdotool(run.server.display, "key p");
  const int32_t peakY = static_cast<int32_t>(std::floor(graph.y1 - graph.largest * graph.VerticalScale() + 0.25f));
  int32_t found = -1;
  EXPECT_TRUE(Eventually([&] {
    picture = Photograph(run.server.display, window);
    for (int32_t y = 50; picture.w == 1280 && y < 609 && found < 0; ++y)
      if (Near(picture.At(600, y), 0x7BC6C5u)) found = y;
    return found >= 0;
  }));
  EXPECT_NEAR(found, peakY, 1);
  Xdotool(run.server.display, "key Escape");
  EXPECT_EQ(Finish(&run.child), 0);
}

// The help hint and the help box, the scroll thumb, the grid toggle, and the popup menu: its pick
// toggles the grid; Escape while it is open leaves the window open.
TEST(AnaUnderXvfb, HelpThumbGridAndTheMenu) {
  if (!Tools()) GTEST_SKIP() << "needs Xvfb, x11-utils, imagemagick and xdotool";
  Analyzer run;
  ASSERT_GT(run.server.pid, 0);
  const Geometry window = run.OneClip();
  ASSERT_FALSE(window.id.empty());
  const std::string& display = run.server.display;
  constexpr uint32_t kBackground = 0x272822u, kHelpBox = 0xE6EBE0u;
  Picture picture;
  const auto shows = [&](const auto& want) {
    return Eventually([&] {
      picture = Photograph(display, window);
      return picture.w == 1280 && picture.h == 720 && want();
    });
  };
  // The hint at the top right; zoomed out the thumb fills the track below the plot (y 695..715).
  EXPECT_TRUE(shows([&] { return Near(picture.At(1236, 57), kHelpBox); }));
  for (int32_t x : {200, 700, 1200}) EXPECT_EQ(picture.At(x, 705), 0x999999u) << x;
  // The caps either side of the thumb (x 160..180 and 1230..1250, grey 0.5) carry a black diamond each;
  // the one under the pointer turns white.
  EXPECT_TRUE(shows([&] { return picture.At(170, 705) == 0 && picture.At(1240, 705) == 0; })) << "no diamonds";
  EXPECT_TRUE(Near(picture.At(161, 696), 0x7F7F7Fu, 1)) << std::hex << picture.At(161, 696);
  Xdotool(display, "mousemove --window " + window.id + " 1240 705");
  EXPECT_TRUE(shows([&] { return picture.At(1240, 705) == 0xFFFFFFu && picture.At(170, 705) == 0; }))
      << "the hovered cap's diamond stayed black";
  Xdotool(display, "mousemove --window " + window.id + " 20 300");
  EXPECT_TRUE(shows([&] { return picture.At(1240, 705) == 0; }));

  // G: a horizontal grid line across the plot (clear of the series) becomes background.
  const Picture withGrid = picture;
  const auto gridLineGone = [&] {
    for (int32_t y = 60; y < 600; ++y)
      if (withGrid.At(300, y) != kBackground && withGrid.At(300, y) == withGrid.At(1100, y) &&
          picture.At(300, y) == kBackground && picture.At(1100, y) == kBackground)
        return true;
    return false;
  };
  Xdotool(display, "key g");
  EXPECT_TRUE(shows(gridLineGone)) << "G left the grid";
  Xdotool(display, "key g");
  EXPECT_TRUE(shows([&] { return picture.At(300, 100) == withGrid.At(300, 100) && !gridLineGone(); }));

  // F1: the help box; its widest block is the 54-character line in 9-pixel glyphs after "ESC   ",
  // ending 50 pixels from the right: its left edge is 1280 - 50 - 540 - 10 = 680.
  Xdotool(display, "key F1");
  EXPECT_TRUE(shows([&] { return Near(picture.At(680, 100), kHelpBox) && !Near(picture.At(679, 100), kHelpBox); }));
  Xdotool(display, "key F1");
  EXPECT_TRUE(shows([&] { return !Near(picture.At(680, 100), kHelpBox); }));

  // A right click in place opens the menu at the pointer (a light box); Escape closes it, not the window.
  // (A click as a hand makes it: the press and the release in different frames.)
  const int32_t mx = 20, my = 300;
  const std::string rightClick = "mousedown 3 sleep 0.1 mouseup 3";
  Xdotool(display, rightClick);
  EXPECT_TRUE(shows([&] { return Near(picture.At(mx + 4, my + 4), 0xFFFFFFu, 8); })) << "no menu";
  Xdotool(display, "key Escape");
  EXPECT_TRUE(shows([&] { return !Near(picture.At(mx + 4, my + 4), 0xFFFFFFu, 8); })) << "the menu stayed";
  Sleep(300);
  EXPECT_FALSE(run.child.Ended());

  // Its fourth entry, "Grid", clicked: the grid goes, once.
  Xdotool(display, rightClick);
  ASSERT_TRUE(shows([&] { return Near(picture.At(mx + 4, my + 4), 0xFFFFFFu, 8); }));
  Xdotool(display, "mousemove --window " + window.id + " " + std::to_string(mx + 30) + " " + std::to_string(my + 8 + 3 * 17 + 6) +
                       " sleep 0.2 mousedown 1 sleep 0.1 mouseup 1");
  EXPECT_TRUE(shows([&] { return !Near(picture.At(mx + 4, my + 4), 0xFFFFFFu, 8) && gridLineGone(); }));
  std::system(("timeout 30 import -display " + display + " -window " + window.id + " '" + ZEL_BUILD_DIR + "/ana_menu_pick.png'").c_str());
  Sleep(300);
  Xdotool(display, "mousemove --window " + window.id + " 20 300");
  EXPECT_TRUE(shows(gridLineGone)) << "the pick toggled the grid more than once";
  Xdotool(display, "key Escape");
  EXPECT_EQ(Finish(&run.child), 0);
}

// With the software renderer (no blending) a key frame is four red points at its marker's corners
// around a point in the file colour.
TEST(AnaUnderXvfb, SoftwareRendererKeyFramesAsPoints) {
  if (!Tools()) GTEST_SKIP() << "needs Xvfb, x11-utils, imagemagick and xdotool";
  Analyzer run;
  ASSERT_GT(run.server.pid, 0);
  const Geometry window = run.OneClip({"/s"});
  ASSERT_FALSE(window.id.empty());
  const OneFileGraph graph(run.clip);
  ASSERT_EQ(graph.sizes.size(), 100u);
  int32_t x, y;
  graph.Centre(50, &x, &y);
  Sleep(200);
  Xdotool(run.server.display, "key a");
  Picture picture;
  const bool drawn = Eventually([&] {
    picture = Photograph(run.server.display, window);
    if (picture.w != 1280) return false;
    for (int32_t dy : {-6, 6})
      for (int32_t dx : {-6, 6})
        if (picture.At(x + dx, y + dy) != 0xFF0000u) return false;
    return picture.At(x, y) == 0x96FAFAu;
  });
  std::system(("timeout 30 import -display " + run.server.display + " -window " + window.id + " '" + ZEL_BUILD_DIR +
               "/ana_software.png'").c_str());
  EXPECT_TRUE(drawn) << "key frame 50 at " << x << "," << y;
  // The scroll bar's caps carry their diamonds here too.
  EXPECT_EQ(picture.At(170, 705), 0u);
  EXPECT_EQ(picture.At(1240, 705), 0u);
  Xdotool(run.server.display, "key Escape");
  EXPECT_EQ(Finish(&run.child), 0);
}

// The reference lines where their rates put them, a wheel notch zooming about the pointer, Home and
// End scrolling to the ends, and a double-click on key frame 50 opening its box, which an 11-pixel
// move removes; every position from the layout and the file's own index.
TEST(AnaUnderXvfb, ReferenceLinesWheelHomeEndAndTheFrameBox) {
  if (!Tools()) GTEST_SKIP() << "needs Xvfb, x11-utils, imagemagick and xdotool";
  Analyzer run;
  ASSERT_GT(run.server.pid, 0);
  const Geometry window = run.OneClip();
  ASSERT_FALSE(window.id.empty());
  const std::string& display = run.server.display;
  const std::string move = "mousemove --window " + window.id + " ";
  const OneFileGraph graph(run.clip);
  ASSERT_EQ(graph.sizes.size(), 100u);
  Sleep(200);
  Xdotool(display, "key a");
  Picture picture;
  const auto shows = [&](const auto& want) { return run.Shows(window, &picture, want); };
  // D and C: 1,321,000 and 5,000,000 bytes a second as bytes per frame at 25 frames a second; the
  // size axis reaches the nice ceiling of the highest shown line.
  constexpr uint32_t kDvd = 0xE6FAD2u, kDrive = 0xD2FAE6u;
  const auto rowAt = [&](float bytes, float top) {
    return static_cast<int32_t>(std::floor(graph.y1 - bytes * (graph.y1 - 50) / top + 0.25f));
  };
  Xdotool(display, "key d");
  const float dvdTop = AnaNiceCeiling(std::max(graph.largest, 52840.0f));
  EXPECT_TRUE(shows([&] { return std::abs(RowOf(picture, 600, kDvd) - rowAt(52840, dvdTop)) <= 1; }))
      << RowOf(picture, 600, kDvd) << " for " << rowAt(52840, dvdTop);
  Xdotool(display, "key c");
  const float bothTop = AnaNiceCeiling(std::max(graph.largest, 200000.0f));
  EXPECT_TRUE(shows([&] {
    return std::abs(RowOf(picture, 600, kDvd) - rowAt(52840, bothTop)) <= 1 &&
           std::abs(RowOf(picture, 600, kDrive) - rowAt(200000, bothTop)) <= 1;
  })) << RowOf(picture, 600, kDvd) << ", " << RowOf(picture, 600, kDrive);
  run.Save(window, "ana_reference.png");
  Xdotool(display, "key d key c");
  EXPECT_TRUE(shows([&] { return RowOf(picture, 600, kDvd) < 0 && RowOf(picture, 600, kDrive) < 0; }));

  // Where a key frame's disc stands for a scale and offset.
  const auto keyRed = [&](uint32_t frame, float scale, float offset) {
    int32_t x, y;
    graph.Centre(frame, &x, &y);
    x = static_cast<int32_t>(std::floor(graph.x0 + frame * 0.04f * scale + offset + 0.25f));
    return picture.At(x, y) == 0xFF0000u;
  };
  // One notch up at x 600: 1.3 times the scale about the time under the pointer.
  const float zoomed = graph.scale * 1.3f;
  const float zoomedOffset = (600 - graph.x0) - (600 - graph.x0) / graph.scale * zoomed;
  Xdotool(display, move + "600 300 click 4 sleep 0.2 " + move + "20 300");
  EXPECT_TRUE(shows([&] { return keyRed(25, zoomed, zoomedOffset) && keyRed(50, zoomed, zoomedOffset); }));
  // Home: the start at the plot's left edge; End: the end at its right edge.
  Xdotool(display, "key Home");
  EXPECT_TRUE(shows([&] { return keyRed(25, zoomed, 0) && keyRed(50, zoomed, 0); }));
  const float endOffset = 1050 - zoomed * 99 * 0.04f;
  Xdotool(display, "key End");
  EXPECT_TRUE(shows([&] { return keyRed(50, zoomed, endOffset) && keyRed(75, zoomed, endOffset); }));

  // A double-click on key frame 50: its box (time, frame, size, rate in 24-pixel rows, 106 high) at
  // the frame's x, pushed up to end at the plot's bottom, in the file colour.
  const int32_t frameX = static_cast<int32_t>(graph.x0 + 50 * 0.04f * zoomed + endOffset);
  int32_t x, pointY;
  graph.Centre(50, &x, &pointY);
  const int32_t boxTop = std::min(pointY, static_cast<int32_t>(graph.y1) - 106);
  Xdotool(display, move + std::to_string(frameX) + " 300 sleep 0.3 click --repeat 2 --delay 80 1");
  EXPECT_TRUE(shows([&] { return picture.At(frameX + 2, boxTop + 2) == 0x96FAFAu; })) << frameX << "," << boxTop;
  run.Save(window, "ana_frame_box.png");
  Xdotool(display, "mousemove_relative 11 0");
  EXPECT_TRUE(shows([&] { return picture.At(frameX + 2, boxTop + 2) != 0x96FAFAu; }));
  EXPECT_EQ(run.EscapeAndFinish(), 0);
}

// Two files of different rates: a frame row per file in its colour under the time row, the names in
// the margin, and D (bytes per frame, no shared rate) draws nothing. Double-clicked where both have
// a frame at 1.0 s: a white box with the shared time just above the files' boxes.
TEST(AnaUnderXvfb, TwoRatesFrameRowsAndTheSharedBox) {
  if (!Tools()) GTEST_SKIP() << "needs Xvfb, x11-utils, imagemagick and xdotool";
  Analyzer run;
  ASSERT_GT(run.server.pid, 0);
  const Geometry window = run.TwoRates();
  ASSERT_FALSE(window.id.empty());
  const std::string& display = run.server.display;
  Xdotool(display, "mousemove --window " + window.id + " 20 300");
  Picture picture;
  const auto shows = [&](const auto& want) { return run.Shows(window, &picture, want); };
  // The plot ends 35 + 3 x (18 + 20) above the bottom; the rows follow 38 pixels apart.
  constexpr int32_t kPlotBottom = 720 - 35 - 3 * 38;
  constexpr uint32_t kA = 0x96FAFAu, kB = 0xFA96FAu;
  EXPECT_TRUE(shows([&] {
    return picture.At(600, kPlotBottom) == 0xFFFFFFu && picture.At(600, kPlotBottom + 38) == kA &&
           picture.At(600, kPlotBottom + 76) == kB;
  }));
  int32_t nameA = 0, nameB = 0;
  for (int32_t y = kPlotBottom + 38; y < kPlotBottom + 38 + 30; ++y)
    for (int32_t x = 100; x < 180; ++x) nameA += picture.At(x, y) == kA, nameB += picture.At(x, y + 38) == kB;
  EXPECT_GT(nameA, 10);
  EXPECT_GT(nameB, 10);
  Xdotool(display, "key d");
  Sleep(500);
  picture = Photograph(display, window);
  EXPECT_LT(RowOf(picture, 600, 0xE6FAD2u), 0);
  run.Save(window, "ana_two_rates.png");

  // 1.0 s: 1,050 pixels span the longer file's 99 frames at 25 a second.
  const int32_t x = static_cast<int32_t>(180 + 1.0f * 1050 / (99 * 0.04f));
  const int32_t gap = run.SharedBoxGap(window, x, kPlotBottom, "ana_shared_box.png");
  EXPECT_GE(gap, 1);
  EXPECT_LE(gap, 11);
  EXPECT_EQ(run.EscapeAndFinish(), 0);
}

// B, a 200-pixel right drag and a thumb drag, each probed where the formulas put the red key discs:
// B plots rates (size x 25) against the nice ceiling of the largest rate; the drag from x 400 to 600
// zooms to the times under those two x; dragging the thumb by its middle 200 pixels right scrolls
// the view by the time those pixels stand for on the track.
TEST(AnaUnderXvfb, BytesPerSecondRightDragAndThumbDrag) {
  if (!Tools()) GTEST_SKIP() << "needs Xvfb, x11-utils, imagemagick and xdotool";
  Analyzer run;
  ASSERT_GT(run.server.pid, 0);
  const Geometry window = run.OneClip();
  ASSERT_FALSE(window.id.empty());
  const std::string& display = run.server.display;
  const std::string move = "mousemove --window " + window.id + " ";
  const OneFileGraph graph(run.clip);
  ASSERT_EQ(graph.sizes.size(), 100u);
  Sleep(200);
  Xdotool(display, "key a");
  Picture picture;
  const auto shows = [&](const auto& want) { return run.Shows(window, &picture, want); };
  constexpr float kFps = 25, kLongest = 99 * 0.04f, kTrackLeft = 180, kTrackWidth = 1050;
  // Whether the key frame's disc is red where a scale, offset and vertical scale put its point.
  const auto keyRed = [&](uint32_t frame, float scale, float offset, float value, float vertical) {
    const auto x = static_cast<int32_t>(std::floor(graph.x0 + frame * 0.04f * scale + offset + 0.25f));
    const auto y = static_cast<int32_t>(std::floor(graph.y1 - value * vertical + 0.25f));
    return picture.At(x, y) == 0xFF0000u;
  };
  const auto frameValue = [&](uint32_t frame) { return static_cast<float>(graph.sizes[frame] & ~1u); };

  // B: bytes per second.
  Xdotool(display, "key b");
  const float rateVertical = (graph.y1 - 50) / AnaNiceCeiling(graph.largest * kFps);
  const auto rateRed = [&](uint32_t frame, float scale, float offset) {
    return keyRed(frame, scale, offset, frameValue(frame) * kFps, rateVertical);
  };
  EXPECT_TRUE(shows([&] { return rateRed(25, graph.scale, 0) && rateRed(50, graph.scale, 0) && rateRed(75, graph.scale, 0); }));
  run.Save(window, "ana_bytes_per_second.png");
  Xdotool(display, "key b");
  EXPECT_TRUE(shows([&] { return keyRed(50, graph.scale, 0, frameValue(50), graph.VerticalScale()); }));

  // A right drag from x 400 to 600, the press and release in frames of their own.
  const float t0 = (400 - graph.x0) / graph.scale, t1 = (600 - graph.x0) / graph.scale;
  const float dragged = kTrackWidth / (t1 - t0), draggedOffset = -dragged * t0;
  Xdotool(display, move + "400 300 sleep 0.2 mousedown 3 sleep 0.2 " + move + "500 300 sleep 0.2 " + move +
                       "600 300 sleep 0.2 mouseup 3 sleep 0.2 " + move + "20 300");
  const auto sizeRed = [&](uint32_t frame, float scale, float offset) {
    return keyRed(frame, scale, offset, frameValue(frame), graph.VerticalScale());
  };
  EXPECT_TRUE(shows([&] { return sizeRed(25, dragged, draggedOffset); }))
      << "key frame 25 at x " << graph.x0 + 25 * 0.04f * dragged + draggedOffset;
  run.Save(window, "ana_right_drag.png");

  // The thumb spans the visible times on the track (y 695..715); pressed in its middle and moved
  // 200 pixels right, its left end follows the pointer.
  const float thumbLeft = kTrackLeft + t0 / kLongest * kTrackWidth, thumbRight = kTrackLeft + t1 / kLongest * kTrackWidth;
  const auto grabX = static_cast<int32_t>((thumbLeft + thumbRight) / 2);
  const float grab = thumbLeft - grabX;
  const float thumbOffset = -(((grabX + 200 + grab - kTrackLeft) / kTrackWidth) * kLongest) * dragged;
  Xdotool(display, move + std::to_string(grabX) + " 705 sleep 0.2 mousedown 1 sleep 0.2 " + move +
                       std::to_string(grabX + 100) + " 705 sleep 0.2 " + move + std::to_string(grabX + 200) +
                       " 705 sleep 0.2 mouseup 1 sleep 0.2 " + move + "20 300");
  EXPECT_TRUE(shows([&] { return sizeRed(50, dragged, thumbOffset) && picture.At(grabX + 200, 705) == 0x999999u; }))
      << "key frame 50 at x " << graph.x0 + 50 * 0.04f * dragged + thumbOffset;
  run.Save(window, "ana_thumb_drag.png");
  EXPECT_EQ(run.EscapeAndFinish(), 0);
}

// Input the graph must survive: a client smaller than its margins, 50 wheel notches at once, drags
// that end outside the window, and a double-click where the shorter of two files has no frame in
// view. The program keeps drawing and Escape still ends it with 0.
TEST(AnaUnderXvfb, BadInputKeepsTheProgramRunning) {
  if (!Tools()) GTEST_SKIP() << "needs Xvfb, x11-utils, imagemagick and xdotool";
  Analyzer run;
  ASSERT_GT(run.server.pid, 0);
  const Geometry window = run.TwoRates();
  ASSERT_FALSE(window.id.empty());
  const std::string& display = run.server.display;
  const std::string move = "mousemove --window " + window.id + " ";
  constexpr uint32_t kBackground = 0x272822u;
  Picture picture;
  const auto shows = [&](const auto& want) { return run.Shows(window, &picture, want); };
  ASSERT_TRUE(shows([&] { return picture.At(1250, 30) == kBackground; }));

  // 200 x 150 asked, below the window's minimum: it comes back to that, drawn, and answers.
  Xdotool(display, "windowsize " + window.id + " 200 150");
  EXPECT_TRUE(Eventually([&] {
    picture = Photograph(display, window);
    return picture.w > 200 && picture.h > 150 && picture.w < 1280 && picture.At(5, 5) == kBackground;
  }));
  run.Save(window, "ana_small_client.png");
  EXPECT_FALSE(run.child.Ended());
  Xdotool(display, "windowsize " + window.id + " 1280 720");
  ASSERT_TRUE(shows([&] { return picture.At(1250, 30) == kBackground; }));

  // 50 notches in one go, then End: zoomed in as far as the bounds allow at the end of the longer
  // file, past the end of the shorter one.
  Xdotool(display, move + "600 300 sleep 0.2 click --repeat 50 --delay 0 4 sleep 0.3 key End");
  // Left and right drags that end below the window (the screen is 1024 high), released there.
  Xdotool(display, move + "600 300 sleep 0.2 mousedown 1 sleep 0.2 " + move + "1500 900 sleep 0.2 mouseup 1");
  Xdotool(display, move + "600 300 sleep 0.2 mousedown 3 sleep 0.2 " + move + "300 900 sleep 0.2 mouseup 3");
  Sleep(300);
  EXPECT_FALSE(run.child.Ended());
  // A double-click there: b has no frame in view, so only a's box in its colour opens (rows of it,
  // unlike the one-pixel hover marker of the same colour); b's colour is nowhere in the plot.
  Xdotool(display, "key End sleep 0.5 " + move + "1100 300 sleep 0.3 click --repeat 2 --delay 80 1");
  int32_t rowsA = 0, pixelsB = 0;
  EXPECT_TRUE(shows([&] {
    rowsA = pixelsB = 0;
    for (int32_t y = 50; y < 720 - 35 - 3 * 38; ++y) {
      int32_t pixelsA = 0;
      for (int32_t x = 1000; x < 1280; ++x) pixelsA += picture.At(x, y) == 0x96FAFAu, pixelsB += picture.At(x, y) == 0xFA96FAu;
      rowsA += pixelsA > 40;
    }
    return rowsA > 20;
  })) << rowsA;
  EXPECT_EQ(pixelsB, 0);
  run.Save(window, "ana_bad_input.png");
  EXPECT_EQ(run.EscapeAndFinish(), 0);
}

}  // namespace
