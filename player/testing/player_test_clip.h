// Tests only: main-format clips whose frames carry their number as a row of 8 x 8 black and white
// blocks (bit k of the 1-based frame number in block k, from the left), so that a picture tells the
// frame it shows; optionally an alpha plane, the fifth (HDR) plane and sound tracks of sines.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "kivo/encode/testing/kivo_test_file.h"

struct PlayerTestClipOptions {
  int width = 64, height = 48, frames = 4;
  int numberRow = 0;  // top row of the blocks
  bool alpha = false;  // alpha 0 above the number row, 255 from it down
  bool hdr = false;    // the fifth plane (all 0): the planes are then intensity, Ct and Cp
  uint32_t rateNumerator = 25, rateDenominator = 1;
  // Sound: one track per frequency (Hz), mono at 32 kHz, with ids from firstTrackId on; with `sweep`
  // each track instead rises from its frequency by PlayerTestSweepHzPerSecond, so that a stretch of
  // the sound tells where in the track it comes from.
  std::vector<double> toneHz;
  bool sweep = false;
  // Every frame a key frame. Otherwise only the first is, and the delta frames copy some macroblocks,
  // so that the blocks past the first 16 pixels may keep an older frame's number.
  bool keyFrames = false;
  uint32_t firstTrackId = 0;
};

// The sample of plane p at (x, y) (plane coordinates) of frame n.
inline int PlayerTestClipSample(const PlayerTestClipOptions& o, int p, int x, int y, int n) {
  const bool chroma = p == kKivo2PlaneU || p == kKivo2PlaneV;
  const int lx = chroma ? 2 * x : x, ly = chroma ? 2 * y : y;
  const bool numberRow = ly >= o.numberRow && ly < o.numberRow + 8 && lx / 8 < 16;
  if (p == kKivo2PlaneAlpha) return ly < o.numberRow ? 0 : 255;
  if (p == kKivo2PlaneHdr) return 0;
  if (numberRow) return p == kKivo2PlaneLuma ? (((n + 1) >> (lx / 8)) & 1 ? 255 : 0) : 128;
  if (p == kKivo2PlaneLuma) return 64 + (lx * 3 + ly * 5 + n * 7) % 128;
  return 128 + (p == kKivo2PlaneU ? (lx % 32) - 16 : (ly % 32) - 16);
}

constexpr double PlayerTestSweepHzPerSecond = 1000;

struct PlayerTestTone {
  double hz;
  bool sweep;
  uint64_t sample = 0;
};

inline uint32_t PlayerTestReadTone(void*, void* userData, uint32_t, uint8_t* buffer, uint32_t bytes) {
  PlayerTestTone* tone = static_cast<PlayerTestTone*>(userData);
  int16_t* out = reinterpret_cast<int16_t*>(buffer);
  for (uint32_t i = 0; i < bytes / 2; ++i, ++tone->sample) {
    const double t = double(tone->sample) / 32000;
    const double cycles = tone->hz * t + (tone->sweep ? PlayerTestSweepHzPerSecond / 2 * t * t : 0);
    out[i] = int16_t(std::lround(8000 * std::sin(2 * M_PI * cycles)));
  }
  return bytes / 2 * 2;
}

inline KivoTestFile PlayerTestMakeClip(const PlayerTestClipOptions& o) {
  std::vector<PlayerTestTone> tones;
  for (double hz : o.toneHz) tones.push_back({hz, o.sweep});
  std::vector<KivoCompSoundTrack> tracks;
  for (size_t t = 0; t < tones.size(); ++t)
    tracks.push_back({o.firstTrackId + uint32_t(t), 32000, 16, 1, 4, &tones[t], PlayerTestReadTone});
  KivoTestFileExtras extras;
  extras.rateNumerator = o.rateNumerator;
  extras.rateDenominator = o.rateDenominator;
  extras.tracks = tracks;
  if (o.keyFrames) extras.frameOptions = [](int, Kivo2TestFrameOptions* frame) { frame->key = true; };
  return KivoTestMakeFile(
      o.width, o.height, o.frames, 2,
      [&](int n) {
        return Kivo2TestMakePicture(
            o.width, o.height, [&](int p, int x, int y) { return PlayerTestClipSample(o, p, x, y, n); }, o.alpha,
            o.hdr);
      },
      1, extras);
}

// The frame number a B, G, R, A picture shows in its block row (bits while the blocks fit).
inline uint32_t PlayerTestReadNumber(const uint8_t* pixels, int32_t pitch, int width, int numberRow = 0) {
  uint32_t n = 0;
  for (int k = 0; k < 16 && 8 * k + 8 <= width; ++k) {
    const uint8_t* p = pixels + intptr_t(numberRow + 4) * pitch + (8 * k + 4) * 4;
    if (p[1] >= 128) n |= 1u << k;
  }
  return n;
}

inline std::string PlayerTestBytes(const std::vector<uint8_t>& bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}
