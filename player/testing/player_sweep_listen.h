// Tests only: what a recording of SDL's "disk" driver (16-bit stereo frames at 48 kHz) holds of a clip
// whose track is a sweep (PlayerTestClipOptions::sweep from PlayerTestSweepFrom Hz): where sound starts,
// and where in the track each stretch of it comes from, read from the length of each period.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "player/testing/player_test_clip.h"

constexpr double PlayerTestSweepFrom = 200;
constexpr int PlayerTestSilentSample = 300;  // a sample at most this far from 0 is silence

// The left channel of a recording.
inline std::vector<int16_t> PlayerTestLeft(const std::string& bytes) {
  std::vector<int16_t> left(bytes.size() / 4);
  for (size_t f = 0; f < left.size(); ++f) std::memcpy(&left[f], bytes.data() + f * 4, 2);
  return left;
}

inline size_t PlayerTestNextSound(const std::vector<int16_t>& s, size_t from) {
  while (from < s.size() && std::abs(s[from]) <= PlayerTestSilentSample) ++from;
  return from;
}

// For each period from sample `first` to `end`: its middle (samples) and the sweep time its frequency
// names (seconds).
struct PlayerTestSweepPeriod {
  double at, trackTime;
};
inline std::vector<PlayerTestSweepPeriod> PlayerTestSweepPeriods(const std::vector<int16_t>& s, size_t first, size_t end) {
  std::vector<PlayerTestSweepPeriod> periods;
  double previous = -1;
  for (size_t i = first + 1; i < std::min(s.size(), end); ++i) {
    if (!(s[i - 1] < 0 && s[i] >= 0)) continue;
    const double crossing = double(i - 1) + double(-s[i - 1]) / double(s[i] - s[i - 1]);
    if (previous >= 0 && crossing - previous < 480)
      periods.push_back({(crossing + previous) / 2, (48000 / (crossing - previous) - PlayerTestSweepFrom) / PlayerTestSweepHzPerSecond});
    previous = crossing;
  }
  return periods;
}

// The median over the periods of sweep time less recording time (seconds); 1e9 without periods.
inline double PlayerTestSweepOffset(const std::vector<PlayerTestSweepPeriod>& periods) {
  std::vector<double> offsets;
  for (const PlayerTestSweepPeriod& p : periods) offsets.push_back(p.trackTime - p.at / 48000);
  if (offsets.empty()) return 1e9;
  std::nth_element(offsets.begin(), offsets.begin() + ptrdiff_t(offsets.size() / 2), offsets.end());
  return offsets[offsets.size() / 2];
}
