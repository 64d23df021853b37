// The window layer on an X server of the test's own: a child of this test program opens the layer and
// writes what each frame saw, while xdotool types, clicks and moves; the window is photographed;
// the context's version, its failures and the placement after a close by signal are checked. The
// X server helpers keep their pictures in ZEL_BUILD_DIR.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "analyzer/grix.h"
#include "analyzer/grix_gl.h"
#include "host/ui/message_box_internal.h"
#include "host/ui/testing/xvfb_test_server.h"
#include "host/ui/ui_backend.h"
#include "platform/testing/test_temp_folder.h"

namespace {

const char kTitle[] = "grix layer";

// A background with single render pixels: (x, y) counted from the top left, and 0xRRGGBB colours.
struct Pixel {
  int32_t x, y;
  uint32_t colour;
};
void ClearTo(uint32_t colour) {
  grixgl.glClearColor((colour >> 16) / 255.0f, ((colour >> 8) & 255) / 255.0f, (colour & 255) / 255.0f, 1);
  grixgl.glClear(GL_COLOR_BUFFER_BIT);
}
void DrawPixels(const grix_state& state, uint32_t background, std::initializer_list<Pixel> pixels) {
  ClearTo(background);
  grixgl.glEnable(GL_SCISSOR_TEST);
  for (const Pixel& pixel : pixels) {
    grixgl.glScissor(pixel.x, state.render_height - 1 - pixel.y, 1, 1);
    ClearTo(pixel.colour);
  }
  grixgl.glDisable(GL_SCISSOR_TEST);
}

// The child's picture: dark blue with one yellow pixel at (10, 10).
void DrawPattern(const grix_state& state) { DrawPixels(state, 0x000080, {{10, 10, 0xFFFF00}}); }

// The overlay child's picture: yellow, with one blue pixel at (100, 100) and a red one at the bottom
// left (the render target's first texel, which frames the magnifier).
void DrawProbe(const grix_state& state) {
  DrawPixels(state, 0xFFFF00, {{100, 100, 0x0000FF}, {0, state.render_height - 1, 0xFF0000}});
}

// One line per frame with something in it: key and button edges, wheel, typed characters, movement.
void WriteInput(const grix_state& state, std::FILE* out) {
  std::string line;
  for (int32_t code = 0; code < 128; ++code) {
    if (state.keys[code].pressed) line += " P" + std::to_string(code) + (state.keys[code].down ? "" : "u");
    if (state.keys[code].released) line += " R" + std::to_string(code);
  }
  for (int32_t b = 0; b < 3; ++b) {
    const grix_button& button = state.buttons[b];
    if (button.pressed) line += " B" + std::to_string(b);
    if (button.double_clicked) line += " D" + std::to_string(b);
    if (button.released) line += " U" + std::to_string(b);
  }
  if (state.wheel != 0) line += " W" + std::to_string(static_cast<int>(state.wheel));
  for (int32_t i = 0; state.typed[i]; ++i) line += " T" + std::to_string(state.typed[i]);
  if (state.mouse_dx || state.mouse_dy)
    line += " M" + std::to_string(state.mouse_x) + "," + std::to_string(state.mouse_y) + "," +
            std::to_string(state.mouse_dx) + "," + std::to_string(state.mouse_dy);
  if (state.keys[GRIX_KEY_SHIFT].down) line += " S";
  if (state.active) line += " A";
  std::fprintf(out, "F %llu%s\n", static_cast<unsigned long long>(state.frame_ns), line.c_str());
  std::fflush(out);
}

// The menu child's pattern: a white column that moves one pixel a frame over dark blue.
void DrawMovingColumn(const grix_state& state, uint64_t frame) {
  grixgl.glClearColor(0, 0, 0.5f, 1);
  grixgl.glClear(GL_COLOR_BUFFER_BIT);
  grixgl.glEnable(GL_SCISSOR_TEST);
  grixgl.glScissor(static_cast<GLint>(200 + frame % 400), 0, 1, state.render_height);
  grixgl.glClearColor(1, 1, 1, 1);
  grixgl.glClear(GL_COLOR_BUFFER_BIT);
  grixgl.glDisable(GL_SCISSOR_TEST);
}

// Signals of the menu test: pick the second entry as a click would; minimise.
volatile sig_atomic_t pickAsked = 0, minimiseAsked = 0;
int32_t menuPick = 0;

intptr_t MenuHook(UiWindow, uint32_t message, uintptr_t first, intptr_t) {
  if (message == 0x8002) menuPick = static_cast<int32_t>(first);
  return 0;
}

// Writes the text of every message box that opens ("box: " and its lines) and closes it as its close
// button would; the process goes on as after OK.
void AnswerMessageBoxes() {
  std::thread([] {
    std::set<UiWindow> seen;
    for (;;) {
      for (const UiWindowView& view : UiModelVisibleWindows()) {
        const UiBoxState* box = view.handle == grix_window() ? nullptr : UiBoxStateOf(view.handle);
        if (!box || seen.count(view.handle)) continue;
        seen.insert(view.handle);
        std::string text = "box:";
        for (const std::string& line : box->lines) text += " " + line;
        std::printf("%s\n", text.c_str());
        std::fflush(stdout);
        UiPostMessage(view.handle, UI_MSG_CLOSE, 0, 0);
      }
      Sleep(20);
    }
  }).detach();
}

TEST(GrixWindowChild, Run) {
  const char* mode = std::getenv("ZEL_GRIX_CHILD");
  if (!mode) GTEST_SKIP() << "runs only inside the tests below";
  alarm(2 * kXvfbPatienceSeconds);
  if (std::getenv("ZEL_GRIX_ANSWER_BOXES")) AnswerMessageBoxes();
  const std::string kind = mode;
  static grix_state state = {};
  state.title = kTitle;
  state.client_width = 640;
  state.client_height = 360;
  state.sound_off = 1;
  state.gl_major = 1;
  state.gl_minor = 1;
  if (const char* version = std::getenv("ZEL_GRIX_VERSION")) std::sscanf(version, "%d.%d", &state.gl_major, &state.gl_minor);
  if (kind == "input") {
    state.render_width = 320;
    state.render_height = 180;
    state.render_fixed = 1;
  } else if (kind == "overlays") {
    state.magnifier_key = 'M';
    state.magnifier_size = 64;
    state.magnifier_zoom = 4;
    state.console_key = GRIX_KEY_F1 + 1;
    state.frame_time_text = 1;
  } else if (kind == "pixels") {
    state.render_width = 160;
    state.render_height = 90;
    state.render_fixed = 1;
    state.render_nearest = 1;
  }
  if (kind == "menu") {
    grix_set_message_hook(MenuHook);
    std::signal(SIGUSR1, [](int) { pickAsked = 1; });
    std::signal(SIGUSR2, [](int) { minimiseAsked = 1; });
  }
  grix_open(&state);
  grix_clock* clock = grix_the_clock();
  if (kind == "menu") {
    const UiMenuItem items[] = {{"First", true}, {"Second", false}, {nullptr, false}, {"Third", false}};
    UiOpenMenu(grix_window(), items, 4, 20, 20, 0x8002);
  }
  if (kind == "version") {
    std::printf("version %d.%d program %u renderer %s\n", state.gl_major, state.gl_minor, clock->blit_program,
                reinterpret_cast<const char*>(grixgl.glGetString(GL_RENDERER)));
    std::fflush(stdout);
  }
  if (kind == "broken") {
    const char* const fragment[] = {"#version 130\nvoid main(){ this is not glsl }", nullptr};
    grixgl_link_program(nullptr, fragment, nullptr);
  }
  std::printf("ready\n");
  std::fflush(stdout);
  for (uint64_t frame = 0; !state.quit; ++frame) {
    if (kind == "menu") {
      DrawMovingColumn(state, frame);
    } else if (kind == "overlays") {
      DrawProbe(state);
    } else {
      DrawPattern(state);
    }
    grixgl_present(clock, &state);
    grix_frame(clock, &state);
    if (kind == "input") WriteInput(state, stdout);
    if (kind == "menu") {
      if (pickAsked) UiModelPopupDone(grix_window(), 2);
      if (minimiseAsked) {
        // Without a window manager nothing minimises: the notice is given as the system would give it.
        UiRawInputHook hook;
        void* user;
        UiRawInput notice = {};
        notice.kind = UI_RAW_MINIMISED;
        if (UiModelRawInputHook(grix_window(), &hook, &user)) hook(user, notice);
        minimiseAsked = 0;
      }
      pickAsked = 0;
      std::printf("frame %llu menu %d pick %d paused %d\n", static_cast<unsigned long long>(frame),
                  UiMenuOpen(grix_window()) ? 1 : 0, menuPick, clock->paused);
      std::fflush(stdout);
    }
    // While minimised nothing is drawn; the messages are pumped all the same.
    while (clock->paused && !state.quit) grix_frame(clock, &state);
    if (state.keys[GRIX_KEY_ESCAPE].pressed) break;
  }
  std::printf("placement %d %d %d %d\n", state.x, state.y, state.client_width, state.client_height);
  std::fflush(stdout);
  std::exit(0);
}

struct LayerRun {
  XServer server;
  TestTempFolder folder;
  Child child;
  std::string out;
  Geometry window;

  bool Start(const char* kind, std::vector<std::string> environment = {}) {
    out = folder.Name("out.txt");
    environment.push_back(std::string("ZEL_GRIX_CHILD=") + kind);
    environment.push_back("DISPLAY=" + server.display);
    ::Start(&child, ThisTest("GrixWindowChild.Run"), environment, out.c_str());
    if (child.pid <= 0) return false;
    window = AwaitWindow(server.display, kTitle, &child);
    return !window.id.empty() && Eventually([&] { return Text().find("ready") != std::string::npos; });
  }
  std::string Text() const {
    std::ifstream in(out);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void Do(const std::string& arguments) {
    std::system(("DISPLAY=" + server.display + " xdotool " + arguments + " >/dev/null 2>&1").c_str());
  }
  // Waits until the child wrote a frame line with every item of want since the mark.
  bool Saw(const std::string& want, size_t from) {
    return Eventually([&] {
      std::istringstream lines(Text().substr(std::min(from, Text().size())));
      for (std::string line; std::getline(lines, line);) {
        bool all = true;
        std::istringstream items(want);
        for (std::string item; items >> item;) all &= (line + " ").find(" " + item + " ") != std::string::npos;
        if (all) return true;
      }
      return false;
    });
  }
  int End() {
    int status = 0;
    Eventually([&] { return child.Ended(); });
    waitpid(child.pid, &status, 0);
    child.pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

bool Tools() {
  std::string missing;
  return ToolsForXvfb(&missing) && OnPath("xdotool");
}

// A spare key code of the server's keyboard map that types "é".
constexpr int kEacuteKeycode = 250;

TEST(GrixUnderXvfb, InputOfEachFrameAndItsPacing) {
  if (!Tools() || !OnPath("xmodmap")) GTEST_SKIP() << "needs Xvfb, x11-utils, x11-xserver-utils, imagemagick and xdotool";
  LayerRun run;
  ASSERT_GT(run.server.pid, 0);
  ASSERT_TRUE(run.Start("input")) << run.Text();
  // "é" gets a key of its own for the rest of the run (the server keeps a map while a client is
  // connected): a key that xdotool maps on the fly and maps back at once may be looked up by the
  // child after the map is back.
  std::system(("xmodmap -display " + run.server.display + " -e 'keycode " + std::to_string(kEacuteKeycode) +
               " = eacute' >/dev/null 2>&1").c_str());
  const std::string id = run.window.id;
  run.Do("windowfocus --sync " + id);
  // Keys go to the window once it has the focus, and the pointer's first move is seen (a 2:1 render size).
  ASSERT_TRUE(run.Saw("A", 0)) << "the window never had the focus";
  run.Do("mousemove --window " + id + " 100 100");
  ASSERT_TRUE(Eventually([&] { return run.Text().find(" M50,50,") != std::string::npos; }));

  size_t mark = run.Text().size();
  run.Do("key KP_Left Right F1");
  EXPECT_TRUE(run.Saw("R101", mark));  // 0x65
  EXPECT_TRUE(run.Saw("R41", mark));   // 0x29
  EXPECT_TRUE(run.Saw("R112", mark));  // 0x70

  // Held long enough, a key repeats: it is pressed again in later frames (waited for as long as the
  // child takes to draw them, then released).
  mark = run.Text().size();
  const auto presses = [&] {
    int count = 0;
    std::istringstream lines(run.Text().substr(mark));
    for (std::string line; std::getline(lines, line);) count += (line + " ").find(" P41 ") != std::string::npos;
    return count;
  };
  run.Do("keydown Right");
  EXPECT_TRUE(Eventually([&] { return presses() >= 3; })) << "the key did not repeat";
  run.Do("keyup Right");
  ASSERT_TRUE(run.Saw("R41", mark));

  // Right Shift held, left Shift pressed: Shift stays down without a new press. (By key number: xdotool
  // holds left Shift with a right Shift it is given by name.)
  mark = run.Text().size();
  run.Do("keydown 62");
  EXPECT_TRUE(run.Saw("P22 P16 S", mark));
  mark = run.Text().size();
  run.Do("keydown 50");
  EXPECT_TRUE(run.Saw("P21 S", mark));
  EXPECT_EQ(run.Text().substr(mark).find(" P16"), std::string::npos);
  run.Do("keyup 50 62");

  // Clicks, a right double-click and the wheel.
  for (const auto& [button, index] : std::map<int, int>{{1, 0}, {2, 1}, {3, 2}}) {
    mark = run.Text().size();
    run.Do("click " + std::to_string(button));
    EXPECT_TRUE(run.Saw("U" + std::to_string(index), mark)) << button;
    EXPECT_EQ(run.Text().substr(mark).find(" D"), std::string::npos) << button;
  }
  mark = run.Text().size();
  run.Do("click --repeat 2 --delay 80 3");
  EXPECT_TRUE(run.Saw("D2", mark));
  EXPECT_EQ(run.Text().substr(mark).find(" D0"), std::string::npos);
  mark = run.Text().size();
  run.Do("click 4");
  EXPECT_TRUE(run.Saw("W1", mark));

  // Typed text, one code point each ("type" would map the accented letter to a spare key first, which
  // the client may read before the new mapping).
  mark = run.Text().size();
  run.Do("key a " + std::to_string(kEacuteKeycode));
  EXPECT_TRUE(run.Saw("T97", mark));
  EXPECT_TRUE(run.Saw("T233", mark));

  // The render size is half the client: 40 client pixels are 20 render pixels.
  mark = run.Text().size();
  run.Do("mousemove --window " + id + " 140 100");
  EXPECT_TRUE(run.Saw("M70,50,20,0", mark));

  // Frames by the layer's own clock: at least a 120th of a second each, over at least 300 of them.
  auto framesSeen = [&run] {
    std::istringstream lines(run.Text());
    int count = 0;
    for (std::string line; std::getline(lines, line);) count += line.rfind("F ", 0) == 0;
    return count;
  };
  for (int waited = 0; framesSeen() < 300 && waited < kXvfbPatienceSeconds * 1000; waited += 50) Sleep(50);
  run.Do("key Escape");
  EXPECT_EQ(run.End(), 0);
  std::istringstream lines(run.Text());
  int frames = 0;
  for (std::string line; std::getline(lines, line);) {
    unsigned long long ns = 0;
    if (std::sscanf(line.c_str(), "F %llu", &ns) != 1) continue;
    ++frames;
    EXPECT_GE(ns, 8333000u) << "frame " << frames;
  }
  EXPECT_GE(frames, 300);
}

TEST(GrixUnderXvfb, RenderTargetShownNearestAndThePlacementAfterASignal) {
  if (!Tools()) GTEST_SKIP() << "needs Xvfb, x11-utils, imagemagick and xdotool";
  LayerRun run;
  ASSERT_GT(run.server.pid, 0);
  ASSERT_TRUE(run.Start("pixels")) << run.Text();
  // 160 x 90 render pixels in 640 x 360: the yellow pixel is the 4 x 4 block at (40, 40).
  Picture picture;
  const bool drawn = Eventually([&] {
    picture = Photograph(run.server.display, run.window);
    return picture.w == 640 && picture.h == 360 && picture.At(41, 41) == 0xFFFF00u;
  });
  ASSERT_TRUE(drawn) << picture.w << "x" << picture.h;
  for (int32_t y = 36; y < 48; ++y)
    for (int32_t x = 36; x < 48; ++x) {
      const bool block = x >= 40 && x < 44 && y >= 40 && y < 44;
      EXPECT_EQ(picture.At(x, y), block ? 0xFFFF00u : 0x000080u) << x << "," << y;
    }
  // Resized by the user and ended by SIGTERM (the close box's path): the client's size is kept.
  run.Do("windowsize " + run.window.id + " 500 300");
  ASSERT_TRUE(Eventually([&] { return FindWindow(Output("xwininfo -display " + run.server.display + " -root -tree"), kTitle).w == 500; }));
  kill(run.child.pid, SIGTERM);
  EXPECT_EQ(run.End(), 0);
  EXPECT_NE(run.Text().find("placement"), std::string::npos) << run.Text();
  int x = 0, y = 0, w = 0, h = 0;
  std::sscanf(run.Text().substr(run.Text().find("placement")).c_str(), "placement %d %d %d %d", &x, &y, &w, &h);
  EXPECT_EQ(w, 500);
  EXPECT_EQ(h, 300);
}

// The layer's own overlays: the frame-time text, the magnifier while its key is held (a render target
// is made for it) and the debug console toggled by its key.
TEST(GrixUnderXvfb, MagnifierConsoleAndFrameTime) {
  if (!Tools()) GTEST_SKIP() << "needs Xvfb, x11-utils, imagemagick and xdotool";
  LayerRun run;
  ASSERT_GT(run.server.pid, 0);
  ASSERT_TRUE(run.Start("overlays")) << run.Text();
  const std::string id = run.window.id;
  constexpr uint32_t kYellow = 0xFFFF00u, kBlue = 0x0000FFu, kRed = 0xFF0000u;
  Picture picture;
  const auto shows = [&](const auto& want) {
    return Eventually([&] {
      picture = Photograph(run.server.display, run.window);
      return picture.w == 640 && picture.h == 360 && want();
    });
  };
  // "Frame time: ..." in white at (10, 10); the probe pixel alone.
  EXPECT_TRUE(shows([&] {
    int32_t white = 0;
    for (int32_t y = 10; y < 24; ++y)
      for (int32_t x = 10; x < 150; ++x) white += picture.At(x, y) == 0xFFFFFFu;
    return white > 20 && picture.At(100, 100) == kBlue && picture.At(101, 101) == kYellow;
  })) << "no frame-time text";

  // Held M at (100, 100): 16 x 16 pixels round the pointer shown 4 times as large in a 64-pixel
  // square, the probe pixel the 4 x 4 block from the pointer, the square framed in the first texel's red.
  run.Do("windowfocus --sync " + id);
  ASSERT_TRUE(Eventually([&] { return run.Text().find("ready") != std::string::npos; }));
  run.Do("mousemove --window " + id + " 100 100 keydown m");
  const bool magnified = shows([&] {
    for (int32_t y = 98; y < 106; ++y)
      for (int32_t x = 98; x < 106; ++x) {
        const bool block = x >= 100 && x < 104 && y >= 100 && y < 104;
        if (picture.At(x, y) != (block ? kBlue : kYellow)) return false;
      }
    return picture.At(67, 100) == kRed && picture.At(132, 100) == kRed && picture.At(68, 100) == kYellow &&
           picture.At(66, 100) == kYellow;
  });
  std::system(("timeout 30 import -display " + run.server.display + " -window " + id + " '" + ZEL_BUILD_DIR + "/grix_magnifier.png'").c_str());
  EXPECT_TRUE(magnified);
  run.Do("keyup m");
  EXPECT_TRUE(shows([&] { return picture.At(101, 101) == kYellow && picture.At(67, 100) == kYellow; }))
      << "the magnifier stayed";

  // F2 shows the console: black at alpha 96 over the yellow of the bottom rows, (159, 159, 0); again hides it.
  const auto console = [&] {
    const uint32_t pixel = picture.At(300, 355);
    const int r = static_cast<int>(pixel >> 16), g = static_cast<int>((pixel >> 8) & 255), b = static_cast<int>(pixel & 255);
    return std::abs(r - 159) <= 1 && std::abs(g - 159) <= 1 && b == 0 && picture.At(300, 50) == kYellow;
  };
  run.Do("key F2");
  EXPECT_TRUE(shows(console)) << "no console";
  run.Do("key F2");
  EXPECT_TRUE(shows([&] { return picture.At(300, 355) == kYellow; })) << "the console stayed";
  run.Do("key Escape");
  EXPECT_EQ(run.End(), 0);
}

// Drawing goes on while the menu is open, its pick reaches the program's hook; minimised, the window
// is not drawn but the messages are still pumped (a signal still closes it).
TEST(GrixUnderXvfb, DrawingGoesOnUnderTheMenuAndStopsWhenMinimised) {
  if (!Tools()) GTEST_SKIP() << "needs Xvfb, x11-utils, imagemagick and xdotool";
  LayerRun run;
  ASSERT_GT(run.server.pid, 0);
  ASSERT_TRUE(run.Start("menu")) << run.Text();
  ASSERT_TRUE(run.Saw("menu 1", 0)) << run.Text();
  // A row below the menu: the column has moved between two photographs.
  const auto row = [&] {
    const Picture picture = Photograph(run.server.display, run.window);
    std::vector<uint32_t> pixels;
    for (int32_t x = 200; x < 600 && picture.w == 640; ++x) pixels.push_back(picture.At(x, 300));
    return pixels;
  };
  const std::vector<uint32_t> first = row();
  ASSERT_EQ(first.size(), 400u);
  EXPECT_TRUE(Eventually([&] { return row() != first; })) << "nothing drawn while the menu is open";
  EXPECT_EQ(run.Text().find("menu 0"), std::string::npos) << "the menu closed by itself";

  size_t mark = run.Text().size();
  kill(run.child.pid, SIGUSR1);
  EXPECT_TRUE(run.Saw("menu 0 pick 2", mark)) << run.Text().substr(mark);

  mark = run.Text().size();
  kill(run.child.pid, SIGUSR2);
  ASSERT_TRUE(run.Saw("paused 1", mark));
  Sleep(100);  // a frame presented before the notice has reached the server
  const std::vector<uint32_t> paused = row();
  Sleep(300);
  EXPECT_EQ(row(), paused) << "drawn while minimised";
  kill(run.child.pid, SIGTERM);
  EXPECT_EQ(run.End(), 0);
  EXPECT_NE(run.Text().find("placement"), std::string::npos) << "the pump stopped while minimised";
}

TEST(GrixUnderXvfb, ContextVersionAsTheDriverReportsIt) {
  if (!Tools()) GTEST_SKIP() << "needs Xvfb, x11-utils, imagemagick and xdotool";
  if (!OnPath("glxinfo")) GTEST_SKIP() << "glxinfo is not installed (mesa-utils)";
  struct Case {
    const char* override;
    std::string want;
  } cases[] = {{"", ""}, {"2.1", "version 2.0 program 0"}};
  for (const Case& c : cases) {
    LayerRun run;
    ASSERT_GT(run.server.pid, 0);
    std::vector<std::string> environment;
    if (*c.override) environment.push_back(std::string("MESA_GL_VERSION_OVERRIDE=") + c.override);
    ASSERT_TRUE(run.Start("version", environment)) << run.Text();
    std::string want = c.want;
    if (want.empty()) {
      // The compatibility profile's version as glxinfo reports it.
      const std::string info = Output("DISPLAY=" + run.server.display + " glxinfo -B");
      const size_t at = info.find("Max compat profile version: ");
      ASSERT_NE(at, std::string::npos) << info;
      want = "version " + info.substr(at + 28, 3);
    }
    EXPECT_NE(run.Text().find(want), std::string::npos) << run.Text();
    // Without programs the picture is drawn all the same: the yellow pixel over dark blue.
    Picture picture;
    EXPECT_TRUE(Eventually([&] {
      picture = Photograph(run.server.display, run.window);
      return picture.w == 640 && picture.At(10, 10) == 0xFFFF00u && picture.At(12, 10) == 0x000080u;
    })) << c.override;
    run.Do("mousemove --window " + run.window.id + " 20 20 key Escape");
    EXPECT_EQ(run.End(), 0);
  }
}

TEST(GrixUnderXvfb, SetUpFailuresAreFatal) {
  if (!Tools()) GTEST_SKIP() << "needs Xvfb, x11-utils, imagemagick and xdotool";
  {
    // No display: the message goes to the terminal.
    TestTempFolder folder;
    const std::string err = folder.Name("err.txt");
    const std::string command = "ZEL_HEADLESS=1 ZEL_GRIX_CHILD=input /proc/" + std::to_string(getpid()) +
                                "/exe --gtest_filter=GrixWindowChild.Run >/dev/null 2>" + err;
    const int status = std::system(command.c_str());
    EXPECT_EQ(WEXITSTATUS(status), 1);
    std::ifstream in(err);
    EXPECT_NE(std::string(std::istreambuf_iterator<char>(in), {}).find("Couldn't create window"), std::string::npos);
  }
  // A box over the window with the failure's text, then the end with 1.
  struct Case {
    const char* kind;
    std::vector<std::string> environment;
    const char* message;
  } cases[] = {
      {"input", {"ZEL_GRIX_VERSION=9.9"}, "box: Couldn't create OpenGL context"},
      {"broken", {}, "box: Compile error for fragment shader: "},
  };
  for (const Case& c : cases) {
    LayerRun run;
    ASSERT_GT(run.server.pid, 0);
    run.out = run.folder.Name("out.txt");
    std::vector<std::string> environment = c.environment;
    environment.push_back(std::string("ZEL_GRIX_CHILD=") + c.kind);
    environment.push_back("ZEL_GRIX_ANSWER_BOXES=1");
    environment.push_back("DISPLAY=" + run.server.display);
    Start(&run.child, ThisTest("GrixWindowChild.Run"), environment, run.out.c_str());
    EXPECT_EQ(run.End(), 1) << c.kind;
    const std::string text = run.Text();
    const size_t at = text.find(c.message);
    EXPECT_NE(at, std::string::npos) << text;
    // The compiler's log follows the fixed text.
    if (at != std::string::npos && std::string(c.kind) == "broken") {
      EXPECT_GT(text.find('\n', at), at + std::strlen(c.message) + 4) << text;
    }
    EXPECT_EQ(text.find("ready"), std::string::npos) << c.kind;
  }
}

}  // namespace
