// Tests only: the zelana command of the tools program on an X server of the test's own, with clips
// made by the compressor's test writer, and where the graph of one clip puts a frame's point. The
// including test names ZEL_VIDEO64_BINARY and ZEL_BUILD_DIR (the build defines them only for sources
// that do).
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "analyzer/ana_main.h"
#include "analyzer/ana_view.h"
#include "host/ui/testing/xvfb_test_server.h"
#include "kivo/encode/testing/kivo_test_file.h"
#include "media/input_read.h"
#include "platform/mem_alloc.h"
#include "platform/testing/test_temp_folder.h"

namespace {

// Each channel within `off` of the wanted colour.
[[maybe_unused]] bool Near(uint32_t pixel, uint32_t want, int off = 1) {
  for (int shift : {0, 8, 16})
    if (std::abs(static_cast<int>((pixel >> shift) & 255) - static_cast<int>((want >> shift) & 255)) > off) return false;
  return true;
}

[[maybe_unused]] bool Tools() {
  std::string missing;
  return ToolsForXvfb(&missing) && OnPath("xdotool");
}

[[maybe_unused]] void Xdotool(const std::string& display, const std::string& arguments) {
  std::system(("DISPLAY=" + display + " xdotool " + arguments + " >/dev/null 2>&1").c_str());
}

// The exit code of the program once it ends; -1 when it was killed by a signal or, still running
// when patience ran out, killed here.
[[maybe_unused]] int Finish(Child* child) {
  const int status = child->WaitFor();
  return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Waits for a message box over the program's window, titled as the window is: a second window of that
// title; false when the program ends first. A signal then answers the box (one sent before it shows
// would close the window instead).
[[maybe_unused]] bool MessageBoxOver(const std::string& display, const std::string& title, Child* program) {
  const std::string quoted = "\"" + title + "\"";
  Eventually([&] {
    const std::string tree = Output("xwininfo -display " + display + " -root -tree 2>/dev/null");
    size_t count = 0;
    for (size_t at = tree.find(quoted); at != std::string::npos; at = tree.find(quoted, at + 1)) ++count;
    return count >= 2 || program->Ended();
  });
  if (program->Ended()) return false;
  Sleep(500);
  return true;
}

// A main-format clip of the test writer: frames 64 x 48 at the rate, a key frame every keyEvery.
[[maybe_unused]] void WriteClip(const std::string& path, int frames, uint32_t rate, int keyEvery) {
  KivoTestFileExtras extras;
  extras.rateNumerator = rate;
  extras.frameOptions = [&](int frame, Kivo2TestFrameOptions* options) {
    if (frame % keyEvery == 0) options->key = true;
  };
  const KivoTestFile file = KivoTestMakeFile(
      64, 48, frames, 8,
      [](int n) {
        return Kivo2TestMakePicture(64, 48, [n](int p, int x, int y) { return p == 0 ? (x * 3 + y * 5 + n * 7) % 256 : 128; });
      },
      1, extras);
  ASSERT_TRUE(file.error.empty()) << file.error;
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.bytes.data()),
                                              static_cast<std::streamsize>(file.bytes.size()));
}

struct Analyzer {
  XServer server;
  TestTempFolder folder;
  Child child;
  std::string config = folder.Name("config");

  // With unwritable, no file can grow (a file-size limit of 0, its signal ignored so that writes fail
  // with an error): the settings store cannot be written, even by root.
  void Start(const std::vector<std::string>& files, bool unwritable = false) {
    std::vector<std::string> argv = {ZEL_VIDEO64_BINARY, "zelana"};
    std::vector<std::string> environment = {"ZEL_CONFIG_DIR=" + config};
    if (unwritable) {
      argv.insert(argv.begin(), {"/bin/sh", "-c", "trap '' XFSZ; ulimit -f 0; exec \"$0\" \"$@\""});
      // A desktop without the program's file types: its start tries to write them, and fails.
      environment.push_back("XDG_DATA_HOME=" + folder.Name("unwritable-data"));
    }
    argv.insert(argv.end(), files.begin(), files.end());
    StartOnDisplay(&child, server.display, argv, environment);
  }
  // The client rectangle xwininfo reports: x, y, width, height.
  std::vector<int32_t> Client(const Geometry& window) {
    const std::string info = Output("xwininfo -display " + server.display + " -id " + window.id);
    std::vector<int32_t> values;
    for (const char* field : {"Absolute upper-left X:", "Absolute upper-left Y:", "Width:", "Height:"}) {
      const size_t at = info.find(field);
      values.push_back(at == std::string::npos ? -1 : std::atoi(info.c_str() + at + std::strlen(field)));
    }
    return values;
  }
  // a.kv2 (100 frames at 25 a second, a key frame every 25) graphed alone after the words, the
  // pointer parked left of the plot.
  const std::string clip = folder.Name("a.kv2");
  Geometry OneClip(std::vector<std::string> words = {}) {
    WriteClip(clip, 100, 25, 25);
    words.push_back(clip);
    Start(words);
    const Geometry window = AwaitWindow(server.display, "ZEL Video Analyzer: a.kv2", &child);
    if (!window.id.empty()) Xdotool(server.display, "mousemove --window " + window.id + " 20 300");
    return window;
  }
  // a.kv2 as above and b.kv2 (60 frames at 30 a second, a key frame every 30) graphed together.
  Geometry TwoRates() {
    const std::string b = folder.Name("b.kv2");
    WriteClip(clip, 100, 25, 25);
    WriteClip(b, 60, 30, 30);
    Start({clip, b});
    return AwaitWindow(server.display, "ZEL Video Analyzer", &child);
  }
  // Photographs the window until want() holds of a whole 1280 x 720 picture, or patience runs out.
  template <typename Want>
  bool Shows(const Geometry& window, Picture* picture, const Want& want) {
    return Eventually([&] {
      *picture = Photograph(server.display, window);
      return picture->w == 1280 && picture->h == 720 && want();
    });
  }
  void Save(const Geometry& window, const std::string& name) {
    std::system(("timeout 30 import -display " + server.display + " -window " + window.id + " '" + ZEL_BUILD_DIR + "/" + name + "'").c_str());
  }
  int EscapeAndFinish() {
    Xdotool(server.display, "key Escape");
    return Finish(&child);
  }
  // Double-clicks at (x, 300), the pointer staying there, and waits for the white box of the time two
  // files share above their own boxes (in the files' colours) in column x + 3; returns the rows from its
  // last row to the first row of a file's box below, -1 when none shows. The picture is kept as shot.
  int32_t SharedBoxGap(const Geometry& window, int32_t x, int32_t plotBottom, const char* shot) {
    Xdotool(server.display,
            "mousemove --window " + window.id + " " + std::to_string(x) + " 300 sleep 0.3 click --repeat 2 --delay 80 1");
    const auto fileColour = [](uint32_t p) {
      for (const uint8_t* c : kAnaFileColours)
        if (p == (uint32_t{c[0]} << 16 | uint32_t{c[1]} << 8 | c[2])) return true;
      return false;
    };
    int32_t whiteEnd = -1, fileTop = -1;
    Picture picture;
    const bool shown = Shows(window, &picture, [&] {
      whiteEnd = fileTop = -1;
      for (int32_t y = 0; y < plotBottom; ++y) {
        const uint32_t p = picture.At(x + 3, y);
        if (p == 0xFFFFFFu && fileTop < 0) whiteEnd = y;
        if (fileColour(p) && fileTop < 0 && whiteEnd >= 0) fileTop = y;
      }
      return whiteEnd >= 0 && fileTop >= 0;
    });
    Save(window, shot);
    return shown ? fileTop - whiteEnd : -1;
  }
  std::vector<int32_t> Stored() {
    setenv("ZEL_CONFIG_DIR", config.c_str(), 1);
    std::vector<int32_t> values;
    for (const char* name : {"ZELAnaX", "ZELAnaY", "ZELAnaW", "ZELAnaH"})
      values.push_back(AnaRegReadDword("ZEL Video Tools", name, -1));
    unsetenv("ZEL_CONFIG_DIR");
    return values;
  }
};

// Where the graph of one 100-frame, 25 fps file in a 1280 x 720 client puts a frame's point, from the
// sizes and key bits the input reader takes from the file's index: the plot runs from (180, 50) to
// (1230, 609), the time axis spans the file, the size axis reaches the nice ceiling of its largest frame.
struct OneFileGraph {
  std::vector<uint32_t> sizes;  // with the key bit
  float largest = 0;
  static constexpr float x0 = 180, y1 = 720 - 35 - 2 * 18 - 40, scale = 1050 / (99 * 0.04f);

  explicit OneFileGraph(const std::string& path) {
    uint32_t* block = InputReadFrameSizes(path.c_str());
    if (!block) return;
    sizes.assign(block + 8, block + 8 + block[2]);
    MemFree(block);
    for (uint32_t size : sizes) largest = std::max(largest, static_cast<float>(size & ~1u));
  }
  float VerticalScale() const { return (y1 - 50) / AnaNiceCeiling(largest); }
  // The pixel that holds the frame's point.
  void Centre(uint32_t frame, int32_t* x, int32_t* y) const {
    *x = static_cast<int32_t>(std::floor(x0 + frame * 0.04f * scale + 0.25f));
    *y = static_cast<int32_t>(std::floor(y1 - (sizes[frame] & ~1u) * VerticalScale() + 0.25f));
  }
};

// The first row from the top in column x within ±1 of the colour, -1 when none is.
[[maybe_unused]] int32_t RowOf(const Picture& picture, int32_t x, uint32_t colour, int32_t from = 0, int32_t to = 720) {
  for (int32_t y = from; y < std::min(to, picture.h); ++y)
    if (Near(picture.At(x, y), colour)) return y;
  return -1;
}

}  // namespace
