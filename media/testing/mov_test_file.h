// Tests, benchmarks and fuzz seeds only: QuickTime files built atom by atom, the samples of every
// codec the QuickTime reader knows packed from known pixels, and test encoders for Animation frames
// and IMA4 sound written from the published format descriptions.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

void MovTestAppend16(std::string& s, uint32_t v);
void MovTestAppend32(std::string& s, uint32_t v);
void MovTestAppend64(std::string& s, uint64_t v);
// An atom: 32-bit size, type, body.
std::string MovTestAtom(const char* type, const std::string& body);
// An atom with version and flags before its body.
std::string MovTestFullAtom(const char* type, uint32_t versionFlags, const std::string& body);
// An atom with size 1 and a 64-bit size.
std::string MovTestAtom64(const char* type, const std::string& body);

// 'colr' atoms: 'nclc' or 'nclx' (with the full-range bit), or another type with a body.
std::string MovTestColr(const char* type, uint16_t primaries, uint16_t transfer, uint16_t matrix, int fullRange = 0);

// A video sample description entry; `atoms` follow its fixed fields.
std::string MovTestVideoEntry(const char* format, uint16_t width, uint16_t height, uint16_t depth,
                              const std::string& atoms = "");
// A sound sample description entry of version 0, 1 or 2 (version 1: bytes per packet = bits / 8 and
// samples per packet 1 unless given; version 2: 'lpcm' flags in formatFlags).
struct MovTestSound {
  const char* format;
  uint16_t version;
  uint16_t channels;
  uint16_t bits;
  double rate;
  uint32_t samplesPerPacket, bytesPerPacket, bytesPerFrame, formatFlags;
  std::string atoms;  // 'wave' with 'enda', ...
  MovTestSound(const char* format = "twos", uint16_t version = 0, uint16_t channels = 2, uint16_t bits = 16,
               double rate = 48000, uint32_t samplesPerPacket = 1, uint32_t bytesPerPacket = 0,
               uint32_t bytesPerFrame = 0, uint32_t formatFlags = 0, std::string atoms = "")
      : format(format), version(version), channels(channels), bits(bits), rate(rate),
        samplesPerPacket(samplesPerPacket), bytesPerPacket(bytesPerPacket), bytesPerFrame(bytesPerFrame),
        formatFlags(formatFlags), atoms(std::move(atoms)) {}
};
std::string MovTestSoundEntry(const MovTestSound& sound);

struct MovTestTrack {
  const char* handler = "vide";
  std::string entry;  // the sample description entry (MovTestVideoEntry, MovTestSoundEntry)
  std::vector<std::string> samples;
  uint32_t timescale = 600, sampleDuration = 20;
  uint32_t width = 0, height = 0;  // the track header's size (integer part)
  // Sound: every chunk holds this many samples of `soundSampleBytes` (the stsz fixed size); samples
  // then hold whole chunks.
  bool sound = false;
  std::vector<uint32_t> chunkSampleCounts;
  uint32_t soundSampleSize = 1;
  // Video: samples per chunk (1 by default).
  uint32_t samplesPerChunk = 1;
  std::vector<uint32_t> syncSamples;  // 'stss' when not empty
  uint32_t stz2Field = 0;             // sizes as a 'stz2' table of 4-, 8- or 16-bit fields (0: 'stsz')
  bool co64 = false;
  std::string stblAtoms;  // more atoms at the end of 'stbl' ('stps', 'sbgp', ...)
  std::string stscOverride;  // replaces the 'stsc' atom when set
  std::vector<uint32_t> stts;  // pairs; one (count, duration) entry when empty
};

struct MovTestLayout {
  bool moovFirst = false;
  bool mdatSizeZero = false;  // the media atom last, with size 0
  bool mdat64 = false;        // the media atom with a 64-bit size
  uint32_t movieTimescale = 600;
  std::string extraTop;  // atoms placed before the media atom
};
std::string MovTestFile(const std::vector<MovTestTrack>& tracks, const MovTestLayout& layout = {});

// Sample packers. Pixels are B, G, R, A bytes, width x height, top row first.
// 'raw ' (depth 16, 24, 32), 'ARGB', 'ABGR', 'BGRA', 'RGBA'; `rowAlign` pads rows to that multiple.
std::string MovTestPackRgb8(const char* format, uint16_t depth, const std::vector<uint8_t>& bgra, uint32_t width,
                            uint32_t height, uint32_t rowAlign = 1);
// 8-bit YCbCr planes at full resolution (4:2:2 formats take the chroma of even pixels): '2vuy',
// 'yuvs', 'yuv2' (chroma stored signed), 'v308', 'v408' (with alpha).
std::string MovTestPackYuv8(const char* format, const std::vector<uint8_t>& y, const std::vector<uint8_t>& cb,
                            const std::vector<uint8_t>& cr, const std::vector<uint8_t>& a, uint32_t width,
                            uint32_t height, uint32_t rowAlign = 1);
// 'v210' from 10-bit planes (chroma of even pixels).
std::string MovTestPackV210(const std::vector<uint16_t>& y, const std::vector<uint16_t>& cb,
                            const std::vector<uint16_t>& cr, uint32_t width, uint32_t height);
// 'r210', 'R10k', 'R10g' from 10-bit R, G, B; 'b64a' and 'b48r' from 16-bit A, R, G, B (four values a pixel).
std::string MovTestPackRgb10(const char* format, const std::vector<uint16_t>& rgb, uint32_t width, uint32_t height);
std::string MovTestPackRgb16(const char* format, const std::vector<uint16_t>& argb, uint32_t width, uint32_t height);

// Animation ('rle ') frames of depth 16, 24 or 32 from B, G, R, A frames: the first frame whole, each
// later one as the lines that differ from the frame before, with skip codes over unchanged pixels and
// repeat runs over equal ones. `keyFrames` frames are coded whole.
std::vector<std::string> MovTestEncodeAnimation(const std::vector<std::vector<uint8_t>>& frames, uint32_t width,
                                                uint32_t height, uint16_t depth, uint32_t keyInterval);

// IMA4 blocks (34 bytes per channel per 64 frames) of interleaved 16-bit PCM; the last block is padded
// with silence. Each block header holds the encoder's predictor (top 9 bits) and step index.
std::string MovTestEncodeIma4(const std::vector<int16_t>& pcm, uint32_t channels);
