// Benchmarks only: OpenH264 (Debian libopenh264) encoding a clip at a bit rate and decoding it again on
// one thread, so that our codecs can be compared with it side by side.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// One picture in 4:2:0 planes.
struct OpenH264Picture {
  const uint8_t *y, *cb, *cr;
  int lumaStride, chromaStride;
};

struct OpenH264Settings {
  int width = 1920, height = 1080;
  float fps = 30;
  uint32_t bitsPerSecond = 8000000, maxBitsPerSecond = 16000000;  // no maximum: 0
  int minQp = -1;        // the lowest quantiser rate control may choose, -1: OpenH264's default
  int threads = 0;       // encoder threads and slices, 0: one per processor
  bool keyOnly = false;  // every frame an IDR frame
};

struct OpenH264Stream {
  std::vector<std::vector<uint8_t>> frames;  // the NAL units of each frame
  double encodeSeconds = 0;                  // in the encoder's calls
  std::string error;                         // empty when every frame was coded
  uint64_t Bytes() const;
};

// Encodes count pictures, picture(n) giving frame n.
OpenH264Stream OpenH264Encode(const OpenH264Settings& settings, size_t count,
                              const std::function<OpenH264Picture(size_t)>& picture);

// Decodes the stream with OpenH264's decoder on the calling thread; shown(n, luma, stride) sees each
// picture it gives back. Returns the seconds spent in the decoder, or -1 when a frame is missing.
double OpenH264Decode(const OpenH264Stream& stream,
                      const std::function<void(size_t n, const uint8_t* luma, int stride)>& shown = {});
