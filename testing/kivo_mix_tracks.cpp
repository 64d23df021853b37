// Tests only: mixes WAV files into a main-format file as new sound tracks, or removes tracks, through
// the track mixer, and prints the mixer's messages and result.
//   kivo_mix_tracks INPUT[|OFFSET] OUTPUT ID=SOUND.wav|ID=- ... [start=FRAME] [rate=NUM/DEN] [level=N]
// ID=- removes the track of that id; a level applies to the tracks named after it. Sound files: RIFF
// WAVE, 8- or 16-bit PCM, mono or stereo.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kivo/encode/kivo_track_mixer.h"

namespace {

// One argument's samples. readWav fills them, and position is how far readSound has handed them
// out.
struct Sound {
  uint32_t rate = 0, bits = 0, channels = 0;
  std::vector<uint8_t> pcm;  // 16-bit samples
  size_t position = 0;
};

// Lowest byte first: 44 AC 00 00 gives 0xAC44, 44100. The caller must make sure that all the bytes
// lie inside b.
uint32_t le(const std::vector<uint8_t>& b, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= uint32_t(b[at + i]) << (8 * i);
  return v;
}

// The PCM of a WAV file; an empty error text when it was read.
std::string readWav(const char* path, Sound* sound) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "cannot open";
  std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) || std::memcmp(b.data() + 8, "WAVE", 4)) return "not a WAV file";
  bool haveFormat = false;
  for (size_t at = 12; at + 8 <= b.size();) {
    uint32_t size = le(b, at + 4, 4);
    // A chunk that claims more than the file holds is cut at the file's end, so a truncated
    // recording still gives the samples it has.
    size_t body = at + 8, end = body + std::min<uint64_t>(size, b.size() - body);
    if (!std::memcmp(&b[at], "fmt ", 4) && end - body >= 16) {
      if (le(b, body, 2) != 1) return "not PCM";
      sound->channels = le(b, body + 2, 2);
      sound->rate = le(b, body + 4, 4);
      sound->bits = le(b, body + 14, 2);
      // Checked before any data is read, so the sample loop below steps by one or two bytes and
      // cannot stand still.
      if ((sound->bits != 8 && sound->bits != 16) || (sound->channels != 1 && sound->channels != 2))
        return "only 8- or 16-bit mono or stereo";
      haveFormat = true;
    } else if (!std::memcmp(&b[at], "data", 4) && haveFormat) {
      for (size_t i = body; i < end; i += sound->bits / 8) {
        // 8-bit WAV samples are unsigned around 128: 200 becomes 72 * 256 = 18432, and 0 becomes
        // -32768. A lone last byte of 16-bit data becomes a zero sample.
        int16_t v = sound->bits == 8 ? int16_t((b[i] - 128) << 8) : int16_t(i + 1 < end ? le(b, i, 2) : 0);
        sound->pcm.push_back(uint8_t(v));
        sound->pcm.push_back(uint8_t(v >> 8));
      }
      return "";
    }
    // Chunks are padded to even length, so a size of 5 moves on by 6. The claimed size is used
    // here, uncut, and one past the end stops the loop.
    at = body + size + (size & 1);
  }
  return "no sound data";
}

// Hands out the next piece, shorter at the end and then 0. The position is not rewound, so a Sound
// can be read through once.
uint32_t readSound(void*, void* userData, uint32_t, uint8_t* buffer, uint32_t bytes) {
  auto* s = static_cast<Sound*>(userData);
  auto n = uint32_t(std::min<size_t>(bytes, s->pcm.size() - s->position));
  std::memcpy(buffer, s->pcm.data() + s->position, n);
  s->position += n;
  return n;
}

int32_t report(int32_t kind, void*, const char* text) {
  if (kind == KIVO_COMP_MESSAGE) std::printf("message: %s\n", text);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: kivo_mix_tracks INPUT[|OFFSET] OUTPUT ID=SOUND.wav|ID=- ... [start=FRAME] "
                         "[rate=NUM/DEN] [level=N]\n");
    return 2;
  }
  std::string input = argv[1];
  uint64_t offset = 0;
  // The last bar separates the offset, so a name may contain bars itself: "a|b|4096" opens "a|b"
  // at 4096.
  if (size_t bar = input.rfind('|'); bar != std::string::npos) {
    offset = std::strtoull(input.c_str() + bar + 1, nullptr, 10);
    input.resize(bar);
  }
  int32_t start = 0, level = 4;
  uint32_t numerator = 0, denominator = 0;
  // Sized once, with a slot per argument, because the tracks keep pointers to its elements and
  // growing it would leave them dangling.
  std::vector<Sound> sounds(static_cast<size_t>(argc));
  std::vector<KivoCompSoundTrack> tracks;
  for (int i = 3; i < argc; ++i) {
    const char* a = argv[i];
    if (!std::strncmp(a, "start=", 6)) {
      start = std::atoi(a + 6);
    } else if (!std::strncmp(a, "level=", 6)) {
      level = std::atoi(a + 6);
    } else if (!std::strncmp(a, "rate=", 5) && std::sscanf(a + 5, "%u/%u", &numerator, &denominator) == 2) {
    } else if (const char* equals = std::strchr(a, '=')) {
      // Starts as a removal, with no format and no reader; a sound file replaces these below. The
      // number parse stops at the equals sign.
      KivoCompSoundTrack t{uint32_t(std::strtoul(a, nullptr, 10)), 0, 0, 0, level, nullptr, nullptr};
      if (std::strcmp(equals + 1, "-") != 0) {
        Sound& s = sounds[size_t(i)];
        if (std::string why = readWav(equals + 1, &s); !why.empty()) {
          std::fprintf(stderr, "%s: %s\n", equals + 1, why.c_str());
          return 2;
        }
        t = {t.id, s.rate, s.bits, s.channels, level, &s, readSound};
      }
      tracks.push_back(t);
    } else {
      std::fprintf(stderr, "unknown argument: %s\n", a);
      return 2;
    }
  }
  // The start and rate hold for the whole call wherever they stand among the arguments, unlike the
  // level, which each track took when it was parsed.
  uint64_t size = KivoCompressMixTracks(input.c_str(), argv[2], offset, numerator, denominator, start,
                                        uint32_t(tracks.size()), tracks.data(), report);
  std::printf("result: %llu bytes\n", static_cast<unsigned long long>(size));
  // A size of 0 counts as failure and exits with 1; bad arguments and unreadable sounds exit with
  // 2 before the mixer runs.
  return size ? 0 : 1;
}
