// Tests and fuzz seeds only: WAV and RF64 images built byte by byte.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Low byte first; bits above the sixteenth are dropped.
inline void WavAppendU16(std::string& s, uint32_t v) {
  s += char(v & 0xFF);
  s += char((v >> 8) & 0xFF);
}
inline void WavAppendU32(std::string& s, uint32_t v) {
  WavAppendU16(s, v & 0xFFFF);
  WavAppendU16(s, v >> 16);
}
inline void WavAppendU64(std::string& s, uint64_t v) {
  WavAppendU32(s, uint32_t(v));
  WavAppendU32(s, uint32_t(v >> 32));
}
inline std::string WavChunk(const std::string& id, const std::string& body) {
  std::string s = id;
  WavAppendU32(s, uint32_t(body.size()));
  s += body;
  // The pad byte keeps the next chunk on an even offset but is not counted in the size field: a
  // 3-byte body says 3 and takes 12 bytes in all.
  if (body.size() & 1) s += '\0';
  return s;
}
// A "fmt " body: tag 1, 3 or 0xFFFE (extensible, with the sub-format `sub`); `size` cuts or pads it.
inline std::string WavFmtBody(uint32_t tag, uint32_t channels, uint32_t rate, uint32_t bits, uint32_t sub = 1,
                           size_t size = 0) {
  std::string s;
  WavAppendU16(s, tag);
  WavAppendU16(s, channels);
  WavAppendU32(s, rate);
  // Bytes per second, then bytes per frame: 48000 Hz, 2 channels and 16 bits give 192000 and 4.
  WavAppendU32(s, rate * channels * bits / 8);
  WavAppendU16(s, channels * bits / 8);
  WavAppendU16(s, bits);
  if (tag == 0xFFFE) {
    // 22 counts the extension bytes that follow: 2 for bits, 4 for the mask and 16 for the
    // sub-format.
    WavAppendU16(s, 22);
    WavAppendU16(s, bits);
    WavAppendU32(s, 0);
    WavAppendU16(s, sub);
    // The length is given because the literal holds zero bytes, which would otherwise end the
    // string early.
    s += std::string("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
  }
  if (size) s.resize(size, '\0');
  return s;
}
inline std::string WavRiff(const std::string& chunks, const char* magic = "RIFF") {
  std::string s = magic;
  // The size covers "WAVE" and the chunks, not the eight bytes before it.
  WavAppendU32(s, uint32_t(4 + chunks.size()));
  return s + "WAVE" + chunks;
}
inline std::string WavPcmBytes(const std::vector<int16_t>& samples) {
  return std::string(reinterpret_cast<const char*>(samples.data()), samples.size() * 2);
}
// A plain 16-bit PCM WAV.
inline std::string Wav16(uint32_t rate, uint32_t channels, const std::vector<int16_t>& samples) {
  return WavRiff(WavChunk("fmt ", WavFmtBody(1, channels, rate, 16)) + WavChunk("data", WavPcmBytes(samples)));
}

