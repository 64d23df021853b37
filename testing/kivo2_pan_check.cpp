// Check program of the second-generation encoder on full-length pans: 60 frames with sub-pixel motion
// over a photo of the wallpaper package at 1280x720 and 1920x1080, with a key frame asked for mid-way,
// opaque, with constant alpha and with real alpha, compressed through the compressor library. Every
// frame must decode through the run-time library (on the caller and on decode threads) to exactly the
// encoder's reference. Prints per case the encode speed, the luma PSNR, how the frame sizes spread
// around the per-frame target the caller asked for (mean, median, smallest, largest), and how far each
// frame's video bytes lie from the byte target the library handed the encoder for it (mean and largest
// distance, in percent); exits with 1 on a difference. Too long for the test suite; run by hand.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "kivo/encode/testing/kivo2_pan_test_support.h"
#include "kivo/encode/kivo_compressor.h"
#include "platform/testing/test_temp_folder.h"

int main() {
  struct Case {
    const char* name;
    uint32_t width, height, flags;
    int alphaKind;
    uint32_t target;
  };
  // About 8 Mbit/s at 1080p and 4.5 Mbit/s at 720p, 30 frames per second.
  const Case cases[] = {
      {"720p opaque", 1280, 720, 2, 0, 19000},
      {"720p constant alpha", 1280, 720, KivoCompFlagAlpha | 2, 2, 19000},
      {"720p real alpha", 1280, 720, KivoCompFlagAlpha | 2, 1, 24000},
      {"1080p opaque", 1920, 1080, 2, 0, 33000},
      {"1080p constant alpha", 1920, 1080, KivoCompFlagAlpha | 2, 2, 33000},
      {"1080p real alpha", 1920, 1080, KivoCompFlagAlpha | 2, 1, 42000},
  };
  constexpr uint32_t kFrames = 60, kKeyAt = 30;
  int failures = 0;
  std::printf("%-22s %8s %8s %9s %9s %9s %9s %9s %8s %8s\n", "case", "enc fps", "PSNR", "target", "mean", "median",
              "min", "max", "off %", "max %");
  for (const Case& c : cases) {
    const Kivo2PanPhoto photo = Kivo2PanLoadPhoto(c.width + 100, c.height + 50);
    if (photo.pixels.empty()) {
      std::printf("needs plasma-workspace-wallpapers and ImageMagick\n");
      return 77;
    }
    Kivo2PanOptions o;
    o.width = c.width;
    o.height = c.height;
    o.frames = kFrames;
    o.flags = c.flags;
    o.alphaKind = c.alphaKind;
    o.keyAt = kKeyAt;
    o.target = c.target;
    TestTempFolder folder;
    const std::string path = folder.Name("pan.kv2");
    const Kivo2PanResult r = Kivo2PanCompress(photo, o, path);
    if (!r.error.empty()) {
      std::printf("%-22s %s\n", c.name, r.error.c_str());
      failures++;
      continue;
    }
    for (uint32_t threads : {0u, std::thread::hardware_concurrency()}) {
      const std::string difference = Kivo2PanCheckPlayback(path, r, threads);
      if (!difference.empty()) {
        std::printf("%-22s %u decode threads: %s\n", c.name, threads, difference.c_str());
        failures++;
      }
    }
    if (!r.keys[0] || !r.keys[kKeyAt]) {
      std::printf("%-22s the key frames asked for are missing\n", c.name);
      failures++;
    }
    std::vector<uint32_t> sizes = r.videoBytes;
    double psnr = 0, mean = 0, off = 0, worst = 0;
    for (double p : r.lumaPsnr) psnr += p / kFrames;
    for (uint32_t n = 0; n < kFrames; ++n) {
      mean += double(sizes[n]) / kFrames;
      const double distance = std::abs(double(sizes[n]) - r.encoderTargets[n]) / r.encoderTargets[n] * 100;
      off += distance / kFrames;
      worst = std::max(worst, distance);
    }
    std::sort(sizes.begin(), sizes.end());
    std::printf("%-22s %8.2f %8.2f %9u %9.0f %9u %9u %9u %8.1f %8.1f\n", c.name, kFrames / r.encodeSeconds, psnr,
                c.target, mean, sizes[kFrames / 2], sizes.front(), sizes.back(), off, worst);
    std::fflush(stdout);
  }
  return failures ? 1 : 0;
}
