// Writes arbitrary bytes as a sound file and reads it through the audio input. The first byte picks
// the output rate (kept, 8,000, 44,100 or 96,000 Hz), the output channels (following, mono, stereo)
// and the reading (a WAV or RF64 file, raw samples of the second byte's type, or one channel of a 6-
// or 8-channel file by the second byte), the rest is the file. At most 256 KB of sound is read (a
// start offset of a quarter second on every other input), the record rewound and read once more.
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "media/audio_input.h"

namespace {

std::string folder;
void RemoveFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

void ReadSome(AudioInRecord* r) {
  std::vector<uint8_t> buffer(16384);
  for (uint32_t total = 0; total < (256u << 10);) {
    const uint32_t got = AudioInRead(r, buffer.data(), 16384);
    if (!got) break;
    if (got > 16384 || got % r->outputBytesPerFrame) std::abort();
    total += got;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  if (folder.empty()) {
    std::string pattern = (std::filesystem::temp_directory_path() / "zel-fuzz-XXXXXX").string();
    if (!mkdtemp(pattern.data())) return 0;
    folder = pattern;
    std::atexit(RemoveFolder);
  }
  const std::string name = folder + "/sound.wav";
  FILE* file = std::fopen(name.c_str(), "wb");
  if (!file) return 0;
  std::fwrite(data + 2, 1, size - 2, file);
  std::fclose(file);

  static const uint32_t rates[] = {0, 8000, 44100, 96000};
  const uint32_t rate = rates[data[0] & 3];
  const uint32_t channels = (data[0] >> 2) % 3;
  const uint32_t mode = (data[0] >> 4) % 3;
  uint32_t flags = 0, track = 0;
  uint64_t skip = 0;
  if (mode == 1) {
    flags = 22050 * 8 - 1 + (data[1] % 4 + 1);
    skip = data[1] >> 2;
  } else if (mode == 2) {
    flags = AUDIOIN_SINGLE_CHANNEL;
    track = data[1] % 10;
  } else {
    track = data[1] % 6;
  }
  const float offset = (data[0] & 0x80) ? 250.0f : 0.0f;
  AudioInRecord* r = AudioInOpenRecord(name.c_str(), rate, channels, track, flags, skip, offset, nullptr);
  if (r) {
    ReadSome(r);
    AudioInRewind(r);
    ReadSome(r);
  }
  AudioInClose(r);
  return 0;
}
