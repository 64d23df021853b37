// Tests only: a dispatcher that runs a pass on a chosen number of threads, and B, G, R, X frames.
#pragma once

#include <cstdint>
#include <thread>
#include <vector>

#include "filters/frame_job.h"

// Participants of ThreadDispatcher: the caller and participants - 1 threads.
inline uint32_t g_palette_test_participants = 1;
inline void PaletteTestDispatcher(FrameJobParticipant participant, void* job) {
  std::vector<std::thread> threads;
  for (uint32_t i = 1; i < g_palette_test_participants; ++i) threads.emplace_back([=] { participant(job, i); });
  participant(job, 0);
  for (std::thread& t : threads) t.join();
}

struct PaletteTestFrame {
  uint32_t width, height;
  std::vector<uint8_t> pixels;  // B, G, R, X, pitch width x 4
  PaletteTestFrame(uint32_t w, uint32_t h, uint32_t bgr = 0) : width(w), height(h), pixels(size_t(w) * h * 4) {
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) Set(x, y, bgr);
  }
  uint8_t* At(uint32_t x, uint32_t y) { return pixels.data() + (size_t(y) * width + x) * 4; }
  // 0xRRGGBB
  void Set(uint32_t x, uint32_t y, uint32_t rgb) {
    uint8_t* p = At(x, y);
    p[0] = uint8_t(rgb), p[1] = uint8_t(rgb >> 8), p[2] = uint8_t(rgb >> 16), p[3] = 0xA5;
  }
  int32_t Pitch() const { return int32_t(width * 4); }
};
