// Writes a seed folder for kivo2f_frame_fuzz: frames of the test frame writer in several sizes
// (heights below 32 included), with and without alpha, key and delta, each behind the four bytes that
// choose the fuzz target's frame and call.
//   kivo2f_fuzz_seeds FOLDER
#include <cstdio>
#include <string>
#include <vector>

#include "kivo/encode/kivo2f_test_frames.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kivo2f_fuzz_seeds FOLDER\n");
    return 2;
  }
  const uint32_t sizes[][2] = {{32, 16}, {48, 31}, {64, 32}, {96, 48}, {128, 100}, {256, 128}};
  int written = 0;
  for (const auto& size : sizes) {
    for (int variant = 0; variant < 4; ++variant) {
      Kivo2FTestFrameOptions o;
      o.width = size[0], o.height = size[1], o.alpha = variant & 1, o.seed = uint64_t(written) + 1;
      o.detail = variant & 2 ? 0.8 : 0.2;
      std::vector<uint8_t> key, delta;
      Kivo2FTestPlanes expected, unused;
      if (!Kivo2FTestWriteFrame(o, nullptr, &key, &expected).empty()) return 1;
      o.key = false, o.seed += 1000;
      if (!Kivo2FTestWriteFrame(o, &expected, &delta, &unused).empty()) return 1;
      for (int k = 0; k < 2; ++k) {
        const std::vector<uint8_t>& video = k ? delta : key;
        // Width and height as the target reads them, the alpha bit and plane, key, claim mode.
        const uint8_t control[4] = {uint8_t((o.width - 16) / 16), uint8_t(o.height - 1),
                                    uint8_t((o.alpha ? 3 : 0) | (k ? 0 : 4) | (variant >> 1 | k) << 3), 0};
        const std::string name = std::string(argv[1]) + "/seed_" + std::to_string(written++);
        FILE* out = std::fopen(name.c_str(), "wb");
        if (!out) {
          std::perror(name.c_str());
          return 1;
        }
        std::fwrite(control, 1, 4, out);
        std::fwrite(video.data(), 1, video.size(), out);
        std::fclose(out);
      }
    }
  }
  std::printf("%d seeds\n", written);
  return 0;
}
