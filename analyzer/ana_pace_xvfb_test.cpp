// The analyzer (the zelana command of ZEL_VIDEO64_BINARY, and in this process) with openbox on an X
// server of the test's own: at rest it waits for input instead of drawing frames, while zooming it
// draws at its pace, and whatever size and place are stored it opens on the screen, no smaller than
// what keeps its help box whole. Pictures go to ZEL_BUILD_DIR.
#include <gtest/gtest.h>

#include <time.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "analyzer/ana_font.h"
#include "analyzer/ana_main.h"
#include "analyzer/grix.h"
#include "analyzer/testing/ana_xvfb_session.h"
#include "platform/testing/test_sanitizer.h"

namespace {

constexpr uint32_t kBackground = 0x272822u, kHelpBox = 0xE6EBE0u;

uint64_t MonotonicNs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

// The times of the frame steps, read from the layer's clock whenever the layer asks for the time
// (at least once a step, on the main thread).
std::vector<uint64_t> frameTimes;

uint64_t RecordingNow() {
  const uint64_t last = grix_the_clock()->last_frame_ns;
  if (last != 0 && (frameTimes.empty() || frameTimes.back() != last)) frameTimes.push_back(last);
  return grix_monotonic_ns();
}

// The analyzer of the file in ZEL_ANA_PACE_FILE, in this process; once it ends, its frame times
// (CLOCK_MONOTONIC ns), a line "frame TIME" each.
TEST(AnaPaceChild, Run) {
  const char* file = std::getenv("ZEL_ANA_PACE_FILE");
  if (!file) GTEST_SKIP() << "runs only inside the tests below";
  alarm(4 * kXvfbPatienceSeconds);
  grix_the_clock()->now_ns = RecordingNow;
  std::string word = file;
  char* words[] = {word.data()};
  AnaMain(1, words);
  RecordingNow();
  for (uint64_t time : frameTimes) std::printf("frame %llu\n", static_cast<unsigned long long>(time));
  std::fflush(stdout);
  std::exit(0);
}

// The window's client rectangle and the frame openbox puts around it (left, right, top, bottom).
struct Framed {
  std::vector<int32_t> client;
  int32_t left = -1, right = -1, top = -1, bottom = -1;
};

Framed Measure(Analyzer& run, const Geometry& window) {
  Framed framed;
  framed.client = run.Client(window);
  const std::string extents = Property(run.server.display, window, "_NET_FRAME_EXTENTS");
  const size_t at = extents.find('=');
  if (at != std::string::npos)
    std::sscanf(extents.c_str() + at + 1, " %d, %d, %d, %d", &framed.left, &framed.right, &framed.top, &framed.bottom);
  return framed;
}

bool OnScreen(const Framed& f) {
  return f.left >= 0 && f.client[0] - f.left >= 0 && f.client[1] - f.top >= 0 &&
         f.client[0] + f.client[2] + f.right <= 1280 && f.client[1] + f.client[3] + f.bottom <= 1024;
}

void Store(Analyzer& run, const std::vector<int32_t>& values) {
  setenv("ZEL_CONFIG_DIR", run.config.c_str(), 1);
  const char* names[] = {"ZELAnaX", "ZELAnaY", "ZELAnaW", "ZELAnaH"};
  for (size_t i = 0; i < 4; ++i) AnaRegWriteDword("ZEL Video Tools", names[i], values[i]);
  unsetenv("ZEL_CONFIG_DIR");
}

// The server with openbox, as users have a window manager, and a.kv2 (100 frames at 25 a second).
void WithOpenboxAndAClip(Analyzer& run) {
  ASSERT_GT(run.server.pid, 0);
  ASSERT_TRUE(run.server.StartWindowManager()) << run.server.State();
  WriteClip(run.clip, 100, 25, 25);
}

// At rest, with one and with three files, the analyzer uses a small share of a core: it waits for
// input rather than drawing 120 frames a second (above half a core before).
TEST(AnaUnderXvfb, AtRestItWaitsForInput) {
  if (!Tools() || !OnPath("openbox")) GTEST_SKIP() << "needs Xvfb, x11-utils, imagemagick, xdotool and openbox";
  Analyzer run;
  ASSERT_NO_FATAL_FAILURE(WithOpenboxAndAClip(run));
  const std::string b = run.folder.Name("b.kv2"), c = run.folder.Name("c.kv2");
  WriteClip(b, 60, 30, 30);
  WriteClip(c, 250, 25, 50);
  for (const std::vector<std::string>& files : {std::vector<std::string>{run.clip}, std::vector<std::string>{run.clip, b, c}}) {
    SCOPED_TRACE(files.size());
    run.Start(files);
    const Geometry window =
        AwaitWindow(run.server.display, files.size() == 1 ? "ZEL Video Analyzer: a.kv2" : "ZEL Video Analyzer", &run.child);
    ASSERT_FALSE(window.id.empty()) << run.child.Ending();
    // Drawn, with the pointer resting over the plot.
    XvfbXdotool(run.server.display, "mousemove --window " + window.id + " 600 300");
    ASSERT_TRUE(Eventually([&] {
      const Picture picture = Photograph(run.server.display, window);
      return picture.w > 1000 && picture.At(5, 5) == kBackground;
    }));
    const double share = ProcessorShare(run.child.pid, 10);
    std::printf("at rest with %zu file(s): %.1f %% of a core\n", files.size(), share * 100);
    EXPECT_GE(share, 0) << run.child.Ending();
    if (kSanitizerName) {
      std::printf("processor time is judged only in a build without a sanitizer: %s multiplies it\n", kSanitizerName);
    } else {
      EXPECT_LT(share, 0.05);
    }
    // Still answering: a key it has not seen for ten seconds ends it.
    EXPECT_EQ(run.EscapeAndFinish(), 0);
  }
}

// While wheel notches come, frames follow them, never more than 120 a second; once they stop, the
// frames stop too, the last one after the last notch.
TEST(AnaUnderXvfb, ZoomingDrawsAtItsPaceThenWaits) {
  if (!Tools() || !OnPath("openbox")) GTEST_SKIP() << "needs Xvfb, x11-utils, imagemagick, xdotool and openbox";
  Analyzer run;
  ASSERT_NO_FATAL_FAILURE(WithOpenboxAndAClip(run));
  const std::string out = run.folder.Name("frames.txt");
  Start(&run.child, ThisTest("AnaPaceChild.Run"),
        {"DISPLAY=" + run.server.display, "ZEL_CONFIG_DIR=" + run.config, "ZEL_ANA_PACE_FILE=" + run.clip}, out.c_str());
  const Geometry window = AwaitWindow(run.server.display, "ZEL Video Analyzer: a.kv2", &run.child);
  ASSERT_FALSE(window.id.empty()) << run.child.Ending();
  XvfbXdotool(run.server.display, "mousemove --window " + window.id + " 600 300");
  ASSERT_TRUE(Eventually([&] { return Photograph(run.server.display, window).w > 1000; }));
  const uint64_t zoomStart = MonotonicNs();
  XvfbXdotool(run.server.display, "click --repeat 60 --delay 15 4 click --repeat 60 --delay 15 5");
  const uint64_t zoomEnd = MonotonicNs();
  Sleep(3000);
  const uint64_t restEnd = MonotonicNs();
  EXPECT_EQ(run.EscapeAndFinish(), 0);

  std::vector<uint64_t> frames;
  std::ifstream lines(out);
  unsigned long long time;
  for (std::string line; std::getline(lines, line);)
    if (std::sscanf(line.c_str(), "frame %llu", &time) == 1) frames.push_back(time);
  ASSERT_GT(frames.size(), 2u);
  int32_t zooming = 0, resting = 0;
  uint64_t closest = UINT64_MAX;
  for (size_t i = 0; i < frames.size(); ++i) {
    zooming += frames[i] >= zoomStart && frames[i] <= zoomEnd;
    resting += frames[i] >= restEnd - 1500000000u && frames[i] <= restEnd;
    if (i > 0) closest = std::min(closest, frames[i] - frames[i - 1]);
  }
  const double seconds = (zoomEnd - zoomStart) * 1e-9;
  std::printf("zooming: %d frames in %.2f s (%.0f a second); the last 1.5 s at rest: %d frames\n", zooming, seconds,
              zooming / seconds, resting);
  EXPECT_GE(closest, 8333333u) << "frames closer than 1/120 s";
  if (kSanitizerName) {
    // Each frame takes many times the processor time there: the pace and the rest after it are not
    // judged.
    std::printf("the drawing pace is judged only in a build without a sanitizer: %s multiplies it\n", kSanitizerName);
  } else {
    EXPECT_GE(zooming, 10);
    EXPECT_EQ(resting, 0);
  }
  // The frames after the zoom: what the last notches did is drawn.
  EXPECT_GT(frames.back(), zoomEnd);
}

// Stored sizes and places of any value, the size of a window closed maximized among them: the window
// opens with its frame on the screen, at least its minimum size; at that minimum the help box is whole
// between the y axis (clear of it) and the window's right edge, and above the plot; a resize below it
// keeps the minimum.
TEST(AnaUnderXvfb, StoredPlacesOpenOnTheScreenNoSmallerThanTheHelp) {
  if (!Tools() || !OnPath("openbox")) GTEST_SKIP() << "needs Xvfb, x11-utils, imagemagick, xdotool and openbox";
  Analyzer run;
  ASSERT_NO_FATAL_FAILURE(WithOpenboxAndAClip(run));
  const std::vector<std::vector<int32_t>> stored = {
      {0, 0, 1280, 1024},                        // the whole screen as client: no room for the frame
      {0, 29, 1280, 1003},                       // closed maximized
      {-5000, -5000, 100000, 100000},            // huge
      {3000, 2000, 800, 600},                    // on a screen that is gone
      {INT32_MIN, INT32_MAX, INT32_MAX, INT32_MIN},
      {-1, -1, -1, -1},
      {100, 100, 300, 200},                      // below the minimum
  };
  // The minimum of one file's window, from the graph font's glyphs.
  AnaFontUnpack(kAnaFonts[ANA_FONT_GRAPH], anaGlyphs[ANA_FONT_GRAPH], nullptr, kAnaFonts[ANA_FONT_GRAPH].height);
  AnaData one = {};
  one.fileCount = 1;
  int32_t w = 0, h = 0;
  AnaMinimumClient(one, &w, &h);
  ASSERT_GT(w, 300);
  ASSERT_GT(h, 200);
  for (const std::vector<int32_t>& values : stored) {
    SCOPED_TRACE(::testing::PrintToString(values));
    Store(run, values);
    run.Start({run.clip});
    const Geometry window = AwaitWindow(run.server.display, "ZEL Video Analyzer: a.kv2", &run.child);
    ASSERT_FALSE(window.id.empty()) << run.child.Ending();
    Framed framed;
    EXPECT_TRUE(Eventually([&] {
      framed = Measure(run, window);
      return OnScreen(framed) && framed.client[2] >= w && framed.client[3] >= h;
    })) << framed.client[0] << "," << framed.client[1] << " " << framed.client[2] << "x" << framed.client[3];
    if (values[2] == 300) {
      EXPECT_EQ(framed.client[2], w);
      EXPECT_EQ(framed.client[3], h);
    }
    kill(run.child.pid, SIGTERM);
    EXPECT_EQ(Finish(&run.child), 0);
  }

  // At the minimum, F1: the help box right of the y axis (x 179 and 180) and left of the right edge, above the plot's
  // bottom, 35 + 2 x 18 + 40 above the client's.
  Store(run, {100, 100, 300, 200});
  run.Start({run.clip});
  const Geometry window = AwaitWindow(run.server.display, "ZEL Video Analyzer: a.kv2", &run.child);
  ASSERT_FALSE(window.id.empty()) << run.child.Ending();
  XvfbXdotool(run.server.display, "mousemove --window " + window.id + " 20 100 sleep 0.2 key F1");
  const int32_t plotBottom = h - 35 - 2 * 18 - 40;
  int32_t boxLeft = -1, boxBottom = -1;
  Picture picture;
  EXPECT_TRUE(Eventually([&] {
    picture = Photograph(run.server.display, Geometry{window.id, w, h});
    if (picture.w != w || picture.h != h) return false;
    boxLeft = boxBottom = -1;
    for (int32_t x = 0; x < w && boxLeft < 0; ++x)
      if (picture.At(x, 100) == kHelpBox) boxLeft = x;
    for (int32_t y = h - 1; y >= 0 && boxBottom < 0; --y)
      if (boxLeft >= 0 && picture.At(boxLeft + 5, y) == kHelpBox) boxBottom = y;
    // The box shows its last line: its bottom holds text rows, not only the hint's.
    return boxLeft >= 0 && boxBottom > 250;
  })) << boxLeft << " " << boxBottom;
  XvfbKeep(run.server.display, window, "ana_minimum_help.png");
  EXPECT_GT(boxLeft, 181);
  EXPECT_LT(boxBottom, plotBottom);
  EXPECT_EQ(picture.At(w - 1, 100), kBackground) << "the box reaches the right edge";

  XvfbXdotool(run.server.display, "windowsize " + window.id + " 200 150");
  Sleep(500);
  const std::vector<int32_t> client = run.Client(window);
  EXPECT_EQ(client[2], w);
  EXPECT_EQ(client[3], h);
  XvfbXdotool(run.server.display, "key Escape");  // hides the help box
  EXPECT_EQ(run.EscapeAndFinish(), 0);
}

}  // namespace
