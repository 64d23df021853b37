// Tests and benchmarks only: a main-format file image whose frames carry sound tracks, laid out by the
// layout writer with the audio encoder's blocks. Each frame's packet holds what the compressor's would:
// the first frame's packet three quarters of a second of sound plus a frame's worth, each later one
// enough to stay that far ahead of the picture. Frames have no video data.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kivo/encode/kivo_file_layout.h"

enum KivoTestSoundCoding : uint32_t {
  KIVO_TEST_CODING_10 = 0,  // interleaved FFT
  KIVO_TEST_CODING_11 = 1,  // DCT per channel
  KIVO_TEST_CODING_2 = 2,   // DCT with grouped signs; the whole file, second generation only
};

struct KivoTestTrack {
  uint32_t id;
  uint32_t rate;
  uint32_t channels;
  std::vector<int16_t> pcm;  // interleaved; silence follows it
  bool noAudio = false;      // the rate word carries neither coding bit (and the packets are empty)
};

struct KivoTestSoundOptions {
  uint32_t frames = 30;
  uint32_t rateNumerator = 30, rateDenominator = 1;
  KivoTestSoundCoding coding = KIVO_TEST_CODING_11;
  uint32_t height = 16;   // 97 rows or more make slices for the decode threads (2, 3, 4, 8 by code)
  uint32_t sliceCode = 0;
  int32_t quality = 4;
  // Changes the track tables before they are written for the last time.
  std::function<void(std::vector<KivoCompTrackEntry>&)> tables = nullptr;
};

struct KivoTestSoundFile {
  std::vector<uint8_t> bytes;
  // [track][frame]: what the decoder makes of the track's packet in that frame, cut to the packet's
  // decoded byte count, the decoder running on from packet to packet.
  std::vector<std::vector<std::vector<int16_t>>> framePcm;
  std::vector<uint64_t> frameOffsets;  // where each frame starts in `bytes`
  std::string error;                   // empty when the file was made
};

KivoTestSoundFile KivoTestMakeSoundFile(const std::vector<KivoTestTrack>& tracks, const KivoTestSoundOptions& options);

// The decoder coding flags of a coding.
uint32_t KivoTestDecoderFlags(KivoTestSoundCoding coding);

// Interleaved 16-bit sines, one frequency per channel.
std::vector<int16_t> KivoTestTone(uint32_t rate, uint32_t channels, double seconds, double amplitude,
                                  std::vector<double> hz);
