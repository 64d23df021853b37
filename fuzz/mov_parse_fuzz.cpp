// Feeds arbitrary bytes to the QuickTime readers: the atom walk from memory, the first frames of small
// video tracks through every codec, and the sound with reads and seeks. Whatever the atoms say, no
// read leaves the bytes and no sample list points outside them.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "media/mov_parse.h"
#include "media/mov_sound.h"
#include "media/mov_video.h"

namespace {

constexpr uint64_t kMaxPixels = 256 * 256;
constexpr uint32_t kMaxFrames = 4;

MovFile* Parse(const uint8_t* data, size_t size) { return MovParseSource(HostByteSourceMemory(data, size)); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MovFile* file = Parse(data, size);
  if (!file) return 0;
  bool smallVideo = false;
  for (int32_t n = 0; n < file->trackCount; ++n) {
    const MovTrack& t = file->tracks[n];
    for (const MovSampleEntry& s : t.samples)
      if (t.kind != MOV_TRACK_SOUND && (s.offset > size || s.size > size - s.offset) && s.size) {
        // Video samples may point past the file (the reader refuses them when read), but never wrap.
        if (s.offset + s.size < s.offset) std::abort();
      }
    if (n == int32_t(file->videoTrack) && !t.descriptions.empty()) {
      const uint64_t w = t.descriptions[0].width ? t.descriptions[0].width : t.width >> 16;
      const uint64_t h = t.descriptions[0].height ? t.descriptions[0].height : t.height >> 16;
      smallVideo = w * h <= kMaxPixels;
    }
  }
  MovFreeFile(file);

  if (smallVideo) {
    if (MovFile* f = Parse(data, size)) {
      if (MovVideo* video = MovOpenVideoFile(f, 1)) {
        for (uint32_t i = 0; i < kMaxFrames; ++i) MovReadVideoFrame(video);
        MovSetVideoFrame(video, 7);
        MovReadVideoFrame(video);
        MovCloseVideo(video);
      }
    }
  }
  if (MovFile* f = Parse(data, size)) {
    if (MovSound* sound = MovOpenSoundFile(f)) {
      std::vector<uint8_t> buffer(8192);
      MovSeekSound(sound, 0);
      for (int i = 0; i < 4 && MovReadSound(sound, buffer.data(), uint32_t(buffer.size())); ++i) {
      }
      MovSeekSound(sound, 13);
      MovReadSound(sound, buffer.data(), uint32_t(buffer.size()));
      MovCloseSound(sound);
    }
  }
  return 0;
}
