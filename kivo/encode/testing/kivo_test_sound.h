// Tests only: sound made by sox and espeak-ng at test time, decoding a track's blocks, and the
// signal-to-noise ratio of what came back.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kivo/runtime/kivo_audio_decoder.h"
#include "kivo/runtime/testing/kivo_audio_test_bits.h"

// Runs a shell command in a fresh folder; sox and espeak-ng make the sound at test time.
class SoundFolder {
 public:
  SoundFolder() {
    char name[] = "/tmp/zel-audio-XXXXXX";
    dir_ = mkdtemp(name);
  }
  ~SoundFolder() { std::filesystem::remove_all(dir_); }
  // Raw 16-bit samples that the command wrote to OUT (replaced by a file in the folder); empty on failure.
  std::vector<int16_t> Make(std::string command) {
    std::string out = dir_ + "/sound.raw";
    for (size_t p; (p = command.find("OUT")) != std::string::npos;) command.replace(p, 3, out);
    for (size_t p; (p = command.find("DIR")) != std::string::npos;) command.replace(p, 3, dir_);
    if (std::system((command + " 2>/dev/null").c_str()) != 0) return {};
    std::ifstream in(out, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
  }

 private:
  std::string dir_;
};

inline bool HaveTool(const char* name) {
  return std::system((std::string("command -v ") + name + " >/dev/null").c_str()) == 0;
}

// Decodes every block of stream; returns the samples.
inline std::vector<int16_t> DecodeAll(const std::vector<uint8_t>& stream, uint32_t rate, uint32_t channels,
                                      uint32_t flags) {
  std::vector<uint8_t> memory(KivoAudioDecoderSize(rate, channels));
  KivoAudioDecoder* d = KivoAudioInitDecoder(memory.data(), rate, channels, flags);
  EXPECT_NE(d, nullptr);
  std::vector<uint8_t> data = PaddedCopy(stream, stream.size() + KIVO_AUDIO_READ_SLACK);
  KivoAudioBlockCursor cursor{data.data(), data.data() + stream.size()};
  std::vector<uint8_t> block(KivoAudioBlockBytes(d));
  std::vector<int16_t> out;
  for (;;) {
    KivoAudioOutRing ring{block.data(), block.data(), block.data() + block.size(), uint32_t(block.size()), 0, 0};
    if (KivoAudioDecodePacket(d, &ring, &cursor) == 0) break;
    const auto* s = reinterpret_cast<const int16_t*>(block.data());
    out.insert(out.end(), s, s + ring.room / 2);
  }
  return out;
}

inline double Snr(const std::vector<int16_t>& want, const std::vector<int16_t>& got) {
  double signal = 0, noise = 0;
  for (size_t i = 0; i < want.size(); ++i) {
    double d = double(want[i]) - (i < got.size() ? got[i] : 0);
    signal += double(want[i]) * want[i];
    noise += d * d;
  }
  return noise == 0 ? 200.0 : 10 * std::log10(signal / noise);
}
