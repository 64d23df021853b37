// Helpers of the filter pass tests: frames with padded rows and either pitch sign, and a dispatcher
// that runs every pass on eight threads whatever the machine has.
#pragma once

#include <cstdint>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "filters/frame_job.h"

namespace filter_test {

// A frame of `height` rows of `rowBytes`, each padded by 24 bytes; with `upwards` the first row lies
// last in memory and the pitch is negative.
struct Frame {
  std::vector<uint8_t> bytes;
  int32_t pitch = 0;
  uint32_t height = 0;
  uint8_t* base = nullptr;

  Frame(uint32_t rowBytes, uint32_t rows, bool upwards = false) : height(rows) {
    uint32_t stride = (rowBytes + 24 + 15) & ~15u;
    bytes.assign(size_t(stride) * (rows ? rows : 1) + 16, 0xA5);
    uint8_t* start = bytes.data() + (16 - reinterpret_cast<uintptr_t>(bytes.data()) % 16) % 16;
    pitch = upwards ? -int32_t(stride) : int32_t(stride);
    base = upwards && rows ? start + size_t(stride) * (rows - 1) : start;
  }
  uint8_t* Row(uint32_t y) { return base + ptrdiff_t(pitch) * y; }
  float* FloatRow(uint32_t y) { return reinterpret_cast<float*>(Row(y)); }
};

inline void FillRandom(Frame& frame, uint32_t rowBytes, uint32_t seed) {
  std::mt19937 random(seed);
  for (uint32_t y = 0; y < frame.height; ++y)
    for (uint32_t x = 0; x < rowBytes; ++x) frame.Row(y)[x] = uint8_t(random());
}

// Float pixels from a list of values, repeated.
inline void FillFloats(Frame& frame, uint32_t width, const std::vector<float>& values) {
  size_t k = 0;
  for (uint32_t y = 0; y < frame.height; ++y)
    for (uint32_t x = 0; x < 4 * width; ++x) frame.FloatRow(y)[x] = values[k++ % values.size()];
}

// The meaningful bytes of every row.
inline std::vector<uint8_t> Rows(Frame& frame, uint32_t rowBytes) {
  std::vector<uint8_t> out;
  for (uint32_t y = 0; y < frame.height; ++y) out.insert(out.end(), frame.Row(y), frame.Row(y) + rowBytes);
  return out;
}

inline void EightThreads(FrameJobParticipant participant, void* job) {
  std::vector<std::thread> threads;
  for (uint32_t slot = 1; slot < 8; ++slot) threads.emplace_back(participant, job, slot);
  participant(job, 0);
  for (auto& thread : threads) thread.join();
}

// Registers the eight-thread dispatcher for its lifetime.
struct OnEightThreads {
  OnEightThreads() { InputSetParallelFor(EightThreads, 8); }
  ~OnEightThreads() { InputSetParallelFor(nullptr, 1); }
};

}  // namespace filter_test
