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

#include "analyzer/grix.h"
#include "analyzer/grix_gl.h"
#include "host/ui/testing/xvfb_test_server.h"
#include "host/ui/ui_backend.h"
#include "platform/testing/test_temp_folder.h"

namespace {

const char kTitle[] = "grix layer";

// The child's picture: dark blue with one yellow render pixel at (10, 10) counted from the top left.
void DrawPattern(const grix_state& state) {
  grixgl.glClearColor(0, 0, 0.5f, 1);
  grixgl.glClear(GL_COLOR_BUFFER_BIT);
  grixgl.glEnable(GL_SCISSOR_TEST);
  grixgl.glScissor(10, state.render_height - 11, 1, 1);
  grixgl.glClearColor(1, 1, 0, 1);
  grixgl.glClear(GL_COLOR_BUFFER_BIT);
  grixgl.glDisable(GL_SCISSOR_TEST);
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

TEST(GrixWindowChild, Run) {
  const char* mode = std::getenv("ZEL_GRIX_CHILD");
  if (!mode) GTEST_SKIP() << "runs only inside the tests below";
  alarm(2 * kXvfbPatienceSeconds);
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

TEST(GrixUnderXvfb, InputOfEachFrameAndItsPacing) {
  if (!Tools()) GTEST_SKIP() << "needs Xvfb, x11-utils, imagemagick and xdotool";
  LayerRun run;
  ASSERT_GT(run.server.pid, 0);
  ASSERT_TRUE(run.Start("input")) << run.Text();
  const std::string id = run.window.id;
  run.Do("windowfocus --sync " + id);
  run.Do("mousemove --window " + id + " 100 100");

  size_t mark = run.Text().size();
  run.Do("key KP_Left Right F1");
  EXPECT_TRUE(run.Saw("R101", mark));  // 0x65
  EXPECT_TRUE(run.Saw("R41", mark));   // 0x29
  EXPECT_TRUE(run.Saw("R112", mark));  // 0x70

  // Held long enough, a key repeats: it is pressed again in later frames.
  mark = run.Text().size();
  run.Do("keydown Right");
  Sleep(1500);
  run.Do("keyup Right");
  ASSERT_TRUE(run.Saw("R41", mark));
  {
    int presses = 0;
    std::istringstream lines(run.Text().substr(mark));
    for (std::string line; std::getline(lines, line);) presses += (line + " ").find(" P41 ") != std::string::npos;
    EXPECT_GE(presses, 2);
  }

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
  run.Do("key a eacute");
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
  for (const char* version : {"9.9", "broken"}) {
    // A box over the window, then the end with 1.
    LayerRun run;
    ASSERT_GT(run.server.pid, 0);
    const bool broken = std::string(version) == "broken";
    run.out = run.folder.Name("out.txt");
    std::vector<std::string> environment = {std::string("ZEL_GRIX_CHILD=") + (broken ? "broken" : "input"),
                                            "DISPLAY=" + run.server.display};
    if (!broken) environment.push_back(std::string("ZEL_GRIX_VERSION=") + version);
    Start(&run.child, ThisTest("GrixWindowChild.Run"), environment, run.out.c_str());
    const Geometry box = AwaitWindow(run.server.display, kTitle, &run.child);
    ASSERT_FALSE(box.id.empty()) << version;
    // The box is a window of its own beside the layer's (which a failed context took away): a signal
    // before it shows would close the layer's window instead.
    const size_t windows = broken ? 2 : 1;
    const std::string quoted = std::string("\"") + kTitle + "\"";
    EXPECT_TRUE(Eventually([&] {
      const std::string tree = Output("xwininfo -display " + run.server.display + " -root -tree 2>/dev/null");
      size_t count = 0;
      for (size_t at = tree.find(quoted); at != std::string::npos; at = tree.find(quoted, at + 1)) ++count;
      return count >= windows || run.child.Ended();
    }));
    Sleep(300);
    // SIGTERM closes the box as its close button would; the program then ends as after OK.
    kill(run.child.pid, SIGTERM);
    EXPECT_EQ(run.End(), 1) << version;
    EXPECT_EQ(run.Text().find("ready"), std::string::npos) << version;
  }
}

}  // namespace
