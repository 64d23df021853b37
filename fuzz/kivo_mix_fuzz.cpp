// Mixes arbitrary bytes, written to a file, as a main-format input with one new track of silence.
// Byte 0 picks the new track's id (0 to 3, so it may replace an old track) and whether it has a read
// callback (bit 2: without, the track only removes); byte 1 the start frame (signed, in frames or,
// negative, tens of milliseconds). Whatever the mixer reports as written must open in the run-time
// library with every frame's sound packets inside the frame. Headers that ask for large frames or
// indexes are skipped, to explore checks, not allocation; so are videos longer than a minute, whose
// new track (silence without end) would be coded for all of their length.
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/fuzz_folder.h"
#include "kivo/encode/kivo_track_mixer.h"
#include "kivo/runtime/kivo_open.h"

namespace {

uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t{p[3]} << 24; }

uint32_t readSilence(void*, void*, uint32_t, uint8_t* buffer, uint32_t bytes) {
  std::memset(buffer, 0, bytes);
  return bytes;
}

const std::string& folder() {
  static const FuzzFolder made("zel-mix-fuzz");
  return made.path;
}

// Every frame's sound packets lie inside the frame.
bool packetsInside(HKIVO h, const std::vector<uint8_t>& image) {
  for (uint32_t n = 0; n < h->frameCount; ++n) {
    const uint8_t* p = image.data() + (h->frameIndex[n] & ~uint64_t{3});
    const uint8_t* end = image.data() + (h->frameIndex[n + 1] & ~uint64_t{3});
    for (int32_t t = 0; t < h->fileTrackCount; ++t) {
      if (end - p < 4 || le32(p) > uint64_t(end - p - 4)) return false;
      p += 4 + le32(p);
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 + 44) return 0;
  const uint8_t* file = data + 2;
  const size_t fileSize = size - 2;
  if (le32(file + 12) > (1 << 20) || le32(file + 16) > 100000) return 0;
  const uint64_t numerator = le32(file + 28), denominator = le32(file + 32);
  if (numerator == 0 || (numerator & 0x80000000) || uint64_t{le32(file + 8)} * denominator > 60 * numerator) return 0;
  const std::string in = folder() + "/in.kv2", out = folder() + "/out.kv2";
  std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(file), std::streamsize(fileSize));

  const KivoCompSoundTrack track{data[0] & 3u, 22050, 16, 1, 4, nullptr, (data[0] & 4) ? nullptr : readSilence};
  const auto start = int32_t(int8_t(data[1]));
  uint64_t written = KivoCompressMixTracks(in.c_str(), out.c_str(), 0, 0, 0, start < 0 ? start * 10 : start, 1,
                                           &track, nullptr);
  if (written) {
    std::ifstream read(out, std::ios::binary);
    std::vector<uint8_t> image((std::istreambuf_iterator<char>(read)), std::istreambuf_iterator<char>());
    HKIVO h = KivoOpen(image.data(), KIVO_OPEN_MEMORY_IMAGE | KIVO_OPEN_NO_FRAME_BUFFERS, image.size());
    if (!h || image.size() != written || !packetsInside(h, image)) __builtin_trap();  // a file the mixer wrote that the reader refuses
    KivoClose(h);
  }
  std::filesystem::remove(out);
  std::filesystem::remove(out + ".tmp");
  return 0;
}
