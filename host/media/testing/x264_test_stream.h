// Tests only: H.264 streams of another encoder than the writer's (libx264: B-frames, a chosen key-frame
// interval, a PQ colour description in the VUI) from pictures of a ball moving over a gradient, and
// MP4 or QuickTime files of them through our own MP4 writer or a plain QuickTime layout with 24-bit
// sound, so that the readers meet streams and layouts the system media writer does not make.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A 4:2:0 picture (Y, then Cb, then Cr, without padding) of frame n: a white ball moving over a
// gradient.
std::vector<uint8_t> HostTestBallPicture(uint32_t width, uint32_t height, uint32_t n);

struct HostTestStreamOptions {
  uint32_t width = 64, height = 48;
  uint32_t rate = 25;        // frames per second
  int32_t bFrames = 0;
  int32_t keyInterval = 250;
  bool pq = false;           // BT.2020 primaries and matrix, PQ transfer in the VUI
};

struct HostTestStream {
  std::vector<std::vector<uint8_t>> accessUnits;  // decode order, NAL units with start codes
  std::vector<std::vector<uint8_t>> samples;      // the same with 4-byte lengths (the MP4 form)
  std::vector<bool> keys;
  std::vector<uint8_t> avcConfig;                 // avcC record of the stream's parameter sets
};

// Encodes the pictures (HostTestBallPicture's layout) with libx264; false on failure.
bool HostTestEncodeX264(const std::vector<std::vector<uint8_t>>& pictures, const HostTestStreamOptions& options,
                        HostTestStream* stream);
// `frames` ball pictures encoded as above.
bool HostTestBallStream(uint32_t frames, const HostTestStreamOptions& options, HostTestStream* stream);

// The stream as an MP4 file through our MP4 writer, its colour box saying what the VUI says.
bool HostTestWriteMp4(const std::string& path, const HostTestStream& stream, const HostTestStreamOptions& options);

// The stream as a QuickTime file with a sound track of 24-bit little-endian stereo PCM ("in24") at
// `soundRate`, `soundFrames` frames of a tone: one chunk per track, the movie box after the data.
bool HostTestWriteMovWithPcm24(const std::string& path, const HostTestStream& stream,
                               const HostTestStreamOptions& options, uint32_t soundRate, uint32_t soundFrames);
